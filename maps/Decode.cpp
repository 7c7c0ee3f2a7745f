/*
 * Turns register bytes into numbers and text, and numbers back into bytes. Reading goes from
 * Assemble, which joins the bytes into one raw integer, to Decode, which cuts out the fields and
 * puts each value through its conversion. Writing goes from Encode, which undoes the conversion
 * and checks the range, to Disassemble, which lays the raw integer out in the register's byte
 * order. The functions keep no state, but a Decoded result points into the Register it was made
 * from, so that register must outlive it.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bus/Hex.h"
#include "core/Rounding.h"
#include "maps/RegisterMap.h"

namespace pcmd::maps {

namespace {

// A shift by 64 is undefined in C++, so full width is its own case; Mask(9) is 0x1FF.
std::uint64_t Mask(unsigned bits) {
    return bits >= 64 ? ~0ULL : (1ULL << bits) - 1;
}

// The value as the conversion reads it, or nothing where it cannot (a BCD digit above 9).
std::optional<double> Convert(const Conversion& conversion, std::uint64_t raw, unsigned bits) {
    double value = 0;
    // Each four bits are one decimal digit, lowest first: 0x59 gives 9 * 1 + 5 * 10 = 59, while
    // 0x5A stops at the digit A and gives nothing.
    if (conversion.bcd) {
        double place = 1;
        for (unsigned shift = 0; shift < bits; shift += 4) {
            const auto digit = static_cast<unsigned>((raw >> shift) & 0xF);
            if (digit > 9) {
                return std::nullopt;
            }
            value += digit * place;
            place *= 10;
        }
    } else if (conversion.isSigned && bits > 0 && bits < 64 && (raw >> (bits - 1)) != 0) {
        // With the top bit set, two's complement subtracts 2^bits: 0x1CE in 9 bits is 462 - 512 =
        // -50, which a scale of 0.5 then makes -25.
        value = static_cast<double>(static_cast<std::int64_t>(raw) -
                                    static_cast<std::int64_t>(1ULL << bits));
    } else {
        value = static_cast<double>(raw);
    }
    return value * conversion.scale + conversion.offset;
}

// The largest number BCD digits in bits hold: 99 in 8 bits, 79 in 7 (the top digit has 3 bits).
double BcdHighest(unsigned bits) {
    const double whole = PowerOfTen(bits / 4);
    // The bits left over after the whole digits form a short top digit: 7 bits leave 3, so top is
    // 7 and the result is 7 * 10 + 10 - 1 = 79.
    const unsigned top = std::min(9U, (1U << (bits % 4)) - 1);
    return top * whole + whole - 1;
}

std::string WithUnit(double value, const std::string& unit) {
    return FormatNumber(value) + (unit.empty() ? "" : " " + unit);
}

// Leaves number empty when the bits are not BCD, and shows them in hex with the digit count
// rounded up, so 7 bits take two digits.
std::string ConvertedText(const Conversion& conversion, std::uint64_t raw, unsigned bits,
                          std::optional<double>& number) {
    number = Convert(conversion, raw, bits);
    if (!number) {
        return "not BCD: " + HexNumber(static_cast<std::uint32_t>(raw), (bits + 3) / 4);
    }
    return WithUnit(*number, conversion.unit);
}

}  // namespace

std::string FormatNumber(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    std::string result = text;
    // Zeros are stripped before the point, and the point ends the loop, so "100.000000" becomes
    // "100" and not "1". A tiny negative value shrinks to "-0", which is returned as "0".
    while (!result.empty() && result.back() == '0') {
        result.pop_back();
    }
    if (!result.empty() && result.back() == '.') {
        result.pop_back();
    }
    return result == "-0" ? "0" : result;
}

// Fills from the lowest byte up: 0x1234 in two bytes becomes 12 34 in big-endian order and 34 12
// in little-endian. Bits above the register's width are dropped.
std::vector<std::uint8_t> Disassemble(const Register& reg, std::uint64_t raw) {
    std::vector<std::uint8_t> bytes(reg.width);
    for (std::size_t i = 0; i < reg.width; ++i) {
        const std::size_t at = reg.order == ByteOrder::BigEndian ? reg.width - 1 - i : i;
        bytes[at] = static_cast<std::uint8_t>(raw >> (8 * i));
    }
    return bytes;
}

Result<std::uint64_t> Encode(const Conversion& conversion, double value, unsigned bits) {
    if (!std::isfinite(value)) {
        return Failure{"a value is a finite number"};
    }
    // Inverse of Convert: the offset comes off before the division, because reading multiplies
    // first and adds the offset last.
    const double steps =
        conversion.scale != 0 ? (value - conversion.offset) / conversion.scale : 0.0;
    const auto lowest = [&]() -> double {
        return conversion.isSigned && !conversion.bcd && bits > 0 ? -PowerOfTwo(bits - 1) : 0.0;
    }();
    const double highest = conversion.bcd                    ? BcdHighest(bits)
                           : conversion.isSigned && bits > 0 ? PowerOfTwo(bits - 1) - 1
                                                             : PowerOfTwo(std::min(bits, 63U)) - 1;
    // The range check follows the rounding, so in 8 signed bits 127.4 steps still fit as 127,
    // while 127.6 become 128 and are refused.
    const double rounded = RoundHalfEven(steps);
    if (rounded < lowest || rounded > highest) {
        const std::string unit = conversion.unit.empty() ? "" : " " + conversion.unit;
        return Failure{FormatNumber(value) + unit + " is outside what " + std::to_string(bits) +
                       " bits hold (" +
                       FormatNumber(lowest * conversion.scale + conversion.offset) + unit + " .. " +
                       FormatNumber(highest * conversion.scale + conversion.offset) + unit + ")"};
    }
    if (conversion.bcd) {
        auto whole = static_cast<std::uint64_t>(rounded);
        std::uint64_t raw = 0;
        // Packs the decimal digits four bits apart, lowest first: 59 becomes 9 | 5 << 4 = 0x59.
        for (unsigned shift = 0; whole != 0; shift += 4, whole /= 10) {
            raw |= (whole % 10) << shift;
        }
        return raw;
    }
    // Goes through a signed integer because converting a negative double straight to unsigned is
    // undefined. The mask then keeps the field's own bits: -50 in 9 bits is 0x1CE.
    const auto signedSteps = static_cast<std::int64_t>(rounded);
    return static_cast<std::uint64_t>(signedSteps) & Mask(bits);
}

// Bytes beyond the register's width are ignored, and no bytes at all give 0. Little-endian input
// is walked from its last byte, so 34 12 and big-endian 12 34 both give 0x1234.
std::uint64_t Assemble(const Register& reg, std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    const std::size_t count = std::min<std::size_t>(bytes.size(), reg.width);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = reg.order == ByteOrder::BigEndian ? i : count - 1 - i;
        value = (value << 8) | bytes[at];
    }
    return value;
}

Decoded Decode(const Register& reg, std::uint64_t raw) {
    Decoded decoded;
    decoded.reg = &reg;
    decoded.raw = raw & Mask(reg.width * 8);
    if (reg.conversion.given) {
        decoded.text = ConvertedText(reg.conversion, decoded.raw, reg.width * 8, decoded.number);
    } else {
        decoded.text = HexNumber(static_cast<std::uint32_t>(decoded.raw), 2 * reg.width);
        decoded.number = static_cast<double>(decoded.raw);
    }
    for (const Field& field : reg.fields) {
        DecodedField out;
        out.field = &field;
        out.raw = (decoded.raw >> field.low) & Mask(field.Width());
        // A named value wins over a conversion, and its number stays the raw one, unscaled. A
        // field with neither is shown in decimal, unlike a whole register, which falls back to
        // hex.
        if (const auto name = field.values.find(out.raw); name != field.values.end()) {
            out.text = name->second;
            out.number = static_cast<double>(out.raw);
        } else if (field.conversion.given) {
            out.text = ConvertedText(field.conversion, out.raw, field.Width(), out.number);
        } else {
            out.number = static_cast<double>(out.raw);
            out.text = std::to_string(out.raw);
        }
        decoded.fields.push_back(std::move(out));
    }
    return decoded;
}

std::string Decoded::FieldText() const {
    std::string text;
    for (const DecodedField& field : fields) {
        text += (text.empty() ? "" : " ") + field.field->name + "=" + field.text;
    }
    return text;
}

std::string Decoded::Line() const {
    std::string line = reg->name + " = " + text;
    if (!fields.empty()) {
        line += " (" + FieldText() + ")";
    }
    return line;
}

}  // namespace pcmd::maps
