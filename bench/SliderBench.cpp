// Online with the bus log open: slider events as fast as the window takes them, the 20 ms
// pause after each message scripted out by a counter that steps on at every query.
//
//   bench_slider [KEYS]
//
// Dev A0 is typed into its field and the data field chosen with the mouse, so the focus moves
// as a user's would and the window reads the typed address. Each key is a press and a release
// on the slider, each followed by one pass of the event loop (timers, posted events, repaints),
// as between two real input events; the window sends a message for each of the two. Prints
// events per second, checks that every timed message was acknowledged, and the repaints the
// bus log's table and the main window got.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTableView>
#include <QTest>
#include <cstdio>
#include <cstdlib>

#include "app/BusLogWindow.h"
#include "app/PacketDialog.h"
#include "bus/BusAdapter.h"
#include "bus/sim/Emulator.h"
#include "tests/support/SteppingCounter.h"

namespace {

// Counts the paint events a widget gets.
class PaintCounter final : public QObject {
  public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

template <class T>
T* Control(QWidget& window, int id) {
    return window.findChild<T*>(QString::number(id));
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int keys = argc > 1 ? std::atoi(argv[1]) : 2000;

    pcmd::sim::Emulator emulator;
    emulator.AddSlave(std::make_shared<pcmd::sim::RegisterFileSlave>(0xA0));
    // A large step: the 20 ms after each message pass in a few queries.
    pcmd::test::SteppingCounter counter(1'000'000, 5'000);
    pcmd::BusAdapter bus(emulator, counter);
    pcmd::BusLogModel log;
    pcmd::WindowBuses buses(bus);
    // On the chosen bus, as the program installs the log: a Send hands the observer it found
    // there back when it is done.
    buses.selection.SetObserver(log.Observer());
    pcmd::PacketDialog dialog(buses.selection, emulator);
    pcmd::InstallBusLog(dialog, log);
    pcmd::BusLogWindow& logWindow = *pcmd::FindBusLog(dialog);
    dialog.show();
    logWindow.Open(false);
    dialog.activateWindow();
    if (!QTest::qWaitForWindowActive(&dialog)) {
        std::fprintf(stderr, "the main window did not become active\n");
        return 1;
    }

    // Dev A0 typed, data field 3 chosen and Online ticked with the mouse.
    auto* dev = Control<QLineEdit>(dialog, pcmd::kFirstByteField);
    QTest::mouseClick(dev, Qt::LeftButton);
    QTest::keyClick(dev, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(dev, QStringLiteral("A0"));
    auto* radio = Control<QRadioButton>(dialog, pcmd::kFirstRadio + 2);
    QTest::mouseClick(radio, Qt::LeftButton);
    QTest::mouseClick(Control<QCheckBox>(dialog, pcmd::kOnlineBox), Qt::LeftButton);
    auto* slider = Control<QSlider>(dialog, pcmd::kSlider);
    slider->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    if (dev->text() != QStringLiteral("A0") || !radio->isChecked() || !slider->hasFocus()) {
        std::fprintf(stderr, "Dev was not typed, or the data field or the slider not chosen\n");
        return 1;
    }

    PaintCounter logPaints(logWindow.findChild<QTableView*>()->viewport());
    PaintCounter windowPaints(&dialog);
    const std::size_t rowsBefore = log.Log().Size();

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < keys; ++i) {
        // Up to the top and down again.
        const Qt::Key key = (i / 255) % 2 == 0 ? Qt::Key_Right : Qt::Key_Left;
        QTest::sendKeyEvent(QTest::Press, slider, key, QString(), Qt::NoModifier);
        QApplication::processEvents();
        QTest::sendKeyEvent(QTest::Release, slider, key, QString(), Qt::NoModifier);
        QApplication::processEvents();
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;

    // Each Send logs its reset and then its message.
    std::size_t sent = 0;
    std::size_t acknowledged = 0;
    for (std::size_t i = rowsBefore; i < log.Log().Size(); ++i) {
        const pcmd::BusLogRow& row = log.Log().Row(i);
        if (row.kind != "message") {
            continue;
        }
        ++sent;
        acknowledged +=
            row.address.rfind("A0 ", 0) == 0 && row.outcome.rfind("all acknowledged", 0) == 0;
    }
    std::printf("%d keys (press and release) in %.3f s: %zu slider events, %.0f events/s\n", keys,
                seconds, sent, static_cast<double>(sent) / seconds);
    std::printf("messages to A0 acknowledged: %zu of %zu\n", acknowledged, sent);
    std::printf("bus log table painted %d times (%.0f/s), the main window %d times (%.0f/s)\n",
                logPaints.paints, logPaints.paints / seconds, windowPaints.paints,
                windowPaints.paints / seconds);
    const double rate = static_cast<double>(sent) / seconds;
    // A press at either end of the slider moves it no further and sends nothing.
    const bool valid =
        sent + static_cast<std::size_t>(keys / 255 + 1) >= 2 * static_cast<std::size_t>(keys) &&
        acknowledged == sent;
    if (!valid) {
        std::fprintf(stderr, "not every event sent an acknowledged message: %zu sent, %zu acked\n",
                     sent, acknowledged);
    }
    char ours[48];
    std::snprintf(ours, sizeof ours, "%.0f events/s", rate);
    std::printf(
        "goal|Online slider events, bus log open, acknowledged|warm|%s|1000 events/s|%.2f|"
        ">= 1.0x|%s\n",
        ours, rate / 1000, valid && rate >= 1000 ? "met" : "NOT MET");
    return valid ? 0 : 1;
}
