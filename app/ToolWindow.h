#pragma once

class QWidget;

namespace pcmd {

// Places a tool window (Read, Scan bus, Registers) beside the main window, clear of the bus log
// where it is open, and whole on the screen. False while the main window has no screen yet.
bool PlaceToolWindow(QWidget& window, QWidget& mainWindow);

// Brings window up raised and active; showing a minimized window alone leaves it minimized.
void ShowRestored(QWidget& window);

}  // namespace pcmd
