/*
 * Shows one row of controls for each simulated chip, and lets the user add, remove and readdress
 * chips while the emulator holds them. The chip list and the emulator share the same chip objects,
 * so a control writes straight into the chip that answers on the bus. Adding or removing changes
 * both holders, then throws away all rows and builds them anew. Values that change without the
 * user, such as a ramping temperature or a running clock, come back through small refresh
 * functions that each row registers and the panel runs on request. Changes to the set of chips or
 * their addresses are reported through a callback; the chips' other settings are not.
 */
#include "app/sim/ChipPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

#include "bus/Hex.h"
#include "core/ByteText.h"

namespace pcmd {

namespace {

// Two digits even for small values, so that bytes line up and BCD registers can be read as
// decimal: 0x92 gives "92", 5 gives "05".
QString Hex2(int value) {
    return QString::fromStdString(HexDigits(static_cast<std::uint32_t>(value), 2));
}

// Passes the length along because a string_view need not end in a null character.
QString Latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Falls back to the kind's own name when the list of kinds has no entry for it, so a row still
// gets a title.
QString Label(std::string_view kind) {
    for (const sim::ChipKind& known : sim::ChipKinds()) {
        if (known.kind == kind) {
            return Latin1(known.label);
        }
    }
    return Latin1(kind);
}

// An address byte in upper-case hex, even only.
class DevSpinBox final : public QSpinBox {
  public:
    using QSpinBox::QSpinBox;

