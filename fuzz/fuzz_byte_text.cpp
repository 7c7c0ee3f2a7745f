// The strict parsers against rules worked out independently, and the safe echo's promises:
// whatever the text, ParseByte takes exactly one or two hex digits, ParseDevice a byte or a
// 7-bit 0x address, and Printable's output holds no control byte and is bounded.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/ByteText.h"
#include "core/Printable.h"

namespace {

// Value of a hex digit of either case, or -1. Capitals are folded first and the position in the
// digit string is the value, so 'B' gives 11 and 'g' is not found.
int Digit(unsigned char c) {
    const std::string_view digits = "0123456789abcdef";
    const char lower =
        c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    const std::size_t at = digits.find(lower);
    return c == 0 || at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// The byte of one or two hex digits, or -1.
int Byte(std::string_view text) {
    if (text.empty() || text.size() > 2) {
        return -1;
    }
    int value = 0;
    for (const char c : text) {
        const int d = Digit(static_cast<unsigned char>(c));
        if (d < 0) {
            return -1;
        }
        // The first digit ends up as the high one: "a5" goes 10, then 10 * 16 + 5 = 165. Two
        // digits at most stay within 255.
        value = value * 16 + d;
    }
    return value;
}

// Aborts instead of using assert, so that the checks also run in builds with NDEBUG.
void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const int byte = Byte(text);
    const auto parsed = pcmd::ParseByte(text);
    Check(parsed.has_value() == (byte >= 0));
    Check(!parsed || *parsed == byte);

    const bool prefixed = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // A bare "0x" leaves an empty rest, for which Byte gives -1, so ParseDevice has to refuse it.
    const int address = prefixed ? Byte(text.substr(2)) : -1;
    const auto dev = pcmd::ParseDevice(text);
    if (prefixed) {
        Check(dev.ok() == (address >= 0 && address <= 0x7F));
        // "0x49" must give 0x92: the address moves up one bit, and the limit of 0x7F keeps the
        // result within a byte.
        Check(!dev.ok() || dev.value() == address * 2);
    } else {
        Check(dev.ok() == (byte >= 0));
        Check(!dev.ok() || dev.value() == byte);
    }
    if (!dev.ok()) {
        for (const char c : dev.error()) {
            Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
        }
    }

    const auto number = pcmd::ParsePrefixedNumber(text, "i2c:", 1000);
    const bool digits = text.size() > 4 && text.starts_with("i2c:") &&
                        text.substr(4).find_first_not_of("0123456789") == std::string_view::npos;
    unsigned long expected = 0;
    for (const char c : digits ? text.substr(4) : std::string_view()) {
        // Sticks at 1001, one above the limit, so that a long run of digits cannot overflow and
        // still counts as too large.
        expected = std::min(expected * 10 + static_cast<unsigned long>(c - '0'), 1001UL);
    }
    Check(number.has_value() == (digits && expected <= 1000));
    Check(!number || *number == expected);

    // Inputs under 64 bytes get a limit equal to their own length; longer ones get a smaller
    // limit, such as 6 for 70 bytes.
    const std::size_t max = size % 64;
    const std::string shown = pcmd::Printable(text, max);
    const std::string mark = "... (" + std::to_string(size) + " bytes)";
    const bool cut = shown.size() > max;
    // The mark comes on top of the limit and names the input's full size, so it is taken off
    // before the body is measured.
    Check(!cut || shown.ends_with(mark));
    const std::string_view body =
        cut ? std::string_view(shown).substr(0, shown.size() - mark.size()) : shown;
    Check(body.size() <= max);
    for (const char c : body) {
        const auto u = static_cast<unsigned char>(c);
        Check(u >= 0x20 && u != 0x7F);
    }
    // Nothing is lost where nothing had to be escaped or cut.
    if (!cut && text.find_first_of(std::string_view("\x7f", 1)) == std::string_view::npos) {
        bool plain = true;
        for (const char c : text) {
            const auto u = static_cast<unsigned char>(c);
            plain = plain && u >= 0x20 && u < 0x7F;
        }
        Check(!plain || shown == text);
    }
    return 0;
}
