#include "files/SafeFile.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "files/BoundedRead.h"
#include "tests/support/FileFixture.h"

namespace pcmd {
namespace {

using test::kNobody;
using test::NamesIn;
using test::Outcome;
using test::ReadBytes;
using test::RunUnprivileged;
using test::WriteBytes;
namespace fs = std::filesystem;

constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";

struct stat StatOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path << ": " << std::strerror(errno);
    return info;
}

// Lines saved as a list file holds them, each followed by CR LF, a piece for each.
FileStatus SaveLines(const std::string& path, const std::vector<std::string>& lines,
                     const SaveCalls& calls = SystemSaveCalls()) {
    std::vector<std::string_view> pieces;
    for (const std::string& line : lines) {
        pieces.push_back(line);
        pieces.push_back("\r\n");
    }
    return SaveFileBytes(path, pieces, calls);
}

// Every byte of the file, read as the files library reads.
FileRead ReadBack(const std::string& path) {
    return ReadFileBytes(path, std::size_t{1} << 20);
}

std::string Saved(const FileStatus& saved) {
    return saved ? std::string("saved") : saved.error().Message();
}

std::string SaveNew(const std::string& path) {
    return Saved(SaveLines(path, {"new"}));
}

// A POSIX access ACL in the kernel's xattr form: the user, nobody with read, the group, the
// mask and others.
std::string AclGivingNobodyRead() {
    struct Entry {
        std::uint16_t tag;
        std::uint16_t perm;
        std::uint32_t id;
    };
    constexpr std::uint32_t kUndefined = 0xFFFFFFFF;
    const Entry entries[] = {{0x01, 6, kUndefined},
                             {0x02, 4, kNobody},
                             {0x04, 4, kUndefined},
                             {0x10, 6, kUndefined},
                             {0x20, 0, kUndefined}};
    std::string blob(4, '\0');
    const std::uint32_t version = 2;
    std::memcpy(blob.data(), &version, 4);
    for (const Entry& e : entries) {
        char bytes[8];
        std::memcpy(bytes, &e.tag, 2);
        std::memcpy(bytes + 2, &e.perm, 2);
        std::memcpy(bytes + 4, &e.id, 4);
        blob.append(bytes, 8);
    }
    return blob;
}

std::optional<std::string> AclOf(const std::string& path) {
    char value[256];
    const ssize_t n = ::lgetxattr(path.c_str(), kAccessAcl, value, sizeof value);
    if (n < 0) {
        return std::nullopt;
    }
    return std::string(value, static_cast<std::size_t>(n));
}

class SafeFileTest : public test::FileFixture {
  protected:
    bool Root() const { return ::geteuid() == 0; }
};

// Links in shared sticky folders: the kernel's protected_symlinks rule, whatever the sysctl.
struct LinkCase {
    std::string name;
    mode_t folderMode;
    uid_t folderOwner;
    uid_t linkOwner;
    bool linkToFolder;  // the link names the folder of the file rather than the file
    bool followed;
};

void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.name;
}

class LinkRuleTest : public SafeFileTest, public testing::WithParamInterface<LinkCase> {};

TEST_P(LinkRuleTest, FollowsOnlyLinksTheKernelWouldTrust) {
    const LinkCase& c = GetParam();
    if (!Root()) {
        GTEST_SKIP() << "only root can give a link to another user";
    }
    fs::create_directory(Path("victim"));
    const std::string precious = Path("victim/precious.pba");
    WriteBytes(precious, "precious\r\n");
    fs::create_directory(Path("shared"));
    ASSERT_EQ(::chown(Path("shared").c_str(), c.folderOwner, c.folderOwner), 0);
    ASSERT_EQ(::chmod(Path("shared").c_str(), c.folderMode), 0);
    const std::string link = Path(c.linkToFolder ? "shared/dir" : "shared/list.pba");
    fs::create_symlink(c.linkToFolder ? Path("victim") : precious, link);
    ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
    const std::string path = c.linkToFolder ? link + "/precious.pba" : link;

    const std::string outcome = SaveNew(path);

    EXPECT_TRUE(fs::is_symlink(link));
    if (c.followed) {
        EXPECT_EQ(outcome, "saved");
        EXPECT_EQ(ReadBytes(precious), "new\r\n");
    } else {
        EXPECT_EQ(outcome, "Cannot create \"" + path +
                               "\": Not following a symbolic link that another user owns in a "
                               "shared sticky folder");
        EXPECT_EQ(ReadBytes(precious), "precious\r\n");
    }
    EXPECT_EQ(NamesIn(Path("victim")), std::set<std::string>{"precious.pba"});
    EXPECT_EQ(NamesIn(Path("shared")).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Links, LinkRuleTest,
                         testing::Values(LinkCase{.name = "PlantedInSharedStickyFolder",
                                                  .folderMode = 01777,
                                                  .folderOwner = 0,
                                                  .linkOwner = kNobody,
                                                  .linkToFolder = false,
                                                  .followed = false},
                                         LinkCase{.name = "PlantedFolderLink",
                                                  .folderMode = 01777,
                                                  .folderOwner = 0,
                                                  .linkOwner = kNobody,
                                                  .linkToFolder = true,
                                                  .followed = false},
                                         LinkCase{.name = "UsersOwnLink",
                                                  .folderMode = 01777,
                                                  .folderOwner = kNobody,
                                                  .linkOwner = 0,
                                                  .linkToFolder = false,
                                                  .followed = true},
                                         LinkCase{.name = "FolderOwnersLink",
                                                  .folderMode = 01777,
                                                  .folderOwner = kNobody,
                                                  .linkOwner = kNobody,
                                                  .linkToFolder = true,
                                                  .followed = true},
                                         LinkCase{.name = "StickyButNotWorldWritable",
                                                  .folderMode = 01775,
                                                  .folderOwner = 0,
                                                  .linkOwner = kNobody,
                                                  .linkToFolder = false,
                                                  .followed = true},
                                         LinkCase{.name = "WorldWritableButNotSticky",
                                                  .folderMode = 0777,
                                                  .folderOwner = 0,
                                                  .linkOwner = kNobody,
                                                  .linkToFolder = false,
                                                  .followed = true}),
                         [](const testing::TestParamInfo<LinkCase>& info) {
                             return info.param.name;
                         });

// FIFOs and files planted in shared sticky folders: the kernel's protected_fifos and
// protected_regular rules, whatever the sysctl says, for a file written in place.
struct PlantedCase {
    std::string name;
    bool fifo;  // a FIFO with a reader waiting; otherwise a regular file anyone may write
    mode_t folderMode;
    uid_t folderOwner;
    uid_t fileOwner;
    std::string refusal;  // empty where the file is written
};

void PrintTo(const PlantedCase& c, std::ostream* os) {
    *os << c.name;
}

class PlantedFileTest : public SafeFileTest, public testing::WithParamInterface<PlantedCase> {};

// Another user's, a uid no account of the test uses.
constexpr uid_t kOtherUser = test::kNobody - 1;

TEST_P(PlantedFileTest, WritesInPlaceOnlyWhatTheKernelWouldOpen) {
    const PlantedCase& c = GetParam();
    if (!Root()) {
        GTEST_SKIP() << "only root can give a file and a folder to two other users";
    }
    fs::create_directory(Path("shared"));
    ASSERT_EQ(::chown(Path("shared").c_str(), c.folderOwner, c.folderOwner), 0);
    ASSERT_EQ(::chmod(Path("shared").c_str(), c.folderMode), 0);
    const std::string path = Path("shared/list.pba");
    int reader = -1;
    if (c.fifo) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0) << std::strerror(errno);
        reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
    } else {
        WriteBytes(path, "planted\r\n");
    }
    ASSERT_EQ(::chown(path.c_str(), c.fileOwner, c.fileOwner), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);

    const std::string outcome = SaveNew(path);

    std::string reached;
    if (c.fifo) {
        char bytes[16] = {};
        const ssize_t n = ::read(reader, bytes, sizeof bytes);
        reached = n > 0 ? std::string(bytes, static_cast<std::size_t>(n)) : "";
        ::close(reader);
        EXPECT_TRUE(S_ISFIFO(StatOf(path).st_mode));
    } else {
        reached = ReadBytes(path) == "new\r\n" ? "new\r\n" : "";
        EXPECT_EQ(StatOf(path).st_uid, c.fileOwner);
    }
    if (c.refusal.empty()) {
        EXPECT_EQ(outcome, "saved");
        EXPECT_EQ(reached, "new\r\n");
    } else {
        EXPECT_EQ(outcome, "Cannot write \"" + path + "\": " + c.refusal);
        EXPECT_EQ(reached, "");
        if (!c.fifo) {
            EXPECT_EQ(ReadBytes(path), "planted\r\n");
        }
    }
    EXPECT_EQ(NamesIn(Path("shared")), std::set<std::string>{"list.pba"});
}

