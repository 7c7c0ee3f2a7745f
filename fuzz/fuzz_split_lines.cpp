// Any file content splits into non-empty lines without CR or LF that keep every other byte,
// a list saved from those lines splits back into the same lines, and a list that loads the
// content as it stands holds and saves each distinct line once, in byte order.
#include <sys/uio.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "packet/PacketFile.h"
#include "packet/PacketList.h"
#include "tests/support/PacketFileModel.h"

namespace {

// A folder of this process's own, gone when the process ends, with the file every run
// saves over.
class SaveFolder {
  public:
    SaveFolder() {
        folder_ = (std::filesystem::temp_directory_path() / "fuzz-split-lines-XXXXXX").string();
        if (::mkdtemp(folder_.data()) == nullptr) {
            std::abort();
        }
    }
    ~SaveFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    SaveFolder(const SaveFolder&) = delete;
    SaveFolder& operator=(const SaveFolder&) = delete;

    std::string File() const { return folder_ + "/saved.pba"; }

  private:
    std::string folder_;
};

const std::string& SavedPath() {
    static const SaveFolder folder;
    static const std::string path = folder.File();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = pcmd::SplitPacketLines(bytes);

    std::string content;
    std::string saved;
    for (const std::string& line : lines) {
        if (line.empty() || line.find_first_of("\r\n") != std::string::npos) {
            std::abort();
        }
        content += line;
        saved += line;
        saved += "\r\n";
    }
    std::string expected(bytes);
    expected.erase(std::remove_if(expected.begin(), expected.end(),
                                  [](char c) { return c == '\r' || c == '\n'; }),
                   expected.end());
    if (content != expected || pcmd::SplitPacketLines(saved) != lines) {
        std::abort();
    }

    std::vector<std::string> unique = lines;
    pcmd::RemoveDuplicateLines(unique);
    const std::unordered_set<std::string> distinct(lines.begin(), lines.end());
    if (unique.size() != distinct.size()) {
        std::abort();
    }
    // Each kept text is the first copy, in file order.
    std::size_t from = 0;
    for (const std::string& line : unique) {
        const auto at = std::find(lines.begin(), lines.end(), line);
        const auto index = static_cast<std::size_t>(at - lines.begin());
        if (index < from) {
            std::abort();
        }
        from = index + 1;
    }

    // A list that already holds some of the lines, twice over, then the load: every distinct
    // text once, in byte order.
    pcmd::PacketList list;
    for (std::size_t i = 0; i < lines.size(); i += 3) {
        list.Add(lines[i]);
        list.Add(lines[i]);
    }
    list.AddLoadedLines(lines);
    const std::set<std::string> ordered(lines.begin(), lines.end());
    if (!std::equal(list.Items().begin(), list.Items().end(), ordered.begin(), ordered.end())) {
        std::abort();
    }

    // The file's own bytes, line ends as they stand, loaded into such a list, and a line
    // added beside them: the same texts, and the save holds each item with CR LF.
    pcmd::PacketList raw;
    for (std::size_t i = 1; i < lines.size(); i += 4) {
        raw.Add(lines[i]);
    }
    raw.AddLoadedBytes(std::make_shared<const std::string>(bytes));
    if (!std::equal(raw.Items().begin(), raw.Items().end(), ordered.begin(), ordered.end())) {
        std::abort();
    }
    raw.Add("added");
    std::string expectedSave;
    for (const std::string_view item : raw.Items()) {
        expectedSave += item;
        expectedSave += "\r\n";
    }
    std::string written;
    pcmd::SaveCalls calls = pcmd::SystemSaveCalls();
    calls.writev = [&written](int, const iovec* pieces, int count) {
        ssize_t n = 0;
        for (int i = 0; i < count; ++i) {
            written.append(static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len);
            n += static_cast<ssize_t>(pieces[i].iov_len);
        }
        return n;
    };
    calls.fsync = [](int) { return 0; };
    if (!SavePacketFile(SavedPath(), raw, calls) || written != expectedSave) {
        std::abort();
    }
    return 0;
}
