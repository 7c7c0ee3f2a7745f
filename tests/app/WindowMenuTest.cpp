// The main window's context menu from the keyboard: Shift+F10 and the Menu key open it from
// every control, and each of its commands has a key of its own that works wherever the focus is.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <memory>
#include <set>

#include "app/AdapterCheckDialog.h"
#include "app/BusLogWindow.h"
#include "app/DialogLayout.h"
#include "app/PacketDialog.h"
#include "app/RegistersWindow.h"
#include "bus/BusAdapter.h"
#include "bus/PcfBusMaster.h"
#include "bus/kernel/I2cDev.h"
#include "bus/sim/Emulator.h"
#include "bus/sim/SimI2cDev.h"
#include "commands/BusLog.h"
#include "commands/BusSelection.h"
#include "commands/MasterRegisterBus.h"
#include "tests/support/EventLoopSettled.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/SteppingCounter.h"

namespace {

// The window with every command the real program gives it.
struct Rig {
    Rig() {
        emulator.AddSlave(std::make_shared<pcmd::sim::RegisterFileSlave>(0xA0));
        dialog = std::make_unique<pcmd::PacketDialog>(selection, emulator);
        dialog->SetBusCatalog(&catalog);
        pcmd::InstallBusLog(*dialog, log);
        pcmd::InstallRegisterTools(*dialog, registers);
        pcmd::InstallAdapterCheck(
            *dialog, parallel, emulator, [] { return pcmd::PortDiagnostics{}; },
            [](QWidget&, const pcmd::AdapterCheckReport&) {});
    }

    bool Show() {
        dialog->show();
        dialog->activateWindow();
        return QTest::qWaitForWindowActive(dialog.get());
    }
    QWidget* Control(const QString& id) const { return dialog->findChild<QWidget*>(id); }
    // Only which command runs is of interest here, not the window it opens.
    void DisconnectCommands() const {
        for (QAction* action : dialog->actions()) {
            QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
        }
    }

    pcmd::sim::Emulator emulator;
    pcmd::test::SteppingCounter counter;
    pcmd::BusAdapter bus{emulator, counter};
    pcmd::PcfBusMaster parallel{bus};
    pcmd::sim::SimI2cDev sys{emulator};
    pcmd::I2cDevCatalog catalog{sys, [](std::chrono::milliseconds) {}};
    pcmd::BusSelection selection{parallel};
    pcmd::BusLogModel log;
    pcmd::MasterRegisterBus registers{selection};
    std::unique_ptr<pcmd::PacketDialog> dialog;
};

QStringList Texts(const QList<QAction*>& actions) {
    QStringList texts;
    for (const QAction* action : actions) {
        texts << action->text();
    }
    return texts;
}

// The texts of the items of each popup menu that opened; closed with Escape once seen.
struct SeenMenus {
    QList<QStringList> menus;
    QTimer timer;
    SeenMenus() {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu && menu->isVisible()) {
                menus << Texts(menu->actions());
                QTest::keyClick(menu, Qt::Key_Escape);
            }
        });
        timer.start();
    }
};

// Every tab stop of the window, the slider, and the list's own edit box.
void AddControlRows(const char* what) {
    const QList<QPair<QString, QString>> controls = {
        {"Reset PCF", "1037"},  {"Exit", "2"},      {"Dev field", "1000"}, {"data field", "1005"},
        {"last field", "1015"}, {"list", "1033"},   {"comment", "1034"},   {"Add Rem", "1035"},
        {"Send", "1036"},       {"Online", "1039"}, {"Save", "1054"},      {"Load", "1055"},
        {"slider", "1032"}};
    for (const auto& [name, id] : controls) {
        QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(what, name))) << id;
    }
}

QString TextOf(QWidget* control) {
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        return edit->text();
    }
    if (auto* combo = qobject_cast<QComboBox*>(control)) {
        return combo->currentText();
    }
    if (auto* slider = qobject_cast<QSlider*>(control)) {
        return QString::number(slider->value());
    }
    return {};
}

}  // namespace

class WindowMenuTest : public QObject {
    Q_OBJECT

  private slots:
    void everyCommandHasAKeyOfItsOwnShownInTheMenu();
    void commandKeysWorkFromEveryControl_data();
    void commandKeysWorkFromEveryControl();
    void menuKeysOpenTheWindowMenuOnce_data();
    void menuKeysOpenTheWindowMenuOnce();
    void theMouseStillOpensAFieldsEditMenu();
};

