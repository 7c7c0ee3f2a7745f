#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace pcmd {

// Local files dropped anywhere on window, from a file manager say, go to load as paths in the
// file system's bytes, in the order dropped, once the drop itself has ended. Text and other
// drops go to the control under the pointer as before.
void InstallFileDrop(QWidget& window, std::function<void(const std::vector<std::string>&)> load);

}  // namespace pcmd
