#include <benchmark/benchmark.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "app/PacketDialog.h"
#include "bus/kernel/MonotonicCounter.h"
#include "bus/sim/Emulator.h"

namespace {

// A packet file of n distinct lines in shuffled order, written once per size.
QString PacketFileOf(std::int64_t n) {
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lines-%1.pba").arg(n));
    if (QFile::exists(path)) {
        return path;
    }
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        char buffer[96];
        std::snprintf(buffer, sizeof buffer,
                      "A0 %02X %02X  * XX XX XX XX XX XX XX XX XX XX XX XX XX  ; preset %lld\r\n",
                      static_cast<int>(i % 256), static_cast<int>((i / 256) % 256),
                      static_cast<long long>(i));
        lines.emplace_back(buffer);
    }
    std::shuffle(lines.begin(), lines.end(), std::mt19937(42));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        std::abort();
    }
    for (const std::string& line : lines) {
        file.write(line.data(), static_cast<qint64>(line.size()));
    }
    return path;
}

struct Window {
    pcmd::sim::Emulator emulator;
    pcmd::MonotonicCounter counter;
    pcmd::BusAdapter bus{emulator, counter};
    pcmd::WindowBuses buses{bus};
    pcmd::PacketDialog dialog{buses.selection, emulator};
    QString path;

    explicit Window(QString file) : path(std::move(file)) {
        dialog.SetShowMessage([](QMessageBox::Icon, const QString&, const QString&,
                                 const QString&) { std::abort(); });
        dialog.SetChooseFile(
            [this](pcmd::PacketDialog::FileChooserMode) { return std::optional(path); });
    }
    void Load() { dialog.findChild<QPushButton*>(QStringLiteral("1055"))->click(); }
    QComboBox* List() { return dialog.findChild<QComboBox*>(QStringLiteral("1033")); }
};

// "Load" into an empty list: read, split, sort, remove duplicates, one model reset.
void BM_LoadIntoList(benchmark::State& state) {
    const QString path = PacketFileOf(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<Window>(path);
        state.ResumeTiming();
        window->Load();
        benchmark::DoNotOptimize(window->List()->count());
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadIntoList)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);

// Opening the drop-down of a full list and scrolling to its end.
void BM_OpenAndScrollList(benchmark::State& state) {
    Window window(PacketFileOf(state.range(0)));
    window.dialog.show();
    window.Load();
    QComboBox* combo = window.List();
    for (auto _ : state) {
        combo->showPopup();
        combo->view()->scrollToBottom();
        QApplication::processEvents();
        combo->hidePopup();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_OpenAndScrollList)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
