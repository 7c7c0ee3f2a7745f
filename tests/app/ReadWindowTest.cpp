#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <memory>

#include "app/BusLogWindow.h"
#include "app/PacketDialog.h"
#include "app/ReadWindow.h"
#include "app/RegistersWindow.h"
#include "app/ScanWindow.h"
#include "bus/BusAdapter.h"
#include "bus/sim/Emulator.h"
#include "commands/MasterRegisterBus.h"
#include "tests/app/ToolWindowsRig.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/SteppingCounter.h"

namespace {

// The tool windows' rig, with the read window's controls at hand.
struct Rig : pcmd::test::ToolWindowsRig {
    pcmd::ReadWindow* Window() const { return pcmd::FindReadWindow(*dialog); }
    template <typename T>
    T* In(const char* name) const {
        return Window()->findChild<T*>(QLatin1String(name));
    }
    // The rows of the bus log, kind and bytes.
    QStringList Rows() const {
        QStringList rows;
        const pcmd::BusLog& l = log.Log();
        for (std::size_t i = 0; i < l.Size(); ++i) {
            rows << QString::fromStdString(l.Row(i).kind + " " + l.Row(i).bytes);
        }
        return rows;
    }
};

}  // namespace

class ReadWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void ReadShowsTheBytesWithTheirRegisters_data();
    void ReadShowsTheBytesWithTheirRegisters();
    void NotAcknowledgedDevShowsBothFormsAndTheHint_data();
    void NotAcknowledgedDevShowsBothFormsAndTheHint();
    void CopyToFieldsPutsDevAdrAndTheBytes();
    void KeysOpenAndRead();
    void VerifyAfterSendReadsBackOnlyWhenOn();
    void AFailedSendSaysTheVerifyWasSkipped();
    void TheWindowMenuAndItsKeysWorkHereToo();
    void MoreThanSixteenBytesShowAsTheDumpTable();
};

void ReadWindowTest::ReadShowsTheBytesWithTheirRegisters_data() {
    QTest::addColumn<int>("addressBytes");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("logBytes");
    QTest::newRow("one byte") << 1 << 2 << QStringLiteral("register 10   10\nregister 11   11")
                              << QStringLiteral("10+ Sr A1 R+ 10+ 11-");
    QTest::newRow("none") << 0 << 1 << QStringLiteral("byte   1   00") << QStringLiteral("00-");
    // The register file takes the second address byte as data: register 00 then holds 10.
    QTest::newRow("two bytes") << 2 << 1 << QStringLiteral("register 0010   01")
                               << QStringLiteral("00+ 10+ Sr A1 R+ 01-");
}

void ReadWindowTest::ReadShowsTheBytesWithTheirRegisters() {
    QFETCH(int, addressBytes);
    QFETCH(int, count);
    QFETCH(QString, result);
    QFETCH(QString, logBytes);
    Rig rig;
    QAction* item = rig.Item("readAction");
    QVERIFY(item != nullptr);
    QCOMPARE(item->text(), QStringLiteral("&Read..."));
    QVERIFY(!item->shortcut().isEmpty());
    item->trigger();
    QVERIFY(rig.Window()->isVisible());
    rig.In<QLineEdit>("readDev")->setText(QStringLiteral("A0"));
    rig.In<QComboBox>("readAddressBytes")->setCurrentIndex(addressBytes);
    rig.In<QLineEdit>("readAdr")->setText(addressBytes == 2 ? QStringLiteral("00")
                                                            : QStringLiteral("10"));
    rig.In<QLineEdit>("readAdr2")->setText(QStringLiteral("10"));
    QCOMPARE(rig.In<QLineEdit>("readAdr2")->isEnabled(), addressBytes == 2);
    rig.In<QSpinBox>("readCount")->setValue(count);
    QTest::mouseClick(rig.In<QPushButton>("readButton"), Qt::LeftButton);
    QCOMPARE(rig.In<QPlainTextEdit>("readResult")->toPlainText(), result);
    const QString status = rig.In<QLabel>("readStatus")->text();
    QVERIFY2(status.startsWith(QStringLiteral("Dev A0 (0x50) on ")) &&
                 status.contains(QStringLiteral("STOP")),
             qPrintable(status));
    QVERIFY2(rig.Rows().contains(QStringLiteral("message ") + logBytes),
             qPrintable(rig.Rows().join(QLatin1Char('|'))));
}

