#pragma once

#include <QDialog>
#include <functional>

#include "cli/WindowStart.h"

namespace pcmd {

// The window's whole run, in the window library: the application object, then the main window
// until it closes. beforeWindow runs once the main window exists, before it is shown.
int RunWindow(const WindowStart& start,
              const std::function<void(QDialog& mainWindow)>& beforeWindow);

}  // namespace pcmd

// Each window library defines its entry and its interface text with this, around its own
// beforeWindow.
#define PCMD_DEFINE_WINDOW_ENTRY(beforeWindow)                                              \
    extern "C" __attribute__((visibility("default"))) const char* pcmd_window_interface() { \
        return PCMD_WINDOW_INTERFACE;                                                       \
    }                                                                                       \
    extern "C" __attribute__((visibility("default"))) int pcmd_window_main(                 \
        const pcmd::WindowStart& start) {                                                   \
        return pcmd::RunWindow(start, beforeWindow(start));                                 \
    }
