#include "packet/PacketFile.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/support/FileFixture.h"
#include "tests/support/PacketFileModel.h"

namespace pcmd {
namespace {

namespace fs = std::filesystem;
using test::NamesIn;
using test::Outcome;
using test::ReadBytes;
using test::RunUnprivileged;
using test::WriteBytes;

std::string Joined(const std::vector<std::string>& items) {
    std::string bytes;
    for (const std::string& item : items) {
        bytes += item;
        bytes += "\r\n";
    }
    return bytes;
}

// Every byte but CR and LF, and sequences that are not valid UTF-8.
std::vector<std::string> AwkwardItems() {
    std::string all;
    for (int c = 0; c < 256; ++c) {
        if (c != '\r' && c != '\n') {
            all += static_cast<char>(c);
        }
    }
    return {all,
            "A0 10 01  * 02 03 XX XX XX XX XX XX XX XX XX XX XX  ; gain",
            "a0 10 01  * 02 03 XX XX XX XX XX XX XX XX XX XX XX  ; gain",
            "\xC3\x28 lone continuation \x80 and overlong \xC0\xAF",
            "\xE4\xF6\xFC Latin-1 comment",
            "\xF0\x9F\x98\x80 four-byte UTF-8",
            "ends in a space ",
            std::string("holds a \0 byte", 14)};
}

class PacketFileTest : public test::FileFixture {};

struct SplitCase {
    std::string name;
    std::string bytes;
    std::vector<std::string> lines;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class SplitPacketLinesTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitPacketLinesTest, EndsLinesAtEveryCrAndLf) {
    EXPECT_EQ(SplitPacketLines(GetParam().bytes), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, SplitPacketLinesTest,
    testing::Values(SplitCase{"Empty", "", {}},
                    SplitCase{"CrLf", "A0 ; a\r\nB0 ; b\r\n", {"A0 ; a", "B0 ; b"}},
                    SplitCase{"Lf", "A0 ; a\nB0 ; b\n", {"A0 ; a", "B0 ; b"}},
                    SplitCase{"Cr", "A0 ; a\rB0 ; b\r", {"A0 ; a", "B0 ; b"}},
                    SplitCase{"Mixed", "a\rb\nc\r\nd", {"a", "b", "c", "d"}},
                    SplitCase{"NoFinalLineEnd", "a\r\nlast", {"a", "last"}},
                    SplitCase{"OnlyTerminators", "\r\n\n\r\r\n\n", {}},
                    SplitCase{"BlankLinesAndRuns", "\n\n\na\r\r\n\n\n\rb\n\r", {"a", "b"}},
                    SplitCase{"LfCrIsTwoEnds", "a\n\rb", {"a", "b"}},
                    SplitCase{"SpacesAreContent", " \r\n  \r\n", {" ", "  "}},
                    SplitCase{"HighBytesAndNul",
                              std::string("\xFF\x80\r\n\0x\r\n\xC3", 9),
                              {"\xFF\x80", std::string("\0x", 2), "\xC3"}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

TEST_F(PacketFileTest, EveryKindOfLineEndLoadsTheSameItems) {
    const std::vector<std::string> lines = {"B0 ; b", "A0 ; a", "A0 ; a", "a0 ; a"};
    for (const std::string end : {"\n", "\r", "\r\n"}) {
        std::string bytes;
        for (const std::string& line : lines) {
            bytes += line + end;
        }
        WriteBytes(Path("f.pba"), bytes);
        const LoadedLines loaded = LoadPacketFile(Path("f.pba"));
        EXPECT_FALSE(loaded.error);
        EXPECT_EQ(loaded.lines, lines) << "line end " << int(end.back());

        PacketList list;
        ASSERT_FALSE(LoadPacketFileInto(Path("f.pba"), list));
        EXPECT_EQ(ItemsOf(list), (std::vector<std::string>{"A0 ; a", "B0 ; b", "a0 ; a"}));
    }
}

struct SaveCase {
    std::string name;
    std::vector<std::string> items;
};

void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.name;
}

class SaveBytesTest : public PacketFileTest, public testing::WithParamInterface<SaveCase> {};

TEST_P(SaveBytesTest, WritesEachItemWithCrLfAndLoadsBackByteForByte) {
    const std::string path = Path("list.pba");
    for (bool overExisting : {false, true}) {
        if (overExisting) {
            WriteBytes(path, "an older and much longer file\r\nthat must be gone entirely\r\n");
        } else {
            fs::remove(path);
        }
        ASSERT_TRUE(SavePacketFile(path, GetParam().items).ok());
        EXPECT_EQ(ReadBytes(path), Joined(GetParam().items));
        EXPECT_EQ(NamesIn(folder_), std::set<std::string>{"list.pba"});

        const LoadedLines loaded = LoadPacketFile(path);
        EXPECT_FALSE(loaded.error);
        EXPECT_EQ(loaded.lines, GetParam().items);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, SaveBytesTest,
    testing::Values(SaveCase{"EmptyListGivesZeroBytes", {}}, SaveCase{"One", {"A0 ; a"}},
                    SaveCase{"Several", {"A0 ; a", "B0 ; b", "B0 ; b"}},
                    SaveCase{"AwkwardBytes", AwkwardItems()},
                    SaveCase{"LargerThanOneWrite",
                             std::vector<std::string>(40000, std::string(60, 'x'))}),
    [](const testing::TestParamInfo<SaveCase>& info) { return info.param.name; });

TEST_F(PacketFileTest, LoadingTheSavedFileIntoItsListAddsNothing) {
    PacketList list;
    for (const std::string& item : AwkwardItems()) {
        list.Add(item);
    }
    list.Add("A0 10 ; twice");
    list.Add("A0 10 ; twice");
    ASSERT_TRUE(SavePacketFile(Path("l.pba"), list).ok());
    const std::vector<std::string> saved = ItemsOf(list);

    ASSERT_FALSE(LoadPacketFileInto(Path("l.pba"), list));
    std::vector<std::string> expected = saved;
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(ItemsOf(list), expected);
    EXPECT_EQ(list.Count(), saved.size() - 1);
}

// Lists whose items lie in memory in list order, scattered, or mixed with added lines, and
// small or large enough to be copied together first: each saves as its items with CR LF.
struct ListSaveCase {
    const char* name;
    std::size_t lines = 0;  // loaded from a file with these line ends
    const char* lineEnd = "";
    bool sortedFile = false;  // the file holds them in list order already
    std::size_t added = 0;    // lines added one at a time afterwards
};

void PrintTo(const ListSaveCase& c, std::ostream* os) {
    *os << c.name;
}

class ListSaveTest : public PacketFileTest, public testing::WithParamInterface<ListSaveCase> {};

TEST_P(ListSaveTest, WritesEveryItemInListOrderWithCrLf) {
    const ListSaveCase& c = GetParam();
    std::mt19937 random(static_cast<unsigned>(c.lines + c.added));
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < c.lines; ++i) {
        lines.push_back("A0 " + std::to_string(random()) + " ; loaded");
    }
    if (c.sortedFile) {
        std::sort(lines.begin(), lines.end());
    }
    std::string file;
    for (const std::string& line : lines) {
        file += line + c.lineEnd;
    }
    WriteBytes(Path("in.pba"), file);
    PacketList list;
    ASSERT_FALSE(LoadPacketFileInto(Path("in.pba"), list));
    for (std::size_t i = 0; i < c.added; ++i) {
        list.Add("A0 " + std::to_string(random()) + " ; added");
    }

    ASSERT_TRUE(SavePacketFile(Path("out.pba"), list).ok());
    std::string expected;
    for (const std::string& item : ItemsOf(list)) {
        expected += item + "\r\n";
    }
    EXPECT_EQ(ReadBytes(Path("out.pba")), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ListSaveTest,
    testing::Values(
        ListSaveCase{.name = "SortedCrLf", .lines = 60000, .lineEnd = "\r\n", .sortedFile = true},
        ListSaveCase{.name = "SortedLf", .lines = 60000, .lineEnd = "\n", .sortedFile = true},
        ListSaveCase{.name = "ScatteredCrLf", .lines = 60000, .lineEnd = "\r\n"},
        ListSaveCase{.name = "ScatteredCr", .lines = 60000, .lineEnd = "\r"},
        ListSaveCase{.name = "ScatteredOverManyBlocks", .lines = 300000, .lineEnd = "\n"},
        ListSaveCase{.name = "SmallScattered", .lines = 300, .lineEnd = "\n"},
        ListSaveCase{.name = "SortedWithAdded",
                     .lines = 60000,
                     .lineEnd = "\r\n",
                     .sortedFile = true,
                     .added = 500},
        ListSaveCase{.name = "OnlyAdded", .added = 2000}),
    [](const testing::TestParamInfo<ListSaveCase>& info) { return std::string(info.param.name); });

TEST_F(PacketFileTest, LoadOfAnEmptyFileStillRemovesDuplicates) {
    WriteBytes(Path("empty.pba"), "");
    PacketList list;
    list.Add("A0 ; same");
    list.Add("A0 ; same");
    list.Add("a0 ; same");
    ASSERT_FALSE(LoadPacketFileInto(Path("empty.pba"), list));
    EXPECT_EQ(ItemsOf(list), (std::vector<std::string>{"A0 ; same", "a0 ; same"}));
}

TEST_F(PacketFileTest, SaveKeepsTheModeOfTheFileItReplaces) {
    const std::string path = Path("kept.pba");
    WriteBytes(path, "old\r\n");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(SavePacketFile(path, {"new"}).ok());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(PacketFileTest, SaveByRootKeepsTheOwnerOfTheFileItReplaces) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can save a file that belongs to someone else";
    }
    const std::string path = Path("theirs.pba");
    WriteBytes(path, "old\r\n");
    constexpr uid_t kOther = 65534;
    ASSERT_EQ(::chown(path.c_str(), kOther, kOther), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
    ASSERT_TRUE(SavePacketFile(path, {"new"}).ok());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kOther);
    EXPECT_EQ(info.st_gid, kOther);
    EXPECT_EQ(info.st_mode & 07777, 0664u);
}

TEST_F(PacketFileTest, NewFileGetsTheModeTheUmaskAllows) {
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
        const std::string path = Path("new-" + std::to_string(mask) + ".pba");
        const mode_t previous = ::umask(mask);
        const FileStatus saved = SavePacketFile(path, {"x"});
        ::umask(previous);
        ASSERT_TRUE(saved.ok());
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask) << "umask " << mask;
    }
}

TEST_F(PacketFileTest, SaveThroughALinkReplacesItsTarget) {
    fs::create_directory(Path("real"));
    WriteBytes(Path("real/target.pba"), "old\r\n");
    fs::create_symlink(Path("real/target.pba"), Path("absolute.pba"));
    fs::create_symlink("real/target.pba", Path("relative.pba"));
    fs::create_symlink("relative.pba", Path("chained.pba"));
    fs::create_symlink("real/not-yet.pba", Path("dangling.pba"));

    for (const std::string link : {"absolute.pba", "relative.pba", "chained.pba"}) {
        ASSERT_TRUE(SavePacketFile(Path(link), {"via " + link}).ok());
        EXPECT_TRUE(fs::is_symlink(Path(link))) << link;
        EXPECT_EQ(ReadBytes(Path("real/target.pba")), "via " + link + "\r\n");
    }
    ASSERT_TRUE(SavePacketFile(Path("dangling.pba"), {"created"}).ok());
    EXPECT_TRUE(fs::is_symlink(Path("dangling.pba")));
    EXPECT_EQ(ReadBytes(Path("real/not-yet.pba")), "created\r\n");
    EXPECT_EQ(NamesIn(Path("real")), (std::set<std::string>{"not-yet.pba", "target.pba"}));
}

TEST_F(PacketFileTest, LinkLoopIsReportedAndNothingIsWritten) {
    fs::create_symlink("b.pba", Path("a.pba"));
    fs::create_symlink("a.pba", Path("b.pba"));
    const FileStatus saved = SavePacketFile(Path("a.pba"), {"x"});
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().Message(),
              "Cannot create \"" + Path("a.pba") + "\": " + std::strerror(ELOOP));
    EXPECT_EQ(NamesIn(folder_), (std::set<std::string>{"a.pba", "b.pba"}));
}

// A system call stand-in for the save, driven by how many calls it has seen.
struct FailureCase {
    std::string name;
    std::function<ssize_t(int, const iovec*, int, int call)> writev;
    std::function<int(int)> fsync;
    std::string what;
    int reason;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

std::size_t BytesIn(const iovec* pieces, int count) {
    std::size_t bytes = 0;
    for (int i = 0; i < count; ++i) {
        bytes += pieces[i].iov_len;
    }
    return bytes;
}

// A real writev that takes no more than limit bytes, as a short write does.
ssize_t WriteAtMost(int fd, const iovec* pieces, int count, std::size_t limit) {
    std::vector<iovec> taken;
    for (int i = 0; i < count && limit > 0; ++i) {
        const std::size_t size = std::min(pieces[i].iov_len, limit);
        taken.push_back(iovec{pieces[i].iov_base, size});
        limit -= size;
    }
    return ::writev(fd, taken.data(), static_cast<int>(taken.size()));
}

class SaveFailureTest : public PacketFileTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(SaveFailureTest, LeavesTheOldFileAndNoTemporary) {
    const std::string path = Path("old.pba");
    const std::string oldBytes = "A0 ; the only copy\r\n";
    WriteBytes(path, oldBytes);
    int calls = 0;
    SaveCalls seams = SystemSaveCalls();
    seams.writev = [&](int fd, const iovec* pieces, int count) {
        return GetParam().writev(fd, pieces, count, calls++);
    };
    if (GetParam().fsync) {
        seams.fsync = GetParam().fsync;
    }
    const std::vector<std::string> items(50000, "B0 10 20 30 ; a line long enough to need writes");