const std::string kPlantedFile =
    "Not writing into a file that another user owns in a shared sticky folder";
const std::string kPlantedFifo =
    "Not writing into a FIFO that another user owns in a shared sticky folder";

INSTANTIATE_TEST_SUITE_P(
    Planted, PlantedFileTest,
    testing::Values(
        PlantedCase{"OtherUsersFileInSharedStickyFolder", false, 01777, kOtherUser, test::kNobody,
                    kPlantedFile},
        PlantedCase{"OtherUsersFifoInSharedStickyFolder", true, 01777, kOtherUser, test::kNobody,
                    kPlantedFifo},
        PlantedCase{"FolderOwnersFile", false, 01777, test::kNobody, test::kNobody, ""},
        PlantedCase{"FolderOwnersFifo", true, 01777, test::kNobody, test::kNobody, ""},
        PlantedCase{"UsersOwnFifo", true, 01777, kOtherUser, 0, ""},
        PlantedCase{"StickyButNotWorldWritable", false, 01775, kOtherUser, test::kNobody, ""},
        PlantedCase{"WorldWritableButNotSticky", true, 0777, kOtherUser, test::kNobody, ""}),
    [](const testing::TestParamInfo<PlantedCase>& info) { return info.param.name; });

// A path longer than the kernel takes at once (PATH_MAX): what a save writes there, Load and
// play read back. The folders are made and removed one name at a time.
TEST_F(SafeFileTest, PathsLongerThanThePathLimitAreReadAsTheyAreSaved) {
    const std::string name(200, 'd');
    std::vector<int> folders{::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    std::string path = folder_;
    while (path.size() <= PATH_MAX) {
        ASSERT_EQ(::mkdirat(folders.back(), name.c_str(), 0700), 0) << std::strerror(errno);
        folders.push_back(::openat(folders.back(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(folders.back(), 0);
        path += "/" + name;
    }
    // A link on the way is followed, as a save follows it.
    ASSERT_EQ(::symlinkat(name.c_str(), folders[folders.size() - 2], "link"), 0);
    const std::string viaLink = path.substr(0, path.size() - name.size()) + "link/list.pba";
    path += "/list.pba";

    EXPECT_EQ(Saved(SaveLines(path, {"one", "two"})), "saved");
    const FileRead read = ReadBack(path);
    ASSERT_TRUE(read.ok()) << read.error().Message();
    EXPECT_EQ(read->View(), "one\r\ntwo\r\n");
    const FileRead viaTheLink = ReadBack(viaLink);
    ASSERT_TRUE(viaTheLink.ok()) << viaTheLink.error().Message();
    EXPECT_EQ(viaTheLink->View(), "one\r\ntwo\r\n");
    const FileRead missing = ReadBack(path + ".not-there");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().Message(),
              "Cannot open \"" + path + ".not-there\": " + std::strerror(ENOENT));

    EXPECT_EQ(::unlinkat(folders.back(), "list.pba", 0), 0);
    EXPECT_EQ(::unlinkat(folders[folders.size() - 2], "link", 0), 0);
    for (std::size_t i = folders.size() - 1; i > 0; --i) {
        ::close(folders[i]);
        EXPECT_EQ(::unlinkat(folders[i - 1], name.c_str(), AT_REMOVEDIR), 0);
    }
    ::close(folders[0]);
}

// Where the save replaces the file and where it writes the file in place.
struct PlaceCase {
    std::string name;
    // Makes the file (and anything around it) and gives its path.
    std::function<std::string(SafeFileTest&)> make;
    bool unprivileged;  // saved by a user without root
    bool replaced;      // a new file took the name; otherwise the old one was written
};

void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.name;
}

class PlacementTest : public SafeFileTest, public testing::WithParamInterface<PlaceCase> {};

TEST_P(PlacementTest, KeepsEverythingTheUserHad) {
    const PlaceCase& c = GetParam();
    if (!Root()) {
        GTEST_SKIP() << "the set-up gives files to other users";
    }
    const std::string path = c.make(*this);
    if (path.empty()) {
        GTEST_SKIP() << "this file system cannot hold the set-up";
    }
    const std::string folder = fs::path(path).parent_path().string();
    const struct stat before = StatOf(path);
    const std::optional<std::string> aclBefore = AclOf(path);
    const std::set<std::string> namesBefore = NamesIn(folder);

    const Outcome outcome = c.unprivileged ? RunUnprivileged([&] { return SaveNew(path); })
                                           : Outcome{true, SaveNew(path)};

    ASSERT_TRUE(outcome.ran);
    EXPECT_EQ(outcome.text, "saved");
    const struct stat after = StatOf(path);
    EXPECT_EQ(after.st_ino != before.st_ino, c.replaced);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(AclOf(path), aclBefore);
    EXPECT_EQ(NamesIn(folder), namesBefore);
    if (S_ISREG(after.st_mode)) {
        EXPECT_EQ(ReadBytes(path), "new\r\n");
    }
}

std::string OldFile(SafeFileTest& t, const std::string& name, mode_t mode, uid_t owner = 0) {
    const std::string path = t.Path(name);
    WriteBytes(path, "old\r\n");
    EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
}

std::string Folder(SafeFileTest& t, const std::string& name, mode_t mode) {
    fs::create_directory(t.Path(name));
    EXPECT_EQ(::chmod(t.Path(name).c_str(), mode), 0);
    return name + "/";
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlacementTest,
    testing::Values(
        PlaceCase{.name = "OwnFileIsReplaced",
                  .make = [](SafeFileTest& t) { return OldFile(t, "own.pba", 0640); },
                  .unprivileged = false,
                  .replaced = true},
        PlaceCase{.name = "OthersFileKeepsItsOwnerWhenRootSaves",
                  .make = [](SafeFileTest& t) { return OldFile(t, "theirs.pba", 0664, kNobody); },
                  .unprivileged = false,
                  .replaced = true},
        PlaceCase{.name = "AclIsCarriedOver",
                  .make =
                      [](SafeFileTest& t) {
                          const std::string path = OldFile(t, "acl.pba", 0640);
                          const std::string acl = AclGivingNobodyRead();
                          if (::setxattr(path.c_str(), kAccessAcl, acl.data(), acl.size(), 0) !=
                              0) {
                              return std::string();
                          }
                          return path;
                      },
                  .unprivileged = false,
                  .replaced = true},
        PlaceCase{.name = "FoldersDefaultAclIsNotAddedToAFileWithoutOne",
                  .make =
                      [](SafeFileTest& t) {
                          // A file made private before the folder got a default ACL.
                          const std::string folder = Folder(t, "shared-acl", 0755);
                          const std::string path = OldFile(t, folder + "private.pba", 0640);
                          const std::string acl = AclGivingNobodyRead();
                          if (::setxattr(t.Path("shared-acl").c_str(), kDefaultAcl, acl.data(),
                                         acl.size(), 0) != 0) {
                              return std::string();
                          }
                          return path;
                      },
                  .unprivileged = false,
                  .replaced = true},
        PlaceCase{.name = "SecondHardLinkSeesTheNewBytes",
                  .make =
                      [](SafeFileTest& t) {
                          const std::string path = OldFile(t, "linked.pba", 0644);
                          fs::create_hard_link(path, t.Path("other-name.pba"));
                          return path;
                      },
                  .unprivileged = false,
                  .replaced = false},
        PlaceCase{.name = "WritableFileInReadOnlyFolder",
                  .make =
                      [](SafeFileTest& t) {
                          const std::string folder = Folder(t, "locked", 0555);
                          return OldFile(t, folder + "old.pba", 0666, kNobody);
                      },
                  .unprivileged = true,
                  .replaced = false},
        PlaceCase{.name = "OthersWritableFileInStickyFolder",
                  .make =
                      [](SafeFileTest& t) {
                          const std::string folder = Folder(t, "sticky", 01777);
                          return OldFile(t, folder + "theirs.pba", 0666);
                      },
                  .unprivileged = true,
                  .replaced = false},
        PlaceCase{.name = "OwnerThatCannotBeCarried",
                  .make =
                      [](SafeFileTest& t) {
                          const std::string folder = Folder(t, "open", 0777);
                          return OldFile(t, folder + "roots.pba", 0666);
                      },
                  .unprivileged = true,
                  .replaced = false},
        PlaceCase{.name = "DeviceNodeIsWrittenNotReplaced",
                  .make =
                      [](SafeFileTest& t) {
                          const std::string path = t.Path("null");
                          if (::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
                              return std::string();
                          }
                          return path;
                      },
                  .unprivileged = false,
                  .replaced = false}),
    [](const testing::TestParamInfo<PlaceCase>& info) { return info.param.name; });

TEST_F(SafeFileTest, HardLinkedFileIsWrittenUnderBothNames) {
    const std::string path = Path("a.pba");
    WriteBytes(path, "old\r\n");
    fs::create_hard_link(path, Path("b.pba"));
    ASSERT_EQ(SaveNew(path), "saved");
    EXPECT_EQ(ReadBytes(Path("b.pba")), "new\r\n");
}

TEST_F(SafeFileTest, FifoIsWrittenWhenReadAndRefusedWithoutAReader) {
    const std::string path = Path("pipe.pba");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);

    EXPECT_EQ(SaveNew(path), "Cannot open \"" + path + "\": No program is reading from this FIFO");

    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(SaveNew(path), "saved");
    char bytes[16] = {};
    EXPECT_EQ(::read(reader, bytes, sizeof bytes), 5);
    EXPECT_EQ(std::string(bytes), "new\r\n");
    ::close(reader);
    EXPECT_TRUE(S_ISFIFO(StatOf(path).st_mode));
}

// A reader that goes away while the save writes to its FIFO ends the save with an error,
// not the program with SIGPIPE, and leaves no signal pending or blocked behind it.
TEST_F(SafeFileTest, FifoWhoseReaderLeavesIsAnErrorNotASignal) {
    const std::string path = Path("pipe.pba");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        ::signal(SIGPIPE, SIG_DFL);
        int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        SaveCalls calls = SystemSaveCalls();
        const auto open = calls.openat;
        calls.openat = [&](int folder, const char* name, int flags, mode_t mode) {
            const int fd = open(folder, name, flags, mode);
            ::close(reader);  // the reader stops before the first byte arrives
            reader = -1;
            return fd;
        };
        std::string text = Saved(SaveLines(path, {"new"}, calls));
        sigset_t pending;
        sigset_t blocked;
        ::sigpending(&pending);
        ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
        text += sigismember(&pending, SIGPIPE) != 0 ? " / pending" : "";
        text += sigismember(&blocked, SIGPIPE) != 0 ? " / blocked" : "";
        const ssize_t written = ::write(report[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 3);
    }
    ::close(report[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(report[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(text, "Cannot write \"" + path + "\": " + std::strerror(EPIPE));
    EXPECT_TRUE(S_ISFIFO(StatOf(path).st_mode));
}

TEST_F(SafeFileTest, SocketIsRefusedAndStaysASocket) {
    const std::string path = Path("socket.pba");
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);

    EXPECT_EQ(SaveNew(path), "Cannot open \"" + path + "\": Is a socket");
    EXPECT_TRUE(S_ISSOCK(StatOf(path).st_mode));
    ::close(server);
}

// The system calls of a save, real ones that a test can watch or make fail.
struct Watched {
    SaveCalls calls = SystemSaveCalls();
    bool unnamed = true;  // the file system offers O_TMPFILE
    std::string failing;  // the call made to fail with EIO
    std::vector<mode_t> createdModes;
    std::optional<struct stat> atFirstByte;
    std::vector<std::string> namesCreated;

    bool Fails(const std::string& call) const { return failing == call; }

    SaveCalls Calls() {
        SaveCalls watched = calls;
        watched.openat = [this](int folder, const char* name, int flags, mode_t mode) {
            const bool tmpfile = (flags & O_TMPFILE) == O_TMPFILE;
            if (tmpfile && !unnamed) {
                errno = EOPNOTSUPP;
                return -1;
            }
            if ((flags & O_CREAT) != 0 || tmpfile) {
                if (Fails("create")) {
                    errno = EIO;
                    return -1;
                }
                if (!tmpfile) {
                    namesCreated.emplace_back(name);
                }
            }
            const int fd = ::openat(folder, name, flags, mode);
            struct stat info {};
            if (fd >= 0 && ((flags & O_CREAT) != 0 || tmpfile) && ::fstat(fd, &info) == 0) {
                createdModes.push_back(info.st_mode & 07777);
            }
            return fd;
        };
        const auto failOr = [this](const char* call, auto real) {
            return [this, call, real](auto... args) {
                if (Fails(call)) {
                    errno = EIO;
                    return decltype(real(args...))(-1);
                }
                return real(args...);
            };
        };
        watched.fchown = failOr("fchown", calls.fchown);
        watched.fsetxattr = failOr("fsetxattr", calls.fsetxattr);
        watched.fchmod = failOr("fchmod", calls.fchmod);
        watched.fsync = failOr("fsync", calls.fsync);
        watched.startWriteback = failOr("startWriteback", calls.startWriteback);
        watched.linkat = failOr("linkat", calls.linkat);
        watched.renameat = failOr("renameat", calls.renameat);
        watched.writev = [this](int fd, const iovec* pieces, int count) -> ssize_t {
            if (!atFirstByte) {
                struct stat info {};
                ::fstat(fd, &info);
                atFirstByte = info;
            }
            if (Fails("writev")) {
                errno = EIO;
                return -1;
            }
            return ::writev(fd, pieces, count);
        };
        return watched;
    }
};

// A save that fails at one step leaves the old file, or no file, and nothing beside it.
struct StepCase {
    std::string name;
    std::string failing;
    bool unnamed;
    bool newFile;
    std::string what;
    // Lines of 14 bytes saved: enough for the disk to be asked to start writing when the
    // failing step is that request.
    std::size_t lines = 3000;
};

void PrintTo(const StepCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedStepTest : public SafeFileTest, public testing::WithParamInterface<StepCase> {};

TEST_P(FailedStepTest, LeavesNoTemporaryFile) {
    const StepCase& c = GetParam();
    if (!Root()) {
        GTEST_SKIP() << "the old file belongs to another user";
    }
    const std::string path = Path("list.pba");
    if (!c.newFile) {
        // Another owner and an ACL, so that every step of the replacement runs.
        OldFile(*this, "list.pba", 0640, kNobody);
        const std::string acl = AclGivingNobodyRead();
        if (::setxattr(path.c_str(), kAccessAcl, acl.data(), acl.size(), 0) != 0) {
            GTEST_SKIP() << "no POSIX ACLs here: " << std::strerror(errno);
        }
    }
    const std::set<std::string> before = NamesIn(folder_);
    Watched watched;
    watched.unnamed = c.unnamed;
    watched.failing = c.failing;

    const FileStatus saved =
        SaveLines(path, std::vector<std::string>(c.lines, "A0 10 ; line"), watched.Calls());

    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().Message(), c.what + " \"" + path + "\": " + std::strerror(EIO));
    EXPECT_EQ(NamesIn(folder_), before);
    if (!c.newFile) {
        EXPECT_EQ(ReadBytes(path), "old\r\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, FailedStepTest,
                         testing::Values(StepCase{.name = "UnnamedCreate",
                                                  .failing = "create",
                                                  .unnamed = true,
                                                  .newFile = false,
                                                  .what = "Cannot create"},
                                         StepCase{.name = "UnnamedOwner",
                                                  .failing = "fchown",
                                                  .unnamed = true,
                                                  .newFile = false,
                                                  .what = "Cannot create"},
                                         StepCase{.name = "UnnamedAcl",
                                                  .failing = "fsetxattr",
                                                  .unnamed = true,
                                                  .newFile = false,
                                                  .what = "Cannot create"},
                                         StepCase{.name = "UnnamedMode",
                                                  .failing = "fchmod",
                                                  .unnamed = true,
                                                  .newFile = false,
                                                  .what = "Cannot create"},
                                         StepCase{.name = "UnnamedWrite",
                                                  .failing = "writev",
                                                  .unnamed = true,
                                                  .newFile = false,
                                                  .what = "Cannot write"},
                                         StepCase{.name = "UnnamedSync",
                                                  .failing = "fsync",
                                                  .unnamed = true,
                                                  .newFile = false,
                                                  .what = "Cannot write"},
                                         StepCase{.name = "UnnamedLink",
                                                  .failing = "linkat",
                                                  .unnamed = true,
                                                  .newFile = false,
                                                  .what = "Cannot replace"},
                                         StepCase{.name = "UnnamedRename",
                                                  .failing = "renameat",
                                                  .unnamed = true,
                                                  .newFile = false,
                                                  .what = "Cannot replace"},
                                         StepCase{.name = "NamedCreate",
                                                  .failing = "create",
                                                  .unnamed = false,
                                                  .newFile = false,
                                                  .what = "Cannot create"},
                                         StepCase{.name = "NamedOwner",
                                                  .failing = "fchown",
                                                  .unnamed = false,
                                                  .newFile = false,
                                                  .what = "Cannot create"},
                                         StepCase{.name = "NamedAcl",
                                                  .failing = "fsetxattr",
                                                  .unnamed = false,
                                                  .newFile = false,
                                                  .what = "Cannot create"},
                                         StepCase{.name = "NamedMode",
                                                  .failing = "fchmod",
                                                  .unnamed = false,
                                                  .newFile = false,
                                                  .what = "Cannot create"},
                                         StepCase{.name = "NamedWrite",
                                                  .failing = "writev",
                                                  .unnamed = false,
                                                  .newFile = false,
                                                  .what = "Cannot write"},
                                         StepCase{.name = "NamedSync",
                                                  .failing = "fsync",
                                                  .unnamed = false,
                                                  .newFile = false,
                                                  .what = "Cannot write"},
                                         StepCase{.name = "NamedRename",
                                                  .failing = "renameat",
                                                  .unnamed = false,
                                                  .newFile = false,
                                                  .what = "Cannot replace"},
                                         StepCase{.name = "NewUnnamedCreate",
                                                  .failing = "create",
                                                  .unnamed = true,
                                                  .newFile = true,
                                                  .what = "Cannot create"},
                                         StepCase{.name = "NewUnnamedWrite",
                                                  .failing = "writev",
                                                  .unnamed = true,
                                                  .newFile = true,
                                                  .what = "Cannot write"},
                                         StepCase{.name = "NewUnnamedSync",
                                                  .failing = "fsync",
                                                  .unnamed = true,
                                                  .newFile = true,
                                                  .what = "Cannot write"},
                                         StepCase{.name = "NewUnnamedLink",
                                                  .failing = "linkat",
                                                  .unnamed = true,
                                                  .newFile = true,
                                                  .what = "Cannot create"},
                                         StepCase{.name = "NewNamedCreate",
                                                  .failing = "create",
                                                  .unnamed = false,
                                                  .newFile = true,
                                                  .what = "Cannot create"},
                                         StepCase{.name = "NewNamedWrite",
                                                  .failing = "writev",
                                                  .unnamed = false,
                                                  .newFile = true,
                                                  .what = "Cannot write"},
                                         StepCase{.name = "NewNamedSync",
                                                  .failing = "fsync",
                                                  .unnamed = false,
                                                  .newFile = true,
                                                  .what = "Cannot write"},
                                         StepCase{.name = "UnnamedWriteback",
                                                  .failing = "startWriteback",
                                                  .unnamed = true,
                                                  .newFile = false,
                                                  .what = "Cannot write",
                                                  .lines = 400'000},
                                         StepCase{.name = "NamedWriteback",
                                                  .failing = "startWriteback",
                                                  .unnamed = false,
                                                  .newFile = false,
                                                  .what = "Cannot write",
                                                  .lines = 400'000},
                                         StepCase{.name = "NewUnnamedWriteback",
                                                  .failing = "startWriteback",
                                                  .unnamed = true,
                                                  .newFile = true,
                                                  .what = "Cannot write",
                                                  .lines = 400'000},
                                         StepCase{.name = "NewNamedWriteback",
                                                  .failing = "startWriteback",
                                                  .unnamed = false,
                                                  .newFile = true,
                                                  .what = "Cannot write",
                                                  .lines = 400'000}),
                         [](const testing::TestParamInfo<StepCase>& info) {
                             return info.param.name;
                         });

// The new file is never readable by more users than the final one, and has its final owner
// and mode before its first byte.
struct PrivacyCase {
    std::string name;
    bool unnamed;
    mode_t oldMode;  // 0: no old file
    uid_t oldOwner;
};

void PrintTo(const PrivacyCase& c, std::ostream* os) {
    *os << c.name;
}

class PrivacyTest : public SafeFileTest, public testing::WithParamInterface<PrivacyCase> {};

TEST_P(PrivacyTest, FinalModeAndOwnerBeforeTheFirstByte) {
    const PrivacyCase& c = GetParam();
    if (c.oldOwner != ::geteuid() && !Root()) {
        GTEST_SKIP() << "only root saves another user's file";
    }
    const std::string path = Path("list.pba");
    if (c.oldMode != 0) {
        OldFile(*this, "list.pba", c.oldMode, c.oldOwner);
    }
    Watched watched;
    watched.unnamed = c.unnamed;
    const mode_t previousMask = ::umask(022);
    const FileStatus saved = SaveLines(path, {"new"}, watched.Calls());
    ::umask(previousMask);

    ASSERT_TRUE(saved.ok()) << saved.error().Message();
    const struct stat final = StatOf(path);
    ASSERT_FALSE(watched.createdModes.empty());
    for (const mode_t created : watched.createdModes) {
        EXPECT_EQ(created & ~(final.st_mode & 07777), 0u) << std::oct << created;
    }
    ASSERT_TRUE(watched.atFirstByte);
    EXPECT_EQ(watched.atFirstByte->st_mode & 07777, final.st_mode & 07777);
    EXPECT_EQ(watched.atFirstByte->st_uid, final.st_uid);
    EXPECT_EQ(watched.atFirstByte->st_gid, final.st_gid);
    EXPECT_EQ(final.st_mode & 07777, c.oldMode != 0 ? c.oldMode : 0644u);
    EXPECT_EQ(final.st_uid, c.oldMode != 0 ? c.oldOwner : ::geteuid());
    EXPECT_EQ(NamesIn(folder_), std::set<std::string>{"list.pba"});
}

INSTANTIATE_TEST_SUITE_P(
    Files, PrivacyTest,
    testing::Values(
        PrivacyCase{.name = "UnnamedNewFile", .unnamed = true, .oldMode = 0, .oldOwner = 0},
        PrivacyCase{.name = "UnnamedPrivateFile", .unnamed = true, .oldMode = 0600, .oldOwner = 0},
        PrivacyCase{.name = "UnnamedSharedFile", .unnamed = true, .oldMode = 0664, .oldOwner = 0},
        PrivacyCase{
            .name = "UnnamedOthersFile", .unnamed = true, .oldMode = 0640, .oldOwner = kNobody},
        PrivacyCase{.name = "NamedNewFile", .unnamed = false, .oldMode = 0, .oldOwner = 0},
        PrivacyCase{.name = "NamedPrivateFile", .unnamed = false, .oldMode = 0600, .oldOwner = 0},
        PrivacyCase{.name = "NamedSharedFile", .unnamed = false, .oldMode = 0664, .oldOwner = 0},
        PrivacyCase{
            .name = "NamedOthersFile", .unnamed = false, .oldMode = 0640, .oldOwner = kNobody}),
    [](const testing::TestParamInfo<PrivacyCase>& info) { return info.param.name; });

TEST_F(SafeFileTest, TemporaryNamesAreUnpredictableAndTakenNamesAreSkipped) {
    const std::string path = Path("list.pba");
    WriteBytes(path, "old\r\n");
    Watched watched;
    watched.unnamed = false;
    SaveCalls calls = watched.Calls();
    int taken = 5;
    const auto create = calls.openat;
    calls.openat = [&](int folder, const char* name, int flags, mode_t mode) {
        if ((flags & O_EXCL) != 0 && taken-- > 0) {
            errno = EEXIST;  // someone took this name first
            return -1;
        }
        return create(folder, name, flags, mode);
    };
    ASSERT_TRUE(SaveLines(path, {"first"}, calls).ok());
    ASSERT_TRUE(SaveLines(path, {"second"}, calls).ok());

    EXPECT_EQ(ReadBytes(path), "second\r\n");
    const std::set<std::string> distinct(watched.namesCreated.begin(), watched.namesCreated.end());
    EXPECT_EQ(distinct.size(), watched.namesCreated.size());
    for (const std::string& name : watched.namesCreated) {
        EXPECT_EQ(name.find(std::to_string(::getpid())), std::string::npos) << name;
    }
    EXPECT_EQ(NamesIn(folder_), std::set<std::string>{"list.pba"});
}

// A save killed between naming its new file and the rename (kill -9) leaves that file; the
// next save of the same target removes it, and nothing else: not another target's, not one
// whose save still runs (it holds its lock), not a name that only looks alike.
TEST_F(SafeFileTest, TheNextSaveRemovesWhatAKilledSaveOfTheSameTargetLeft) {
    const std::string longName = std::string(230, 'n') + ".pba";
    const std::string sameStart = std::string(230, 'n') + "-other.pba";
    for (const bool unnamed : {true, false}) {
        for (const std::string& name : {std::string("list.pba"), longName}) {
            SCOPED_TRACE(std::string(unnamed ? "unnamed, " : "named, ") + name.substr(0, 20));
            fs::create_directory(Path("f"));
            const std::string path = Path("f/" + name);
            WriteBytes(path, "old\r\n");
            const pid_t child = ::fork();
            if (child == 0) {
                Watched watched;
                watched.unnamed = unnamed;
                SaveCalls calls = watched.Calls();
                calls.renameat = [](int, const char*, int, const char*) {
                    ::raise(SIGKILL);
                    return -1;
                };
                (void)SaveLines(path, {"killed"}, calls);
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status));
            std::set<std::string> names = NamesIn(Path("f"));
            ASSERT_EQ(names.size(), 2u) << "the killed save left its file";
            names.erase(name);
            const std::string leftover = *names.begin();

            // Alike, but not this target's leftovers: all stay.
            const std::string prefix = leftover.substr(0, leftover.size() - 16);
            ASSERT_EQ(prefix.substr(prefix.size() - 6), ".save-");
            std::set<std::string> kept = {
                prefix + "0123456789abcdeg",
                prefix + "0123456789abcdef0",
                prefix.substr(1) + "0123456789abcdef",
                ".other.pba.save-0123456789abcdef",
            };
            for (const std::string& other : kept) {
                WriteBytes(Path("f/" + other), "keep\r\n");
                ASSERT_TRUE(fs::exists(Path("f/" + other))) << other;
            }
            // Another target that shares the long name's first 200 bytes.
            if (name == longName) {
                WriteBytes(Path("f/" + sameStart), "other\r\n");
                EXPECT_EQ(Saved(SaveLines(Path("f/" + sameStart), {"other"})), "saved");
                EXPECT_TRUE(fs::exists(Path("f/" + leftover))) << "another target's save took it";
                kept.insert(sameStart);
            }
            // A live save's file: same pattern as this target's, held locked.
            const std::string live = prefix + "fedcba9876543210";
            WriteBytes(Path("f/" + live), "live\r\n");
            const int liveFd = ::open(Path("f/" + live).c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(liveFd, 0);
            ASSERT_EQ(::flock(liveFd, LOCK_EX), 0);
            kept.insert(live);

            EXPECT_EQ(Saved(SaveLines(path, {"new"})), "saved");

            ::close(liveFd);
            EXPECT_EQ(ReadBytes(path), "new\r\n");
            kept.insert(name);
            EXPECT_EQ(NamesIn(Path("f")), kept);
            fs::remove_all(Path("f"));
        }
    }
}

// The disk is asked to start writing a large save while it is written: the requests cover the
// file from its start in order, a file system that takes no such request still gets the whole
// file, an interrupted request is asked again later, and any other failure ends the save with
// the old file kept.
struct WritebackCase {
    std::string name;
    int error;  // what every request fails with; 0: they succeed
    bool saved;
    bool askedAgain;  // asked more than once
};

void PrintTo(const WritebackCase& c, std::ostream* os) {
    *os << c.name;
}

class WritebackTest : public SafeFileTest, public testing::WithParamInterface<WritebackCase> {};

TEST_P(WritebackTest, StartsTheDiskWithoutLosingAByte) {
    const WritebackCase& c = GetParam();
    const std::string path = Path("large.pba");
    WriteBytes(path, "old\r\n");
    std::vector<std::string> lines;
    std::string expected;
    for (int i = 0; i < 400'000; ++i) {
        lines.push_back("A0 " + std::to_string(i % 100) + " ; line " + std::to_string(i));
        expected += lines.back() + "\r\n";
    }
    std::vector<std::pair<off_t, off_t>> asked;
    SaveCalls calls = SystemSaveCalls();
    const auto start = calls.startWriteback;
    calls.startWriteback = [&](int fd, off_t from, off_t count) {
        asked.emplace_back(from, count);
        if (c.error != 0) {
            errno = c.error;
            return -1;
        }
        return start(fd, from, count);
    };

    const FileStatus saved = SaveLines(path, lines, calls);

    if (c.saved) {
        EXPECT_EQ(Saved(saved), "saved");
        EXPECT_TRUE(ReadBytes(path) == expected) << "the saved file differs";
    } else {
        EXPECT_EQ(Saved(saved), "Cannot write \"" + path + "\": " + std::strerror(c.error));
        EXPECT_EQ(ReadBytes(path), "old\r\n");
    }
    EXPECT_EQ(NamesIn(folder_), std::set<std::string>{"large.pba"});
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.size() > 1, c.askedAgain) << asked.size() << " requests";
    // Each request starts where the last one that was taken ended, and lies inside the file.
    off_t next = 0;
    for (const auto& [from, count] : asked) {
        EXPECT_EQ(from, next);
        EXPECT_GT(count, 0);
        EXPECT_LE(from + count, static_cast<off_t>(expected.size()));
        next = c.error == 0 ? from + count : next;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, WritebackTest,
    testing::Values(
        WritebackCase{.name = "Taken", .error = 0, .saved = true, .askedAgain = true},
        WritebackCase{.name = "Interrupted", .error = EINTR, .saved = true, .askedAgain = true},
        WritebackCase{.name = "NotAFile", .error = ESPIPE, .saved = true, .askedAgain = false},
        WritebackCase{.name = "NotTaken", .error = EINVAL, .saved = true, .askedAgain = false},
        WritebackCase{.name = "NoSuchCall", .error = ENOSYS, .saved = true, .askedAgain = false},
        WritebackCase{
            .name = "NotOffered", .error = EOPNOTSUPP, .saved = true, .askedAgain = false},
        WritebackCase{.name = "DiskFull", .error = ENOSPC, .saved = false, .askedAgain = false},
        WritebackCase{.name = "DiskError", .error = EIO, .saved = false, .askedAgain = false}),
    [](const testing::TestParamInfo<WritebackCase>& info) { return info.param.name; });

// A large file is read in parts on several threads: what it gives is every byte of the file
// as it stands when the read ends, whatever the parts' reads meet on the way, or the failure.
struct PartsCase {
    std::string name;
    std::string meets;  // what a read of a part meets: see ReadInParts below
    bool shrinks;       // the file is cut to half its length during the read
    bool grows;         // bytes are appended to the file during the read
    int error;          // the failure the read reports; 0: it gives the bytes
};

void PrintTo(const PartsCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadInPartsTest : public SafeFileTest, public testing::WithParamInterface<PartsCase> {};

TEST_P(ReadInPartsTest, GivesTheFileAsItEndsOrTheFailure) {
    const PartsCase& c = GetParam();
    const std::string path = Path("large.pba");
    std::string bytes;
    for (int i = 0; bytes.size() < (std::size_t{20} << 20); ++i) {
        bytes += "A0 " + std::to_string(i % 251) + " ; line " + std::to_string(i) + "\r\n";
    }
    WriteBytes(path, bytes);
    const std::string appended = "A2 01 ; appended\r\n";
    std::atomic<int> calls{0};
    std::atomic<bool> changed{false};
    std::mutex changing;
    ReadCalls reads = SystemReadCalls();
    reads.pread = [&](int fd, void* buffer, std::size_t size, off_t offset) -> ssize_t {
        ++calls;
        if ((c.shrinks || c.grows) && offset > 0) {
            const std::lock_guard lock(changing);
            if (!changed.exchange(true)) {
                if (c.shrinks) {
                    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size() / 2)), 0);
                } else {
                    const int out = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                    EXPECT_EQ(::write(out, appended.data(), appended.size()),
                              static_cast<ssize_t>(appended.size()));
                    ::close(out);
                }
            }
        }
        if (c.meets == "interrupted" && offset > 0 && calls < 4) {
            errno = EINTR;
            return -1;
        }
        if (c.meets == "failure" && offset > 0) {
            errno = c.error;
            return -1;
        }
        // Short reads: at most 64 KiB at a time.
        return ::pread(fd, buffer,
                       c.meets == "short reads" ? std::min<std::size_t>(size, 65536) : size,
                       offset);
    };

    const FileRead read = ReadFileBytes(path, std::size_t{64} << 20, reads);

    EXPECT_GT(calls, 1) << "not read in parts";
    if (c.error != 0) {
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().Message(),
                  "Cannot read \"" + path + "\": " + std::strerror(c.error));
        return;
    }
    ASSERT_TRUE(read.ok()) << read.error().Message();
    std::string expected = c.shrinks ? bytes.substr(0, bytes.size() / 2) : bytes;
    expected += c.grows ? appended : "";
    EXPECT_EQ(read->size, expected.size());
    EXPECT_TRUE(read->View() == expected) << "the bytes read differ from the file";
    EXPECT_EQ(read->data[read->size], '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ReadInPartsTest,
    testing::Values(
        PartsCase{.name = "Whole", .meets = "", .shrinks = false, .grows = false, .error = 0},
        PartsCase{.name = "ShortReads",
                  .meets = "short reads",
                  .shrinks = false,
                  .grows = false,
                  .error = 0},
        PartsCase{.name = "Interrupted",
                  .meets = "interrupted",
                  .shrinks = false,
                  .grows = false,
                  .error = 0},
        PartsCase{.name = "FileShrinks", .meets = "", .shrinks = true, .grows = false, .error = 0},
        PartsCase{.name = "FileGrows", .meets = "", .shrinks = false, .grows = true, .error = 0},
        PartsCase{.name = "DiskError",
                  .meets = "failure",
                  .shrinks = false,
                  .grows = false,
                  .error = EIO},
        PartsCase{.name = "OutOfMemory",
                  .meets = "failure",
                  .shrinks = false,
                  .grows = false,
                  .error = ENOMEM}),
    [](const testing::TestParamInfo<PartsCase>& info) { return info.param.name; });

// The flags the kernel shows for the mapping that holds address (smaps' VmFlags).
std::string MappingFlags(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t from = 0;
        std::uintptr_t to = 0;
        if (std::sscanf(line.c_str(), "%zx-%zx ", &from, &to) == 2) {
            inside = from <= at && at < to;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return "";
}

// A large file's bytes lie on small pages, even where the system would give huge ones unasked.
TEST_F(SafeFileTest, ReadBuffersAreKeptOnSmallPages) {
    const std::string path = Path("large.pba");
    WriteBytes(path, std::string(std::size_t{20} << 20, 'A'));
    const FileRead read = ReadFileBytes(path, std::size_t{64} << 20);
    ASSERT_TRUE(read.ok()) << read.error().Message();
    for (const std::size_t at : {std::size_t{1} << 20, read->size / 2, read->size - (1 << 20)}) {
        EXPECT_NE(MappingFlags(read->data.get() + at).find(" nh"), std::string::npos)
            << "at " << at << ": " << MappingFlags(read->data.get() + at);
    }
}

TEST_F(SafeFileTest, RenameThatIsRefusedFallsBackToWritingInPlace) {
    const std::string path = Path("mounted.pba");
    WriteBytes(path, "old\r\n");
    const ino_t inode = StatOf(path).st_ino;
    SaveCalls calls = SystemSaveCalls();
    calls.renameat = [](int, const char*, int, const char*) {
        errno = EBUSY;  // as for a file that is a mount point
        return -1;
    };
    ASSERT_TRUE(SaveLines(path, {"new"}, calls).ok());
    EXPECT_EQ(ReadBytes(path), "new\r\n");
    EXPECT_EQ(StatOf(path).st_ino, inode);
    EXPECT_EQ(NamesIn(folder_), std::set<std::string>{"mounted.pba"});
}

std::size_t OpenDescriptors() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// The replaced files are closed after the saves, so none of their blocks stay taken.
TEST_F(SafeFileTest, ReplacedFilesAreReleasedAfterTheSave) {
    const std::string path = Path("list.pba");
    WriteBytes(path, "old\r\n");
    const std::size_t before = OpenDescriptors();
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(SaveLines(path, {"round " + std::to_string(round)}).ok());
    }
    EXPECT_EQ(ReadBytes(path), "round 19\r\n");
    EXPECT_EQ(NamesIn(folder_), std::set<std::string>{"list.pba"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (OpenDescriptors() > before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(SafeFileTest, UserWithoutRootCreatesAndReplacesFiles) {
    fs::create_directory(Path("home"));
    const std::string path = Path("home/list.pba");
    const auto createAndReplace = [&] {
        const std::string created = SaveNew(path);
        const std::string replaced = Saved(SaveLines(path, {"again"}));
        return created + " / " + replaced;
    };
    // Root gives the folder to nobody and saves as nobody; any other user saves as itself.
    const bool root = ::geteuid() == 0;
    const uid_t user = root ? kNobody : ::geteuid();
    if (root) {
        ASSERT_EQ(::chown(Path("home").c_str(), kNobody, kNobody), 0) << std::strerror(errno);
    }
    const Outcome outcome =
        root ? RunUnprivileged(createAndReplace) : Outcome{true, createAndReplace()};
    if (!outcome.ran) {
        GTEST_SKIP() << "root cannot become nobody here";
    }
    EXPECT_EQ(outcome.text, "saved / saved");
    EXPECT_EQ(ReadBytes(path), "again\r\n");
    EXPECT_EQ(StatOf(path).st_uid, user);
    EXPECT_EQ(NamesIn(Path("home")), std::set<std::string>{"list.pba"});
}

}  // namespace
}  // namespace pcmd
