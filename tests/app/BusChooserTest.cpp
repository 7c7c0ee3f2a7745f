// "Choose bus..." in the main window's context menu, on the emulator with its simulated
// i2c-dev adapters: the list of buses, the status box after a choice, Send and Online on the
// chosen bus, the question before an SMBus host's SPD address, and a run that starts on an
// adapter.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <optional>

#include "app/AdapterCheckDialog.h"
#include "app/BusChooserDialog.h"
#include "app/BusLogWindow.h"
#include "app/PacketDialog.h"
#include "bus/BusAdapter.h"
#include "bus/PcfBusMaster.h"
#include "bus/kernel/I2cDev.h"
#include "bus/sim/Emulator.h"
#include "bus/sim/SimI2cDev.h"
#include "commands/BusSelection.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/SteppingCounter.h"

namespace {

using pcmd::sim::BusEvent;

// The window as the simulator builds it: the parallel port's master, a selection over it and
// the simulated adapters offered by "Choose bus...".
struct Rig {
    explicit Rig(std::optional<int> startAdapter = std::nullopt,
                 const pcmd::sim::Faults& faults = {}) {
        emulator.GetFaults() = faults;
        emulator.AddSlave(slave);
        if (startAdapter) {
            selection.Choose(catalog.Master(*startAdapter));
        }
        dialog = std::make_unique<pcmd::PacketDialog>(selection, emulator);
        dialog->SetBusCatalog(&catalog);
        dialog->SetShowMessage([this](QMessageBox::Icon, const QString&, const QString& text,
                                      const QString&) { messages << text; });
        dialog->SetConfirm([this](const QString&, const QString& text) {
            questions << text;
            return answer;
        });
    }

    bool Show() {
        dialog->show();
        dialog->activateWindow();
        return QTest::qWaitForWindowActive(dialog.get());
    }
    QString Status() const { return dialog->findChild<QGroupBox*>("1038")->title(); }
    QAction* MenuItem() const {
        for (QAction* action : dialog->actions()) {
            if (action->objectName() == QLatin1String("chooseBusAction")) {
                return action;
            }
        }
        return nullptr;
    }

    // Opens "Choose bus...", keeps its rows, picks row (nothing: Escape) with the keyboard.
    void Choose(std::optional<int> row) {
        pcmd::test::ModalDriver driver;
        driver.Then([this, row](QWidget* modal) {
            auto* list = modal->findChild<QListWidget*>("busList");
            if (list == nullptr) {
                return false;
            }
            listName = list->accessibleName();
            const auto* hintLabel = modal->findChild<QLabel*>("busHint");
            hint = hintLabel != nullptr ? hintLabel->text() : QString();
            rows.clear();
            for (int i = 0; i < list->count(); ++i) {
                rows << list->item(i)->text();
            }
            current = list->currentRow();
            if (!row) {
                QTest::keyClick(list, Qt::Key_Escape);
                return true;
            }
            while (list->currentRow() < *row) {
                QTest::keyClick(list, Qt::Key_Down);
            }
            while (list->currentRow() > *row) {
                QTest::keyClick(list, Qt::Key_Up);
            }
            QTest::keyClick(list, Qt::Key_Return);
            return true;
        });
        MenuItem()->trigger();
        QVERIFY(driver.Done());
        // The main window gets the focus back as it would from the window manager.
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    }

    void Fill(std::initializer_list<const char*> texts) {
        int k = 0;
        for (const char* text : texts) {
            auto* edit =
                dialog->findChild<QLineEdit*>(QString::number(pcmd::kFirstByteField + k++));
            edit->setFocus(Qt::TabFocusReason);
            edit->selectAll();
            QTest::keyClicks(edit, QString::fromLatin1(text));
        }
    }
    void Send() {
        auto* send = dialog->findChild<QPushButton*>(QString::number(pcmd::kSendButton));
        QTest::mouseClick(send, Qt::LeftButton);
    }
    void Clear() {
        emulator.ClearTrace();
        questions.clear();
    }

    pcmd::sim::Emulator emulator;
    std::shared_ptr<pcmd::sim::RegisterFileSlave> slave =
        std::make_shared<pcmd::sim::RegisterFileSlave>(0xA0);
    pcmd::test::SteppingCounter counter;
    pcmd::BusAdapter bus{emulator, counter};
    pcmd::PcfBusMaster parallel{bus};
    // Before the selection, which may hold a master on them.
    pcmd::sim::SimI2cDev sys{emulator};
    pcmd::I2cDevCatalog catalog{sys, [](std::chrono::milliseconds) {}};
    pcmd::BusSelection selection{parallel};
    std::unique_ptr<pcmd::PacketDialog> dialog;
    QStringList messages;
    QStringList questions;
    bool answer = false;
    QStringList rows;
    QString listName;
    QString hint;  // the text under the list, if any
    int current = -1;
};

std::vector<BusEvent> Message(std::initializer_list<std::uint8_t> bytes) {
    std::vector<BusEvent> events{{BusEvent::Kind::Start, 0, false}};
    for (const std::uint8_t b : bytes) {
        events.push_back({BusEvent::Kind::Byte, b, true});
    }
    events.push_back({BusEvent::Kind::Stop, 0, false});
    return events;
}

}  // namespace

