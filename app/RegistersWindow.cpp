#include "app/RegistersWindow.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "app/BusLogWindow.h"
#include "app/FrameThrottle.h"
#include "app/PacketDialog.h"
#include "app/SteadyLabel.h"
#include "app/ToolWindow.h"
#include "app/WindowMenu.h"
#include "app/WindowOnDemand.h"
#include "bus/Hex.h"
#include "bus/Registers.h"
#include "commands/AddressForms.h"
#include "commands/LogTime.h"
#include "commands/MasterRegisterBus.h"
#include "core/ByteText.h"

namespace pcmd {

namespace {

constexpr int kColumns = 16;
constexpr int kRows = kRegisterCount / kColumns;
constexpr int kShortestIntervalMs = 10;
constexpr int kLongestIntervalMs = 60'000;
constexpr int kWatchShownMs = 250;
constexpr std::size_t kTrendPoints = 600;
// A changed cell's background: the bus log's warm highlight, readable in light and dark.
const QColor kChangedColour(255, 214, 102);

QString TimeOfDay() {
    return Text(FormatTimeOfDay(std::chrono::system_clock::now()));
}

}  // namespace

RegistersWindow::RegistersWindow(QWidget& owner, RegisterBus& bus, PutFieldTexts put,
                                 LastScan lastScan, FirstField firstField)
    : ToolWindow(owner, "registersWindow", kRegistersTitle,
                 {WindowSide::Left, WindowSide::Right, WindowSide::Above}),
      bus_(bus),
      put_(std::move(put)),
      lastScan_(std::move(lastScan)),
      firstField_(std::move(firstField)) {
    auto* devLabel = new QLabel(QStringLiteral("&Dev:"), this);
    dev_ = NewByteEdit(*this, "registersDev", QStringLiteral("Dev, the address byte"),
                       QStringLiteral("A0"), true);
    dev_->setToolTip(QStringLiteral("The Dev byte (A0) or the 7-bit address (0x50)"));
    devLabel->setBuddy(dev_);
    // Enter reads, as in the read window.
    connect(dev_, &QLineEdit::returnPressed, this, [this] { Read(); });
    read_ = new QPushButton(QStringLiteral("&Read"), this);
    read_->setObjectName(QStringLiteral("readRegisters"));
    auto* intervalLabel = new QLabel(QStringLiteral("&Every:"), this);
    interval_ = new QSpinBox(this);
    interval_->setObjectName(QStringLiteral("watchInterval"));
    interval_->setAccessibleName(QStringLiteral("Watch interval in milliseconds"));
    interval_->setRange(kShortestIntervalMs, kLongestIntervalMs);
    interval_->setValue(kDefaultWatchIntervalMs);
    interval_->setSuffix(QStringLiteral(" ms"));
    intervalLabel->setBuddy(interval_);
    watch_ = new QPushButton(QStringLiteral("&Watch"), this);
    watch_->setObjectName(QStringLiteral("watchRegisters"));
    stop_ = new QPushButton(QStringLiteral("S&top"), this);
    stop_->setObjectName(QStringLiteral("stopWatch"));
    stop_->setEnabled(false);
    connect(read_, &QPushButton::clicked, this, [this] { Read(); });
    connect(watch_, &QPushButton::clicked, this, &RegistersWindow::Watch);
    connect(stop_, &QPushButton::clicked, this, &RegistersWindow::Stop);

    table_ = new HexGrid(this);
    table_->setObjectName(QStringLiteral("registerTable"));
    table_->setAccessibleName(QStringLiteral("Registers"));
    table_->setAccessibleDescription(
        QStringLiteral("Sixteen registers a row; type two hex digits to write a register"));
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::AnyKeyPressed);
    table_->setItemDelegate(new ByteCellDelegate(table_));
    SetUpHexGrid(*table_, kRows, kColumns, 2, QStringLiteral("WW"));
    for (int reg = 0; reg < kRegisterCount; ++reg) {
        QTableWidgetItem* item = table_->item(reg / kColumns, reg % kColumns);
        item->setText(QStringLiteral("XX"));
        item->setData(Qt::AccessibleTextRole,
                      QStringLiteral("register %1: not read")
                          .arg(Text(HexDigits(static_cast<std::uint32_t>(reg), 2))));
    }
    connect(table_, &QTableWidget::cellChanged, this, &RegistersWindow::CellEdited);
    connect(table_, &QTableWidget::currentCellChanged, this, [this] { ShowTrend(); });

