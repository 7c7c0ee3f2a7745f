#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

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

}  // namespace pcmd
