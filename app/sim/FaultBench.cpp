#include "app/sim/FaultBench.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSpinBox>
#include <QStringList>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <bit>
#include <utility>

#include "app/ToolWindow.h"
#include "app/WindowMenu.h"
#include "app/WindowPlacement.h"
#include "bus/Registers.h"
#include "core/ByteText.h"
#include "packet/HexText.h"

namespace pcmd {

namespace {

// The register grid is 8 wide so the bench fits beside the main window on a small screen.
constexpr int kGridColumns = 8;
constexpr int kCellPadding = 6;
// A spin box's arrows and frame beside its digits, in pixels.
constexpr int kSpinBoxButtons = 28;
constexpr int kLayoutMargin = 4;
// Frame width the bench asks for beside the main window, in pixels.
constexpr int kWantedWidth = 300;

constexpr int kEcrModeShift = std::countr_zero(static_cast<unsigned>(kEcrModeMask));

QString Hex(int value) {
    return QString::fromStdString(FormatHex(value));
}

// The ECR mode field's values, 000 to 111, as the port's mode.
QString EcrModeName(int mode) {
    static const char* const kNames[] = {"standard", "PS/2 byte", "parallel FIFO", "ECP",
                                         "EPP",      "reserved",  "test",          "configuration"};
    return QString::fromLatin1(kNames[mode & 0x7]);
}

// The control's object name of a knob: "fault" and the knob's name with a capital.
QString KnobId(const sim::Knob& knob) {
    QString name = QString::fromLatin1(knob.name.data(), static_cast<qsizetype>(knob.name.size()));
    name[0] = name[0].toUpper();
    return QStringLiteral("fault") + name;
}

QString Latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// An address byte in upper-case hex, as the byte fields show it.
class HexSpinBox final : public QSpinBox {
  public:
    using QSpinBox::QSpinBox;

  protected:
    QString textFromValue(int value) const override { return Hex(value); }
    int valueFromText(const QString& text) const override {
        return ParseByte(text.toStdString()).value_or(0);
    }
};

}  // namespace

// The registers of one register-file slave: 8 per row, the pointer highlighted, the
// registers the latest message changed in bold.
class RegisterGrid final : public QTableWidget {
  public:
    RegisterGrid(const sim::RegisterFileSlave& slave, const QFont& font, QWidget* parent)
        : QTableWidget(parent), slave_(slave) {
        const int count = static_cast<int>(slave.RegisterCount());
        const int rows = (count + kGridColumns - 1) / kGridColumns;
        setFont(font);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setSelectionMode(QAbstractItemView::NoSelection);
        // One tab stop for all the registers: Tab leaves the table, the arrows move inside it,
        // and the view scrolls to the register that has the focus.
        setTabKeyNavigation(false);
        connect(this, &QTableWidget::currentCellChanged, this, [this](int row, int column) {
            if (QTableWidgetItem* cell = item(row, column)) {
                scrollToItem(cell);
            }
        });
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setTextElideMode(Qt::ElideNone);
        setColumnCount(kGridColumns);
        setRowCount(rows);
        setHorizontalHeaderLabels(HexLabels(kGridColumns, 1, 1));
        setVerticalHeaderLabels(HexLabels(rows, kGridColumns, 2));
        for (int index = 0; index < rows * kGridColumns; ++index) {
            auto* item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignCenter);
            item->setFlags(index < count ? Qt::ItemIsEnabled : Qt::NoItemFlags);
            if (index < count) {
                item->setToolTip(QStringLiteral("Register %1").arg(Hex(index)));
            }
            setItem(index / kGridColumns, index % kGridColumns, item);
        }
        const QFontMetrics metrics(font);
        const int cellWidth = metrics.horizontalAdvance(QStringLiteral("00")) + kCellPadding;
        for (QHeaderView* header : {horizontalHeader(), verticalHeader()}) {
            header->setFont(font);
            header->setSectionResizeMode(QHeaderView::Fixed);
        }
        horizontalHeader()->setMinimumSectionSize(cellWidth);
        horizontalHeader()->setDefaultSectionSize(cellWidth);
        verticalHeader()->setMinimumSectionSize(metrics.height() + 2);
        verticalHeader()->setDefaultSectionSize(metrics.height() + 2);
        setFixedWidth(verticalHeader()->sizeHint().width() + horizontalHeader()->length() +
                      verticalScrollBar()->sizeHint().width() + 2 * frameWidth());
        setMinimumHeight(horizontalHeader()->sizeHint().height() + 4 * (metrics.height() + 2));
        shown_.assign(static_cast<std::size_t>(count), -1);
    }