    named_ = new NamedRegisterView(bus_, this);
    named_->setObjectName(QStringLiteral("namedRegisterView"));
    named_->onChosen = [this] { ShowTrend(); };
    connect(dev_, &QLineEdit::textChanged, this, [this] { named_->SetDev(Dev()); });

    plot_ = new TrendPlot(this);
    plot_->setObjectName(QStringLiteral("trendPlot"));
    plot_->setAccessibleName(QStringLiteral("Trend of the selected register"));

    status_ = NewStatusLine(*this, "registersStatus");
    auto* copy = new QPushButton(QStringLiteral("&Copy to fields"), this);
    copy->setObjectName(QStringLiteral("copyToFields"));
    connect(copy, &QPushButton::clicked, this, &RegistersWindow::CopyToFields);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("closeRegisters"));
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    for (QPushButton* b : {read_, watch_, stop_, copy, close}) {
        b->setAutoDefault(false);
    }

    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &RegistersWindow::Sample);

    auto* top = new QHBoxLayout;
    top->addWidget(devLabel);
    top->addWidget(dev_);
    top->addWidget(read_);
    top->addStretch(1);
    auto* watching = new QHBoxLayout;
    watching->addWidget(intervalLabel);
    watching->addWidget(interval_);
    watching->addWidget(watch_);
    watching->addWidget(stop_);
    watching->addStretch(1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(copy);
    bottom->addWidget(close);
    auto* layout = new QVBoxLayout(Content());
    layout->setContentsMargins(kToolMargin, kToolMargin, kToolMargin, kToolMargin);
    layout->addLayout(top);
    layout->addLayout(watching);
    layout->addWidget(table_, 1);
    layout->addWidget(named_);
    layout->addWidget(plot_);
    // The status changes with every read of a watch: the window is not laid out again for it.
    layout->addWidget(HoldSteady(*status_));
    layout->addLayout(bottom);
    setTabOrder(dev_, read_);
    setTabOrder(read_, interval_);
    setTabOrder(interval_, watch_);
    setTabOrder(watch_, stop_);
    setTabOrder(stop_, table_);
    setTabOrder(table_, named_);
    setTabOrder(named_, copy);
    setTabOrder(copy, close);
    SetStatus(QStringLiteral("Read or Watch the registers of the device at Dev."));
}

RegistersWindow::~RegistersWindow() {
    // An editor still open commits on the focus-out of the teardown: nothing may be written then.
    timer_->stop();
    disconnect(table_, nullptr, this, nullptr);
}

void RegistersWindow::Open() {
    // What the user is working on: the Dev of field 1, when the window comes up afresh.
    if (!isVisible() && !Watching() && firstField_) {
        if (const auto dev = ParseByte(firstField_())) {
            dev_->setText(Text(HexDigits(*dev, 2)));
        }
    }
    ShowTool();
    dev_->setFocus();
    dev_->selectAll();
}

int RegistersWindow::ChosenRegister() const {
    return table_->ChosenRow() * kColumns + table_->ChosenColumn();
}

void RegistersWindow::EscapePressed() {
    if (Watching()) {
        Stop();
        SetStatus(status_->text() + QStringLiteral(" Watch stopped."));
    }
}

std::optional<std::uint8_t> RegistersWindow::Dev() const {
    const Result<std::uint8_t> dev = DevIn(*dev_);
    return dev ? std::optional<std::uint8_t>(dev.value()) : std::nullopt;
}

void RegistersWindow::SetStatus(const QString& text) {
    watchStatus_.clear();
    statusShown_ = std::chrono::steady_clock::now();
    if (status_->text() != text) {
        status_->setText(text);
    }
}

