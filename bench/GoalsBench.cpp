// Load, Save and the pauses, each beside the command or the figure that sets its yardstick,
// timed as a user meets them: cold (the machine left idle before each side) and warm (back to
// back), the two sides alternating, each run a fresh process.
//
//   bench_goals write FILE LINES [distinct]
//                                     a packet file as Add Rem writes one: every field, a typical
//                                     comment, half the lines a second copy of another (distinct:
//                                     none)
//   bench_goals load FILE             Load of FILE into a list of 10k items, beside
//                                     LC_ALL=C sort -u FILE; and the load's peak memory
//   bench_goals save FILE             Save of the list loaded from FILE, beside
//                                     dd bs=1M conv=fsync of the saved bytes
//   bench_goals load-tail FILE [RUNS] cold loads one by one with what each spent its time on,
//                                     and the CPU the rest of the machine used meanwhile
//   bench_goals pauses SIM_PROGRAM    the 20 ms pause after a message on the real counter: its
//                                     length, how far past it, its CPU time; and play of a file
//                                     through the simulator edition, whole process
//
// Rounds and the idle pause: PCMD_BENCH_ROUNDS (default 5), PCMD_BENCH_IDLE seconds (6).
// Every figure is printed as min / median / max, ratios taken pair by pair; each goal also
// as a "goal|" line that tools/run-bench.sh gathers into one table.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchKit.h"
#include "bus/BusAdapter.h"
#include "bus/PortLibrary.h"
#include "bus/kernel/MonotonicCounter.h"
#include "packet/HexText.h"
#include "packet/PacketFile.h"
#include "packet/PacketLine.h"
#include "packet/PacketList.h"

namespace {

using namespace pcmd::bench;

constexpr std::size_t kListItems = 10'000;
constexpr double kLoadGoal = 0.4;
constexpr double kMemoryGoal = 1.1;
constexpr double kSaveGoal = 1.3;
constexpr double kPauseCpuGoal = 0.05;
constexpr double kPauseOverGoalMs = 0.1;
constexpr int kPauseMs = 20;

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

// Comments as people write them beside a message: a few words, often a number.
std::string Comment(std::mt19937& random) {
    static const std::array<const char*, 24> kWords = {
        "set",   "volume", "left",  "right", "tuner", "init",  "mute",   "gain",
        "bass",  "treble", "input", "step",  "reset", "clock", "enable", "mode",
        "write", "page",   "led",   "fan",   "speed", "limit", "test",   "channel"};
    std::uniform_int_distribution<std::size_t> word(0, kWords.size() - 1);
    std::uniform_int_distribution<int> words(3, 7);
    std::uniform_int_distribution<int> number(0, 999);
    std::string comment;
    for (int w = words(random); w > 0; --w) {
        comment += comment.empty() ? "" : " ";
        comment += kWords[word(random)];
    }
    if (number(random) % 3 != 0) {
        comment += " " + std::to_string(number(random));
    }
    return comment;
}

// Lines as Add Rem writes them: the address, some data bytes, XX for the rest, the marker at
// the chosen field, a comment; half of them a second copy of another line, in random order.
// Distinct: every line differs from every other (its comment ends in its own number).
int WriteFile(const std::string& path, std::size_t count, bool distinct) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> used(2, pcmd::kFieldCount);
    std::uniform_int_distribution<int> address(0, 7);
    std::vector<std::string> lines;
    lines.reserve(count);
    while (lines.size() < (distinct ? count : (count + 1) / 2)) {
        pcmd::FieldTexts fields;
        const int n = used(random);
        fields[0] = pcmd::FormatHex(0xA0 + 2 * address(random));
        for (int k = 1; k < n; ++k) {
            fields[static_cast<std::size_t>(k)] = pcmd::FormatHex(byte(random));
        }
        std::uniform_int_distribution<int> selected(2, n);
        std::string comment = Comment(random);
        if (distinct) {
            comment += " " + std::to_string(lines.size());
        }
        lines.push_back(pcmd::AddRem(fields, static_cast<std::uint8_t>(selected(random)), comment));
    }
    for (std::size_t i = 0, distinct = lines.size(); lines.size() < count; ++i) {
        lines.push_back(lines[i % distinct]);
    }
    std::shuffle(lines.begin(), lines.end(), random);
    if (const auto saved = pcmd::SavePacketFile(path, lines); !saved) {
        std::fprintf(stderr, "%s\n", saved.error().Message().c_str());
        return 1;
    }
    return 0;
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
        list.Add(pcmd::AddRem(fields, static_cast<std::uint8_t>(field(random)), Comment(random)));
    }
    return list;
}