    QTableWidgetItem* Cell(int index) const {
        return item(index / kGridColumns, index % kGridColumns);
    }

    void Refresh() {
        std::vector<int> changed;
        for (std::size_t index = 0; index < shown_.size(); ++index) {
            const int value = slave_.Register(index);
            if (shown_[index] != value) {
                shown_[index] = value;
                Cell(static_cast<int>(index))->setText(Hex(value));
                changed.push_back(static_cast<int>(index));
            }
        }
        // The registers the latest messages changed stand out in bold until others change.
        if (filled_ && !changed.empty()) {
            for (const int at : changedCells_) {
                Cell(at)->setData(Qt::FontRole, {});
            }
            QFont bold = font();
            bold.setBold(true);
            for (const int at : changed) {
                Cell(at)->setFont(bold);
            }
            changedCells_ = std::move(changed);
        }
        filled_ = true;
        const int pointer = slave_.Pointer();
        if (pointer == pointer_) {
            return;
        }
        if (pointer_ >= 0) {
            Cell(pointer_)->setData(Qt::BackgroundRole, {});
            Cell(pointer_)->setData(Qt::ForegroundRole, {});
        }
        pointer_ = pointer;
        Cell(pointer)->setBackground(palette().color(QPalette::Highlight));
        Cell(pointer)->setForeground(palette().color(QPalette::HighlightedText));
    }

    int Pointer() const { return pointer_; }

  private:
    const sim::RegisterFileSlave& slave_;
    std::vector<int> shown_;
    std::vector<int> changedCells_;
    bool filled_ = false;
    int pointer_ = -1;
};

