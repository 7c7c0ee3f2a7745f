// The fault bench's chips: adding, removing and moving them, and each kind's controls acting
// on the model the bus sees.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <memory>

#include "app/sim/ChipChoices.h"
#include "app/sim/ChipPanel.h"
#include "app/sim/FaultBench.h"
#include "bus/sim/Chips.h"
#include "bus/sim/Emulator.h"
#include "tests/support/QtTestMain.h"

namespace {

struct PanelRig {
    PanelRig() {
        for (const pcmd::sim::ChipKind& kind : pcmd::sim::ChipKinds()) {
            auto chip = pcmd::sim::MakeChip(kind.kind, kind.defaultAddress);
            emulator.AddSlave(chip);
            chips.push_back(chip);
        }
        panel = std::make_unique<pcmd::ChipPanel>(emulator, chips, [this] { ++changes; });
        panel->show();
        if (!QTest::qWaitForWindowExposed(panel.get())) {
            qFatal("the panel did not show");
        }
    }
    template <typename T>
    T* Control(const QString& name) const {
        T* control = panel->findChild<T*>(name);
        if (control == nullptr) {
            qFatal("no control %s", qPrintable(name));
        }
        return control;
    }
    // Whether the bus has a slave that answers this address byte.
    bool Answers(std::uint8_t dev) const {
        for (const auto& slave : emulator.Bus().Slaves()) {
            if (slave->Matches(dev)) {
                return true;
            }
        }
        return false;
    }

    pcmd::sim::Emulator emulator;
    pcmd::ChipPanel::Chips chips;
    int changes = 0;
    std::unique_ptr<pcmd::ChipPanel> panel;
};

// A check box toggled from the keyboard, as a user tabbing through the bench does.
void Toggle(QCheckBox* box) {
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Space);
}

}  // namespace

class ChipPanelTest : public QObject {
    Q_OBJECT

  private slots:
    void AddsRemovesAndMovesChipsOnTheBus();
    void SensorSliderSetsTheTemperatureAndFollowsTheRamp();
    void EepromWriteProtectAndExpanderInputsReachTheModels();
    void ShowsTheClockAndTheAlert();
    void TheChoiceOfChipsIsRemembered();
    void TheBenchHoldsTheChips();
};

void ChipPanelTest::AddsRemovesAndMovesChipsOnTheBus() {
    PanelRig rig;
    QVERIFY(rig.Answers(0x92));
    QTest::mouseClick(rig.Control<QPushButton>(QStringLiteral("chip3Remove")), Qt::LeftButton);
    QCOMPARE(rig.changes, 1);
    QCOMPARE(rig.chips.size(), std::size_t{4});
    QVERIFY(!rig.Answers(0x92));
    auto* kinds = rig.Control<QComboBox>(QStringLiteral("addChipKind"));
    kinds->setCurrentIndex(kinds->findData(QStringLiteral("lm75")));
    QTest::mouseClick(rig.Control<QPushButton>(QStringLiteral("addChip")), Qt::LeftButton);
    QCOMPARE(rig.changes, 2);
    QCOMPARE(rig.chips.back()->Kind(), std::string_view("lm75"));
    QVERIFY(rig.Answers(0x92));
    // The new one is the fifth row; typing an address moves it.
    auto* address = rig.Control<QSpinBox>(QStringLiteral("chip5Address"));
    address->selectAll();
    QTest::keyClicks(address, QStringLiteral("9E"));
    QTest::keyClick(address, Qt::Key_Enter);
    QCOMPARE(int(rig.chips.back()->Address()), 0x9E);
    QVERIFY(rig.Answers(0x9E));
    QVERIFY(!rig.Answers(0x92));
    QVERIFY(rig.changes >= 3);
}

void ChipPanelTest::SensorSliderSetsTheTemperatureAndFollowsTheRamp() {
    PanelRig rig;
    auto sensor = std::dynamic_pointer_cast<pcmd::sim::TemperatureSensor>(rig.chips[2]);
    QVERIFY(sensor);
    auto* slider = rig.Control<QSlider>(QStringLiteral("chip3Temperature"));
    QCOMPARE(slider->value(), 47);  // 23.5 °C in half degrees
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Right);
    QCOMPARE(sensor->Temperature(), 24.0);
    QCOMPARE(rig.Control<QLabel>(QStringLiteral("chip3TemperatureValue"))->text(),
             QStringLiteral("24.0 °C"));
    QTest::keyClick(slider, Qt::Key_Home);
    QCOMPARE(sensor->Temperature(), -55.0);
    // A ramp moves the temperature, and the slider follows it.
    rig.Control<QDoubleSpinBox>(QStringLiteral("chip3Ramp"))->setValue(10.0);
    QTRY_VERIFY(sensor->Temperature() > -54.0);
    rig.panel->Refresh();
    QVERIFY(slider->value() > -110);
    rig.Control<QComboBox>(QStringLiteral("chip3Resolution"))->setCurrentIndex(2);
    QCOMPARE(sensor->ResolutionBits(), 11);
}