// One load in this process: prints its milliseconds, its peak over the size before it, items.
int LoadOnce(const std::string& path) {
    pcmd::PacketList list = FilledList();
    // Resets the peak to the size now, so the peak after the load is the load's own.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long idle = StatusKib("VmRSS");
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const Clock::time_point start = Clock::now();
    pcmd::PacketRead file = pcmd::ReadPacketFile(path);
    if (!file) {
        std::fprintf(stderr, "%s\n", file.error().Message().c_str());
        return 1;
    }
    const double readMs = MsSince(start);
    list.AddLoadedBytes(std::move(file->block), file->bytes);
    const double ms = MsSince(start);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // Then, for a look at a slow one: the read's share, the page faults, the switches
    // (voluntary, involuntary) and the CPU time (user, system) of the whole load, all threads.
    const auto cpuMs = [](const timeval& a, const timeval& b) {
        return static_cast<double>(b.tv_sec - a.tv_sec) * 1e3 +
               static_cast<double>(b.tv_usec - a.tv_usec) / 1e3;
    };
    std::printf("%.3f %ld %zu %.3f %ld %ld %ld %.3f %.3f\n", ms, StatusKib("VmHWM") - idle,
                list.Count(), readMs, after.ru_minflt - before.ru_minflt,
                after.ru_nvcsw - before.ru_nvcsw, after.ru_nivcsw - before.ru_nivcsw,
                cpuMs(before.ru_utime, after.ru_utime), cpuMs(before.ru_stime, after.ru_stime));
    return 0;
}

// What the whole machine did, from /proc: the CPU time every process used (ms) and the time
// some task waited for a CPU (ms, the kernel's pressure figure).
struct MachineTimes {
    double busyMs = 0;
    double waitMs = 0;
};

MachineTimes ReadMachineTimes() {
    MachineTimes times;
    std::ifstream stat("/proc/stat");
    std::string cpu;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, soft = 0;
    if (stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> soft) {
        times.busyMs = static_cast<double>(user + nice + system + irq + soft) * 1000.0 /
                       static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    std::ifstream pressure("/proc/pressure/cpu");
    std::string line;
    if (std::getline(pressure, line)) {
        if (const std::size_t at = line.find("total="); at != std::string::npos) {
            times.waitMs = std::strtod(line.c_str() + at + 6, nullptr) / 1000.0;
        }
    }
    return times;
}

// Cold loads one after another, each after the idle pause, with what each spent its time on
// and what the rest of the machine did meanwhile: to see what the slow ones have that the
// others do not.
int LoadTail(const std::string& self, const std::string& path, int runs) {
    std::printf("cold loads of %s, each after the idle pause\n", path.c_str());
    std::printf("  %8s %8s %8s %6s %6s %8s %8s %9s %9s %8s\n", "ms", "read ms", "faults", "vol",
                "invol", "user ms", "sys ms", "process", "others", "cpu wait");
    std::vector<double> all;
    for (int i = 0; i < runs; ++i) {
        Idle();
        const MachineTimes before = ReadMachineTimes();
        const Finished l = Run({self, "load-once", path});
        const MachineTimes after = ReadMachineTimes();
        double ms = 0, readMs = 0, user = 0, system = 0;
        long kib = 0, faults = 0, voluntary = 0, involuntary = 0;
        std::size_t items = 0;
        std::sscanf(l.output.c_str(), "%lf %ld %zu %lf %ld %ld %ld %lf %lf", &ms, &kib, &items,
                    &readMs, &faults, &voluntary, &involuntary, &user, &system);
        // Others: the machine's CPU time over the run less this process's own.
        std::printf("  %8.1f %8.1f %8ld %6ld %6ld %8.1f %8.1f %9.1f %9.0f %8.1f\n", ms, readMs,
                    faults, voluntary, involuntary, user, system, l.ms,
                    std::max(0.0, after.busyMs - before.busyMs - l.cpuMs),
                    after.waitMs - before.waitMs);
        std::fflush(stdout);
        all.push_back(ms);
    }
    PrintRow("load, in the process", all, "ms");
    return 0;
}

// One save in this process, of the list loaded from path: prints its milliseconds.
int SaveOnce(const std::string& path, const std::string& out) {
    pcmd::PacketList list;
    pcmd::PacketRead file = pcmd::ReadPacketFile(path);
    if (!file) {
        std::fprintf(stderr, "%s\n", file.error().Message().c_str());
        return 1;
    }
    list.AddLoadedBytes(std::move(file->block), file->bytes);
    const Clock::time_point start = Clock::now();
    if (const auto saved = pcmd::SavePacketFile(out, list); !saved) {
        std::fprintf(stderr, "%s\n", saved.error().Message().c_str());
        return 1;
    }
    std::printf("%.3f %zu\n", MsSince(start), list.Count());
    return 0;
}

std::string Ms(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", ms);
    return text;
}

std::size_t FileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
}