FaultBench::FaultBench(QWidget& owner, sim::Emulator& emulator,
                       std::vector<std::shared_ptr<sim::RegisterFileSlave>> slaves,
                       ChipPanel::Chips* chips, std::function<void()> chipsChanged)
    : QWidget(&owner, Qt::Window), owner_(owner), emulator_(emulator), slaves_(std::move(slaves)) {
    setObjectName(QStringLiteral("faultBench"));
    setWindowTitle(QString::fromLatin1(kFaultBenchTitle));
    setAttribute(Qt::WA_ShowWithoutActivating);

    QFont fixed = HexFont();
    auto* content = new QWidget;
    content_ = content;

    state_ = new QLabel(content);
    state_->setObjectName(QStringLiteral("portState"));
    state_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    state_->setWordWrap(true);
    state_->setToolTip(
        QStringLiteral("The parallel port and the PCF8584 as the emulator holds them"));

    auto* faultBox = new QGroupBox(QStringLiteral("Faults, from the next command on"), content);
    auto* faultLayout = new QGridLayout(faultBox);
    faultLayout->setContentsMargins(kLayoutMargin, kLayoutMargin, 0, kLayoutMargin);
    faultLayout->setVerticalSpacing(2);
    faultLayout->setHorizontalSpacing(4);
    const sim::Faults& faults = emulator_.GetFaults();
    std::string_view part;
    int row = 0;
    for (const sim::Knob& knob : sim::FaultKnobs()) {
        // The port library is chosen once, at start: switching it later would change nothing.
        if (&knob == sim::FindKnob("libraryUnavailable")) {
            continue;
        }
        if (knob.part != part) {
            part = knob.part;
            auto* heading = new QLabel(QStringLiteral("<b>%1</b>").arg(Latin1(part)), faultBox);
            faultLayout->addWidget(heading, row++, 0, 1, 2);
        }
        KnobControl control{&knob, nullptr, nullptr};
        const QString label = Latin1(knob.label);
        const QString help = Latin1(knob.help);
        const int value = knob.get(faults);
        if (knob.kind != sim::KnobKind::Count) {
            control.box = new QCheckBox(label, faultBox);
            control.box->setObjectName(KnobId(knob));
            control.box->setToolTip(help);
            control.box->setChecked(knob.kind == sim::KnobKind::Switch ? value != 0 : value >= 0);
            connect(control.box, &QCheckBox::toggled, this, &FaultBench::ApplyFaults);
            // A switch has the whole row; a byte number's box leaves room for its number.
            faultLayout->addWidget(control.box, row, 0, 1,
                                   knob.kind == sim::KnobKind::Switch ? 2 : 1);
        }
        if (knob.kind != sim::KnobKind::Switch) {
            control.spin = new QSpinBox(faultBox);
            control.spin->setRange(knob.minimum, knob.maximum);
            // As wide as the largest value, so the bench fits a narrow strip of screen.
            control.spin->setMaximumWidth(
                control.spin->fontMetrics().horizontalAdvance(QString::number(knob.maximum)) +
                kSpinBoxButtons);
            control.spin->setToolTip(help);
            control.spin->setAccessibleName(label);
            if (knob.kind == sim::KnobKind::Count) {
                control.spin->setObjectName(KnobId(knob));
                control.spin->setValue(value);
                auto* name = new QLabel(label, faultBox);
                name->setWordWrap(true);
                name->setBuddy(control.spin);
                name->setToolTip(help);
                // Label and count share the whole row, so the wide count does not widen the
                // column of the byte numbers beside the longest check box.
                auto* line = new QHBoxLayout;
                line->setSpacing(faultLayout->horizontalSpacing());
                line->addWidget(name, 1);
                line->addWidget(control.spin);
                faultLayout->addLayout(line, row, 0, 1, 2);
            } else {
                // A byte number: the address is byte 0, the first one after it byte 1.
                control.spin->setObjectName(KnobId(knob) + QStringLiteral("Byte"));
                control.spin->setValue(value >= 0 ? value : 1);
                faultLayout->addWidget(control.spin, row, 1);
            }
            connect(control.spin, &QSpinBox::valueChanged, this, &FaultBench::ApplyFaults);
        }
        knobs_.push_back(control);
        ++row;
    }
    faultLayout->setColumnStretch(0, 1);

    tabs_ = new QTabWidget(content);
    tabs_->setObjectName(QStringLiteral("slaves"));
    for (std::size_t i = 0; i < slaves_.size(); ++i) {
        const std::shared_ptr<sim::RegisterFileSlave>& slave = slaves_[i];
        auto* page = new QWidget(tabs_);
        auto* form = new QFormLayout;
        auto* address = new HexSpinBox(page);
        address->setObjectName(QStringLiteral("slaveAddress%1").arg(i + 1));
        address->setDisplayIntegerBase(16);
        address->setRange(0, 0xFE);
        address->setSingleStep(2);
        address->setValue(slave->Address() & ~kReadBit);
        address->setToolTip(QStringLiteral("The slave's address byte, as Dev takes it"));
        form->addRow(QStringLiteral("&Address"), address);
        auto* grid = new RegisterGrid(*slave, fixed, page);
        grid->setObjectName(QStringLiteral("registers%1").arg(i + 1));
        grid->setAccessibleName(QStringLiteral("Registers of slave %1").arg(i + 1));
        auto* pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(kLayoutMargin, kLayoutMargin, kLayoutMargin, kLayoutMargin);
        pageLayout->addLayout(form);
        pageLayout->addWidget(grid, 1, Qt::AlignHCenter);
        const QString name =
            i == 0 ? QStringLiteral("Target") : QStringLiteral("Slave %1").arg(i + 1);
        tabs_->addTab(page, QStringLiteral("%1 %2").arg(name, Hex(address->value())));
        connect(address, &QSpinBox::valueChanged, this, [this, i, name, slave](int value) {
            // Addresses are even: bit 0 is the direction.
            const int even = value & ~kReadBit;
            slave->SetAddress(static_cast<std::uint8_t>(even));
            tabs_->setTabText(static_cast<int>(i), QStringLiteral("%1 %2").arg(name, Hex(even)));
        });
        // Once typed, an odd address shows as the even one it is taken as.
        connect(address, &QSpinBox::editingFinished, address,
                [address] { address->setValue(address->value() & ~kReadBit); });
        grids_.push_back(grid);
        addresses_.push_back(address);
    }

    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(kLayoutMargin, kLayoutMargin, kLayoutMargin, kLayoutMargin);
    contentLayout->addWidget(state_);
    contentLayout->addWidget(faultBox);
    if (chips != nullptr) {
        auto* chipBox = new QGroupBox(QStringLiteral("Chips"), content);
        auto* chipLayout = new QVBoxLayout(chipBox);
        chipLayout->setContentsMargins(kLayoutMargin, kLayoutMargin, kLayoutMargin, kLayoutMargin);
        chips_ = new ChipPanel(emulator_, *chips, std::move(chipsChanged), chipBox);
        chipLayout->addWidget(chips_);
        contentLayout->addWidget(chipBox);
    }
    contentLayout->addWidget(tabs_, 1);
    // Scrolls where the room beside the main window is smaller than the bench.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("benchScroll"));
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    // Closing only hides the bench: the faults stay on and the context menu brings it back.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    poll_ = new QTimer(this);
    poll_->setInterval(kStatePollMs);
    connect(poll_, &QTimer::timeout, this, &FaultBench::Refresh);
    poll_->start();
    Refresh();
}