    const FileStatus saved = SavePacketFile(path, items, seams);

    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().what, GetParam().what);
    EXPECT_EQ(saved.error().path, path);
    EXPECT_EQ(saved.error().Message(),
              GetParam().what + " \"" + path + "\": " + std::strerror(GetParam().reason));
    EXPECT_EQ(ReadBytes(path), oldBytes);
    EXPECT_EQ(NamesIn(folder_), std::set<std::string>{"old.pba"});
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SaveFailureTest,
    testing::Values(FailureCase{"FullAtOnce",
                                [](int, const iovec*, int, int) -> ssize_t {
                                    errno = ENOSPC;
                                    return -1;
                                },
                                nullptr, "Cannot write", ENOSPC},
                    FailureCase{"FullAfterAShortWrite",
                                [](int fd, const iovec* pieces, int count, int call) -> ssize_t {
                                    if (call == 0) {
                                        return WriteAtMost(fd, pieces, count,
                                                           BytesIn(pieces, count) / 2);
                                    }
                                    errno = ENOSPC;
                                    return -1;
                                },
                                nullptr, "Cannot write", ENOSPC},
                    FailureCase{"FullInTheSecondChunk",
                                [](int fd, const iovec* pieces, int count, int call) -> ssize_t {
                                    if (call == 0) {
                                        return ::writev(fd, pieces, count);
                                    }
                                    errno = ENOSPC;
                                    return -1;
                                },
                                nullptr, "Cannot write", ENOSPC},
                    FailureCase{"NoProgress",
                                [](int, const iovec*, int, int) -> ssize_t { return 0; }, nullptr,
                                "Cannot write", ENOSPC},
                    FailureCase{"InputOutputError",
                                [](int, const iovec*, int, int) -> ssize_t {
                                    errno = EIO;
                                    return -1;
                                },
                                nullptr, "Cannot write", EIO},
                    FailureCase{"FsyncReportsTheError",
                                [](int fd, const iovec* pieces, int count, int) {
                                    return ::writev(fd, pieces, count);
                                },
                                [](int) {
                                    errno = EDQUOT;
                                    return -1;
                                },
                                "Cannot write", EDQUOT}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// A scattered list is copied a block at a time while the blocks before it are written: a
// write that fails part way stops the copying and leaves the old file.
TEST_F(PacketFileTest, ScatteredListWhoseWriteFailsPartWayLeavesTheOldFile) {
    std::mt19937 random(7);
    std::string file;
    for (int i = 0; i < 300000; ++i) {
        file += "A0 " + std::to_string(random()) + " ; loaded\n";
    }
    WriteBytes(Path("in.pba"), file);
    PacketList list;
    ASSERT_FALSE(LoadPacketFileInto(Path("in.pba"), list));
    const std::string path = Path("old.pba");
    const std::string oldBytes = "A0 ; the only copy\r\n";
    WriteBytes(path, oldBytes);
    int calls = 0;
    std::size_t written = 0;
    SaveCalls seams = SystemSaveCalls();
    seams.writev = [&](int fd, const iovec* pieces, int count) -> ssize_t {
        if (calls++ == 20) {
            errno = EIO;
            return -1;
        }
        const ssize_t n = ::writev(fd, pieces, count);
        written += n > 0 ? static_cast<std::size_t>(n) : 0;
        return n;
    };

    const FileStatus saved = SavePacketFile(path, list, seams);

    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().Message(), "Cannot write \"" + path + "\": " + std::strerror(EIO));
    EXPECT_EQ(calls, 21);
    EXPECT_GT(written, std::size_t{1} << 20);
    EXPECT_EQ(ReadBytes(path), oldBytes);
    EXPECT_EQ(NamesIn(folder_), (std::set<std::string>{"in.pba", "old.pba"}));
}

// A refused rename has the save write the file again in place: a scattered list, copied a
// block at a time, then gives every item once more.
TEST_F(PacketFileTest, ScatteredListWhoseRenameIsRefusedIsWrittenWholeInPlace) {
    std::mt19937 random(11);
    std::string file;
    for (int i = 0; i < 300000; ++i) {
        file += "A0 " + std::to_string(random()) + " ; loaded\n";
    }
    WriteBytes(Path("in.pba"), file);
    PacketList list;
    ASSERT_FALSE(LoadPacketFileInto(Path("in.pba"), list));
    const std::string path = Path("mounted.pba");
    WriteBytes(path, "old\r\n");
    SaveCalls seams = SystemSaveCalls();
    seams.renameat = [](int, const char*, int, const char*) {
        errno = EBUSY;
        return -1;
    };

    ASSERT_TRUE(SavePacketFile(path, list, seams).ok());

    std::string expected;
    for (const std::string& item : ItemsOf(list)) {
        expected += item + "\r\n";
    }
    EXPECT_EQ(ReadBytes(path), expected);
}

TEST_F(PacketFileTest, ShortAndInterruptedWritesStillSaveEveryByte) {
    int calls = 0;
    SaveCalls seams = SystemSaveCalls();
    seams.writev = [&](int fd, const iovec* pieces, int count) -> ssize_t {
        if (calls++ % 3 == 0) {
            errno = EINTR;
            return -1;
        }
        return WriteAtMost(fd, pieces, count, 7);
    };
    int syncs = 0;
    seams.fsync = [&](int fd) {
        if (syncs++ == 0) {
            errno = EINTR;
            return -1;
        }
        return ::fsync(fd);
    };
    const std::vector<std::string> items = AwkwardItems();
    ASSERT_TRUE(SavePacketFile(Path("slow.pba"), items, seams).ok());
    EXPECT_EQ(ReadBytes(Path("slow.pba")), Joined(items));
}

// A save the permissions refuse: the file itself may not be written, whatever the folder allows.
struct RefusalCase {
    std::string name;
    mode_t folderMode;
    mode_t fileMode;
    std::string what;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class SaveRefusalTest : public PacketFileTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(SaveRefusalTest, ReportsTheRefusedStepAndLeavesTheOldFile) {
    const RefusalCase& c = GetParam();
    fs::create_directory(Path("folder"));
    const std::string path = Path("folder/old.pba");
    WriteBytes(path, "old\r\n");
    ASSERT_EQ(::chmod(path.c_str(), c.fileMode), 0);
    ASSERT_EQ(::chmod(Path("folder").c_str(), c.folderMode), 0);

    const auto save = [&] {
        const FileStatus saved = SavePacketFile(path, {"new"});
        return saved ? std::string("saved") : saved.error().Message();
    };
    // Root ignores these modes, so the save runs in a child that gave root up.
    const Outcome outcome = ::geteuid() == 0 ? RunUnprivileged(save) : Outcome{true, save()};
    if (!outcome.ran) {
        GTEST_SKIP() << "cannot drop root to test a save without write permission";
    }
    EXPECT_EQ(outcome.text, c.what + " \"" + path + "\": " + std::strerror(EACCES));
    EXPECT_EQ(ReadBytes(path), "old\r\n");
    EXPECT_EQ(NamesIn(Path("folder")), std::set<std::string>{"old.pba"});
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SaveRefusalTest,
    testing::Values(
        // Neither the folder nor the file may be written.
        RefusalCase{
            .name = "ReadOnlyFileInReadOnlyFolder",
            .folderMode = 0555,
            .fileMode = 0444,
            .what = "Cannot write",
        },
        // A folder anyone may write to: only the file's own mode stands in the way.
        RefusalCase{
            .name = "ReadOnlyFile",
            .folderMode = 0777,
            .fileMode = 0444,
            .what = "Cannot write",
        }),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(PacketFileTest, LongFileNameStillGetsATemporaryBesideIt) {
    const std::string path = Path(std::string(250, 'n') + ".pba");
    ASSERT_TRUE(SavePacketFile(path, {"x"}).ok());
    EXPECT_EQ(ReadBytes(path), "x\r\n");
    EXPECT_EQ(NamesIn(folder_).size(), 1u);
}

TEST_F(PacketFileTest, FullDiskLeavesTheOldFile) {
    const std::optional<std::string> disk = MountTmpfs("small", "size=64k");
    if (!disk) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    const std::string path = *disk + "/old.pba";
    WriteBytes(path, "old\r\n");
    const std::vector<std::string> items(4000, std::string(60, 'y'));

    const FileStatus saved = SavePacketFile(path, items);

    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().Message(), "Cannot write \"" + path + "\": " + std::strerror(ENOSPC));
    EXPECT_EQ(ReadBytes(path), "old\r\n");
    EXPECT_EQ(NamesIn(*disk), std::set<std::string>{"old.pba"});
}

TEST_F(PacketFileTest, ReadOnlyFileSystemLeavesTheOldFile) {
    const std::optional<std::string> disk = MountTmpfs("frozen", "size=64k");
    if (!disk) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    const std::string path = *disk + "/old.pba";
    WriteBytes(path, "old\r\n");
    ASSERT_EQ(::mount("tmpfs", disk->c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0)
        << std::strerror(errno);

    const FileStatus replace = SavePacketFile(path, {"new"});
    const FileStatus create = SavePacketFile(*disk + "/new.pba", {"new"});

    ASSERT_FALSE(replace.ok());
    EXPECT_EQ(replace.error().Message(), "Cannot write \"" + path + "\": " + std::strerror(EROFS));
    ASSERT_FALSE(create.ok());
    EXPECT_EQ(create.error().Message(),
              "Cannot create \"" + *disk + "/new.pba\": " + std::strerror(EROFS));
    EXPECT_EQ(ReadBytes(path), "old\r\n");
    EXPECT_EQ(NamesIn(*disk), std::set<std::string>{"old.pba"});
}

TEST_F(PacketFileTest, FailedLoadLeavesTheListAsItWas) {
    fs::create_directory(Path("a-folder.pba"));
    WriteBytes(Path("secret.pba"), "B0 ; hidden\r\n");
    ASSERT_EQ(::chmod(Path("secret.pba").c_str(), 0), 0);
    ASSERT_EQ(::mkfifo(Path("pipe.pba").c_str(), 0600), 0) << std::strerror(errno);

    struct Case {
        std::string path;
        std::string what;
        int reason;
        bool needsNoRoot;
    };
    const std::vector<Case> cases = {
        {Path("missing.pba"), "Cannot open", ENOENT, false},
        {Path("a-folder.pba"), "Cannot read", EISDIR, false},
        {Path("secret.pba"), "Cannot open", EACCES, true},
        {Path("pipe.pba"), "Cannot read", 0, false},
    };
    for (const Case& c : cases) {
        const auto load = [&] {
            PacketList list;
            list.Add("A0 ; twice");
            list.Add("A0 ; twice");
            const std::optional<FileError> error = LoadPacketFileInto(c.path, list);
            const LoadedLines loaded = LoadPacketFile(c.path);
            std::string report = error ? error->Message() : "loaded";
            report += " / " + std::to_string(list.Count()) + " items";
            report += " / " + std::to_string(loaded.lines.size()) + " lines";
            return report;
        };
        const Outcome outcome =
            c.needsNoRoot && ::geteuid() == 0 ? RunUnprivileged(load) : Outcome{true, load()};
        if (!outcome.ran) {
            continue;
        }
        const std::string reason = c.reason != 0 ? std::strerror(c.reason) : "Not a regular file";
        EXPECT_EQ(outcome.text, c.what + " \"" + c.path + "\": " + reason + " / 2 items / 0 lines");
    }
}

// Loads that cannot fit: refused with a reason, no line given, never an abort.
struct LimitCase {
    std::string name;
    // Makes the file and gives its path, or nothing when this system cannot hold it.
    std::function<std::optional<std::string>(PacketFileTest&)> make;
    std::size_t budget;  // 0: the memory the system has available
    std::string reason;  // empty: the file loads
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class LoadLimitTest : public PacketFileTest, public testing::WithParamInterface<LimitCase> {};

TEST_P(LoadLimitTest, RefusesWhatCannotFit) {
    const LimitCase& c = GetParam();
    const std::optional<std::string> path = c.make(*this);
    if (!path) {
        GTEST_SKIP() << "this system cannot hold the file";
    }
    // The window's load (the file's bytes kept whole) and the load into separate lines.
    const PacketRead read = c.budget == 0 ? ReadPacketFile(*path) : ReadPacketFile(*path, c.budget);
    const LoadedLines split =
        c.budget == 0 ? LoadPacketFile(*path) : LoadPacketFile(*path, c.budget);
    const std::optional<FileError> readError =
        read ? std::nullopt : std::optional<FileError>(read.error());
    for (const std::optional<FileError>& error : {readError, split.error}) {
        if (c.reason.empty()) {
            EXPECT_FALSE(error) << error->Message();
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->Message(), "Cannot read \"" + *path + "\": " + c.reason);
        }
    }
    // A refusal keeps no bytes, as a failure holds none; a read that fits holds them all.
    if (read) {
        EXPECT_FALSE(read->bytes.empty());
        EXPECT_NE(read->block, nullptr);
    }
    EXPECT_EQ(split.lines.empty(), !c.reason.empty());
}

std::optional<std::string> LinesFile(PacketFileTest& t, std::size_t count, std::string_view line) {
    std::string bytes;
    bytes.reserve(count * (line.size() + 2));
    for (std::size_t i = 0; i < count; ++i) {
        bytes += line;
        bytes += "\r\n";
    }
    WriteBytes(t.Path("lines.pba"), bytes);
    return t.Path("lines.pba");
}

// A file larger than the memory of this machine that takes no room on the disk.
std::optional<std::string> SparseFile(PacketFileTest& t) {
    const std::string path = t.Path("sparse.pba");
    const off_t size = std::max<off_t>(off_t{64} << 30, static_cast<off_t>(AvailableMemory()));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return std::nullopt;
    }
    ::close(fd);
    return path;
}

// A /proc file that reports no size and gives gigabytes (8 bytes for every page of the
// address space).
std::optional<std::string> EndlessProcFile(PacketFileTest&) {
    const std::string path = "/proc/self/pagemap";
    if (::access(path.c_str(), R_OK) != 0) {
        return std::nullopt;
    }
    return path;
}

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The address space this process takes now, from /proc/self/status.
std::size_t VirtualSize() {
    std::ifstream status("/proc/self/status");
    std::string key;
    std::size_t kib = 0;
    while (status >> key) {
        if (key == "VmSize:" && status >> kib) {
            return kib * 1024;
        }
    }
    return 0;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, LoadLimitTest,
    testing::Values(
        LimitCase{.name = "SparseFileLargerThanMemory",
                  .make = SparseFile,
                  .budget = 0,
                  .reason = std::strerror(EFBIG)},
        LimitCase{.name = "EndlessProcFile",
                  .make = EndlessProcFile,
                  .budget = 16 * kMiB,
                  .reason = std::strerror(EFBIG)},
        LimitCase{.name = "EndlessProcFileWithAllTheMemory",
                  .make = EndlessProcFile,
                  .budget = 0,
                  .reason = std::strerror(EFBIG)},
        LimitCase{
            .name = "ProcFileOfUnknownSizeThatFits",
            .make = [](PacketFileTest&) { return std::optional<std::string>("/proc/self/status"); },
            .budget = 0,
            .reason = ""},
        LimitCase{.name = "FileJustWithinTheBudget",
                  .make = [](PacketFileTest& t) { return LinesFile(t, 1, std::string(998, 'x')); },
                  .budget = 2000 + 256,
                  .reason = ""},
        LimitCase{.name = "FileOverHalfTheBudget",
                  .make = [](PacketFileTest& t) { return LinesFile(t, 1, std::string(998, 'x')); },
                  .budget = 1999,
                  .reason = std::strerror(EFBIG)},
        LimitCase{.name = "ManyShortLinesOverTheBudget",
                  .make = [](PacketFileTest& t) { return LinesFile(t, 1'000'000, "A"); },
                  .budget = 16 * kMiB,
                  .reason = std::strerror(ENOMEM)}),
    [](const testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

TEST_F(PacketFileTest, AllocationFailureIsReportedNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#else
    // Larger than all the address space the process holds now, so that no room earlier tests
    // left free in the heap can take its buffer: only fresh address space can, which the limit
    // keeps to 32 MB.
    const std::size_t size = VirtualSize() + 64 * kMiB;
    if (size > AvailableMemory() / 2) {
        GTEST_SKIP() << "this system has not the memory to read the file";
    }
    const std::string path = Path("large.pba");
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0) << std::strerror(errno);
        ::close(fd);
    }
    const Outcome outcome = RunUnprivileged([&] {
        // Room for what the process holds now, not for the file's buffer.
        const rlimit limit{.rlim_cur = 32 * kMiB + VirtualSize(), .rlim_max = RLIM_INFINITY};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) {
            return std::string("no limit: ") + std::strerror(errno);
        }
        const PacketRead read = ReadPacketFile(path);
        const LoadedLines split = LoadPacketFile(path);
        return (read ? std::string("read") : read.error().Message()) + " / " +
               (split.error ? split.error->Message() : "split") + " / " +
               std::to_string(split.lines.size()) + " lines";
    });
    if (!outcome.ran && !RunUnprivileged([] { return std::string(); }).ran) {
        GTEST_SKIP() << "cannot run a child without root";
    }
    EXPECT_TRUE(outcome.ran) << "the load ended the process";
    const std::string refused = "Cannot read \"" + path + "\": " + std::strerror(ENOMEM);
    EXPECT_EQ(outcome.text, refused + " / " + refused + " / 0 lines");
#endif
}

}  // namespace
}  // namespace pcmd
