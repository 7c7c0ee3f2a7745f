#pragma once

#include <cstdint>
#include <string>

namespace pcmd {

// Byte-wide access to the PC's I/O ports: the four operations that the bus adapter relies on.
// Real back ends live in bus/linux/, the emulator in bus/sim/.
class PortLibrary {
  public:
    virtual ~PortLibrary() = default;

    // True when the library is ready; port reads and writes work only after that.
    virtual bool InitializeWinIo() = 0;
    // Gives the port access back; safe to call more than once, or when InitializeWinIo failed.
    virtual void ShutdownWinIo() = 0;
    // Reads `size` bytes (the system only uses 1) into *value, zero-extended; false on failure.
    virtual bool GetPortVal(std::uint32_t port, std::uint32_t* value, std::uint8_t size) = 0;
    // Writes the low `size` bytes (the system only uses 1) of value; false on failure.
    virtual bool SetPortVal(std::uint32_t port, std::uint32_t value, std::uint8_t size) = 0;

    // Whether accesses can work at all; false before InitializeWinIo succeeded or after
    // ShutdownWinIo, and for a library that has no port access.
    virtual bool IsOpen() const { return true; }
    // One line for the user: which port access is in use, or why none is.
    virtual std::string Description() const = 0;
    // Why no port access could be had and what the user can do, one line per attempt, in the
    // words the port selection wrote on standard error; empty when there is nothing to say.
    virtual std::string WhyUnavailable() const { return {}; }
};

}  // namespace pcmd
