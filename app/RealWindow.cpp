// The real edition's window library: the window as it is, nothing added before it shows.
#include "app/WindowMain.h"

namespace {

std::function<void(QDialog&)> NothingBefore(const pcmd::WindowStart&) {
    return {};
}

}  // namespace

PCMD_DEFINE_WINDOW_ENTRY(NothingBefore)
