#pragma once

#include <string>

namespace pcmd {

// Qt ends the process with abort() when no platform plugin can open a window: a DISPLAY that
// no X server answers, a Wayland socket that is gone. Its core dump and "Reinstalling the
// application may fix this problem" point the user the wrong way. While the application
// object starts, this holds back the platform's warnings; on that fatal message it says in
// one line why the window cannot open and exits with status 1. Once the application has
// started, the warnings held back go out as Qt would have printed them.
class WindowStartGuard {
  public:
    explicit WindowStartGuard(std::string program);
    ~WindowStartGuard();
    WindowStartGuard(const WindowStartGuard&) = delete;
    WindowStartGuard& operator=(const WindowStartGuard&) = delete;

    // The application object exists: Qt's own message handling again.
    void Started();
};

}  // namespace pcmd
