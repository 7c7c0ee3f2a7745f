// Load and Save of large packet files, each beside the command that sets its yardstick, run
// in turn in one call so that both see the same machine:
//
//   bench_goals load FILE [ROUNDS]   "Load" of FILE into a list of 10k items, beside
//                                    LC_ALL=C sort -u FILE (its default threads); also the
//                                    load's peak memory over the process's idle size
//   bench_goals save FILE [ROUNDS]   "Save" of the list loaded from FILE, beside
//                                    dd bs=1M conv=fsync of the saved bytes
//
// Each round runs in fresh processes. Prints the median of each and of the ratio taken round
// by round.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "packet/HexText.h"
#include "packet/PacketFile.h"
#include "packet/PacketLine.h"
#include "packet/PacketList.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kListItems = 10'000;
constexpr int kDefaultRounds = 7;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long StatusKib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
        }
    }
    return -1;
}

// The list the load goes into: 10k lines as "Add Rem" makes them.
pcmd::PacketList FilledList() {
    std::mt19937 random(3);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> field(1, pcmd::kFieldCount);
    pcmd::PacketList list;
    for (std::size_t i = 0; i < kListItems; ++i) {
        pcmd::FieldTexts fields;
        const int used = field(random);
        for (int k = 0; k < used; ++k) {
            fields[static_cast<std::size_t>(k)] = pcmd::FormatHex(byte(random));
        }
        list.Add(pcmd::AddRem(fields, static_cast<std::uint8_t>(field(random)),
                              "kept " + std::to_string(i)));
    }
    return list;
}

// One load in this process: prints its milliseconds and its peak over the size before it.
int LoadOnce(const std::string& path) {
    pcmd::PacketList list = FilledList();
    // Resets the peak to the size now, so the peak after the load is the load's own.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long idle = StatusKib("VmRSS");
    const Clock::time_point start = Clock::now();
    pcmd::LoadedFile file = pcmd::ReadPacketFile(path);
    if (file.error) {
        std::fprintf(stderr, "%s\n", file.error->Message().c_str());
        return 1;
    }
    list.AddLoadedBytes(std::move(file.block), file.bytes);
    const double ms = MsSince(start);
    std::printf("%.3f %ld %zu\n", ms, StatusKib("VmHWM") - idle, list.Count());
    return 0;
}

// One save in this process, of the list loaded from path: prints its milliseconds.
int SaveOnce(const std::string& path, const std::string& out) {
    pcmd::PacketList list;
    pcmd::LoadedFile file = pcmd::ReadPacketFile(path);
    if (file.error) {
        std::fprintf(stderr, "%s\n", file.error->Message().c_str());
        return 1;
    }
    list.AddLoadedBytes(std::move(file.block), file.bytes);
    const Clock::time_point start = Clock::now();
    if (const auto error = pcmd::SavePacketFile(out, list)) {
        std::fprintf(stderr, "%s\n", error->Message().c_str());
        return 1;
    }
    std::printf("%.3f %zu\n", MsSince(start), list.Count());
    return 0;
}

struct Finished {
    double ms = 0;
    long peakKib = 0;
    std::string output;
};

// Runs argv to its end, its standard output kept, with the environment plus extra.
Finished Run(const std::vector<std::string>& args, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        std::perror(argv[0]);
        std::exit(2);
    }
    ::close(pipeFds[1]);
    Finished result;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    result.ms = MsSince(start);
    result.peakKib = usage.ru_maxrss;
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", args[0].c_str());
        std::exit(1);
    }
    return result;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size(); ++i) {
        r.push_back(a[i] / b[i]);
    }
    return r;
}

double MiB(double kib) {
    return kib / 1024;
}

std::size_t FileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
}

int CompareLoad(const std::string& self, const std::string& path, int rounds) {
    std::vector<double> load;
    std::vector<double> sort;
    std::vector<double> loadPeak;
    std::vector<double> sortPeak;
    std::size_t items = 0;
    for (int r = 0; r < rounds; ++r) {
        const Finished s = Run({"sort", "-u", path, "-o", "/dev/null"}, {"LC_ALL=C"});
        sort.push_back(s.ms);
        sortPeak.push_back(static_cast<double>(s.peakKib));
        const Finished l = Run({self, "load-once", path});
        double ms = 0;
        long peak = 0;
        std::sscanf(l.output.c_str(), "%lf %ld %zu", &ms, &peak, &items);
        load.push_back(ms);
        loadPeak.push_back(static_cast<double>(peak));
    }
    const double file = static_cast<double>(FileSize(path)) / 1024;
    std::printf("file %s: %.1f MiB, %zu items after the load, %d rounds\n", path.c_str(), MiB(file),
                items, rounds);
    std::printf("  load into a 10k-item list    %9.1f ms\n", Median(load));
    std::printf("  LC_ALL=C sort -u (anchor)    %9.1f ms\n", Median(sort));
    std::printf("  ratio load / sort -u         %9.2fx\n", Median(Ratios(load, sort)));
    std::printf("  load's peak over idle        %9.1f MiB = %.2fx the file\n",
                MiB(Median(loadPeak)), Median(loadPeak) / file);
    std::printf("  sort -u's peak (whole)       %9.1f MiB = %.2fx the file\n",
                MiB(Median(sortPeak)), Median(sortPeak) / file);
    return 0;
}

int CompareSave(const std::string& self, const std::string& path, int rounds) {
    const std::string saved = path + ".saved";
    const std::string copied = path + ".dd";
    std::vector<double> save;
    std::vector<double> dd;
    std::size_t items = 0;
    for (int r = 0; r < rounds; ++r) {
        const Finished s = Run({self, "save-once", path, saved});
        double ms = 0;
        std::sscanf(s.output.c_str(), "%lf %zu", &ms, &items);
        save.push_back(ms);
        const Finished d =
            Run({"dd", "if=" + saved, "of=" + copied, "bs=1M", "conv=fsync", "status=none"});
        dd.push_back(d.ms);
    }
    std::printf("file %s: %.1f MiB saved from %zu items, %d rounds\n", path.c_str(),
                MiB(static_cast<double>(FileSize(saved)) / 1024), items, rounds);
    std::printf("  save                         %9.1f ms\n", Median(save));
    std::printf("  dd bs=1M conv=fsync (anchor) %9.1f ms\n", Median(dd));
    std::printf("  ratio save / dd              %9.2fx\n", Median(Ratios(save, dd)));
    std::remove(saved.c_str());
    std::remove(copied.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s load|save FILE [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::string path = argv[2];
    if (mode == "load-once") {
        return LoadOnce(path);
    }
    if (mode == "save-once" && argc > 3) {
        return SaveOnce(path, argv[3]);
    }
    const int rounds = argc > 3 ? std::atoi(argv[3]) : kDefaultRounds;
    // The children are this program again; /proc names it whatever argv[0] says.
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return 2;
    }
    self[n] = '\0';
    if (mode == "load") {
        return CompareLoad(self, path, rounds);
    }
    if (mode == "save") {
        return CompareSave(self, path, rounds);
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
