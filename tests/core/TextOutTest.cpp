/*
 * Checks that TextOut writes strings, characters and integers with the bytes a C++ stream in the C
 * locale would give, and that a TextString stays good after a large write.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/TextOut.h"

namespace pcmd {
namespace {

// Writes one value to a fresh TextString, so no case sees what another wrote.
template <typename T>
std::string Text(const T& value) {
    TextString out;
    out << value;
    return out.str();
}

// What the commands write comes out as a C++ stream in the C locale would write it.
TEST(TextOutTest, WritesAsAStreamInTheCLocale) {
    struct Case {
        // A function rather than a value, so that one table can hold cases of different types. The
        // lambdas capture nothing and so convert to this pointer.
        std::string (*write)();
        std::string expected;
    };
    const Case cases[] = {
        {[] { return Text("words"); }, "words"},
        {[] { return Text(std::string("a string")); }, "a string"},
        {[] { return Text(std::string_view("a view")); }, "a view"},
        {[] { return Text('x'); }, "x"},
        // Bytes are characters to a stream, not numbers.
        {[] { return Text(static_cast<unsigned char>('A')); }, "A"},
        {[] { return Text(static_cast<signed char>('b')); }, "b"},
        {[] { return Text(0); }, "0"},
        {[] { return Text(-42); }, "-42"},
        {[] { return Text(std::numeric_limits<std::int64_t>::min()); }, "-9223372036854775808"},
        {[] { return Text(std::numeric_limits<std::size_t>::max()); }, "18446744073709551615"},
        {[] { return Text(std::uint16_t{65535}); }, "65535"},
        {[] {
             // EndLine gives a single "\n", and Flush adds no characters.
             TextString out;
             out << "line" << EndLine << 1 << ' ' << 2U << Flush;
             return out.str();
         },
         "line\n1 2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.write(), c.expected);
    }
}

TEST(TextOutTest, AStringIsAlwaysGood) {
    TextString out;
    out << std::string(100000, 'z');
    EXPECT_TRUE(out.good());
    EXPECT_TRUE(static_cast<bool>(out));
    EXPECT_EQ(out.str().size(), 100000U);
}

}  // namespace
}  // namespace pcmd
