#include "bench/BenchKit.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace pcmd::bench {

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int EnvInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

int Rounds() {
    return EnvInt("PCMD_BENCH_ROUNDS", 5);
}

void Idle() {
    std::this_thread::sleep_for(std::chrono::seconds(EnvInt("PCMD_BENCH_IDLE", 6)));
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::vector<char*> ExecList(const std::vector<std::string>& words) {
    std::vector<char*> list;
    for (const std::string& word : words) {
        list.push_back(const_cast<char*>(word.c_str()));
    }
    list.push_back(nullptr);
    return list;
}

Finished Run(const std::vector<std::string>& args, const std::vector<std::string>& extra,
             bool mustSucceed, bool quiet) {
    const std::vector<std::string> env = EnvironmentWith(extra);
    std::vector<char*> argv = ExecList(args);
    std::vector<char*> envp = ExecList(env);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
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
    result.cpuMs = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    result.peakKib = usage.ru_maxrss;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    posix_spawn_file_actions_destroy(&actions);
    if (mustSucceed && result.status != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", args[0].c_str(), result.status);
        std::exit(1);
    }
    return result;
}

Spread SpreadOf(std::vector<double> values) {
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        r.push_back(a[i] / b[i]);
    }
    return r;
}

std::string SpreadText(const Spread& s, const char* unit, int decimals) {
    char text[96];
    std::snprintf(text, sizeof text, "%.*f / %.*f / %.*f %s", decimals, s.min, decimals, s.median,
                  decimals, s.max, unit);
    return text;
}

void PrintRow(const char* label, const std::vector<double>& values, const char* unit) {
    const Spread s = SpreadOf(values);
    std::printf("  %-40s %10.2f %10.2f %10.2f %s\n", label, s.min, s.median, s.max, unit);
}

void PrintGoal(const std::string& goal, const char* when, const std::string& ours,
               const std::string& anchor, double ratio, const std::string& target, bool met) {
    std::printf("goal|%s|%s|%s|%s|%.2f|%s|%s\n", goal.c_str(), when, ours.c_str(), anchor.c_str(),
                ratio, target.c_str(), met ? "met" : "NOT MET");
    std::fflush(stdout);
}

void Alternate(bool cold, int rounds, const std::function<void()>& a,
               const std::function<void()>& b) {
    if (!cold) {
        a();
        b();
    }
    for (int r = 0; r < rounds; ++r) {
        for (int side = 0; side < 2; ++side) {
            if (cold) {
                Idle();
            }
            ((r + side) % 2 == 0 ? a : b)();
        }
    }
}

}  // namespace pcmd::bench
