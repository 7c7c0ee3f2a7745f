// Every text yields the byte of its first two characters, and the address row counts on.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "packet/HexText.h"

namespace {

// The digit rule worked out independently: digits by value, everything else minus 55 mod 256.
unsigned Digit(unsigned char c) {
    return c >= '0' && c <= '9' ? c - '0' : (c + 256u - 55u) % 256u;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const unsigned high = Digit(size == 0 ? 0 : data[0]);
    const unsigned expected = size < 2 ? high : (high * 16 + Digit(data[1])) % 256u;
    if (pcmd::ParseHexByte(text) != expected) {
        std::abort();
    }

    const pcmd::AddressRowTexts row = pcmd::AddressRowFor(text);
    for (std::size_t i = 0; i < row.size(); ++i) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(row[i].c_str(), &end, 16);
        if (*end != '\0' || value != expected + i || row[i].size() < 2 ||
            row[i].find_first_of("abcdef") != std::string::npos) {
            std::abort();
        }
    }
    const bool filled = !(text.empty() || text == "  " || text == "XX");
    if (pcmd::IsFilled(text) != filled) {
        std::abort();
    }
    return 0;
}
