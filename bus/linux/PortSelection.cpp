#include "bus/linux/PortSelection.h"

#include "bus/linux/UnavailablePortLibrary.h"

namespace pcmd {

std::unique_ptr<PortLibrary> AcquirePortLibrary() {
    return std::make_unique<UnavailablePortLibrary>("no port back end is built in");
}

}  // namespace pcmd
