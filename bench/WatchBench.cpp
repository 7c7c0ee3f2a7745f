// The CPU a Registers Watch costs: the program's own windows on the emulator, as the simulator
// edition runs them, with the Registers window watching Dev A0 and the bus log open and
// following its newest row (or closed), on a real X server: the process's CPU time (every
// thread) over a fixed wall time, as a share of one core.
//
//   bench_watch INTERVAL_MS open|full|closed [SECONDS [ROUNDS]]
//
// "full": open, with the log already at its limit of rows, so that every new row drops the
// oldest, as in a watch that has run for a while.
// Run it under an X server (xvfb-run): the offscreen platform paints into memory and hides
// what the paint costs. Prints each round's share and min / median / max, and a "goal|" line
// for tools/run-bench.sh.
#include <sys/resource.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/AfterFirstPaint.h"
#include "app/BusLogWindow.h"
#include "app/PacketApp.h"
#include "app/RegistersWindow.h"
#include "bench/BenchKit.h"
#include "bus/kernel/MonotonicCounter.h"
#include "bus/sim/Emulator.h"
#include "bus/sim/I2cBus.h"

namespace {

// Counts the paints a widget gets and the pixels they cover.
class PaintArea final : public QObject {
  public:
    explicit PaintArea(QWidget* widget) { widget->installEventFilter(this); }
    long long paints = 0;
    long long pixels = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            if (std::getenv("PAINT_DEBUG") && paints % 20 == 0) {
                for (const QRect& r : static_cast<QPaintEvent*>(event)->region()) {
                    std::fprintf(stderr, "paint %lld: %d,%d %dx%d\n", paints, r.x(), r.y(),
                                 r.width(), r.height());
                }
            }
            for (const QRect& r : static_cast<QPaintEvent*>(event)->region()) {
                pixels += static_cast<long long>(r.width()) * r.height();
            }
        }
        return false;
    }
};