void ChipPanelTest::EepromWriteProtectAndExpanderInputsReachTheModels() {
    PanelRig rig;
    auto eeprom = std::dynamic_pointer_cast<pcmd::sim::SerialEeprom>(rig.chips[0]);
    QVERIFY(eeprom);
    Toggle(rig.Control<QCheckBox>(QStringLiteral("chip1WriteProtect")));
    QVERIFY(eeprom->WriteProtected());
    rig.Control<QSpinBox>(QStringLiteral("chip1WriteCycle"))->setValue(20);
    QCOMPARE(eeprom->WriteCycleMs(), 20);

    auto expander = std::dynamic_pointer_cast<pcmd::sim::IoExpander>(rig.chips[3]);
    QVERIFY(expander);
    Toggle(rig.Control<QCheckBox>(QStringLiteral("chip4Input7")));
    Toggle(rig.Control<QCheckBox>(QStringLiteral("chip4Input0")));
    QCOMPARE(int(expander->Inputs()), 0x7E);
    rig.panel->Refresh();
    QCOMPARE(rig.Control<QLabel>(QStringLiteral("chip4Pins"))->text(),
             QStringLiteral("Latch FF, pins 7E (01111110); INT active (low)"));
}

void ChipPanelTest::ShowsTheClockAndTheAlert() {
    PanelRig rig;
    const QString time = rig.Control<QLabel>(QStringLiteral("chip5Time"))->text();
    QVERIFY2(time.startsWith(QStringLiteral("20")) && time.contains(QStringLiteral("running")),
             qPrintable(time));
    QVERIFY(time.contains(QStringLiteral("SQW/OUT: held low")));
    auto sensor = std::dynamic_pointer_cast<pcmd::sim::TemperatureSensor>(rig.chips[2]);
    sensor->SetTemperature(100.0);
    QTRY_VERIFY(sensor->AlertActive());
    rig.panel->Refresh();
    QCOMPARE(rig.Control<QLabel>(QStringLiteral("chip3Alert"))->text(),
             QStringLiteral("Alert (OS) output: active, pin low"));
    if (const char* shot = std::getenv("PCMD_SCREENSHOT_DIR")) {
        rig.panel->resize(rig.panel->sizeHint());
        rig.panel->grab().save(QString::fromLocal8Bit(shot) + QStringLiteral("/chip-panel.png"));
    }
}

void ChipPanelTest::TheChoiceOfChipsIsRemembered() {
    QTemporaryDir config;
    QVERIFY(config.isValid());
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QCOMPARE(pcmd::LoadChipChoices(), pcmd::DefaultChipChoices());
    const std::vector<pcmd::ChipChoice> chosen{{"lm75", 0x9E}, {"24c32", 0xAE}};
    pcmd::SaveChipChoices(chosen);
    QCOMPARE(pcmd::LoadChipChoices(), chosen);
    // None at all is a choice too, not the defaults.
    pcmd::SaveChipChoices({});
    QVERIFY(pcmd::LoadChipChoices().empty());
    // Entries that name no kind or no address byte are left out.
    {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope,
                           QStringLiteral("packet-command"), QStringLiteral("packet-command-sim"));
        settings.setValue(QStringLiteral("simulator/chips"),
                          QStringList{QStringLiteral("lm75@93"), QStringLiteral("nothing@40"),
                                      QStringLiteral("ds1307@0x68"), QStringLiteral("pcf8574")});
    }
    QCOMPARE(pcmd::LoadChipChoices(), (std::vector<pcmd::ChipChoice>{{"lm75", 0x92}}));
    qunsetenv("XDG_CONFIG_HOME");
}

void ChipPanelTest::TheBenchHoldsTheChips() {
    PanelRig rig;
    QWidget owner;
    int changes = 0;
    auto* bench =
        new pcmd::FaultBench(owner, rig.emulator, {}, &rig.chips, [&changes] { ++changes; });
    auto* panel = bench->findChild<pcmd::ChipPanel*>(QStringLiteral("chips"));
    QVERIFY(panel != nullptr);
    QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("chip1Remove")),
                      Qt::LeftButton);
    QCOMPARE(changes, 1);
    QCOMPARE(rig.chips.size(), std::size_t{4});
    if (const char* shot = std::getenv("PCMD_SCREENSHOT_DIR")) {
        auto* content = bench->findChild<QScrollArea*>(QStringLiteral("benchScroll"))->widget();
        content->resize(content->sizeHint());
        content->grab().save(QString::fromLocal8Bit(shot) + QStringLiteral("/bench.png"));
    }
    delete bench;
}

PCMD_QTEST_CLASS(ChipPanelTest)
#include "ChipPanelTest.moc"
