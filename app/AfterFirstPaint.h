#pragma once

#include <functional>

class QWidget;

namespace pcmd {

// The work runs once window has painted itself for the first time, so that it never delays the
// window on screen; at the latest kLatestAfterShowMs after it is shown, and never while another
// modal window (a start-up message box) is open. Works given for one window run in the order
// given. Nothing runs if the window goes first.
void AfterFirstPaint(QWidget& window, std::function<void()> work);

inline constexpr int kLatestAfterShowMs = 1000;

}  // namespace pcmd
