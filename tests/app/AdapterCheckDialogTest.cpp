#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <memory>
#include <optional>

#include "app/AdapterCheckDialog.h"
#include "app/PacketDialog.h"
#include "bus/BusAdapter.h"
#include "bus/sim/Emulator.h"
#include "tests/support/EventLoopSettled.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/SteppingCounter.h"

namespace {

// The main window on the emulator with the adapter check installed, as the simulator builds it.
struct Rig {
    explicit Rig(bool withShow = true) {
        emulator.AddSlave(std::make_shared<pcmd::sim::RegisterFileSlave>(0xA0));
        dialog = std::make_unique<pcmd::PacketDialog>(buses.selection, emulator);
        dialog->SetShowMessage(
            [](QMessageBox::Icon, const QString&, const QString&, const QString&) {});
        pcmd::ShowCheckReport show;
        if (withShow) {
            show = [this](QWidget& window, const pcmd::AdapterCheckReport& report) {
                QCOMPARE(&window, dialog.get());
                shown = report;
                accessesBeforeReset = emulator.PortTrace().size();
            };
        }
        pcmd::InstallAdapterCheck(
            *dialog, buses.parallel, emulator, [this] { return emulator.Diagnostics(); }, show);
    }

    bool ShowMain() {
        dialog->show();
        dialog->activateWindow();
        return QTest::qWaitForWindowActive(dialog.get());
    }
    QAction* MenuItem() const {
        for (QAction* action : dialog->actions()) {
            if (action->objectName() == QLatin1String("adapterCheckAction")) {
                return action;
            }
        }
        return nullptr;
    }
    QString Status() const { return dialog->findChild<QGroupBox*>("1038")->title(); }

    pcmd::sim::Emulator emulator;
    pcmd::test::SteppingCounter counter;
    pcmd::BusAdapter bus{emulator, counter};
    pcmd::WindowBuses buses{bus};
    std::unique_ptr<pcmd::PacketDialog> dialog;
    std::optional<pcmd::AdapterCheckReport> shown;
    std::size_t accessesBeforeReset = 0;
};

}  // namespace

class AdapterCheckDialogTest : public QObject {
    Q_OBJECT

  private slots:
    void RunsFromTheContextMenuThenResetPcf_data();
    void RunsFromTheContextMenuThenResetPcf();
    void ShowsTheReportAsSelectableText();
};

void AdapterCheckDialogTest::RunsFromTheContextMenuThenResetPcf_data() {
    QTest::addColumn<bool>("controllerAbsent");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QString>("status");
    QTest::newRow("Present") << false << int(pcmd::CheckVerdict::Found) << "PCF 8584 Ok";
    QTest::newRow("Absent") << true << int(pcmd::CheckVerdict::NothingAnswers) << "Not Found";
}

void AdapterCheckDialogTest::RunsFromTheContextMenuThenResetPcf() {
    QFETCH(bool, controllerAbsent);
    QFETCH(int, verdict);
    QFETCH(QString, status);
    Rig rig;
    QVERIFY(rig.ShowMain());
    QCOMPARE(rig.Status(), QStringLiteral("PCF 8584 Ok"));
    QAction* item = rig.MenuItem();
    QVERIFY(item != nullptr);
    QCOMPARE(item->text(), QStringLiteral("&Check adapter..."));

    rig.emulator.GetFaults().controllerAbsent = controllerAbsent;
    rig.emulator.ClearTrace();
    const int resets = rig.emulator.ControllerResets();
    item->trigger();

    QVERIFY(rig.shown.has_value());
    QCOMPARE(int(rig.shown->verdict), verdict);
    // The check's own reset, then Reset PCF's two, after the report was shown.
    QCOMPARE(rig.emulator.ControllerResets(), resets + 3);
    QVERIFY(rig.emulator.PortTrace().size() > rig.accessesBeforeReset);
    QCOMPARE(rig.Status(), status);
}

void AdapterCheckDialogTest::ShowsTheReportAsSelectableText() {
    Rig rig(false);
    QVERIFY(rig.ShowMain());
    QString text;
    bool readOnly = false;
    bool selectable = false;
    QString title;
    QString accessibleName;
    int hiddenToTheRight = -1;
    int firstLineRows = 0;
    QTimer::singleShot(0, [&] {
        QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
        QWidget* box = QApplication::activeModalWidget();
        title = box->windowTitle();
        auto* report = box->findChild<QPlainTextEdit*>("adapterCheckReport");
        QVERIFY(report != nullptr);
        QTRY_VERIFY(report->hasFocus());
        text = report->toPlainText();
        readOnly = report->isReadOnly();
        selectable = (report->textInteractionFlags() & Qt::TextSelectableByKeyboard) != 0;
        accessibleName = report->accessibleName();
        // Narrower than the first line: it wraps instead of running on behind a scroll bar.
        report->setMinimumSize(0, 0);
        box->layout()->setSizeConstraint(QLayout::SetNoConstraint);
        box->setMinimumSize(0, 0);
        const int narrow =
            report->fontMetrics().horizontalAdvance(report->document()->firstBlock().text()) / 2;
        box->resize(narrow, box->height());
        // The report has its new width once the box's layout has run, and its lines then.
        QTRY_VERIFY(report->width() < narrow);
        QVERIFY(pcmd::test::EventLoopSettled());
        hiddenToTheRight = report->horizontalScrollBar()->maximum();
        const QTextBlock first = report->document()->firstBlock();
        const qreal height =
            report->document()->documentLayout()->blockBoundingRect(first).height();
        firstLineRows = qRound(height / report->fontMetrics().lineSpacing());
        QTest::keyClick(report, Qt::Key_Escape);
    });
    rig.MenuItem()->trigger();

    QCOMPARE(title, QStringLiteral("Packet Command - adapter check"));
    QVERIFY(readOnly);
    QVERIFY(selectable);
    QCOMPARE(accessibleName, QStringLiteral("Adapter check report"));
    QCOMPARE(hiddenToTheRight, 0);
    QVERIFY2(firstLineRows > 1, qPrintable(QString::number(firstLineRows)));
    QVERIFY(text.startsWith(QStringLiteral("ok   Port: simulated at 0x378")));
    QVERIFY(
        text.contains(QStringLiteral("ok   S1 = 0xC1 reads 0x81: serial interface on, bus free")));
    QVERIFY(text.endsWith(QStringLiteral("Verdict: PCF8584 found\n")));
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QCOMPARE(rig.Status(), QStringLiteral("PCF 8584 Ok"));
}

PCMD_QTEST_CLASS(AdapterCheckDialogTest)

#include "AdapterCheckDialogTest.moc"