class BusChooserTest : public QObject {
    Q_OBJECT

  private slots:
    void ListsTheParallelPortAndTheAdapters();
    void SendGoesToTheChosenBusAndBack();
    void AnSpdAddressOnAnSmbusHostIsAskedAboutOnce();
    void CancelKeepsTheBus();
    void ARunThatStartsOnAnAdapter();
    void EachContextMenuItemHasItsOwnKey_data();
    void EachContextMenuItemHasItsOwnKey();
    void WithoutAnAdapterItSaysHowToLoadOne();
};

// With the kernel offering no I2C adapter the list holds the parallel port alone, and a line
// under it says how adapters come to be listed.
void BusChooserTest::WithoutAnAdapterItSaysHowToLoadOne() {
    for (const bool none : {true, false}) {
        Rig rig;
        pcmd::sim::SimI2cDev empty{rig.emulator, {}};
        pcmd::I2cDevCatalog emptyCatalog{empty, [](std::chrono::milliseconds) {}};
        if (none) {
            rig.dialog->SetBusCatalog(&emptyCatalog);
        }
        QVERIFY(rig.Show());
        rig.Choose(std::nullopt);
        QCOMPARE(rig.rows.size(), none ? 1 : 3);
        QCOMPARE(rig.hint, none ? QString::fromLatin1(pcmd::kNoI2cAdapterHint) : QString());
        if (none) {
            QVERIFY(rig.hint.contains(QStringLiteral("modprobe i2c-dev")));
        }
    }
}

void BusChooserTest::ListsTheParallelPortAndTheAdapters() {
    Rig rig;
    QVERIFY(rig.Show());
    QVERIFY(rig.MenuItem());
    QCOMPARE(rig.MenuItem()->text(), QStringLiteral("Choose b&us..."));
    rig.Choose(std::nullopt);
    QCOMPARE(rig.rows.size(), 3);
    QVERIFY2(rig.rows[0].startsWith("Parallel port: PCF8584 at 0x378 ("), qPrintable(rig.rows[0]));
    QCOMPARE(rig.rows[1], QStringLiteral("i2c-0: Simulated USB-I2C adapter (i2c-tiny-usb style)"));
    QCOMPARE(rig.rows[2], QStringLiteral("i2c-1: SMBus simulated host adapter at 0400"));
    QCOMPARE(rig.current, 0);
    QCOMPARE(rig.listName, QStringLiteral("Buses"));
}

void BusChooserTest::SendGoesToTheChosenBusAndBack() {
    Rig rig;
    QVERIFY(rig.Show());
    QCOMPARE(rig.Status(), QStringLiteral("PCF 8584 Ok"));
    rig.Choose(1);
    QCOMPARE(rig.Status(), QStringLiteral("i2c-0 Ok"));
    QVERIFY(rig.messages.isEmpty());

    rig.Fill({"A0", "10", "55", "66"});
    rig.Clear();
    rig.Send();
    // Nothing of the parallel port is touched on an I2C adapter.
    QVERIFY(rig.emulator.PortTrace().empty());
    QCOMPARE(rig.emulator.BusTrace(), Message({0xA0, 0x10, 0x55, 0x66}));
    QCOMPARE(rig.slave->Register(0x11), 0x66);

    // Online sends on the same bus at every slider step.
    auto* online = rig.dialog->findChild<QCheckBox*>(QString::number(pcmd::kOnlineBox));
    QTest::mouseClick(online, Qt::LeftButton, {}, QPoint(4, online->height() / 2));
    auto* field4 = rig.dialog->findChild<QWidget*>(QString::number(pcmd::kFirstRadio + 3));
    QTest::mouseClick(field4, Qt::LeftButton, {}, QPoint(4, field4->height() / 2));
    auto* slider = rig.dialog->findChild<QWidget*>(QString::number(pcmd::kSlider));
    slider->setFocus(Qt::TabFocusReason);
    rig.Clear();
    QTest::keyClick(slider, Qt::Key_Right);
    QVERIFY(rig.emulator.PortTrace().empty());
    QVERIFY(!rig.emulator.BusTrace().empty());
    QCOMPARE(rig.emulator.BusTrace()[1], (BusEvent{BusEvent::Kind::Byte, 0xA0, true}));

    rig.Choose(0);
    QCOMPARE(rig.current, 1);
    QCOMPARE(rig.Status(), QStringLiteral("PCF 8584 Ok"));
    rig.Clear();
    rig.Send();
    QVERIFY(!rig.emulator.PortTrace().empty());
}

