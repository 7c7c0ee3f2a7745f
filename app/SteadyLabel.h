#pragma once

class QLabel;
class QWidget;

namespace pcmd {

// Holds label in a layout so that a new text lays the window out again only when the label's
// size hints change with it. A label asks its window to lay out again for every new text; in a
// window whose controls scroll, that also repaints the scroll bars and what lies beneath them,
// which costs far more than the text when the text changes several times a second. Returns the
// holder, to add to the layout in the label's place.
QWidget* HoldSteady(QLabel& label);

}  // namespace pcmd