std::string LinesLabel(std::size_t items) {
    return items >= 1'000'000 ? std::to_string(items / 1'000'000) + "M"
                              : std::to_string(items / 1000) + "k";
}

int CompareLoad(const std::string& self, const std::string& path) {
    const double fileKib = static_cast<double>(FileSize(path)) / 1024;
    std::size_t lines = 0;
    for (std::ifstream in(path); in.ignore(1 << 20, '\n');) {
        ++lines;
    }
    for (const bool cold : {true, false}) {
        const char* when = cold ? "cold" : "warm";
        std::vector<double> inProcess, whole, sort, peak;
        std::size_t items = 0;
        const int rounds = cold ? Rounds() : Rounds() + 2;
        Alternate(
            cold, rounds,
            [&] {
                const Finished l = Run({self, "load-once", path});
                double ms = 0;
                long kib = 0;
                std::sscanf(l.output.c_str(), "%lf %ld %zu", &ms, &kib, &items);
                inProcess.push_back(ms);
                whole.push_back(l.ms);
                peak.push_back(static_cast<double>(kib) / fileKib);
            },
            [&] {
                sort.push_back(Run({"sort", "-u", path, "-o", "/dev/null"}, {"LC_ALL=C"}).ms);
            });
        // The warm-up runs are not counted.
        if (!cold) {
            inProcess.erase(inProcess.begin());
            whole.erase(whole.begin());
            peak.erase(peak.begin());
            sort.erase(sort.begin());
        }
        std::printf(
            "Load %s lines (%.1f MiB, %zu items after), %s, %zu rounds     min     median"
            "        max\n",
            LinesLabel(lines).c_str(), fileKib / 1024, items, when, sort.size());
        PrintRow("load, in the process", inProcess, "ms");
        PrintRow("load, whole process", whole, "ms");
        PrintRow("LC_ALL=C sort -u, whole process (anchor)", sort, "ms");
        PrintRow("ratio in the process / sort -u", Ratios(inProcess, sort), "x");
        PrintRow("ratio whole process / sort -u", Ratios(whole, sort), "x");
        PrintRow("peak over idle / file size", peak, "x");
        const std::string goal = "Load " + LinesLabel(lines) + " vs sort -u";
        const double inRatio = SpreadOf(Ratios(inProcess, sort)).median;
        const double wholeRatio = SpreadOf(Ratios(whole, sort)).median;
        PrintGoal(goal + ", in the process", when, SpreadText(SpreadOf(inProcess), "ms"),
                  SpreadText(SpreadOf(sort), "ms"), inRatio, "<= 0.4x", inRatio <= kLoadGoal);
        PrintGoal(goal + ", whole process", when, SpreadText(SpreadOf(whole), "ms"),
                  SpreadText(SpreadOf(sort), "ms"), wholeRatio, "<= 0.4x", wholeRatio <= kLoadGoal);
        const Spread memory = SpreadOf(peak);
        char file[32];
        std::snprintf(file, sizeof file, "%.1f MiB file", fileKib / 1024);
        const double mib = fileKib / 1024;
        PrintGoal("Load " + LinesLabel(lines) + " peak memory over idle", when,
                  SpreadText({memory.min * mib, memory.median * mib, memory.max * mib}, "MiB"),
                  file, memory.median, "<= 1.1x", memory.median <= kMemoryGoal);
    }
    return 0;
}

