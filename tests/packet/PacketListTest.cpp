#include "packet/PacketList.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/PacketFileModel.h"

namespace pcmd {
namespace {

// Duplicate removal the plain way: every pair compared, each later copy deleted.
std::vector<std::string> SlowRemoveDuplicates(std::vector<std::string> items) {
    if (items.size() < 2) {
        return items;
    }
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
        for (std::size_t j = i + 1; j < items.size();) {
            if (items[j] == items[i]) {
                items.erase(items.begin() + static_cast<std::ptrdiff_t>(j));
            } else {
                ++j;
            }
        }
    }
    return items;
}

// A load the plain way: each line inserted before the first item that sorts
// after it, then the pairwise removal.
std::vector<std::string> SlowLoad(std::vector<std::string> items,
                                  const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        std::size_t place = 0;
        while (place < items.size() && !(line < items[place])) {
            ++place;
        }
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(place), line);
    }
    return SlowRemoveDuplicates(std::move(items));
}

// Texts that share long beginnings (shorter and longer than the sixteen bytes the sort takes
// at a time), with a short tail over a small alphabet that holds NUL: equal texts, prefixes
// of each other and case twins turn up often.
std::string RandomText(std::mt19937& random) {
    static const std::vector<std::string> kBeginnings = {
        "",
        "A0 10 ",
        "A0 10 01 02 03 0",
        "A0 10 01 02 03 ",
        "A0 10 01 02 03 04",
        "A0 10 01 02 03 04 05 06 07 08 09 0A",
        std::string("A0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16),
        std::string("A0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 17)};
    static const std::string kAlphabet = std::string("aAb ;*\x7F\x80\xFF\0", 10);
    std::uniform_int_distribution<std::size_t> beginning(0, kBeginnings.size() - 1);
    std::uniform_int_distribution<std::size_t> length(0, 3);
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    std::string text = kBeginnings[beginning(random)];
    for (std::size_t n = length(random); n > 0; --n) {
        text += kAlphabet[pick(random)];
    }
    return text;
}

std::vector<std::string> RandomTexts(std::mt19937& random, std::size_t count) {
    std::vector<std::string> texts(count);
    for (std::string& text : texts) {
        text = RandomText(random);
    }
    return texts;
}

TEST(PacketListTest, SortsByPlainBytes) {
    PacketList list;
    for (const char* line : {"b0", "\xC3\xA9", "B0", "A0 10", "a0", "A0", "\x80", "A0 1", "~"}) {
        list.Add(line);
    }
    const std::vector<std::string> expected = {"A0", "A0 1", "A0 10", "B0",      "a0",
                                               "b0", "~",    "\x80",  "\xC3\xA9"};
    EXPECT_EQ(ItemsOf(list), expected);
}

TEST(PacketListTest, AddPutsEqualLinesSideBySideAndReturnsThePlace) {
    PacketList list;
    EXPECT_EQ(list.Add("B0"), 0u);
    EXPECT_EQ(list.Add("A0"), 0u);
    EXPECT_EQ(list.Add("A0"), 1u);
    EXPECT_EQ(list.Add("C0"), 3u);
    EXPECT_EQ(list.Add("B0"), 3u);
    EXPECT_EQ(ItemsOf(list), (std::vector<std::string>{"A0", "A0", "B0", "B0", "C0"}));
}

// Copies share the blocks the items point into; a copy, the list it was made from and a list
// moved from each go on adding lines without writing over the other's.
TEST(PacketListTest, CopiedAndMovedListsAddWithoutTouchingEachOther) {
    PacketList original;
    original.Add("A0 ; first");
    PacketList copy = original;
    PacketList assigned;
    assigned = original;
    original.Add("B0 ; original");
    copy.Add("C0 ; copy");
    assigned.Add("D0 ; assigned");
    PacketList moved = std::move(original);
    original.Add("E0 ; moved from");
    moved.Add("F0 ; moved to");
    EXPECT_EQ(ItemsOf(copy), (std::vector<std::string>{"A0 ; first", "C0 ; copy"}));
    EXPECT_EQ(ItemsOf(assigned), (std::vector<std::string>{"A0 ; first", "D0 ; assigned"}));
    EXPECT_EQ(ItemsOf(moved),
              (std::vector<std::string>{"A0 ; first", "B0 ; original", "F0 ; moved to"}));
    EXPECT_EQ(ItemsOf(original), (std::vector<std::string>{"E0 ; moved from"}));
}

// Long lines are named through records of their own: added, loaded, merged either way and
// copied, each keeps its whole text, also once the list it came from is gone.
TEST(PacketListTest, LongLinesKeepTheirTextsThroughAddLoadAndCopy) {
    const auto line = [](char fill, std::size_t size) { return std::string(size, fill) + "|"; };
    std::vector<std::string> lines;
    for (const std::size_t size : {32'766, 32'767, 32'768, 100'000}) {
        lines.push_back(line('b', size));
        lines.push_back(line('d', size));
    }
    std::set<std::string> expected(lines.begin(), lines.end());
    std::unique_ptr<PacketList> list = std::make_unique<PacketList>();
    list->Add(line('c', 40'000));
    list->Add(line('b', 100'000));
    expected.insert(line('c', 40'000));
    // Few items among many lines, then many items among few lines.
    list->AddLoadedLines(lines);
    ASSERT_EQ(ItemsOf(*list), std::vector<std::string>(expected.begin(), expected.end()));
    const std::vector<std::string> few = {line('a', 50'000), line('d', 32'768)};
    expected.insert(few.begin(), few.end());
    list->AddLoadedLines(few);
    const PacketList copy = *list;
    list.reset();
    EXPECT_EQ(ItemsOf(copy), std::vector<std::string>(expected.begin(), expected.end()));
}

struct LoadCase {
    std::size_t listSize = 0;   // random items in the list before the load
    std::size_t fileLines = 0;  // random lines loaded into it
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.listSize << " items, " << c.fileLines << " lines";
}

class AddLoadedLinesTest : public testing::TestWithParam<LoadCase> {};

TEST_P(AddLoadedLinesTest, GivesWhatAddingEachLineAndPairwiseRemovalGive) {
    std::mt19937 random(static_cast<unsigned>(GetParam().listSize * 7919 + GetParam().fileLines));
    for (int round = 0; round < 20; ++round) {
        PacketList list;
        std::vector<std::string> before;
        for (const std::string& text : RandomTexts(random, GetParam().listSize)) {
            list.Add(text);
        }
        before = ItemsOf(list);
        // Lines as a file gives them: never empty.
        std::vector<std::string> lines = RandomTexts(random, GetParam().fileLines);
        std::erase(lines, std::string());

        list.AddLoadedLines(lines);
        ASSERT_EQ(ItemsOf(list), SlowLoad(before, lines)) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, AddLoadedLinesTest,
                         testing::Values(LoadCase{.listSize = 0, .fileLines = 0},
                                         LoadCase{.listSize = 0, .fileLines = 1},
                                         LoadCase{.listSize = 1, .fileLines = 0},
                                         LoadCase{.listSize = 2, .fileLines = 0},
                                         LoadCase{.listSize = 5, .fileLines = 5},
                                         LoadCase{.listSize = 0, .fileLines = 40},
                                         LoadCase{.listSize = 40, .fileLines = 0},
                                         LoadCase{.listSize = 30, .fileLines = 60},
                                         LoadCase{.listSize = 200, .fileLines = 200},
                                         LoadCase{.listSize = 100, .fileLines = 1500},
                                         LoadCase{.listSize = 1500, .fileLines = 100}));

// Lists large enough that their items look up their places on several threads, with equal
// items among them and equal to loaded lines: each distinct text once, in byte order.
TEST(PacketListTest, LargeListsTakeLargeLoadsAsSortingEverythingOnceDoes) {
    std::mt19937 random(7);
    for (const auto& [items, lines] :
         {std::pair<std::size_t, std::size_t>{5000, 20000}, {20000, 5000}, {30000, 30000}}) {
        PacketList list;
        std::set<std::string> expected;
        for (const std::string& text : RandomTexts(random, items)) {
            list.Add(text);
            expected.insert(text);
        }
        std::vector<std::string> loaded = RandomTexts(random, lines);
        std::erase(loaded, std::string());
        expected.insert(loaded.begin(), loaded.end());
        list.AddLoadedLines(loaded);
        ASSERT_EQ(ItemsOf(list), std::vector<std::string>(expected.begin(), expected.end()))
            << items << " items, " << lines << " lines";
    }
}

// Lines in file order, not sorted: the first copy stays where it was.
TEST(RemoveDuplicateLinesTest, KeepsEachTextOnceAtItsFirstPlace) {
    std::mt19937 random(42);
    for (std::size_t size : {0, 1, 2, 3, 10, 33, 100, 500, 2000}) {
        std::vector<std::string> items = RandomTexts(random, size);
        const std::vector<std::string> expected = SlowRemoveDuplicates(items);
        RemoveDuplicateLines(items);
        ASSERT_EQ(items, expected) << size << " items";
    }
}

TEST(RemoveDuplicateLinesTest, CaseCommentAndMarkerMakeTextsDistinct) {
    std::vector<std::string> items = {"A0 10 ; x",    "a0 10 ; x", "A0 10 ; x", "A0 10 ; X",
                                      "A0  * 10 ; x", "A0 10 ; x", "A0 10 ; x "};
    RemoveDuplicateLines(items);
    EXPECT_EQ(items, (std::vector<std::string>{"A0 10 ; x", "a0 10 ; x", "A0 10 ; X",
                                               "A0  * 10 ; x", "A0 10 ; x "}));
}

}  // namespace
}  // namespace pcmd