void ReadWindowTest::NotAcknowledgedDevShowsBothFormsAndTheHint_data() {
    QTest::addColumn<QString>("dev");
    QTest::addColumn<bool>("scanFirst");
    QTest::addColumn<QString>("forms");
    QTest::addColumn<QString>("hint");
    const QString hint50 =
        QStringLiteral(". Dev 50 is the 7-bit address 0x28; the 7-bit address 0x50 is Dev A0");
    // As the command line gives it: with or without a scan.
    QTest::newRow("7-bit address after a scan that found it")
        << QStringLiteral("50") << true << QStringLiteral("Dev 50 (0x28) on ") << hint50;
    QTest::newRow("before any scan")
        << QStringLiteral("50") << false << QStringLiteral("Dev 50 (0x28) on ") << hint50;
    QTest::newRow("other reading not found by the scan")
        << QStringLiteral("30") << true << QStringLiteral("Dev 30 (0x18) on ")
        << QStringLiteral(". Dev 30 is the 7-bit address 0x18; the 7-bit address 0x30 is Dev 60");
    QTest::newRow("beyond seven bits")
        << QStringLiteral("B0") << true << QStringLiteral("Dev B0 (0x58) on ") << QString();
}

void ReadWindowTest::NotAcknowledgedDevShowsBothFormsAndTheHint() {
    QFETCH(QString, dev);
    QFETCH(bool, scanFirst);
    QFETCH(QString, forms);
    QFETCH(QString, hint);
    Rig rig;
    if (scanFirst) {
        rig.Item("scanAction")->trigger();
        pcmd::FindScanWindow(*rig.dialog)->Scan();
        QVERIFY(pcmd::FindScanWindow(*rig.dialog)->LastFound()->contains(0x50));
    }
    rig.Item("readAction")->trigger();
    rig.In<QLineEdit>("readDev")->setText(dev);
    QTest::mouseClick(rig.In<QPushButton>("readButton"), Qt::LeftButton);
    const QString status = rig.In<QLabel>("readStatus")->text();
    QVERIFY2(status.startsWith(forms), qPrintable(status));
    QVERIFY2(status.contains(QStringLiteral("no acknowledge at the address")), qPrintable(status));
    if (hint.isEmpty()) {
        QVERIFY2(!status.contains(QStringLiteral("7-bit address")), qPrintable(status));
    } else {
        QVERIFY2(status.endsWith(hint), qPrintable(status));
    }
    QVERIFY(!rig.In<QPushButton>("copyToFields")->isEnabled());
}

void ReadWindowTest::CopyToFieldsPutsDevAdrAndTheBytes() {
    Rig rig;
    rig.Item("readAction")->trigger();
    QVERIFY(!rig.In<QPushButton>("copyToFields")->isEnabled());
    rig.In<QLineEdit>("readDev")->setText(QStringLiteral("a0"));
    rig.In<QLineEdit>("readAdr")->setText(QStringLiteral("20"));
    rig.In<QSpinBox>("readCount")->setValue(3);
    QTest::mouseClick(rig.In<QPushButton>("readButton"), Qt::LeftButton);
    QTest::mouseClick(rig.In<QPushButton>("copyToFields"), Qt::LeftButton);
    const pcmd::FieldTexts& fields = rig.dialog->Fields();
    QCOMPARE(QString::fromStdString(fields[0]), QStringLiteral("A0"));
    QCOMPARE(QString::fromStdString(fields[1]), QStringLiteral("20"));
    QCOMPARE(QString::fromStdString(fields[2]), QStringLiteral("20"));
    QCOMPARE(QString::fromStdString(fields[4]), QStringLiteral("22"));
    QCOMPARE(QString::fromStdString(fields[5]), QString());
    // The window's own controls show them too.
    QCOMPARE(rig.dialog->findChild<QLineEdit*>(QStringLiteral("1000"))->text(),
             QStringLiteral("A0"));
}