void WindowMenuTest::everyCommandHasAKeyOfItsOwnShownInTheMenu() {
    Rig rig;
    QVERIFY(rig.Show());
    QTRY_VERIFY(rig.dialog->actions().size() >= 6);
    std::set<QString> keys;
    for (QAction* action : rig.dialog->actions()) {
        const QString key = action->shortcut().toString();
        QVERIFY2(!key.isEmpty(), qPrintable(action->objectName()));
        QVERIFY2(keys.insert(key).second, qPrintable(action->objectName() + " shares " + key));
        QVERIFY2(action->isShortcutVisibleInContextMenu(), qPrintable(action->objectName()));
        QCOMPARE(action->shortcutContext(), Qt::WindowShortcut);
    }
    QCOMPARE(keys.count(QStringLiteral("F1")), std::size_t{1});
}

void WindowMenuTest::commandKeysWorkFromEveryControl_data() {
    QTest::addColumn<QString>("focus");
    AddControlRows("focus");
}

// A key that a field takes for its own editing would type or edit there instead of running
// the command.
void WindowMenuTest::commandKeysWorkFromEveryControl() {
    QFETCH(QString, focus);
    Rig rig;
    QVERIFY(rig.Show());
    QTRY_VERIFY(rig.dialog->actions().size() >= 6);
    rig.DisconnectCommands();
    auto* field = qobject_cast<QLineEdit*>(rig.Control("1005"));
    field->setText("5A");
    QWidget* control = rig.Control(focus);
    control->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget() == control ||
                 QApplication::focusWidget()->parentWidget() == control,
             true);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->setCursorPosition(1);
    }
    const QString before = TextOf(control);
    for (QAction* action : rig.dialog->actions()) {
        QSignalSpy triggered(action, &QAction::triggered);
        QTest::keySequence(QApplication::focusWidget(), action->shortcut());
        QVERIFY2(triggered.count() == 1,
                 qPrintable(action->objectName() + " by " + action->shortcut().toString()));
        QCOMPARE(TextOf(control), before);
    }
    QCOMPARE(field->text(), QStringLiteral("5A"));
}

void WindowMenuTest::menuKeysOpenTheWindowMenuOnce_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("key");
    for (const char* key : {"Shift+F10", "Menu", "Menu with its context-menu event"}) {
        const QList<QPair<QString, QString>> controls = {
            {"Reset PCF", "1037"},  {"Exit", "2"},    {"Dev field", "1000"},
            {"data field", "1005"}, {"list", "1033"}, {"comment", "1034"},
            {"Online", "1039"},     {"Load", "1055"}, {"slider", "1032"}};
        for (const auto& [name, id] : controls) {
            QTest::newRow(qPrintable(QStringLiteral("%1 on %2").arg(key, name)))
                << id << QString::fromLatin1(key);
        }
    }
}

void WindowMenuTest::menuKeysOpenTheWindowMenuOnce() {
    QFETCH(QString, focus);
    QFETCH(QString, key);
    Rig rig;
    QVERIFY(rig.Show());
    QTRY_VERIFY(rig.dialog->actions().size() >= 6);
    QWidget* control = rig.Control(focus);
    control->setFocus(Qt::TabFocusReason);
    const QString before = TextOf(control);
    SeenMenus seen;
    QWidget* target = QApplication::focusWidget();
    if (key == "Shift+F10") {
        QTest::keyClick(target, Qt::Key_F10, Qt::ShiftModifier);
    } else {
        QTest::keyClick(target, Qt::Key_Menu);
        if (key != "Menu") {
            // What X11 sends after the key: a context-menu event from the keyboard.
            QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(2, 2),
                                    target->mapToGlobal(QPoint(2, 2)));
            QApplication::sendEvent(target, &event);
        }
    }
    QTRY_COMPARE(seen.menus.size(), 1);
    QVERIFY(pcmd::test::EventLoopSettled());
    QCOMPARE(seen.menus.size(), 1);
    QCOMPARE(seen.menus.front(), Texts(rig.dialog->actions()));
    QCOMPARE(TextOf(control), before);
    QVERIFY(rig.dialog->isVisible());
}

void WindowMenuTest::theMouseStillOpensAFieldsEditMenu() {
    Rig rig;
    QVERIFY(rig.Show());
    QTRY_VERIFY(rig.dialog->actions().size() >= 6);
    auto* field = rig.Control("1034");
    field->setFocus(Qt::MouseFocusReason);
    SeenMenus seen;
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(4, 4),
                            field->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(field, &event);
    QTRY_COMPARE(seen.menus.size(), 1);
    // The edit menu: its own items, none of the window's commands.
    QVERIFY(!seen.menus.front().isEmpty());
    for (const QString& text : Texts(rig.dialog->actions())) {
        QVERIFY2(!seen.menus.front().contains(text), qPrintable(text));
    }
}

PCMD_QTEST_CLASS(WindowMenuTest)

#include "WindowMenuTest.moc"