// Whether a file's lines stand in list order, as a file the program saved: its items then lie
// in memory in the order they are written.
std::string Ordered(const std::string& path) {
    std::ifstream in(path);
    std::string previous;
    for (std::string line; std::getline(in, line); previous = line) {
        if (line < previous) {
            return "file in random order";
        }
    }
    return "file in list order";
}

int CompareSave(const std::string& self, const std::string& path) {
    const std::string saved = path + ".saved";
    const std::string copied = path + ".dd";
    Run({self, "save-once", path, saved});
    for (const bool cold : {true, false}) {
        const char* when = cold ? "cold" : "warm";
        std::vector<double> save, dd;
        std::size_t items = 0;
        Alternate(
            cold, cold ? Rounds() : Rounds() + 2,
            [&] {
                const Finished s = Run({self, "save-once", path, saved});
                double ms = 0;
                std::sscanf(s.output.c_str(), "%lf %zu", &ms, &items);
                save.push_back(ms);
            },
            [&] {
                dd.push_back(
                    Run({"dd", "if=" + saved, "of=" + copied, "bs=1M", "conv=fsync", "status=none"})
                        .ms);
            });
        if (!cold) {
            save.erase(save.begin());
            dd.erase(dd.begin());
        }
        std::printf(
            "Save of %zu items (%.1f MiB), %s, %zu rounds                min     median"
            "        max\n",
            items, static_cast<double>(FileSize(saved)) / 1048576, when, save.size());
        PrintRow("save, in the process", save, "ms");
        PrintRow("dd bs=1M conv=fsync, whole (anchor)", dd, "ms");
        PrintRow("ratio save / dd", Ratios(save, dd), "x");
        const double ratio = SpreadOf(Ratios(save, dd)).median;
        PrintGoal("Save " + LinesLabel(items) + " items (" + Ordered(path) + ") vs dd conv=fsync",
                  when, SpreadText(SpreadOf(save), "ms"), SpreadText(SpreadOf(dd), "ms"), ratio,
                  "<= 1.3x", ratio <= kSaveGoal);
    }
    std::remove(saved.c_str());
    std::remove(copied.c_str());
    return 0;
}

// Ports that answer nothing: the pause needs none.
class NoPorts final : public pcmd::PortLibrary {
  public:
    bool InitializeWinIo() override { return true; }
    void ShutdownWinIo() override {}
    bool GetPortVal(std::uint32_t, std::uint32_t*, std::uint8_t) override { return false; }
    bool SetPortVal(std::uint32_t, std::uint32_t, std::uint8_t) override { return false; }
    std::string Description() const override { return "none"; }
};

double ThreadCpuMs() {
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) * 1e3 + static_cast<double>(used.tv_nsec) / 1e6;
}

// The real counter without its sleep: a pause that spins all the way, the anchor for how far
// past its length a pause ends on this machine.
class SpinningCounter final : public pcmd::PerformanceCounter {
  public:
    bool QueryPerformanceFrequency(std::int64_t* frequency) override {
        return real_.QueryPerformanceFrequency(frequency);
    }
    bool QueryPerformanceCounter(std::int64_t* count) override {
        return real_.QueryPerformanceCounter(count);
    }

  private:
    pcmd::MonotonicCounter real_;
};

double Percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    return values.empty()
               ? 0
               : values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

