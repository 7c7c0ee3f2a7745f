// The script runner beside the same work done directly, on the emulator: 100,000 reads with a
// compare through the runner and in a plain loop (the difference is the runner's cost per step),
// 1,000 send steps beside play of the same packet lines, and the memory of a 1,000,000-step
// repeat after its first 10,000 steps and at its end.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include "core/TextOut.h"

#include "bench/FastCounter.h"
#include "bus/BusAdapter.h"
#include "bus/PcfBusMaster.h"
#include "bus/kernel/I2cDev.h"
#include "bus/kernel/MonotonicCounter.h"
#include "bus/sim/Emulator.h"
#include "bus/sim/SimI2cDev.h"
#include "commands/Script.h"
#include "commands/ScriptCommands.h"
#include "commands/ScriptRunner.h"
#include "packet/PacketLine.h"

namespace {

using Clock = std::chrono::steady_clock;

using pcmd::bench::FastCounter;

// The simulator's register file at A0 behind the PCF8584 or the simulated i2c-0.
struct Rig {
    // A null clock selects the rig's own FastCounter. The constructor also starts the master, so a
    // caller that reads its start time after building a rig leaves the whole setup out of the
    // measurement.
    explicit Rig(bool pcf, pcmd::PerformanceCounter* clock = nullptr)
        : bus(emulator, clock != nullptr ? *clock : counter),
          sys(emulator),
          catalog(sys, [](auto) {}) {
        emulator.AddSlave(pcmd::sim::MakeSimulatorRegisterFile(pcmd::sim::kSimulatorTarget));
        // A bounded trace, so that a long run measures the work and not the trace.
        emulator.SetTraceLimit(64);
        emulator.InitializeWinIo();
        if (pcf) {
            master = std::make_unique<pcmd::PcfBusMaster>(bus);
        } else {
            master = catalog.Open(0).value();
        }
        master->Start();
    }
    // Members are built in this order and destroyed in reverse: the emulator comes before the bus
    // and sys that are built on it, and master comes last so that it goes before the bus or
    // catalog it was made from.
    pcmd::sim::Emulator emulator;
    FastCounter counter;
    pcmd::BusAdapter bus;
    pcmd::sim::SimI2cDev sys;
    pcmd::I2cDevCatalog catalog;
    std::unique_ptr<pcmd::BusMaster> master;
};

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Takes the number from a line such as "VmRSS:    5124 kB": substr(6) drops the tag, and stol
// skips the blanks and stops before the unit, giving 5124. Returns -1 if the file can't be read or
// has no such line.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Ends the process with status 2 on a script that doesn't parse, after printing only the first
// error; a failed measurement exits with 1 instead.
pcmd::Script Read(const std::string& text) {
    pcmd::ReadScriptResult read = pcmd::ReadScript(text, "bench.script", {}, {});
    if (!read.ok()) {
        std::fprintf(stderr, "%s\n", pcmd::FormatScriptError(read.script, read.errors[0]).c_str());
        std::exit(2);
    }
    // The script is a member of a local, not the local itself, so without the move it would be
    // copied.
    return std::move(read.script);
}

// 100,000 reads with a compare, directly and through the runner.
void Reads(bool pcf, int rounds) {
    constexpr int kReads = 100'000;
    const pcmd::Script script =
        Read("repeat " + std::to_string(kReads) + "\nread A0 05 -n 1 expect 05\nend\n");
    const pcmd::I2cTransfer transfer = pcmd::RegisterRead(0xA0, {0x05}, 1);
    // Higher than any real round, so the first round replaces it and std::min then keeps the
    // fastest one. This needs at least one round, which main ensures.
    double best_direct = 1e9;
    double best_runner = 1e9;
    for (int round = 0; round < rounds; ++round) {
        {
            Rig rig(pcf);
            std::uint64_t passed = 0;
            const auto begin = Clock::now();
            for (int i = 0; i < kReads; ++i) {
                rig.master->Prepare();
                const pcmd::TransferReport report = rig.master->Transfer(transfer, false);
                const std::vector<std::uint8_t> read = pcmd::BytesRead(report);
                // Adds 1 for a good read and 0 otherwise. The size test comes before read[0], so
                // an empty result is counted as a failure and not indexed.
                passed += pcmd::FullyAcknowledged(report) && read.size() == 1 && read[0] == 0x05;
            }
            best_direct = std::min(best_direct, Seconds(Clock::now() - begin));
            if (passed != kReads) {
                std::fprintf(stderr, "direct reads failed\n");
                std::exit(1);
            }
        }
        {
            Rig rig(pcf);
            pcmd::MonotonicScriptClock clock;
            std::uint64_t seen = 0;
            pcmd::ScriptRunOptions options;
            // The callback is part of the runner's measured time. It holds seen by reference, so
            // seen has to outlive the run.
            options.stepDone = [&seen](const pcmd::ScriptStepResult&) { ++seen; };
            const auto begin = Clock::now();
            const pcmd::ScriptSummary summary =
                pcmd::RunScript(script, *rig.master, clock, options);
            best_runner = std::min(best_runner, Seconds(Clock::now() - begin));
            if (summary.passed != kReads || seen != kReads) {
                std::fprintf(stderr, "runner reads failed\n");
                std::exit(1);
            }
        }
    }
    // Seconds / reads * 1e6 gives microseconds per read: 0.5 s over 100,000 reads is 5 us. The
    // added cost is the difference of the two best times, so noise can make it negative.
    std::printf(
        "%-10s 100,000 reads: direct %.3f s (%.2f us/read), runner %.3f s (%.2f us/read): "
        "the runner adds %.2f us per step (goal: at most 2)\n",
        pcf ? "PCF8584" : "i2c-0", best_direct, best_direct / kReads * 1e6, best_runner,
        best_runner / kReads * 1e6, (best_runner - best_direct) / kReads * 1e6);
}

// Sends as a script and as play of the same packet lines.
// With real pauses (the monotonic counter) both take the sends' 20 ms pauses.
void Sends(int rounds, int sends, bool realPauses) {
    // Declared outside the loop so that it outlives every rig that uses it.
    pcmd::MonotonicCounter monotonic;
    pcmd::PerformanceCounter* clock = realPauses ? &monotonic : nullptr;
    std::string lines;
    for (int i = 0; i < sends; ++i) {
        pcmd::FieldTexts fields;
        // Fills every field first, then the next three lines overwrite the leading ones. The masks
        // keep the values within a byte: for i = 300 they are 0x2C and 0x34 (2100 & 0xFF).
        fields.fill("XX");
        fields[0] = "A0";
        fields[1] = pcmd::FormatHex(i & 0xFF);
        fields[2] = pcmd::FormatHex((i * 7) & 0xFF);
        lines += pcmd::ComposePacketLine(fields, 1, "send " + std::to_string(i)) + "\r\n";
    }
    // Parsed once, outside the timed spans, while PlayScript below is handed the text itself
    // within its span.
    const pcmd::Script script = Read(lines);
    double best_play = 1e9;
    double best_script = 1e9;
    for (int round = 0; round < rounds; ++round) {
        {
            Rig rig(true, clock);
            pcmd::TextString out;
            pcmd::TextString err;
            pcmd::Terminal terminal{out, err, "bench"};
            // Set before the clock starts. Output goes to strings in memory, and err is printed
            // only if play fails.
            terminal.verbosity = pcmd::Verbosity::Quiet;
            const auto begin = Clock::now();
            const int status = pcmd::PlayScript(*rig.master, lines, "bench.pba", false, terminal);
            best_play = std::min(best_play, Seconds(Clock::now() - begin));
            if (status != pcmd::kExitSuccess) {
                std::fprintf(stderr, "play failed: %s\n", err.str().c_str());
                std::exit(1);
            }
        }
        {
            Rig rig(true, clock);
            // Hides the counter pointer of the same name from here on, so the rig above has to be
            // built first.
            pcmd::MonotonicScriptClock clock;
            const auto begin = Clock::now();
            const pcmd::ScriptSummary summary = pcmd::RunScript(script, *rig.master, clock, {});
            best_script = std::min(best_script, Seconds(Clock::now() - begin));
            if (summary.passed != static_cast<std::uint64_t>(sends)) {
                std::fprintf(stderr, "script sends failed\n");
                std::exit(1);
            }
        }
    }
    // The ratio is script time over play time: 1.05 s against 1.00 s prints 1.05, and a value
    // below 1 means the script was faster.
    std::printf(
        "PCF8584    %d sends%s: play %.3f s, script %.3f s (goal: the script no slower, "
        "ratio %.2f)\n",
        sends, realPauses ? " with their 20 ms pauses" : "", best_play, best_script,
        best_script / best_play);
}

// The resident memory of a 1,000,000-step repeat after 10,000 steps and at its end.
void Memory() {
    const pcmd::Script script = Read("repeat 1000000\nread A0 05 -n 1 expect 05\nend\n");
    Rig rig(false);
    pcmd::MonotonicScriptClock clock;
    long early = 0;
    pcmd::ScriptRunOptions options;
    // Samples memory while the run is still going. If no step with this index is reported, early
    // stays 0 and the printed growth is the whole resident size.
    options.stepDone = [&early](const pcmd::ScriptStepResult& result) {
        if (result.index == 10'000) {
            early = ResidentKiB();
        }
    };
    const pcmd::ScriptSummary summary = pcmd::RunScript(script, *rig.master, clock, options);
    // Read while the script, rig and summary are still alive, so their memory counts in the final
    // figure too.
    const long end = ResidentKiB();
    std::printf(
        "i2c-0      1,000,000-step repeat: %llu passed; resident %ld KiB after 10,000 steps, "
        "%ld KiB at the end (goal: flat, grew %ld KiB)\n",
        static_cast<unsigned long long>(summary.passed), early, end, end - early);
}

}  // namespace

int main(int argc, char** argv) {
    // Without an argument there are three rounds. Text that is not a number becomes 0 in atoi and
    // is raised to 1, as are negative numbers.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    Reads(false, rounds);
    Reads(true, rounds);
    Sends(rounds, 1000, false);
    // Real pauses cost 100 * 20 ms = 2 s per pass, so about 12 s for play and script over three
    // rounds; 1000 sends would take ten times that.
    Sends(rounds, 100, true);
    Memory();
    return 0;
}