void RegistersWindow::SetWatchStatus(const QString& text) {
    if (std::chrono::steady_clock::now() - statusShown_ >=
        std::chrono::milliseconds(kWatchShownMs)) {
        SetStatus(text);
        ShowTrend();
    } else {
        watchStatus_ = text;
    }
}

bool RegistersWindow::Read() {
    const std::optional<std::uint8_t> dev = Dev();
    if (!dev) {
        SetStatus(Text(DevIn(*dev_).error()) + QLatin1Char('.'));
        return false;
    }
    if (!last_ || last_->dev != *dev) {
        // Another device: its history starts afresh.
        last_.reset();
        highlighted_.clear();
        for (auto& h : history_) {
            h.clear();
        }
        started_ = std::chrono::steady_clock::now();
    }
    bus_.Prepare();
    Sample();
    return true;
}

void RegistersWindow::Sample() {
    const std::optional<std::uint8_t> dev = Dev();
    if (!dev) {
        Stop();
        return;
    }
    std::string error;
    named_->SetDev(dev);
    const double sampleSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    // A bound map reads each register by itself; a device without a register address is not
    // read as 256 registers at all, since the pointer byte would set its outputs.
    const std::string namedError = named_->Sample(sampleSeconds);
    const RegisterSnapshot snapshot = named_->PlainReadSafe()
                                          ? ReadSnapshot(bus_, *dev, 0, kRegisterCount - 1, &error)
                                          : RegisterSnapshot{*dev, 0, {}};
    if (error.empty()) {
        error = namedError;
    }
    const bool any = std::any_of(snapshot.values.begin(), snapshot.values.end(),
                                 [](const auto& v) { return v.has_value(); }) ||
                     (!named_->PlainReadSafe() && namedError.empty());
    QString status = Text(DevForm(*dev)) + QStringLiteral(": ");
    if (!any) {
        status += QStringLiteral("not read (%1) at %2").arg(Text(error), TimeOfDay());
        if (const auto hint = HintAfterScan(*dev, lastScan_ ? lastScan_() : std::nullopt)) {
            status += QStringLiteral(". ") + Text(*hint);
        }
        if (Watching()) {
            // A device that does not answer is not watched for ever: a run of failures ends it.
            ++failures_;
            if (failures_ >= kWatchFailureLimit) {
                Stop();
                status += QStringLiteral(". Watch stopped after %1 failed reads in a row.")
                              .arg(failures_);
            } else {
                status +=
                    QStringLiteral(" (%1 failed %2 in a row; the watch stops after %3)")
                        .arg(failures_)
                        .arg(failures_ == 1 ? QStringLiteral("read") : QStringLiteral("reads"))
                        .arg(kWatchFailureLimit);
            }
        }
        SetStatus(status);
        return;
    }
    failures_ = 0;
    const std::vector<RegisterChange> changes =
        ChangedRegisters(last_ ? &*last_ : nullptr, snapshot);
    if (last_ && !changes.empty()) {
        highlighted_.clear();
        for (const RegisterChange& c : changes) {
            highlighted_.insert(c.reg);
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    for (int reg = 0; reg < kRegisterCount; ++reg) {
        if (const auto v = snapshot.Value(reg)) {
            auto& h = history_[static_cast<std::size_t>(reg)];
            h.push_back({seconds, static_cast<double>(*v)});
            if (h.size() > kTrendPoints) {
                h.pop_front();
            }
        }
    }
    last_ = snapshot;
    ShowSnapshot(snapshot);
    status += QStringLiteral("read at %1").arg(TimeOfDay());
    if (!error.empty()) {
        status += QStringLiteral(", some registers not: ") + Text(error);
    }
    if (last_ && !highlighted_.empty()) {
        status += QStringLiteral("; %1 changed at the last change").arg(highlighted_.size());
    }
    if (Watching()) {
        SetWatchStatus(status);
    } else {
        SetStatus(status);
        ShowTrend();
    }
}

void RegistersWindow::ShowSnapshot(const RegisterSnapshot& snapshot) {
    // "00".."FF", made once: a watch shows 256 of them every sample.
    static const std::array<QString, 256> kHex = [] {
        std::array<QString, 256> texts;
        for (std::uint32_t b = 0; b < texts.size(); ++b) {
            texts[b] = Text(HexDigits(b, 2));
        }
        return texts;
    }();
    static const QString kNotRead = QStringLiteral("XX");
    updating_ = true;
    for (int reg = 0; reg < kRegisterCount; ++reg) {
        QTableWidgetItem* item = table_->item(reg / kColumns, reg % kColumns);
        const auto v = snapshot.Value(reg);
        const QString& text = v ? kHex[*v] : kNotRead;
        const bool changed = highlighted_.contains(reg);
        // A cell that shows this already is left alone: every change repaints the cell and
        // tells a screen reader, and a watch mostly reads what it read before.
        ShownCell& shown = shownCells_[static_cast<std::size_t>(reg)];
        const ShownCell now{v ? static_cast<int>(*v) : kNotReadCell, changed};
        if (shown == now) {
            continue;
        }
        shown = now;
        item->setText(text);
        item->setBackground(changed ? QBrush(kChangedColour) : QBrush());
        item->setForeground(changed ? QBrush(Qt::black) : QBrush());
        // Bold too, so a changed cell shows while it is the selected one.
        QFont font = table_->font();
        font.setBold(changed);
        item->setFont(font);
        // Where a map names the register, its tooltip decodes it.
        if (const auto named = named_->Describe(static_cast<unsigned>(reg))) {
            item->setToolTip(*named);
        } else {
            item->setToolTip({});
        }
        item->setData(Qt::AccessibleTextRole,
                      QStringLiteral("register %1: %2%3")
                          .arg(kHex[static_cast<std::size_t>(reg)], text,
                               changed ? QStringLiteral(", changed") : QString()));
    }
    updating_ = false;
}

void RegistersWindow::ShowTrend() {
    std::vector<TrendPlot::Point> points;
    QString title;
    QString unit;
    if (named_->Trend(&points, &title, &unit)) {
        plot_->SetPoints(std::move(points), title, unit, true);
        return;
    }
    const int reg = ChosenRegister();
    const auto& h = history_[static_cast<std::size_t>(reg)];
    plot_->SetPoints(
        std::vector<TrendPlot::Point>(h.begin(), h.end()),
        QStringLiteral("Register %1").arg(Text(HexDigits(static_cast<std::uint32_t>(reg), 2))));
}

void RegistersWindow::Watch() {
    if (!Dev()) {
        Read();
        return;
    }
    failures_ = 0;
    // Started first, so that a first read that gives nothing counts as the watch's first failure.
    timer_->start(interval_->value());
    watch_->setEnabled(false);
    stop_->setEnabled(true);
    interval_->setEnabled(false);
    Read();
}

void RegistersWindow::Stop() {
    timer_->stop();
    if (!watchStatus_.isEmpty()) {
        SetStatus(watchStatus_);
        ShowTrend();
    }
    watch_->setEnabled(true);
    stop_->setEnabled(false);
    interval_->setEnabled(true);
}

bool RegistersWindow::Watching() const {
    return timer_->isActive();
}

void RegistersWindow::CellEdited(int row, int column) {
    if (updating_) {
        return;
    }
    const int reg = row * kColumns + column;
    QTableWidgetItem* item = table_->item(row, column);
    const QString text = item->text().trimmed();
    // The cell shows what was typed or written now, not what the last read set.
    shownCells_[static_cast<std::size_t>(reg)] = {};
    // A strict byte: "-1" or "+F" is no byte and writes nothing.
    const std::optional<std::uint8_t> value = ParseByte(text.toStdString());
    const std::optional<std::uint8_t> dev = Dev();
    const auto restore = [&] {
        updating_ = true;
        const auto v = last_ ? last_->Value(reg) : std::nullopt;
        item->setText(v ? Text(HexDigits(*v, 2)) : QStringLiteral("XX"));
        updating_ = false;
    };
    if (!value || !dev) {
        restore();
        SetStatus(!dev ? QStringLiteral("Dev holds no byte: nothing written.")
                       : QStringLiteral("\"%1\" is not a hex byte: nothing written.").arg(text));
        return;
    }
    const std::uint8_t byte = *value;
    const Status written = bus_.WriteRegister(*dev, static_cast<std::uint8_t>(reg), byte);
    const QString where = Text(DevForm(*dev)) + QStringLiteral(" register ") +
                          Text(HexDigits(static_cast<std::uint32_t>(reg), 2));
    if (!written) {
        restore();
        SetStatus(where + QStringLiteral(": not written (%1)").arg(Text(written.error())));
        return;
    }
    // What the register holds now, as the device gives it back.
    const RegisterBytes back = bus_.ReadRegisters(*dev, reg, 1);
    updating_ = true;
    if (!back.error && back.bytes.size() == 1) {
        if (last_) {
            last_->values[static_cast<std::size_t>(reg - last_->from)] = back.bytes[0];
        }
        item->setText(Text(HexDigits(back.bytes[0], 2)));
    } else {
        item->setText(Text(HexDigits(byte, 2)));
    }
    updating_ = false;
    SetStatus(where + QStringLiteral(" written: %1").arg(Text(HexDigits(byte, 2))));
}

void RegistersWindow::CopyToFields() {
    const std::optional<std::uint8_t> dev = Dev();
    if (!dev || !put_) {
        return;
    }
    const int reg = ChosenRegister();
    std::vector<std::pair<int, std::string>> texts{
        {1, HexDigits(*dev, 2)}, {2, HexDigits(static_cast<std::uint32_t>(reg), 2)}};
    const std::optional<std::uint8_t> value = last_ ? last_->Value(reg) : std::nullopt;
    texts.emplace_back(3, value ? HexDigits(*value, 2) : std::string());
    // The fields after the value are emptied, so Send writes exactly this register.
    for (int k = 4; k <= kFieldCount; ++k) {
        texts.emplace_back(k, std::string());
    }
    put_(texts);
}

void InstallRegistersWindow(QWidget& mainWindow, RegisterBus& bus, PutFieldTexts put,
                            RegistersWindow::LastScan lastScan,
                            RegistersWindow::FirstField firstField) {
    AddWindowOnDemand<RegistersWindow>(
        mainWindow, QStringLiteral("registersWindow"),
        [&mainWindow, &bus, put = std::move(put), lastScan = std::move(lastScan),
         firstField = std::move(firstField)] {
            auto* window = new RegistersWindow(mainWindow, bus, put, lastScan, firstField);
            // A fast watch changes the table, the trend and the status more often than the
            // screen shows frames.
            ThrottleRepaints(*window);
        },
        kRegistersMenuText, kRegistersKey, "registersAction", &RegistersWindow::Open);
}

RegistersWindow* FindRegistersWindow(QWidget& mainWindow) {
    return WindowOnDemand<RegistersWindow>(mainWindow, QStringLiteral("registersWindow"));
}

void InstallRegisterTools(PacketDialog& mainWindow, RegisterBus& bus, BusLogModel* log) {
    const PutFieldTexts put = [&mainWindow](const std::vector<std::pair<int, std::string>>& texts) {
        mainWindow.PutFields(texts);
    };
    InstallScanWindow(mainWindow, bus, put);
    InstallRegistersWindow(
        mainWindow, bus, put, [&mainWindow] { return LastScanFound(mainWindow); },
        [&mainWindow] { return mainWindow.Fields()[0]; });
    if (log == nullptr) {
        return;
    }
    log->SetHint([&mainWindow](const TransferReport& report) -> std::optional<std::string> {
        if (!AddressNotAcknowledged(report)) {
            return std::nullopt;
        }
        return HintAfterScan(static_cast<std::uint8_t>(report.address.value & ~kReadBit),
                             LastScanFound(mainWindow));
    });
    // The hint asks the main window: it ends with it.
    QObject::connect(&mainWindow, &QObject::destroyed, log, [log] { log->SetHint({}); });
}

}  // namespace pcmd