void FaultBench::ApplyFaults() {
    sim::Faults& faults = emulator_.GetFaults();
    for (const KnobControl& control : knobs_) {
        int value = 0;
        switch (control.knob->kind) {
            case sim::KnobKind::Switch:
                value = control.box->isChecked() ? 1 : 0;
                break;
            case sim::KnobKind::Count:
                value = control.spin->value();
                break;
            case sim::KnobKind::ByteIndex:
                value = control.box->isChecked() ? control.spin->value() : -1;
                break;
        }
        control.knob->set(faults, value);
    }
}

void FaultBench::Refresh() {
    if (emulator_.PortTrace().size() > kEmulatorTraceLimit ||
        emulator_.BusTrace().size() > kEmulatorTraceLimit) {
        emulator_.ClearTrace();
    }
    const QString state = StateText(emulator_);
    if (state_->text() != state) {
        state_->setText(state);
    }
    for (RegisterGrid* grid : grids_) {
        grid->Refresh();
    }
    if (chips_ != nullptr) {
        chips_->Refresh();
    }
}

QString FaultBench::StateText(const sim::Emulator& emulator) {
    const int mode = emulator.EcrMode() >> kEcrModeShift;
    QString controller;
    if (emulator.ControllerInReset()) {
        controller = QStringLiteral("controller held in reset");
    } else if (emulator.ControllerResets() == 0) {
        controller = QStringLiteral("controller never reset");
    } else {
        controller = QStringLiteral("controller out of reset");
    }
    const int resets = emulator.ControllerResets();
    return QStringLiteral(
               "Port in %1 mode, %2, bus %3.\n%4 reset%5 so far; own address %6, "
               "clock register %7.")
        .arg(EcrModeName(mode), controller,
             emulator.BusBusy() ? QStringLiteral("busy") : QStringLiteral("free"))
        .arg(resets)
        .arg(resets == 1 ? QString() : QStringLiteral("s"))
        .arg(Hex(emulator.OwnAddress()), Hex(emulator.ClockRegister()));
}

void FaultBench::PlaceBesideOwner(const QRect& avoid) {
    const QScreen* screen = owner_.screen();
    if (screen == nullptr) {
        return;
    }
    ensurePolished();
    if (layout() != nullptr) {
        layout()->activate();
    }
    const QRect room = screen->availableGeometry();
    const QMargins decoration = Decoration(owner_);
    // The whole content without scrolling where the room allows.
    const int contentWidth =
        content_->sizeHint().width() + style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const QSize wanted(
        std::max(kWantedWidth, contentWidth) + decoration.left() + decoration.right(),
        room.height());
    PlaceFrame(*this, owner_, FrameBeside(room, owner_.frameGeometry(), avoid, wanted));
}

void FaultBench::Open() {
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    // Showing a minimized window leaves it minimized.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

FaultBench& ShowFaultBench(QWidget& owner, sim::Emulator& emulator,
                           std::vector<std::shared_ptr<sim::RegisterFileSlave>> slaves,
                           const QRect& avoid, ChipPanel::Chips* chips,
                           std::function<void()> chipsChanged) {
    auto* bench =
        new FaultBench(owner, emulator, std::move(slaves), chips, std::move(chipsChanged));
    bench->PlaceBesideOwner(avoid);
    bench->show();
    AddWindowCommand(owner, kFaultBenchMenuText, kFaultBenchKey, "faultBenchAction", bench,
                     &FaultBench::Open);
    return *bench;
}

}  // namespace pcmd
