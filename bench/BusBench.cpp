// The emulator under the bus adapter: what a timed-out wait and a whole message cost.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "bench/FastCounter.h"
#include "bus/BusAdapter.h"
#include "bus/PcfBusMaster.h"
#include "bus/sim/Emulator.h"
#include "commands/BusLog.h"

namespace {

using pcmd::bench::FastCounter;

struct Bench {
    Bench() : bus(emulator, counter) {
        emulator.AddSlave(std::make_shared<pcmd::sim::RegisterFileSlave>(0xA0));
        emulator.InitializeWinIo();
        pcmd::PcfBusMaster(bus).Start();
        bus.ResetController(pcmd::kResetPattern);
    }
    pcmd::sim::Emulator emulator;
    FastCounter counter;
    pcmd::BusAdapter bus;
};

// 1001 status reads: the cost of every byte that is not acknowledged.
void BM_TimedOutWait(benchmark::State& state) {
    Bench b;
    b.emulator.GetFaults().busHeldBusy = true;
    for (auto _ : state) {
        benchmark::DoNotOptimize(b.bus.WaitBusFree());
        b.emulator.ClearTrace();
    }
    state.counters["reads/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * (pcmd::kPollLimit + 1),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TimedOutWait);

// What Send does on the simulator for its largest message, without the 20 ms pause; with
// argument 1 the bus log takes the reset's and the message's reports, already full, so every
// report also drops its oldest row.
void BM_SendFifteenBytes(benchmark::State& state) {
    Bench b;
    pcmd::BusLog log;
    if (state.range(0) == 1) {
        b.bus.SetObserver([&log](const pcmd::BusReport& report) { log.Add(report); });
        pcmd::ResetReport reset;
        reset.source = "PCF8584 at 0x378";
        reset.readBack = 0x55;
        for (std::size_t i = 0; i < pcmd::BusLog::kMaxRows; ++i) {
            log.Add(reset);
        }
    }
    pcmd::MessageArray message{};
    for (std::size_t i = 0; i < message.size(); ++i) {
        message[i] = static_cast<std::uint8_t>(i);
    }
    for (auto _ : state) {
        b.bus.SetUpPort();
        b.bus.ResetController(pcmd::kResetPattern);
        benchmark::DoNotOptimize(b.bus.WriteMessage(0xA0, pcmd::kMaxMessageCount, message));
        b.emulator.ClearTrace();
    }
}
BENCHMARK(BM_SendFifteenBytes)->ArgName("log")->Arg(0)->Arg(1);

// The worst message: nobody answers the address, so all 16 waits time out.
void BM_UnansweredFifteenBytes(benchmark::State& state) {
    Bench b;
    pcmd::MessageArray message{};
    for (auto _ : state) {
        b.bus.ResetController(pcmd::kResetPattern);
        benchmark::DoNotOptimize(b.bus.WriteMessage(0x50, pcmd::kMaxMessageCount, message));
        b.emulator.ClearTrace();
    }
}
BENCHMARK(BM_UnansweredFifteenBytes);

}  // namespace

BENCHMARK_MAIN();
