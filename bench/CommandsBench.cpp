// Each command of both editions beside the i2c-tools call that does the same on the same
// adapter: whole process, exec to exit, as a script calling it in a loop meets it. The real
// edition and i2c-tools talk to a fake i2c-dev adapter (fake_i2c_dev.c, loaded with
// LD_PRELOAD into both, with its /sys/class/i2c-dev stand-in made here); the simulator uses
// its own simulated adapter i2c-0 and is given the same library, so every side pays for it.
//
//   bench_commands BUILD_DIR
//
// Warm rounds: PCMD_BENCH_COMMAND_ROUNDS (default 21), the two sides alternating; the read is
// also timed cold (PCMD_BENCH_ROUNDS rounds, PCMD_BENCH_IDLE idle seconds before each side).
// Prints min / median / max and a "goal|" line per command and edition.
//
// send, play and the writes of run make the pause after each message that the tool makes after
// every message it writes (kPauseAfterMessageMs, 20 ms), which i2cset does not. On these i2c-dev
// adapters that pause is the only fixed wait (the PCF8584's 1 ms reset pulse belongs to the
// parallel port's path): their goal line compares the whole process less exactly those pauses,
// and the whole process is printed beside it. A run that took less than its pauses fails the
// benchmark, so a pause that went missing cannot pass for speed.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchKit.h"
#include "bus/BusMaster.h"
#include "packet/PacketFile.h"
#include "packet/PacketLine.h"

namespace {

using namespace pcmd::bench;

constexpr double kGoal = 1.5;
constexpr int kBus = 7;

struct Pair {
    const char* name;
    std::vector<std::string> ours;    // after the program and its --port
    std::vector<std::string> theirs;  // the whole i2c-tools command line
    bool onPort = true;               // whether ours takes --port
    const char* note = "";
    int pauses = 0;      // the pauses after a written message ours makes, subtracted for the goal
    bool shell = false;  // theirs is a shell script of i2c-tools calls (theirs[1]), run by /bin/sh
};

bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool CopyFile(const std::string& from, const std::string& to, mode_t mode) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.close();
    return in && out && ::chmod(to.c_str(), mode) == 0;
}

