#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>
#include <vector>

class QWidget;

namespace pcmd {

// Gap between the main window and a window placed beside it, in pixels.
inline constexpr int kWindowGap = 8;

// A frame for a window below the owner's frame, or above it where there is more room, as wide
// as the room and as tall as wanted where it fits. It never overlaps owner; it may come out
// smaller than wanted, or empty when the owner leaves no room at all.
QRect FrameBelowOrAbove(const QRect& room, const QRect& owner, const QSize& wanted);

// A frame for a window to the right of the owner's frame, or to its left where there is more
// room, as tall as the room leaves on the owner's side of avoid (another placed window, above
// or below the owner), as wide as wanted where it fits. It never overlaps owner or avoid.
QRect FrameBeside(const QRect& room, const QRect& owner, const QRect& avoid, const QSize& wanted);

// frame grown back to wanted where FrameBeside had to cut it, and moved to stay within room:
// a window that cannot work smaller is better whole over another window than cut off.
QRect WholeWithin(const QRect& room, const QRect& frame, const QSize& wanted);

// Moves window so that its frame fills frame: the decoration (frame size less client size) is
// the window's own once it has one, else the owner's.
void PlaceFrame(QWidget& window, const QWidget& owner, const QRect& frame);

// The decoration around a top-level window's client area; none before it is mapped.
QMargins Decoration(const QWidget& window);

// The sides of the main window a secondary window may go to, each the whole strip of screen
// between the main window and the screen's edge.
enum class WindowSide { Left, Right, Above, Below };

// Where a window goes on a screen's room (the screen less its panels): a frame of wanted size
// (or of least size, where wanted is not free) that overlaps neither owner nor any of others,
// on the first of sides that has such a place, else anywhere, nearest the owner. Where none is
// free, a frame cut down to a strip beside the owner that shows most of the window uncovered;
// never over the owner while a strip is large enough to use.
QRect FreeFrame(const QRect& room, const QRect& owner, const std::vector<QRect>& others,
                const QSize& wanted, const QSize& least, const std::vector<WindowSide>& sides);

// The frames of the program's windows on screen other than window and its owner.
std::vector<QRect> OtherWindowFrames(const QWidget& window, const QWidget& owner);

// Puts window where it was at the end of the last run (false when nothing was kept or that
// place is no longer whole on a screen), or keeps where it is now for the next run.
bool RestorePlace(QWidget& window);
void RememberPlace(const QWidget& window);

// Moves window, and shrinks it where it must, so that its whole frame (the window manager's
// decoration included, once it has one) is within the room of its screen.
void FitOnScreen(QWidget& window);

// For a window that places itself (the bus log, the fault bench): where it is kept from the last
// run is taken back when it is first shown, its place and size are kept as they change, and
// once the window manager has framed it the frame is kept whole on the screen.
void KeepPlace(QWidget& window);
// Places window beside owner, clear of owner and of the program's other windows where the
// screen has room, and whole on the screen: its client area wanted large, or least where that
// does not fit. False while owner has no screen yet.
bool PlaceBeside(QWidget& window, QWidget& owner, const QSize& wanted, const QSize& least,
                 const std::vector<WindowSide>& sides);

}  // namespace pcmd
