#include "core/Printable.h"

#include <cstdint>

namespace pcmd {

namespace {

constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;
constexpr char32_t kFirstC1 = 0x80;
constexpr char32_t kLastC1 = 0x9F;
constexpr char32_t kFirstSurrogate = 0xD800;
constexpr char32_t kLastSurrogate = 0xDFFF;
constexpr char32_t kLastCodePoint = 0x10FFFF;

// The length of the valid UTF-8 sequence at the start of text and its code point, or 0 where
// the first byte does not start one (overlong forms, surrogates and bytes cut off included).
std::size_t SequenceAt(std::string_view text, char32_t& point) {
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1FU;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0FU;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07U;
        least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0U) != 0x80U) {
            return 0;
        }
        point = (point << 6U) | (next & 0x3FU);
    }
    if (point < least || point > kLastCodePoint ||
        (point >= kFirstSurrogate && point <= kLastSurrogate)) {
        return 0;
    }
    return length;
}

std::string Escaped(unsigned char byte) {
    constexpr const char* kDigits = "0123456789abcdef";
    return {'\\', 'x', kDigits[byte >> 4U], kDigits[byte & 0xFU]};
}

}  // namespace

std::string Printable(std::string_view fromOutside, std::size_t max) {
    std::string out;
    std::size_t at = 0;
    while (at < fromOutside.size()) {
        const auto byte = static_cast<unsigned char>(fromOutside[at]);
        std::string piece;
        std::size_t used = 1;
        char32_t point = 0;
        if (byte >= kFirstPrintable && byte < kDelete) {
            piece.assign(1, static_cast<char>(byte));
        } else if (byte < kFirstPrintable || byte == kDelete) {
            piece = Escaped(byte);
        } else if (const std::size_t length = SequenceAt(fromOutside.substr(at), point);
                   length == 0) {
            piece = Escaped(byte);
        } else if (point >= kFirstC1 && point <= kLastC1) {
            // A C1 control in UTF-8 (CSI is U+009B): both of its bytes escaped.
            piece = Escaped(byte) + Escaped(static_cast<unsigned char>(fromOutside[at + 1]));
            used = length;
        } else {
            piece.assign(fromOutside.substr(at, length));
            used = length;
        }
        if (out.size() + piece.size() > max) {
            return out + "... (" + std::to_string(fromOutside.size()) + " bytes)";
        }
        out += piece;
        at += used;
    }
    return out;
}

}  // namespace pcmd