void ReadWindowTest::KeysOpenAndRead() {
    Rig rig;
    rig.dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(rig.dialog.get()));
    QTest::keyClick(rig.dialog.get(), Qt::Key_R, Qt::ControlModifier);
    QVERIFY(rig.Window()->isVisible());
    const auto focused = [&rig] { return rig.Window()->focusWidget(); };
    QTRY_COMPARE(focused(), rig.In<QLineEdit>("readDev"));
    QTest::keyClicks(focused(), QStringLiteral("a0"));
    QCOMPARE(rig.In<QLineEdit>("readDev")->text(), QStringLiteral("A0"));
    QTest::keyClick(focused(), Qt::Key_Tab);
    QTest::keyClick(focused(), Qt::Key_Tab);
    QCOMPARE(focused(), rig.In<QLineEdit>("readAdr"));
    rig.In<QLineEdit>("readAdr")->selectAll();
    QTest::keyClicks(focused(), QStringLiteral("3f"));
    // Enter is Read, the default button.
    QTest::keyClick(focused(), Qt::Key_Return);
    QCOMPARE(rig.In<QPlainTextEdit>("readResult")->toPlainText(),
             QStringLiteral("register 3F   3F"));
    QVERIFY(!rig.In<QLineEdit>("readDev")->accessibleName().isEmpty());
    rig.Window()->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), rig.Window());
    // Escape does not close the window behind the user's back; Close does.
    QTest::keyClick(rig.In<QPushButton>("readButton"), Qt::Key_Escape);
    QVERIFY(rig.Window()->isVisible());
    QTest::mouseClick(rig.In<QPushButton>("closeRead"), Qt::LeftButton);
    QVERIFY(!rig.Window()->isVisible());
}

void ReadWindowTest::VerifyAfterSendReadsBackOnlyWhenOn() {
    Rig rig;
    QAction* verify = rig.Item("verifyAfterSendAction");
    QVERIFY(verify != nullptr);
    QVERIFY(verify->isCheckable());
    QVERIFY(!verify->isChecked());
    QCOMPARE(verify->text(), QStringLiteral("&Verify after Send"));
    rig.dialog->PutFields({{1, "A0"}, {2, "10"}, {3, "55"}, {4, "66"}});
    const auto send = [&rig] {
        QTest::mouseClick(rig.dialog->findChild<QPushButton*>(QStringLiteral("1036")),
                          Qt::LeftButton);
    };
    rig.emulator.ClearTrace();
    send();
    for (const pcmd::sim::BusEvent& e : rig.emulator.BusTrace()) {
        QVERIFY2(!(e.kind == pcmd::sim::BusEvent::Kind::Byte && e.value == 0xA1),
                 "off: no read on the bus");
    }
    verify->trigger();
    QVERIFY(rig.dialog->VerifyAfterSend());
    send();
    QStringList rows = rig.Rows();
    QCOMPARE(rows.last(), QStringLiteral("verify 55 66"));
    QCOMPARE(rows[rows.size() - 2], QStringLiteral("message 10+ Sr A1 R+ 55+ 66-"));
    QVERIFY(QString::fromStdString(rig.log.Log().Row(rig.log.Log().Size() - 1).outcome)
                .startsWith(QStringLiteral("read back as written")));
}

void ReadWindowTest::AFailedSendSaysTheVerifyWasSkipped() {
    Rig rig;
    rig.Item("verifyAfterSendAction")->trigger();
    // No device answers at Dev 50.
    rig.dialog->PutFields({{1, "50"}, {2, "10"}, {3, "55"}});
    QTest::mouseClick(rig.dialog->findChild<QPushButton*>(QStringLiteral("1036")), Qt::LeftButton);
    const pcmd::BusLog& log = rig.log.Log();
    QVERIFY(log.Size() >= 2);
    const pcmd::BusLogRow& last = log.Row(log.Size() - 1);
    QCOMPARE(QString::fromStdString(last.kind), QStringLiteral("verify"));
    const QString outcome = QString::fromStdString(last.outcome);
    QVERIFY2(outcome.startsWith(QStringLiteral(
                 "not verified: skipped, since the Send did not go out whole (no acknowledge")),
             qPrintable(outcome));
    QCOMPARE(QString::fromStdString(log.Row(log.Size() - 2).kind), QStringLiteral("message"));
    // Nothing was read back.
    for (const pcmd::sim::BusEvent& e : rig.emulator.BusTrace()) {
        QVERIFY(!(e.kind == pcmd::sim::BusEvent::Kind::Byte && e.value == 0x51));
    }
    // And a Send that goes out is verified as before.
    rig.dialog->PutFields({{1, "A0"}});
    QTest::mouseClick(rig.dialog->findChild<QPushButton*>(QStringLiteral("1036")), Qt::LeftButton);
    QVERIFY(QString::fromStdString(log.Row(log.Size() - 1).outcome)
                .startsWith(QStringLiteral("read back as written")));
}

