// The list's fast load, merge and save against the plainest model of them: a file split at
// every CR and LF, each line inserted after the equal and smaller items, every later copy of a
// text removed, each item saved with CR LF. Files are random but seeded, and built from the
// texts that are hard on the sort: long shared beginnings on both sides of the sort's word
// boundaries, NUL and bytes from 0x80 up, prefixes of each other, and every kind of line end.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "packet/LineOrder.h"
#include "packet/PacketFile.h"
#include "packet/PacketList.h"
#include "tests/support/FileFixture.h"
#include "tests/support/PacketFileModel.h"

namespace pcmd {
namespace {

using test::ReadBytes;
using test::WriteBytes;

std::vector<std::string> ModelLines(std::string_view bytes) {
    std::vector<std::string> lines(1);
    for (const char c : bytes) {
        if (c == '\r' || c == '\n') {
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    std::erase(lines, std::string());
    return lines;
}

struct ModelList {
    std::vector<std::string> items;

    void Add(const std::string& line) {
        items.insert(std::upper_bound(items.begin(), items.end(), line), line);
    }
    // Each line inserted after the items equal to it, in file order, is what a stable sort of
    // the items followed by the lines gives.
    void Load(std::string_view bytes) {
        const std::vector<std::string> lines = ModelLines(bytes);
        items.insert(items.end(), lines.begin(), lines.end());
        std::stable_sort(items.begin(), items.end());
        RemoveDuplicateLines(items);
    }
    std::string Saved() const {
        std::string bytes;
        for (const std::string& item : items) {
            bytes += item + "\r\n";
        }
        return bytes;
    }
};

// Texts of a few shapes, so that equal ones turn up often.
class TextMaker {
  public:
    explicit TextMaker(unsigned seed) : random_(seed) {
        const std::string hex = "A0 10 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ; gain";
        for (const std::size_t n : {0, 1, 2, 7, 8, 9, 15, 16, 17, 23, 24, 25, 33, 56}) {
            beginnings_.push_back(hex.substr(0, n));
        }
        beginnings_.push_back(std::string(16, '\0'));
        beginnings_.push_back(std::string("A0") + std::string(15, '\0'));
        beginnings_.push_back(std::string(9, '\x80'));
        beginnings_.push_back(std::string(17, '\xFF'));
        beginnings_.push_back(std::string("\x7F\x80\x7F\x80\x7F\x80\x7F\x80"));
        beginnings_.push_back(std::string(300, 'z'));
    }

    std::string Text() {
        static const std::string kTail = std::string("aA \0\x01\x7F\x80\xFF", 8);
        std::string text = beginnings_[Below(beginnings_.size())];
        for (std::size_t n = Below(4); n > 0; --n) {
            text += kTail[Below(kTail.size())];
        }
        return text;
    }

    // The bytes of a file of lines texts, with the line ends of a file from any system and
    // some that are not, blank lines among them, and maybe no end after the last line.
    std::string File(std::size_t lines) {
        static const std::vector<std::string> kEnds = {"\r\n", "\n",   "\r",      "\r\r\n",
                                                       "\n\r", "\n\n", "\r\n\r\n"};
        std::string bytes = Below(4) == 0 ? kEnds[Below(kEnds.size())] : "";
        for (std::size_t i = 0; i < lines; ++i) {
            bytes += Text();
            if (i + 1 < lines || Below(2) == 0) {
                bytes += kEnds[Below(kEnds.size())];
            }
        }
        return bytes;
    }

    std::size_t Below(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    }

  private:
    std::mt19937 random_;
    std::vector<std::string> beginnings_;
};

class LoadDifferentialTest : public test::FileFixture {};

// Adds, loads (the same file twice too), adds after a load, saves, and loads the saved file
// back, checking the items and the saved bytes after every step.
TEST_F(LoadDifferentialTest, ListStepsGiveTheModelsItemsAndBytes) {
    TextMaker maker(20261222);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        PacketList list;
        ModelList model;
        const std::size_t fileLines = std::vector<std::size_t>{0, 1, 2, 5, 40, 300}[round % 6];
        for (std::size_t n = maker.Below(6) == 0 ? 0 : maker.Below(60); n > 0; --n) {
            const std::string text = maker.Text();
            if (!text.empty()) {
                list.Add(text);
                model.Add(text);
            }
        }
        const std::string first = maker.File(fileLines);
        const std::string second = maker.Below(2) == 0 ? first : maker.File(fileLines);
        for (const std::string* bytes : {&first, &second}) {
            list.AddLoadedBytes(std::make_shared<const std::string>(*bytes));
            model.Load(*bytes);
            ASSERT_EQ(ItemsOf(list), model.items);
            for (std::size_t n = maker.Below(3); n > 0; --n) {
                const std::string text = maker.Text();
                if (!text.empty()) {
                    list.Add(text);
                    model.Add(text);
                }
            }
            ASSERT_EQ(ItemsOf(list), model.items);
        }
        ASSERT_TRUE(SavePacketFile(Path("out.pba"), list).ok());
        const std::string saved = ReadBytes(Path("out.pba"));
        ASSERT_EQ(saved, model.Saved());
        ASSERT_FALSE(LoadPacketFileInto(Path("out.pba"), list));
        model.Load(saved);
        ASSERT_EQ(ItemsOf(list), model.items);
    }
}

// Files around the line counts and sizes from which the sort and the reading share out their
// work, loaded from disk into empty and filled lists and saved again.
TEST_F(LoadDifferentialTest, LargeFilesOnEitherSideOfTheThreadThresholdsMatchTheModel) {
    TextMaker maker(4711);
    for (const std::size_t lines : {kParallelSortLines - 1, kParallelSortLines,
                                    kParallelSortLines + 1, std::size_t{300'000}}) {
        SCOPED_TRACE(std::to_string(lines) + " lines");
        const std::string bytes = maker.File(lines);
        std::vector<std::string> expected = ModelLines(bytes);
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        for (const unsigned threads : {1u, 2u, 3u, 8u}) {
            const ViewArray views = SortedDistinctLines(bytes, threads);
            ASSERT_EQ(std::vector<std::string>(views.begin(), views.end()), expected)
                << threads << " threads";
        }

        WriteBytes(Path("in.pba"), bytes);
        PacketList list;
        ModelList model;
        for (std::size_t n = 0; n < 50; ++n) {
            const std::string text = maker.Text();
            if (!text.empty()) {
                list.Add(text);
                model.Add(text);
            }
        }
        ASSERT_FALSE(LoadPacketFileInto(Path("in.pba"), list));
        model.Load(bytes);
        ASSERT_EQ(ItemsOf(list), model.items);
        ASSERT_TRUE(SavePacketFile(Path("out.pba"), list).ok());
        ASSERT_EQ(ReadBytes(Path("out.pba")), model.Saved());
    }
}

}  // namespace
}  // namespace pcmd