  protected:
    QString textFromValue(int value) const override { return Hex2(value); }
    // Clears bit 0, so a typed "93" becomes 0x92. Text that is no byte leaves the current value as
    // it was.
    int valueFromText(const QString& text) const override {
        const auto byte = ParseByte(text.toStdString());
        return byte ? (*byte & 0xFE) : value();
    }
    // Empty text has to pass as intermediate, or the user could not delete the old digits before
    // typing new ones.
    QValidator::State validate(QString& text, int&) const override {
        if (text.isEmpty()) {
            return QValidator::Intermediate;
        }
        return ParseByte(text.toStdString()) ? QValidator::Acceptable : QValidator::Invalid;
    }
};

// Highest bit first, in the same order as the row of input boxes: 0xA5 gives "10100101".
QString Bits(std::uint8_t value) {
    QString text;
    for (int bit = 7; bit >= 0; --bit) {
        text += (value >> bit) & 1 ? QLatin1Char('1') : QLatin1Char('0');
    }
    return text;
}

// The clock's registers as a date and time: "2024-02-28 23:59:58, running".
QString ClockText(sim::RealTimeClock& rtc) {
    // The registers are BCD, so their hex digits already are the decimal ones: 0x59 prints as
    // "59". The mask drops bits that are not part of the number.
    auto bcd = [&rtc](std::size_t index, std::uint8_t mask) {
        return Hex2(rtc.Register(index) & mask);
    };
    // The hours register has two layouts. In twelve-hour mode the digits are the low five bits,
    // with AM or PM taken from a flag; otherwise they are the low six bits, so 0x23 gives "23".
    const std::uint8_t hours = rtc.Register(2);
    QString hour =
        (hours & sim::RealTimeClock::kTwelveHour) != 0
            ? Hex2(hours & 0x1F) + ((hours & sim::RealTimeClock::kPm) != 0 ? QStringLiteral(" PM")
                                                                           : QStringLiteral(" AM"))
            : Hex2(hours & 0x3F);
    // The registers run from seconds up to year while the text starts with the year, hence the
    // falling indexes. One arg() call with all nine strings fills every place in a single pass, so
    // text put in for one marker is not searched for further markers.
    return QStringLiteral("20%1-%2-%3 %4:%5:%6, day %7, %8\nSQW/OUT: %9")
        .arg(bcd(6, 0xFF), bcd(5, 0x1F), bcd(4, 0x3F), hour, bcd(1, 0x7F), bcd(0, 0x7F),
             bcd(3, 0x07), rtc.Halted() ? QStringLiteral("halted") : QStringLiteral("running"),
             QString::fromStdString(rtc.SquareWave()));
}

}  // namespace

// Chips already in the list only get rows here; they are not added to the emulator, and the
// callback is not run. The callback may be empty, so each use tests it first. Rebuild comes last
// because it needs the rows' layout.
ChipPanel::ChipPanel(sim::Emulator& emulator, Chips& chips, std::function<void()> changed,
                     QWidget* parent)
    : QWidget(parent), emulator_(emulator), chips_(chips), changed_(std::move(changed)) {
    setObjectName(QStringLiteral("chips"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rows_ = new QWidget(this);
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(rows_);
    auto* addLine = new QHBoxLayout;
    kinds_ = new QComboBox(this);
    kinds_->setObjectName(QStringLiteral("addChipKind"));
    kinds_->setAccessibleName(QStringLiteral("Kind of chip to add"));
    for (const sim::ChipKind& kind : sim::ChipKinds()) {
        // The label is what the user reads; the kind travels along as item data, and that is what
        // Add looks up.
        kinds_->addItem(Latin1(kind.label), Latin1(kind.kind));
    }
    auto* add = new QPushButton(QStringLiteral("A&dd chip"), this);
    add->setObjectName(QStringLiteral("addChip"));
    add->setToolTip(
        QStringLiteral("Puts a chip of this kind on the simulated bus at its "
                       "default address"));
    connect(add, &QPushButton::clicked, this,
            [this] { Add(kinds_->currentData().toString().toStdString()); });
    addLine->addWidget(kinds_, 1);
    addLine->addWidget(add);
    layout->addLayout(addLine);
    Rebuild();
}

// A kind that is not in the list is ignored: no chip is made and no change reported.
void ChipPanel::Add(std::string_view kind) {
    for (const sim::ChipKind& known : sim::ChipKinds()) {
        if (known.kind == kind) {
            auto chip = sim::MakeChip(kind, known.defaultAddress);
            // The emulator gets its share of the chip before the pointer is moved into the list;
            // after the move the local pointer is empty.
            emulator_.AddSlave(chip);
            chips_.push_back(std::move(chip));
            Rebuild();
            if (changed_) {
                changed_();
            }
            return;
        }
    }
}

// An index past the end does nothing. Later chips move down by one, so the rows have to be rebuilt
// before another Remove button can be clicked.
void ChipPanel::Remove(std::size_t index) {
    if (index >= chips_.size()) {
        return;
    }
    // Comes before the erase, while the list still holds the chip and its raw pointer is sure to
    // be valid.
    emulator_.RemoveSlave(chips_[index].get());
    chips_.erase(chips_.begin() + static_cast<std::ptrdiff_t>(index));
    Rebuild();
    if (changed_) {
        changed_();
    }
}

// Only reads from the chips into the rows. Nothing in this panel calls it periodically, so the
// owner has to do so for the readouts to keep moving.
void ChipPanel::Refresh() {
    for (const auto& refresh : refreshers_) {
        refresh();
    }
}

// Builds every row from the chips' present state. Each control gets its value before its signal is
// connected, so building a row neither writes to a chip nor reports a change.
void ChipPanel::Rebuild() {
    // The old functions hold bare pointers to labels and sliders of the rows about to go, so they
    // must be dropped before those widgets are.
    refreshers_.clear();
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Out of the panel at once (its controls' names are taken again), deleted once the
            // click that may have come from one of them is over.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt hands over the layout item, which is separate from the widget it carried and has
        // to be deleted on its own.
        delete item;
    }
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        // The handlers below copy this pointer, not a reference into the list, so the chip stays
        // alive for them even after it is removed from the list.
        const std::shared_ptr<sim::Chip> chip = chips_[i];
        // Names count from 1 and follow the position: the first row is "chip1", its address box
        // "chip1Address". After the first chip is removed, the second one takes over these names.
        const QString id = QStringLiteral("chip%1").arg(i + 1);
        auto* box = new QGroupBox(Label(chip->Kind()), rows_);
        box->setObjectName(id);
        auto* form = new QFormLayout(box);
        form->setContentsMargins(4, 4, 4, 4);

        auto* addressLine = new QHBoxLayout;
        auto* address = new DevSpinBox(box);
        address->setObjectName(id + QStringLiteral("Address"));
        address->setRange(0, 0xFE);
        // Steps of two keep bit 0 clear.
        address->setSingleStep(2);
        address->setValue(chip->Address());
        address->setToolTip(QStringLiteral("The chip's address byte, as Dev takes it"));
        auto* sevenBit = new QLabel(box);
        // The seven-bit form is the address byte without bit 0: 0x92 is shown as (0x49). It is
        // read from the chip, so the handler below must set the address first.
        auto showSevenBit = [sevenBit, chip] {
            sevenBit->setText(QStringLiteral("(0x%1)").arg(Hex2(chip->Address() >> 1)));
        };
        showSevenBit();
        // The row is kept rather than rebuilt, so the box being edited survives its own change.
        connect(address, &QSpinBox::valueChanged, this, [this, chip, showSevenBit](int value) {
            chip->SetAddress(static_cast<std::uint8_t>(value & 0xFE));
            showSevenBit();
            if (changed_) {
                changed_();
            }
        });
        auto* remove = new QPushButton(QStringLiteral("Remove"), box);
        remove->setObjectName(id + QStringLiteral("Remove"));
        remove->setAccessibleName(QStringLiteral("Remove ") + Label(chip->Kind()));
        // The position can be captured by value because every add and remove rebuilds all rows.
        connect(remove, &QPushButton::clicked, this, [this, i] { Remove(i); });
        addressLine->addWidget(address);
        addressLine->addWidget(sevenBit);
        addressLine->addStretch(1);
        addressLine->addWidget(remove);
        form->addRow(QStringLiteral("Dev"), addressLine);

        // The remaining controls depend on the chip's class. A chip that matches none of the
        // branches keeps just the address line.
        if (auto eeprom = std::dynamic_pointer_cast<sim::SerialEeprom>(chip)) {
            auto* protect = new QCheckBox(QStringLiteral("Write protect"), box);
            protect->setObjectName(id + QStringLiteral("WriteProtect"));
            protect->setToolTip(
                QStringLiteral("Data bytes are not acknowledged and nothing is "
                               "stored"));
            protect->setChecked(eeprom->WriteProtected());
            connect(protect, &QCheckBox::toggled, this,
                    [eeprom](bool on) { eeprom->SetWriteProtected(on); });
            form->addRow(protect);
            auto* cycle = new QSpinBox(box);
            cycle->setObjectName(id + QStringLiteral("WriteCycle"));
            cycle->setRange(0, 1000);
            cycle->setSuffix(QStringLiteral(" ms"));
            cycle->setValue(eeprom->WriteCycleMs());
            cycle->setToolTip(
                QStringLiteral("How long the chip refuses its address after a "
                               "write"));
            connect(cycle, &QSpinBox::valueChanged, this,
                    [eeprom](int ms) { eeprom->SetWriteCycleMs(ms); });
            auto* busy = new QLabel(box);
            busy->setObjectName(id + QStringLiteral("Busy"));
            form->addRow(QStringLiteral("Write cycle"), cycle);
            form->addRow(busy);
            // The busy state ends with no signal to the panel, so the label has to ask for it at
            // each refresh.
            refreshers_.push_back([busy, eeprom] {
                const QString text = eeprom->Busy() ? QStringLiteral("Programming: address refused")
                                                    : QStringLiteral("Ready");
                if (busy->text() != text) {
                    busy->setText(text);
                }
            });
        } else if (auto sensor = std::dynamic_pointer_cast<sim::TemperatureSensor>(chip)) {
            auto* slider = new QSlider(Qt::Horizontal, box);
            slider->setObjectName(id + QStringLiteral("Temperature"));
            slider->setAccessibleName(QStringLiteral("Temperature"));
            // Half degrees: -55 to 125 °C.
            slider->setRange(static_cast<int>(sim::TemperatureSensor::kMinimum * 2),
                             static_cast<int>(sim::TemperatureSensor::kMaximum * 2));
            // Rounds to the nearest half degree for display only: 25.3 °C puts the slider at 51,
            // while the sensor keeps 25.3 because the handler is not connected yet.
            slider->setValue(static_cast<int>(std::lround(sensor->Temperature() * 2)));
            auto* value = new QLabel(box);
            value->setObjectName(id + QStringLiteral("TemperatureValue"));
            // Reserves room for the widest reading, so the slider does not change its length as
            // digits come and go.
            value->setMinimumWidth(
                value->fontMetrics().horizontalAdvance(QStringLiteral("-55.0 °C")));
            value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            auto* ramp = new QDoubleSpinBox(box);
            ramp->setObjectName(id + QStringLiteral("Ramp"));
            ramp->setRange(-10.0, 10.0);
            ramp->setSingleStep(0.1);
            ramp->setDecimals(1);
            ramp->setSuffix(QStringLiteral(" °C/s"));
            ramp->setValue(sensor->RampPerSecond());
            ramp->setToolTip(
                QStringLiteral("The temperature changes by this much every second, "
                               "within -55 to 125 °C"));
            auto* resolution = new QComboBox(box);
            resolution->setObjectName(id + QStringLiteral("Resolution"));
            for (int bits = 9; bits <= 11; ++bits) {
                resolution->addItem(QStringLiteral("%1 bits").arg(bits), bits);
            }
            // Index 0 stands for 9 bits, so 11 bits is index 2; the handler below adds the 9 back.
            resolution->setCurrentIndex(sensor->ResolutionBits() - 9);
            auto* alert = new QLabel(box);
            alert->setObjectName(id + QStringLiteral("Alert"));
            connect(slider, &QSlider::valueChanged, this, [sensor, value](int halfDegrees) {
                sensor->SetTemperature(halfDegrees / 2.0);
                value->setText(QStringLiteral("%1 °C").arg(halfDegrees / 2.0, 0, 'f', 1));
            });
            connect(ramp, &QDoubleSpinBox::valueChanged, this,
                    [sensor](double perSecond) { sensor->SetRampPerSecond(perSecond); });
            connect(resolution, &QComboBox::currentIndexChanged, this,
                    [sensor](int index) { sensor->SetResolutionBits(9 + index); });
            auto* line = new QHBoxLayout;
            line->addWidget(slider, 1);
            line->addWidget(value);
            form->addRow(QStringLiteral("Temperature"), line);
            form->addRow(QStringLiteral("Ramp"), ramp);
            form->addRow(QStringLiteral("Resolution"), resolution);
            form->addRow(alert);
            refreshers_.push_back([sensor, slider, value, alert] {
                const double now = sensor->Temperature();
                // While the user drags the handle, the slider leads and must not be pulled back to
                // the last reading.
                if (!slider->isSliderDown()) {
                    // Without the blocker, moving the slider would write its rounded value back to
                    // the sensor: 25.3 would become 25.5 at a refresh, and a slow ramp would be
                    // disturbed each time.
                    const QSignalBlocker following(slider);
                    slider->setValue(static_cast<int>(std::lround(now * 2)));
                }
                const QString shown = QStringLiteral("%1 °C").arg(now, 0, 'f', 1);
                if (value->text() != shown) {
                    value->setText(shown);
                }
                const QString state = QStringLiteral("Alert (OS) output: %1, pin %2")
                                          .arg(sensor->AlertActive() ? QStringLiteral("active")
                                                                     : QStringLiteral("inactive"),
                                               sensor->AlertPinHigh() ? QStringLiteral("high")
                                                                      : QStringLiteral("low"));
                if (alert->text() != state) {
                    alert->setText(state);
                }
            });
        } else if (auto expander = std::dynamic_pointer_cast<sim::IoExpander>(chip)) {
            auto* inputs = new QHBoxLayout;
            // From 7 down to 0, so the boxes read like the byte written in binary.
            for (int pin = 7; pin >= 0; --pin) {
                auto* level = new QCheckBox(QString::number(pin), box);
                level->setObjectName(id + QStringLiteral("Input%1").arg(pin));
                level->setToolTip(QStringLiteral("Checked: nothing pulls P%1 low").arg(pin));
                level->setChecked(((expander->Inputs() >> pin) & 1) != 0);
                connect(level, &QCheckBox::toggled, this, [expander, pin](bool high) {
                    // Changes this pin's bit and keeps the other seven: with inputs at 0xFF,
                    // unchecking pin 3 gives 0xF7. The cast back to a byte is needed because the
                    // bit operations work on int.
                    const auto bit = static_cast<std::uint8_t>(1U << pin);
                    expander->SetInputs(static_cast<std::uint8_t>(
                        high ? expander->Inputs() | bit : expander->Inputs() & ~bit));
                });
                inputs->addWidget(level);
            }
            form->addRow(QStringLiteral("Inputs"), inputs);
            auto* pins = new QLabel(box);
            pins->setObjectName(id + QStringLiteral("Pins"));
            form->addRow(pins);
            refreshers_.push_back([expander, pins] {
                const QString text =
                    QStringLiteral("Latch %1, pins %2 (%3); INT %4")
                        .arg(Hex2(expander->Latch()), Hex2(expander->Pins()),
                             Bits(expander->Pins()),
                             expander->InterruptActive() ? QStringLiteral("active (low)")
                                                         : QStringLiteral("inactive (high)"));
                if (pins->text() != text) {
                    pins->setText(text);
                }
            });
        } else if (auto rtc = std::dynamic_pointer_cast<sim::RealTimeClock>(chip)) {
            // The clock has no controls of its own here; its row only shows what the registers
            // hold.
            auto* time = new QLabel(box);
            time->setObjectName(id + QStringLiteral("Time"));
            form->addRow(time);
            refreshers_.push_back([rtc, time] {
                const QString text = ClockText(*rtc);
                if (time->text() != text) {
                    time->setText(text);
                }
            });
        }
        rowsLayout_->addWidget(box);
    }
    // Labels such as the temperature, the pins and the time were created empty; this first run
    // fills them.
    Refresh();
}

}  // namespace pcmd