// args run to their end as the user, with the environment plus extra and its output thrown
// away: exec to exit in milliseconds, or a negative number when it could not be run or failed.
double RunAs(const passwd& user, const std::vector<std::string>& args,
             const std::vector<std::string>& extra, bool mayFail) {
    const std::vector<std::string> env = EnvironmentWith(extra);
    std::vector<char*> argv = ExecList(args);
    std::vector<char*> envp = ExecList(env);
    const Clock::time_point start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0 ||
            ::setgroups(0, nullptr) != 0 || ::setgid(user.pw_gid) != 0 ||
            ::setuid(user.pw_uid) != 0) {
            ::_exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    const double ms = MsSince(start);
    return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || (mayFail && WEXITSTATUS(status) < 126))
               ? ms
               : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s BUILD_DIR\n", argv[0]);
        return 2;
    }
    const std::string build = argv[1];
    const std::string shim = build + "/bench/fake-i2c-dev.so";
    const std::vector<std::string> editions = {build + "/app/packet-command",
                                               build + "/app/packet-command-sim"};
    for (const std::string& path : {shim, editions[0], editions[1]}) {
        if (!Exists(path)) {
            std::fprintf(stderr, "bench_commands: %s is missing\n", path.c_str());
            return 2;
        }
    }
    if (!Exists("/usr/sbin/i2cdetect")) {
        std::printf("i2c-tools is not installed (apt-get install i2c-tools): no command pairs\n");
        return 0;
    }
    char folder[] = "/tmp/pcmd-bench-i2c-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::string sysfs = folder;
    const std::string adapter = sysfs + "/i2c-" + std::to_string(kBus);
    ::mkdir(adapter.c_str(), 0755);
    std::ofstream(adapter + "/name") << "bench fake adapter\n";
    const std::string packets = sysfs + "/one.pba";
    // One message, as Add Rem keeps it: Dev A0, Adr 10, two data bytes.
    pcmd::FieldTexts fields{"A0", "10", "55", "66"};
    if (const auto saved =
            pcmd::SavePacketFile(packets, std::vector<std::string>{pcmd::AddRem(fields, 3, "one")});
        !saved) {
        std::fprintf(stderr, "%s\n", saved.error().Message().c_str());
        return 2;
    }
    // A script of the calls a bring-up makes (no step has a fixed wait of its own), and the same
    // calls to i2c-tools as a shell script.
    const std::string script = sysfs + "/steps.script";
    const std::string shellScript = sysfs + "/steps.sh";
    std::ofstream(script) << "# the same calls as steps.sh\n"
                             "send A0 10 55 66\n"
                             "read A0 10 -n 2\n"
                             "transfer w A0 10 r 4\n"
                             "read A0 20\n";
    {
        const std::string b = " " + std::to_string(kBus) + " ";
        std::ofstream(shellScript) << "#!/bin/sh\nset -e\n"
                                   << "/usr/sbin/i2cset -y" << b << "0x50 0x10 0x55 0x66 i\n"
                                   << "/usr/sbin/i2ctransfer -y" << b << "w1@0x50 0x10 r2\n"
                                   << "/usr/sbin/i2ctransfer -y" << b << "w1@0x50 0x10 r4\n"
                                   << "/usr/sbin/i2cget -y" << b << "0x50 0x20\n";
    }
    const std::vector<std::string> env = {"LD_PRELOAD=" + shim,
                                          "PCMD_FAKE_I2C_BUS=" + std::to_string(kBus),
                                          "PCMD_FAKE_I2C_SYSFS=" + sysfs, "LC_ALL=C"};
    const std::string bus = std::to_string(kBus);
    const char* const pauseNote = " less the 20 ms pause after the message";
    const std::vector<Pair> pairs = {
        {"send",
         {"send", "A0", "10", "55", "66"},
         {"i2cset", "-y", bus, "0x50", "0x10", "0x55", "0x66", "i"},
         true,
         pauseNote,
         1},
        {"play, one message",
         {"play", packets},
         {"i2cset", "-y", bus, "0x50", "0x10", "0x55", "0x66", "i"},
         true,
         pauseNote,
         1},
        {"run, 4 steps",
         {"run", script},
         {"sh", shellScript},
         true,
         " less the 20 ms pause after its one written message; theirs: /bin/sh running the "
         "same four calls of i2cset, i2ctransfer (twice) and i2cget",
         1,
         true},
        {"read", {"read", "A0", "10"}, {"i2cget", "-y", bus, "0x50", "0x10"}},
        {"transfer",
         {"transfer", "w", "A0", "10", "r", "4"},
         {"i2ctransfer", "-y", bus, "w1@0x50", "0x10", "r4"}},
        {"scan", {"scan"}, {"i2cdetect", "-y", bus}},
        {"dump", {"dump", "A0"}, {"i2cdump", "-y", bus, "0x50", "b"}},
        {"watch, one read",
         {"watch", "A0", "10", "1", "--times", "1"},
         {"i2cget", "-y", bus, "0x50", "0x10"}},
        {"--check", {"--check"}, {"i2cdetect", "-F", bus}},
        {"--list-ports", {"--list-ports"}, {"i2cdetect", "-l"}, false},
        {"--help", {"--help"}, {"i2cdetect", "-h"}, false},
        {"--version", {"--version"}, {"i2cdetect", "-V"}, false},
    };
    const int warmRounds = EnvInt("PCMD_BENCH_COMMAND_ROUNDS", 21);
    for (std::size_t e = 0; e < editions.size(); ++e) {
        const std::string& program = editions[e];
        const bool sim = e == 1;
        const std::string edition = sim ? "packet-command-sim" : "packet-command";
        // The simulator's commands run on its simulated adapter i2c-0, the real edition's on
        // the fake one.
        const std::string port = sim ? "i2c:0" : "i2c:" + bus;
        for (const Pair& pair : pairs) {
            std::vector<std::string> ours = {program};
            if (pair.onPort) {
                ours.insert(ours.end(), {"--port", port});
            }
            ours.insert(ours.end(), pair.ours.begin(), pair.ours.end());
            std::vector<std::string> theirs = pair.theirs;
            theirs[0] = (pair.shell ? "/bin/" : "/usr/sbin/") + theirs[0];
            // i2cdetect -h says its usage and exits 1; every other call must succeed.
            const bool theirsMayFail = pair.theirs[1] == "-h";
            for (const bool cold : {false, true}) {
                if (cold && std::string(pair.name) != "read") {
                    continue;
                }
                std::vector<double> a, b;
                Alternate(
                    cold, cold ? Rounds() : warmRounds,
                    [&] { a.push_back(Run(ours, env, true, true).ms); },
                    [&] { b.push_back(Run(theirs, env, !theirsMayFail, true).ms); });
                if (!cold) {
                    a.erase(a.begin());
                    b.erase(b.begin());
                }
                const char* when = cold ? "cold" : "warm";
                std::string call;
                for (const std::string& word :
                     pair.shell ? std::vector<std::string>{"sh", "steps.sh"} : pair.theirs) {
                    call += (call.empty() ? "" : " ") + word;
                }
                std::printf("%s %s vs %s, %s, %zu rounds%s\n", edition.c_str(), pair.name,
                            call.c_str(), when, a.size(), pair.note);
                const double pausesMs =
                    pair.pauses * static_cast<double>(pcmd::kPauseAfterMessageMs);
                if (pair.pauses > 0) {
                    PrintRow(("ours, whole process: " + edition).c_str(), a, "ms");
                    for (double& ms : a) {
                        if (ms < pausesMs) {
                            std::fprintf(stderr,
                                         "bench_commands: %s %s took %.2f ms, less than "
                                         "its pauses of %.0f ms\n",
                                         edition.c_str(), pair.name, ms, pausesMs);
                            return 1;
                        }
                        ms -= pausesMs;
                    }
                }
                const double ratio = SpreadOf(Ratios(a, b)).median;
                PrintRow(
                    ("ours" + std::string(pair.pauses > 0 ? ", less the pauses: " : ": ") + edition)
                        .c_str(),
                    a, "ms");
                PrintRow(("anchor: " + (pair.shell ? call : pair.theirs[0])).c_str(), b, "ms");
                PrintRow("ratio", Ratios(a, b), "x");
                PrintGoal(
                    edition + " " + pair.name + " vs " + (pair.shell ? call : pair.theirs[0]) +
                        (pair.pauses > 0
                             ? " (less " +
                                   (pair.pauses > 1 ? std::to_string(pair.pauses) + " x " : "") +
                                   "20 ms pause)"
                             : ""),
                    when, SpreadText(SpreadOf(a), "ms", 2), SpreadText(SpreadOf(b), "ms", 2), ratio,
                    "<= 1.5x", ratio <= kGoal);
            }
        }
    }
    // Run by root, every command skips what an ordinary user's run pays for (the group check
    // that reads the group database, for one): the real edition once more as the user nobody,
    // from a copy in a folder that user can reach, beside i2c-tools run the same way.
    const passwd* nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
    const std::string userProgram = sysfs + "/packet-command";
    const std::string userShim = sysfs + "/fake-i2c-dev.so";
    if (nobody != nullptr && ::chmod(folder, 0755) == 0 &&
        CopyFile(editions[0], userProgram, 0755) && CopyFile(shim, userShim, 0644)) {
        const std::vector<std::string> userEnv = {
            "LD_PRELOAD=" + userShim, "PCMD_FAKE_I2C_BUS=" + bus, "PCMD_FAKE_I2C_SYSFS=" + sysfs,
            "LC_ALL=C", "HOME=" + sysfs};
        const std::vector<Pair> userPairs = {
            {"read", {"read", "A0", "10"}, {"i2cget", "-y", bus, "0x50", "0x10"}},
            {"--version", {"--version"}, {"i2cdetect", "-V"}, false},
        };
        for (const Pair& pair : userPairs) {
            std::vector<std::string> ours = {userProgram};
            if (pair.onPort) {
                ours.insert(ours.end(), {"--port", "i2c:" + bus});
            }
            ours.insert(ours.end(), pair.ours.begin(), pair.ours.end());
            std::vector<std::string> theirs = pair.theirs;
            theirs[0] = "/usr/sbin/" + theirs[0];
            std::vector<double> a, b;
            bool failed = false;
            const auto take = [&](std::vector<double>& into, const std::vector<std::string>& args) {
                const double ms = RunAs(*nobody, args, userEnv, false);
                failed = failed || ms < 0;
                into.push_back(ms);
            };
            Alternate(
                false, warmRounds, [&] { take(a, ours); }, [&] { take(b, theirs); });
            if (failed) {
                std::printf("packet-command %s as user nobody: a run failed; no figures\n",
                            pair.name);
                continue;
            }
            a.erase(a.begin());
            b.erase(b.begin());
            std::string call;
            for (const std::string& word : pair.theirs) {
                call += (call.empty() ? "" : " ") + word;
            }
            std::printf("packet-command %s vs %s, as user nobody, warm, %zu rounds\n", pair.name,
                        call.c_str(), a.size());
            PrintRow("ours: packet-command, as nobody", a, "ms");
            PrintRow(("anchor: " + pair.theirs[0] + ", as nobody").c_str(), b, "ms");
            PrintRow("ratio", Ratios(a, b), "x");
            const double ratio = SpreadOf(Ratios(a, b)).median;
            PrintGoal("packet-command " + std::string(pair.name) + " vs " + pair.theirs[0] +
                          ", as user nobody",
                      "warm", SpreadText(SpreadOf(a), "ms", 2), SpreadText(SpreadOf(b), "ms", 2),
                      ratio, "<= 1.5x", ratio <= kGoal);
        }
    }
    std::remove(userProgram.c_str());
    std::remove(userShim.c_str());
    std::remove(packets.c_str());
    std::remove(script.c_str());
    std::remove(shellScript.c_str());
    std::remove((adapter + "/name").c_str());
    ::rmdir(adapter.c_str());
    ::rmdir(folder);
    return 0;
}
