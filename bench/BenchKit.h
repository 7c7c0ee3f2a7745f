#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// What the benchmarks that time whole processes share: running a program to its end, rounds
// taken cold or warm with the two sides alternating, and min / median / max.
namespace pcmd::bench {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start);
int EnvInt(const char* name, int fallback);
// PCMD_BENCH_ROUNDS (default 5): the cold rounds.
int Rounds();
// PCMD_BENCH_IDLE seconds (default 6) of an idle machine, before each side of a cold round.
void Idle();

struct Finished {
    double ms = 0;  // exec to exit, as a shell loop meets it
    double cpuMs = 0;
    long peakKib = 0;
    int status = 0;  // the exit status, or 128 + the signal
    std::string output;
};

// This process's environment with extra added, and the null-ended list of pointers exec takes
// for a list of words (they point into words, which must outlive them).
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra);
std::vector<char*> ExecList(const std::vector<std::string>& words);

// Runs args to its end with the environment plus extra, its standard output kept (standard
// error to /dev/null when quiet). Exits the benchmark when it cannot start, or when it fails
// and mustSucceed.
Finished Run(const std::vector<std::string>& args, const std::vector<std::string>& extra = {},
             bool mustSucceed = true, bool quiet = false);

struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
};
Spread SpreadOf(std::vector<double> values);
std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b);
// "1.2 / 1.4 / 2.0 ms": min / median / max with a unit.
std::string SpreadText(const Spread& s, const char* unit, int decimals = 1);

void PrintRow(const char* label, const std::vector<double>& values, const char* unit);

// One line of the goal table that tools/run-bench.sh prints at the end: the goal, cold or
// warm, ours and the anchor's figures (min / median / max), the median of the ratios taken
// pair by pair, the target, and whether the median meets it.
void PrintGoal(const std::string& goal, const char* when, const std::string& ours,
               const std::string& anchor, double ratio, const std::string& target, bool met);

// Runs a and b in turn, a first in even rounds and b first in odd ones; cold rounds leave the
// machine idle before each side, warm ones run one of each first, not counted (the caller
// drops the first sample of each side).
void Alternate(bool cold, int rounds, const std::function<void()>& a,
               const std::function<void()>& b);

}  // namespace pcmd::bench