int ComparePauses(const std::string& sim) {
    pcmd::MonotonicCounter counter;
    SpinningCounter spinning;
    NoPorts ports;
    pcmd::BusAdapter bus(ports, counter);
    pcmd::BusAdapter spinningBus(ports, spinning);
    const int pauses = EnvInt("PCMD_BENCH_PAUSES", 100);
    for (const bool cold : {true, false}) {
        const char* when = cold ? "cold" : "warm";
        std::vector<double> over, cpu, spinOver;
        for (int i = 0; i < pauses; ++i) {
            if (cold && i % 10 == 0) {
                // An idle second now and then: a pause after the machine slept.
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
            // The sleeping pause and the spinning one in turn, each first every other time.
            for (const bool sleeps : {i % 2 == 0, i % 2 != 0}) {
                const double cpuBefore = ThreadCpuMs();
                const Clock::time_point start = Clock::now();
                (sleeps ? bus : spinningBus).DelayMs(kPauseMs);
                const double ms = MsSince(start);
                if (sleeps) {
                    cpu.push_back((ThreadCpuMs() - cpuBefore) / ms);
                    over.push_back(ms - kPauseMs);
                } else {
                    spinOver.push_back(ms - kPauseMs);
                }
            }
        }
        std::printf(
            "Pause of %d ms on the real counter, %s, %d pauses           min     median"
            "        max\n",
            kPauseMs, when, pauses);
        PrintRow("past its length", over, "ms");
        PrintRow("past its length, spinning all the way", spinOver, "ms");
        PrintRow("CPU time / length", cpu, "");
        std::printf("  99th percentile past its length %.3f ms, spinning all the way %.3f ms\n",
                    Percentile(over, 0.99), Percentile(spinOver, 0.99));
        const Spread o = SpreadOf(over);
        const Spread c = SpreadOf(cpu);
        char ours[48];
        std::snprintf(ours, sizeof ours, "%.3f max, %.3f p99 ms", o.max, Percentile(over, 0.99));
        char anchor[48];
        std::snprintf(anchor, sizeof anchor, "spin %.3f max", SpreadOf(spinOver).max);
        PrintGoal("pause >= 20 ms, <= 0.1 ms over", when, ours, anchor, o.max / kPauseOverGoalMs,
                  "min >= 0, max <= 0.1 ms", o.min >= 0 && o.max <= kPauseOverGoalMs);
        std::snprintf(ours, sizeof ours, "%.2f%% CPU (median), %.2f%% max", c.median * 100,
                      c.max * 100);
        PrintGoal("CPU during a pause", when, ours, "the pause", c.median, "<= 0.05",
                  c.max <= kPauseCpuGoal);
    }
    // play through the simulator edition: each message is followed by its 20 ms pause.
    const std::string file = "/tmp/pcmd-bench-play-" + std::to_string(::getpid()) + ".pba";
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i) {
        pcmd::FieldTexts fields{"A0", pcmd::FormatHex(i), pcmd::FormatHex(255 - i)};
        lines.push_back(pcmd::AddRem(fields, 2, "play " + std::to_string(i)));
    }
    if (const auto saved = pcmd::SavePacketFile(file, lines); !saved) {
        std::fprintf(stderr, "%s\n", saved.error().Message().c_str());
        return 1;
    }
    const Finished play = Run({sim, "play", file});
    std::remove(file.c_str());
    std::printf("play of %zu messages through %s: %.1f ms, %.1f ms CPU = %.2f%%\n", lines.size(),
                sim.c_str(), play.ms, play.cpuMs, 100 * play.cpuMs / play.ms);
    char ours[48];
    std::snprintf(ours, sizeof ours, "%.1f ms CPU", play.cpuMs);
    PrintGoal("CPU of play, 100 messages, whole process", "warm", ours, Ms(play.ms),
              play.cpuMs / play.ms, "<= 0.05", play.cpuMs / play.ms <= kPauseCpuGoal);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s write FILE LINES | load FILE | save FILE | pauses SIM\n",
                     argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::string path = argv[2];
    if (mode == "write" && argc > 3) {
        return WriteFile(path, static_cast<std::size_t>(std::atol(argv[3])),
                         argc > 4 && std::string(argv[4]) == "distinct");
    }
    if (mode == "load-once") {
        return LoadOnce(path);
    }
    if (mode == "save-once" && argc > 3) {
        return SaveOnce(path, argv[3]);
    }
    if (mode == "pauses") {
        return ComparePauses(path);
    }
    // The children are this program again; /proc names it whatever argv[0] says.
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return 2;
    }
    self[n] = '\0';
    if (mode == "load") {
        return CompareLoad(self, path);
    }
    if (mode == "save") {
        return CompareSave(self, path);
    }
    if (mode == "load-tail") {
        return LoadTail(self, path, argc > 3 ? std::atoi(argv[3]) : 20);
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
