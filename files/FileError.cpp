#include "files/FileError.h"

namespace pcmd {

std::string FileError::Message() const {
    return what + " \"" + path + "\": " + reason;
}

}  // namespace pcmd