void BusChooserTest::AnSpdAddressOnAnSmbusHostIsAskedAboutOnce() {
    Rig rig;
    QVERIFY(rig.Show());
    rig.Choose(2);
    QCOMPARE(rig.Status(), QStringLiteral("i2c-1 Ok"));
    rig.Fill({"A0", "10", "55"});

    rig.Clear();
    rig.answer = false;
    rig.Send();
    QCOMPARE(rig.questions.size(), 1);
    QVERIFY2(rig.questions[0].contains("SPD EEPROM") && rig.questions[0].contains("i2c-1"),
             qPrintable(rig.questions[0]));
    QVERIFY(rig.emulator.BusTrace().empty());

    rig.Clear();
    rig.answer = true;
    rig.Send();
    QCOMPARE(rig.questions.size(), 1);
    QCOMPARE(rig.emulator.BusTrace(), Message({0xA0, 0x10, 0x55}));

    // The answer holds for the address on this bus ...
    rig.Clear();
    rig.Send();
    QVERIFY(rig.questions.isEmpty());
    QCOMPARE(rig.emulator.BusTrace(), Message({0xA0, 0x10, 0x55}));
    // ... and not for another address, nor after the bus was chosen again.
    rig.Fill({"A2"});
    rig.Clear();
    rig.answer = false;
    rig.Send();
    QCOMPARE(rig.questions.size(), 1);
    rig.Fill({"A0"});
    rig.Choose(1);
    rig.Choose(2);
    rig.Clear();
    rig.Send();
    QCOMPARE(rig.questions.size(), 1);
    QVERIFY(rig.emulator.BusTrace().empty());
}

void BusChooserTest::CancelKeepsTheBus() {
    Rig rig;
    QVERIFY(rig.Show());
    rig.Choose(1);
    rig.Clear();
    rig.Choose(std::nullopt);
    QCOMPARE(rig.current, 1);
    QCOMPARE(rig.selection.Name(), std::string("i2c-0"));
    QCOMPARE(rig.Status(), QStringLiteral("i2c-0 Ok"));
    // Nothing was checked again.
    QVERIFY(rig.emulator.PortTrace().empty());
}

void BusChooserTest::ARunThatStartsOnAnAdapter() {
    pcmd::sim::Faults noPort;
    noPort.libraryUnavailable = true;
    {
        Rig rig(0, noPort);
        QVERIFY(rig.Show());
        // The parallel port is not in use, so its missing library is no error box.
        QVERIFY2(rig.messages.isEmpty(), qPrintable(rig.messages.join("|")));
        QCOMPARE(rig.Status(), QStringLiteral("i2c-0 Ok"));
        QVERIFY(rig.emulator.PortTrace().empty());
    }
    {
        Rig rig(7);
        QVERIFY(rig.Show());
        QCOMPARE(rig.Status(), QStringLiteral("Not Found"));
        // Choosing the parallel port starts it then: the bus start and Reset PCF.
        rig.Choose(0);
        QCOMPARE(rig.Status(), QStringLiteral("PCF 8584 Ok"));
        QCOMPARE(rig.emulator.ConfigRegister(1), 0x96);
    }
}

void BusChooserTest::EachContextMenuItemHasItsOwnKey_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("item");
    QTest::newRow("About") << int(Qt::Key_A) << "aboutAction";
    QTest::newRow("Bus log") << int(Qt::Key_B) << "busLogAction";
    QTest::newRow("Check adapter") << int(Qt::Key_C) << "adapterCheckAction";
    QTest::newRow("Choose bus") << int(Qt::Key_U) << "chooseBusAction";
}

// The main window's context menu as the simulator fills it: one key press runs each item.
void BusChooserTest::EachContextMenuItemHasItsOwnKey() {
    QFETCH(int, key);
    QFETCH(QString, item);
    Rig rig;
    pcmd::BusLogModel log;
    pcmd::InstallBusLog(*rig.dialog, log);
    pcmd::InstallAdapterCheck(
        *rig.dialog, rig.parallel, rig.emulator, [] { return pcmd::PortDiagnostics{}; },
        [](QWidget&, const pcmd::AdapterCheckReport&) {});
    QVERIFY(rig.Show());
    QCOMPARE(rig.dialog->contextMenuPolicy(), Qt::ActionsContextMenu);
    QAction* wanted = nullptr;
    for (QAction* action : rig.dialog->actions()) {
        // Only which item runs is of interest here, not the window it opens.
        QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
        if (action->objectName() == item) {
            wanted = action;
        }
    }
    QVERIFY(wanted != nullptr);
    QSignalSpy triggered(wanted, &QAction::triggered);
    QMenu menu;
    menu.addActions(rig.dialog->actions());
    menu.popup(rig.dialog->mapToGlobal(QPoint(10, 10)));
    QVERIFY(QTest::qWaitForWindowExposed(&menu));
    QTest::keyClick(&menu, static_cast<Qt::Key>(key));
    QCOMPARE(triggered.count(), 1);
    QVERIFY(!menu.isVisible());
}

PCMD_QTEST_CLASS(BusChooserTest)

#include "BusChooserTest.moc"