// With PAINT_COUNT set: every widget's paints over the measured rounds, by class and name, to
// find what a sample repaints.
class PaintCensus final : public QObject {
  public:
    bool counting = false;
    bool verbose = false;
    std::map<std::string, long long> paints;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (counting && verbose &&
            (event->type() == QEvent::Resize || event->type() == QEvent::Move ||
             event->type() == QEvent::LayoutRequest)) {
            std::fprintf(stderr, "event %d to %s %s\n", static_cast<int>(event->type()),
                         watched->metaObject()->className(),
                         watched->objectName().toStdString().c_str());
        }
        if (counting && event->type() == QEvent::UpdateRequest) {
            ++paints[std::string("frames of ") + watched->metaObject()->className()];
            if (verbose) {
                std::fprintf(stderr, "frame of %s\n", watched->metaObject()->className());
            }
        }
        if (counting && event->type() == QEvent::Paint) {
            const auto* paint = static_cast<QPaintEvent*>(event);
            long long area = 0;
            for (const QRect& r : paint->region()) {
                area += static_cast<long long>(r.width()) * r.height();
            }
            std::string name = watched->metaObject()->className();
            for (QObject* at = watched; at != nullptr; at = at->parent()) {
                if (!at->objectName().isEmpty()) {
                    name += " in " + at->objectName().toStdString();
                    break;
                }
            }
            if (verbose) {
                const QRect box = paint->region().boundingRect();
                std::fprintf(stderr, "paint %s: %d rects, %d,%d %dx%d\n", name.c_str(),
                             static_cast<int>(paint->region().rectCount()), box.x(), box.y(),
                             box.width(), box.height());
            }
            ++paints[name];
            paints[name + " (pixels)"] += area;
        }
        return false;
    }
};

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s INTERVAL_MS open|closed [SECONDS [ROUNDS]]\n", argv[0]);
        return 2;
    }
    const int interval = std::atoi(argv[1]);
    const std::string logMode = argv[2];
    const bool logOpen = logMode == "open" || logMode == "full";
    const bool logFull = logMode == "full";
    const double seconds = argc > 3 ? std::atof(argv[3]) : 3;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        std::fprintf(stderr, "bench_watch: run it on an X server, not offscreen\n");
        return 2;
    }

    PaintCensus census;
    if (std::getenv("PAINT_COUNT") != nullptr) {
        app.installEventFilter(&census);
        census.verbose = std::string(std::getenv("PAINT_COUNT")) == "all";
    }
    pcmd::sim::Emulator emulator;
    emulator.AddSlave(pcmd::sim::MakeSimulatorRegisterFile(pcmd::sim::kSimulatorTarget));
    pcmd::MonotonicCounter counter;
    std::vector<double> shares;
    std::size_t rowsAtStart = 0;
    std::size_t rowsAtEnd = 0;
    std::unique_ptr<PaintArea> logPaints;
    long long logArea = 0;
    std::unique_ptr<PaintArea> tablePaints;
    bool watched = false;
    // Whether the open log still showed its newest row when the rounds ended.
    bool following = false;
    const auto beforeRun = [&](QDialog& dialog) {
        pcmd::AfterFirstPaint(dialog, [&] {
            pcmd::BusLogWindow* log = pcmd::FindBusLog(dialog);
            pcmd::RegistersWindow* registers = pcmd::FindRegistersWindow(dialog);
            if (log == nullptr || registers == nullptr) {
                dialog.reject();
                return;
            }
            if (logOpen) {
                log->Open(false);
            }
            QWidget* viewport = log->findChild<QTableView*>(QStringLiteral("busLog"))->viewport();
            logPaints = std::make_unique<PaintArea>(viewport);
            logArea = viewport->width() * viewport->height();
            registers->Open();
            // The watched device: the simulator's register file, whatever the main window's
            // Dev field holds.
            registers->findChild<QLineEdit*>(QStringLiteral("registersDev"))
                ->setText(QStringLiteral("A0"));
            tablePaints = std::make_unique<PaintArea>(
                registers->findChild<QTableView*>(QStringLiteral("registerTable"))->viewport());
            registers->findChild<QSpinBox*>(QStringLiteral("watchInterval"))->setValue(interval);
            registers->findChild<QPushButton*>(QStringLiteral("watchRegisters"))->click();
            watched = registers->Watching();
            // A full log is filled before the windows settle: what the view and the column fit
            // do with the rows that came at once is over before the rounds begin.
            if (logFull && log->Model().Log().Size() > 0) {
                pcmd::BusLogModel& model = log->Model();
                const pcmd::BusReport last = model.Log().Row(model.Log().Size() - 1).report;
                while (model.Log().Size() < model.Log().MaxRows()) {
                    model.Add(last);
                }
            }
            // A second for the windows to settle, then the rounds back to back.
            auto* measure = new QTimer(&dialog);
            auto* wall = new QElapsedTimer;
            auto cpu = std::make_shared<double>(0);
            auto startRound = [=] {
                wall->start();
                *cpu = CpuSeconds();
            };
            QTimer::singleShot(
                1000, &dialog,
                [=, &shares, &dialog, &logPaints, &tablePaints, &rowsAtStart, &rowsAtEnd, &census,
                 &following] {
                    rowsAtStart = log->Model().Log().Size();
                    logPaints->paints = 0;
                    census.counting = true;
                    tablePaints->paints = 0;
                    logPaints->pixels = 0;
                    startRound();
                    measure->start(static_cast<int>(seconds * 1000));
                    QObject::connect(
                        measure, &QTimer::timeout, &dialog,
                        [=, &shares, &dialog, &rowsAtEnd, &following] {
                            const double used = CpuSeconds() - *cpu;
                            shares.push_back(used /
                                             (static_cast<double>(wall->nsecsElapsed()) / 1e9));
                            if (static_cast<int>(shares.size()) >= rounds) {
                                rowsAtEnd = log->Model().Log().Size();
                                following = log->FollowsEnd();
                                measure->stop();
                                delete wall;
                                dialog.reject();
                                return;
                            }
                            startRound();
                        });
                });
        });
    };
    pcmd::RunPacketApp(emulator, counter, beforeRun, {}, pcmd::BusSetup{}, {});
    // A read every interval, each a row of the log (which stops growing at its limit).
    const auto expected = static_cast<std::size_t>(seconds * rounds * 1000 / interval / 2);
    if (!watched || static_cast<int>(shares.size()) < rounds ||
        (!logFull && rowsAtEnd < rowsAtStart + expected)) {
        std::fprintf(stderr, "bench_watch: the watch did not run (%zu rows logged meanwhile)\n",
                     rowsAtEnd - rowsAtStart);
        return 1;
    }
    if (logOpen && !following) {
        std::fprintf(stderr, "bench_watch: the bus log stopped following its newest row\n");
        return 1;
    }
    for (const auto& [name, count] : census.paints) {
        std::fprintf(stderr, "%10.1f/s %s\n", static_cast<double>(count) / (seconds * rounds),
                     name.c_str());
    }
    const pcmd::bench::Spread spread = pcmd::bench::SpreadOf(shares);
    const pcmd::bench::Spread percent{spread.min * 100, spread.median * 100, spread.max * 100};
    std::printf("Registers Watch every %d ms, bus log %s, %d rounds of %.0f s: CPU %% of a core",
                interval,
                logFull   ? "open and following, full"
                : logOpen ? "open and following"
                          : "closed",
                rounds, seconds);
    for (const double s : shares) {
        std::printf(" %.2f", s * 100);
    }
    if (logOpen) {
        const double wall = seconds * rounds;
        std::printf("\n  registers table: %.0f paints/s", tablePaints->paints / wall);
        std::printf("\n  bus log table: %.0f paints/s covering %.1f viewports/s",
                    logPaints->paints / wall,
                    static_cast<double>(logPaints->pixels) / std::max(1LL, logArea) / wall);
    }
    std::printf("\n  min %.2f %%  median %.2f %%  max %.2f %%\n", percent.min, percent.median,
                percent.max);
    const double goal = interval <= 10 ? 0.05 : 0.01;
    char name[96];
    std::snprintf(name, sizeof name, "Registers Watch %d ms, bus log %s, CPU", interval,
                  logFull   ? "open, full"
                  : logOpen ? "open"
                            : "closed");
    char anchor[32];
    std::snprintf(anchor, sizeof anchor, "%.0f %% of a core", goal * 100);
    char target[32];
    std::snprintf(target, sizeof target, "<= %.0f %%", goal * 100);
    pcmd::bench::PrintGoal(name, "warm", pcmd::bench::SpreadText(percent, "%", 2), anchor,
                           spread.median / goal, target, spread.median <= goal);
    return 0;
}