void ReadWindowTest::TheWindowMenuAndItsKeysWorkHereToo() {
    Rig rig;
    rig.Item("readAction")->trigger();
    rig.Window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(rig.Window()));
    QWidget* dev = rig.In<QLineEdit>("readDev");
    QTRY_COMPARE(QApplication::focusWidget(), dev);
    // A command's key, from an edit field of this window.
    QTest::keyClick(dev, Qt::Key_D, Qt::ControlModifier);
    QTRY_VERIFY(pcmd::FindScanWindow(*rig.dialog)->isVisible());
    rig.Window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(rig.Window()));
    QTest::keyClick(dev, Qt::Key_L, Qt::ControlModifier);
    QTRY_VERIFY(pcmd::FindBusLog(*rig.dialog)->isVisible());
    // Shift+F10 opens the main window's menu, every command in it, commands added later too.
    rig.dialog->InstallVerifyAfterSend();
    rig.Window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(rig.Window()));
    // The menu runs its own loop: a timer reads it and closes it with Escape.
    QStringList texts;
    QTimer closer;
    closer.setInterval(5);
    connect(&closer, &QTimer::timeout, [&texts] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu != nullptr && menu->isVisible() && texts.isEmpty()) {
            for (const QAction* action : menu->actions()) {
                texts << action->text();
            }
            QTest::keyClick(menu, Qt::Key_Escape);
        }
    });
    closer.start();
    QTest::keyClick(rig.In<QPushButton>("readButton"), Qt::Key_F10, Qt::ShiftModifier);
    QTRY_VERIFY(!texts.isEmpty());
    QVERIFY2(texts.contains(QStringLiteral("&Read...")) &&
                 texts.contains(QStringLiteral("&Scan bus...")) &&
                 texts.contains(QStringLiteral("&Verify after Send")),
             qPrintable(texts.join(u',')));
    QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
    QVERIFY(rig.Window()->isVisible());
}

void ReadWindowTest::MoreThanSixteenBytesShowAsTheDumpTable() {
    Rig rig;
    rig.Item("readAction")->trigger();
    rig.In<QLineEdit>("readDev")->setText(QStringLiteral("A0"));
    rig.In<QLineEdit>("readAdr")->setText(QStringLiteral("08"));
    rig.In<QSpinBox>("readCount")->setValue(20);
    QTest::mouseClick(rig.In<QPushButton>("readButton"), Qt::LeftButton);
    const QStringList lines = rig.In<QPlainTextEdit>("readResult")->toPlainText().split(u'\n');
    // The simulator's register file holds each register's own number; 20 bytes from 08 span
    // two rows of the table, with the printable bytes in the ASCII column.
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].contains(QStringLiteral("0  1  2")), qPrintable(lines[0]));
    QVERIFY2(lines[1].startsWith(QStringLiteral("00:                         08 09")),
             qPrintable(lines[1]));
    QVERIFY2(lines[2].startsWith(QStringLiteral("10: 10 11 12 13 14 15 16 17 18 19 1A 1B")),
             qPrintable(lines[2]));
    // Sixteen bytes stay one line a register.
    rig.In<QSpinBox>("readCount")->setValue(16);
    QTest::mouseClick(rig.In<QPushButton>("readButton"), Qt::LeftButton);
    const QStringList short_ = rig.In<QPlainTextEdit>("readResult")->toPlainText().split(u'\n');
    QCOMPARE(short_.size(), 16);
    QCOMPARE(short_.last(), QStringLiteral("register 17   17"));
}

PCMD_QTEST_CLASS(ReadWindowTest)

#include "ReadWindowTest.moc"
