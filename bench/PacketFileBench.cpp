// Loading packet files into a filled list, and duplicate removal alone.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "packet/HexText.h"
#include "packet/PacketFile.h"
#include "packet/PacketLine.h"
#include "packet/PacketList.h"
#include "tests/support/PacketFileModel.h"

namespace {

constexpr std::int64_t kListItems = 10'000;

// Lines as "Add Rem" makes them: random bytes, a marker anywhere, a short comment. With
// sameFields > 0 the first fields hold the same bytes in every line, as in a list of messages
// to one slave's registers, so the lines share long beginnings.
std::vector<std::string> MadeLines(std::size_t count, unsigned seed, int sameFields = 0) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> field(1, pcmd::kFieldCount);
    std::vector<std::string> lines;
    lines.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        pcmd::FieldTexts fields;
        const int used = field(random);
        for (int k = 0; k < used; ++k) {
            fields[static_cast<std::size_t>(k)] =
                pcmd::FormatHex(k < sameFields ? 0xA0 + k : byte(random));
        }
        lines.push_back(pcmd::AddRem(fields, static_cast<std::uint8_t>(field(random)),
                                     "note " + std::to_string(i)));
    }
    return lines;
}

// count lines in file order, half of them a second copy of an earlier or later line.
std::vector<std::string> HalfDuplicated(std::size_t count, int sameFields = 0) {
    std::vector<std::string> lines = MadeLines(count / 2, 1, sameFields);
    lines.reserve(count);
    for (std::size_t i = 0, distinct = lines.size(); lines.size() < count; ++i) {
        lines.push_back(lines[i % distinct]);
    }
    std::shuffle(lines.begin(), lines.end(), std::mt19937(2));
    return lines;
}

std::string FilePath(std::size_t count, int sameFields) {
    return (std::filesystem::temp_directory_path() /
            ("packet-bench-" + std::to_string(::getpid()) + "-" + std::to_string(count) + "-" +
             std::to_string(sameFields) + ".pba"))
        .string();
}

// One file per shape, written once and removed when the process ends.
const std::string& FileOf(std::size_t count, int sameFields) {
    struct Files {
        std::map<std::pair<std::size_t, int>, std::string> paths;
        ~Files() {
            for (const auto& [shape, path] : paths) {
                std::remove(path.c_str());
            }
        }
    };
    static Files files;
    auto [at, added] = files.paths.try_emplace({count, sameFields}, FilePath(count, sameFields));
    if (added) {
        if (const auto saved = pcmd::SavePacketFile(at->second, HalfDuplicated(count, sameFields));
            !saved) {
            std::fprintf(stderr, "%s\n", saved.error().Message().c_str());
            std::abort();
        }
    }
    return at->second;
}

pcmd::PacketList FilledList() {
    pcmd::PacketList list;
    list.AddLoadedLines(MadeLines(static_cast<std::size_t>(kListItems), 3));
    return list;
}

// The "Load" command: read the file, split it, add its lines to a list of 10k items. The
// second argument is the number of leading fields every line shares.
void BM_LoadIntoFilledList(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::string& path = FileOf(count, static_cast<int>(state.range(1)));
    const pcmd::PacketList filled = FilledList();
    for (auto _ : state) {
        state.PauseTiming();
        pcmd::PacketList list = filled;
        state.ResumeTiming();
        if (const auto error = pcmd::LoadPacketFileInto(path, list)) {
            state.SkipWithError(error->Message().c_str());
            break;
        }
        benchmark::DoNotOptimize(list.Count());
        state.PauseTiming();
        list = pcmd::PacketList();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_LoadIntoFilledList)
    ->ArgsProduct({{1'000, 100'000, 1'000'000}, {0, 8}})
    ->ArgNames({"lines", "same"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Only the merge into the list, on lines already in memory.
void BM_AddLoadedLines(benchmark::State& state) {
    const std::vector<std::string> lines = HalfDuplicated(static_cast<std::size_t>(state.range(0)));
    const pcmd::PacketList filled = FilledList();
    for (auto _ : state) {
        state.PauseTiming();
        pcmd::PacketList list = filled;
        std::vector<std::string> copy = lines;
        state.ResumeTiming();
        list.AddLoadedLines(std::move(copy));
        benchmark::DoNotOptimize(list.Count());
        state.PauseTiming();
        list = pcmd::PacketList();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AddLoadedLines)
    ->Arg(1'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Duplicate removal alone, on lines in file order.
void BM_RemoveDuplicateLines(benchmark::State& state) {
    const std::vector<std::string> lines =
        HalfDuplicated(static_cast<std::size_t>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::string> copy = lines;
        state.ResumeTiming();
        pcmd::RemoveDuplicateLines(copy);
        benchmark::DoNotOptimize(copy.size());
        state.PauseTiming();
        copy = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RemoveDuplicateLines)
    ->ArgsProduct({{1'000, 100'000, 1'000'000}, {0, 8}})
    ->ArgNames({"lines", "same"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Saving the list: the unbuffered write loop, the fsync and the rename.
void BM_SavePacketFile(benchmark::State& state) {
    const std::vector<std::string> lines = MadeLines(static_cast<std::size_t>(state.range(0)), 4);
    const std::string path = FilePath(0, 0);
    for (auto _ : state) {
        if (const auto saved = pcmd::SavePacketFile(path, lines); !saved) {
            state.SkipWithError(saved.error().Message().c_str());
            break;
        }
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SavePacketFile)
    ->Arg(1'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

// "--write_packet_file=PATH [--lines=N] [--same=K] [--distinct]" writes the file the load
// benchmark reads (with --distinct: no line twice), for timing other tools on the same bytes;
// otherwise the benchmarks run.
int main(int argc, char** argv) {
    constexpr std::string_view kWriteOption = "--write_packet_file=";
    constexpr std::string_view kLinesOption = "--lines=";
    constexpr std::string_view kSameOption = "--same=";
    constexpr std::string_view kDistinctOption = "--distinct";
    std::string out;
    std::size_t lines = 1'000'000;
    int same = 0;
    bool distinct = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, kWriteOption.size()) == kWriteOption) {
            out = std::string(arg.substr(kWriteOption.size()));
        } else if (arg.substr(0, kLinesOption.size()) == kLinesOption) {
            lines = std::stoul(std::string(arg.substr(kLinesOption.size())));
        } else if (arg == kDistinctOption) {
            distinct = true;
        } else if (arg.substr(0, kSameOption.size()) == kSameOption) {
            same = std::stoi(std::string(arg.substr(kSameOption.size())));
        }
    }
    if (!out.empty()) {
        const auto saved = pcmd::SavePacketFile(
            out, distinct ? MadeLines(lines, 1, same) : HalfDuplicated(lines, same));
        if (!saved) {
            std::fprintf(stderr, "%s\n", saved.error().Message().c_str());
            return 1;
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
