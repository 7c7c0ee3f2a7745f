#include "packet/LineOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace pcmd {
namespace {

struct OrderCase {
    const char* name;
    std::size_t lines = 0;
    std::string shared = {};     // the beginning every line has
    std::size_t tailLength = 0;  // random bytes after it, up to this many
    std::string alphabet = {};   // they are drawn from
    const char* lineEnd = "\r\n";
    bool lastLineEnded = true;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.name;
}

struct MadeFile {
    std::string bytes;
    std::vector<std::string> expected;  // distinct lines, ascending
};

MadeFile Make(const OrderCase& c) {
    std::mt19937 random(static_cast<unsigned>(c.lines + c.tailLength));
    std::uniform_int_distribution<std::size_t> length(0, c.tailLength);
    std::uniform_int_distribution<std::size_t> pick(0, c.alphabet.size() - 1);
    MadeFile file;
    for (std::size_t i = 0; i < c.lines; ++i) {
        std::string line = c.shared;
        for (std::size_t n = length(random); n > 0; --n) {
            line += c.alphabet[pick(random)];
        }
        if (line.empty()) {
            line = "x";
        }
        file.bytes += line;
        if (c.lastLineEnded || i + 1 < c.lines) {
            file.bytes += c.lineEnd;
        }
        file.expected.push_back(std::move(line));
    }
    std::sort(file.expected.begin(), file.expected.end());
    file.expected.erase(std::unique(file.expected.begin(), file.expected.end()),
                        file.expected.end());
    return file;
}

class SortedDistinctLinesTest : public testing::TestWithParam<OrderCase> {};

// The same distinct lines in the same order on one thread and on several, large files (which
// are split among threads and partitioned by leading bits) as well as small ones.
TEST_P(SortedDistinctLinesTest, GivesEachTextOnceInByteOrderOnAnyNumberOfThreads) {
    const MadeFile file = Make(GetParam());
    for (const unsigned threads : {1u, 3u, 8u}) {
        const ViewArray views = SortedDistinctLines(file.bytes, threads);
        const std::vector<std::string> got(views.begin(), views.end());
        ASSERT_EQ(got, file.expected) << threads << " threads";
    }
}

const std::string kHex = "0123456789ABCDEF ";
const std::string kAwkward = std::string("aAb ;*\x7F\x80\xFF\0", 10);

INSTANTIATE_TEST_SUITE_P(
    Files, SortedDistinctLinesTest,
    testing::Values(
        OrderCase{.name = "Empty", .lines = 0, .alphabet = kHex},
        OrderCase{.name = "OneLineNoEnd",
                  .lines = 1,
                  .shared = "A0",
                  .alphabet = kHex,
                  .lastLineEnded = false},
        OrderCase{.name = "Small", .lines = 500, .tailLength = 4, .alphabet = kAwkward},
        OrderCase{.name = "ManyRandom", .lines = 150'000, .tailLength = 30, .alphabet = kHex},
        OrderCase{
            .name = "ManyFewDistinct", .lines = 150'000, .tailLength = 3, .alphabet = kAwkward},
        OrderCase{.name = "ManyLongSharedBeginning",
                  .lines = 150'000,
                  .shared = "A0 10 01 02 03 04 05 06 07 08 ",
                  .tailLength = 12,
                  .alphabet = kHex,
                  .lineEnd = "\n"},
        OrderCase{.name = "ManyNulPrefixes",
                  .lines = 120'000,
                  .shared = std::string("A0\0\0\0\0\0\0\0", 9),
                  .tailLength = 9,
                  .alphabet = std::string("\0\x01", 2),
                  .lineEnd = "\r",
                  .lastLineEnded = false},
        OrderCase{
            .name = "ManyAllEqual", .lines = 110'000, .shared = "A0 10 ; same", .alphabet = kHex},
        // Large groups of lines that agree as far as they go and end at every length.
        OrderCase{.name = "ManyEndingInsideSharedBytes",
                  .lines = 200'000,
                  .shared = "A0 10",
                  .tailLength = 11,
                  .alphabet = std::string("\0\x01", 2)},
        // Lines on both sides of the longest size a view holds itself; the last one unended.
        OrderCase{.name = "LongLines",
                  .lines = 700,
                  .shared = std::string(32'700, 'L'),
                  .tailLength = 140,
                  .alphabet = "ab",
                  .lastLineEnded = false}),
    [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// Blank lines and runs of line ends give nothing; every CR and every LF ends a line.
TEST(SortedDistinctLinesTest, SkipsEmptyLinesAndSplitsAtEveryCrAndLf) {
    const ViewArray views = SortedDistinctLines("\r\n\nb\r\ra\n\r\nb\n\na", 1);
    EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()),
              (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace pcmd
