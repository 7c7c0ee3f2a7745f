#include "app/RegistersWindow.h"

#include <QAction>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/BusLogWindow.h"
#include "app/PacketDialog.h"
#include "app/ToolWindow.h"
#include "app/WindowMenu.h"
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
constexpr int kLayoutMargin = 6;
constexpr int kCellPadding = 12;
constexpr int kShortestIntervalMs = 10;
constexpr int kLongestIntervalMs = 60'000;
constexpr std::size_t kTrendPoints = 600;
constexpr int kPlotMargin = 4;
// A changed cell's background: the bus log's warm highlight, readable in light and dark.
const QColor kChangedColour(255, 214, 102);

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

QString TimeOfDay() {
    return Text(FormatTimeOfDay(std::chrono::system_clock::now()));
}

}  // namespace

TrendPlot::TrendPlot(QWidget* parent) : QWidget(parent) {
    setMinimumHeight(60);
    setFocusPolicy(Qt::NoFocus);
}

void TrendPlot::SetPoints(std::vector<Point> points, const QString& title) {
    points_ = std::move(points);
    title_ = title;
    setAccessibleDescription(
        points_.empty()
            ? title_
            : QStringLiteral("%1: %2 values, last %3")
                  .arg(title_)
                  .arg(points_.size())
                  .arg(Text(HexDigits(static_cast<std::uint32_t>(points_.back().value), 2))));
    update();
}

void TrendPlot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = rect().adjusted(kPlotMargin, kPlotMargin, -kPlotMargin, -kPlotMargin);
    painter.fillRect(rect(), palette().base());
    painter.setPen(palette().mid().color());
    painter.drawRect(area);
    painter.setPen(palette().text().color());
    painter.drawText(area.adjusted(4, 2, -4, -2), Qt::AlignLeft | Qt::AlignTop, title_);
    if (points_.size() < 1) {
        return;
    }
    const double first = points_.front().seconds;
    const double span = std::max(points_.back().seconds - first, 1e-3);
    // The values' own range, so a small change shows; its ends are written at the right.
    const auto [low, high] =
        std::minmax_element(points_.begin(), points_.end(),
                            [](const Point& a, const Point& b) { return a.value < b.value; });
    const int bottom = low->value;
    const int top = std::max(high->value, bottom + 1);
    const QRect plot = area.adjusted(2, fontMetrics().height() + 2, -2, -2);
    const auto x = [&](double s) { return plot.left() + (s - first) / span * plot.width(); };
    const auto y = [&](int v) {
        return plot.bottom() - double(v - bottom) / (top - bottom) * plot.height();
    };
    painter.drawText(
        area.adjusted(4, 2, -4, -2), Qt::AlignRight | Qt::AlignTop,
        QStringLiteral("%1..%2").arg(Text(HexDigits(static_cast<std::uint32_t>(bottom), 2)),
                                     Text(HexDigits(static_cast<std::uint32_t>(high->value), 2))));
    QPainterPath path;
    path.moveTo(x(points_.front().seconds), y(points_.front().value));
    // Each value holds until the next read: a step line.
    for (const Point& p : points_) {
        path.lineTo(x(p.seconds), path.currentPosition().y());
        path.lineTo(x(p.seconds), y(p.value));
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().highlight().color(), 2));
    painter.drawPath(path);
}

RegistersWindow::RegistersWindow(QWidget& owner, RegisterBus& bus, PutFieldTexts put,
                                 LastScan lastScan)
    : QWidget(&owner, Qt::Window),
      owner_(owner),
      bus_(bus),
      put_(std::move(put)),
      lastScan_(std::move(lastScan)) {
    setObjectName(QStringLiteral("registersWindow"));
    setWindowTitle(QString::fromLatin1(kRegistersTitle));
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFontMetrics metrics(fixed);

    auto* devLabel = new QLabel(QStringLiteral("&Dev:"), this);
    dev_ = new QLineEdit(QStringLiteral("A0"), this);
    dev_->setObjectName(QStringLiteral("registersDev"));
    dev_->setAccessibleName(QStringLiteral("Dev, the address byte"));
    dev_->setMaxLength(2);
    dev_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9A-Fa-f]{0,2}")), dev_));
    dev_->setFixedWidth(metrics.horizontalAdvance(QStringLiteral("WWW")) + kCellPadding);
    connect(dev_, &QLineEdit::textEdited, this, [this](const QString& text) {
        const int cursor = dev_->cursorPosition();
        dev_->setText(text.toUpper());
        dev_->setCursorPosition(cursor);
    });
    devLabel->setBuddy(dev_);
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

    table_ = new QTableWidget(kRows, kColumns, this);
    table_->setObjectName(QStringLiteral("registerTable"));
    table_->setAccessibleName(QStringLiteral("Registers"));
    table_->setAccessibleDescription(
        QStringLiteral("Sixteen registers a row; type two hex digits to write a register"));
    table_->setFont(fixed);
    table_->setTabKeyNavigation(false);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::AnyKeyPressed);
    QStringList columns;
    for (int c = 0; c < kColumns; ++c) {
        columns << Text(HexDigits(static_cast<std::uint32_t>(c)));
    }
    QStringList rows;
    for (int r = 0; r < kRows; ++r) {
        rows << Text(HexDigits(static_cast<std::uint32_t>(r * kColumns), 2));
    }
    table_->setHorizontalHeaderLabels(columns);
    table_->setVerticalHeaderLabels(rows);
    const int cell = metrics.horizontalAdvance(QStringLiteral("WW")) + kCellPadding;
    const int rowHeight = metrics.height() + 4;
    table_->horizontalHeader()->setMinimumSectionSize(cell);
    table_->horizontalHeader()->setDefaultSectionSize(cell);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(rowHeight);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            auto* item = new QTableWidgetItem(QStringLiteral("XX"));
            item->setTextAlignment(Qt::AlignCenter);
            table_->setItem(r, c, item);
        }
    }
    // Every cell in view: the table is as large as its sixteen columns and rows.
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    table_->setMinimumSize(table_->sizeHint());
    connect(table_, &QTableWidget::cellChanged, this, &RegistersWindow::CellEdited);
    connect(table_, &QTableWidget::currentCellChanged, this, [this] { ShowTrend(); });

    plot_ = new TrendPlot(this);
    plot_->setObjectName(QStringLiteral("trendPlot"));
    plot_->setAccessibleName(QStringLiteral("Trend of the selected register"));

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("registersStatus"));
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* copy = new QPushButton(QStringLiteral("&Copy to fields"), this);
    copy->setObjectName(QStringLiteral("copyToFields"));
    connect(copy, &QPushButton::clicked, this, &RegistersWindow::CopyToFields);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("closeRegisters"));
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    for (QPushButton* b : {read_, watch_, stop_, copy, close}) {
        b->setAutoDefault(false);
    }
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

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
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kLayoutMargin, kLayoutMargin, kLayoutMargin, kLayoutMargin);
    layout->addLayout(top);
    layout->addLayout(watching);
    layout->addWidget(table_, 1);
    layout->addWidget(plot_);
    layout->addWidget(status_);
    layout->addLayout(bottom);
    setTabOrder(dev_, read_);
    setTabOrder(read_, interval_);
    setTabOrder(interval_, watch_);
    setTabOrder(watch_, stop_);
    setTabOrder(stop_, table_);
    setTabOrder(table_, copy);
    setTabOrder(copy, close);
    table_->setCurrentCell(0, 0);
    SetStatus(QStringLiteral("Read or Watch the registers of the device at Dev."));
}

RegistersWindow::~RegistersWindow() {
    // An editor still open commits on the focus-out of the teardown: nothing may be written then.
    timer_->stop();
    disconnect(table_, nullptr, this, nullptr);
}

void RegistersWindow::Open() {
    if (!placed_) {
        placed_ = PlaceToolWindow(*this, owner_);
    }
    ShowRestored(*this);
    dev_->setFocus();
}

std::optional<std::uint8_t> RegistersWindow::Dev() const {
    return ParseByte(dev_->text().toStdString());
}

void RegistersWindow::SetStatus(const QString& text) {
    status_->setText(text);
}

bool RegistersWindow::Read() {
    const std::optional<std::uint8_t> dev = Dev();
    if (!dev) {
        SetStatus(QStringLiteral("Dev holds no byte: type one or two hex digits, such as A0."));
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
    const RegisterSnapshot snapshot = ReadSnapshot(bus_, *dev, 0, kRegisterCount - 1, &error);
    const bool any = std::any_of(snapshot.values.begin(), snapshot.values.end(),
                                 [](const auto& v) { return v.has_value(); });
    QString status = Text(DevForm(*dev)) + QStringLiteral(": ");
    if (!any) {
        status += QStringLiteral("not read (%1) at %2").arg(Text(error), TimeOfDay());
        if (const auto hint = HintAfterScan(*dev, lastScan_ ? lastScan_() : std::nullopt)) {
            status += QStringLiteral(". ") + Text(*hint);
        }
        SetStatus(status);
        return;
    }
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
            h.push_back({seconds, *v});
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
    SetStatus(status);
    ShowTrend();
}

void RegistersWindow::ShowSnapshot(const RegisterSnapshot& snapshot) {
    updating_ = true;
    for (int reg = 0; reg < kRegisterCount; ++reg) {
        QTableWidgetItem* item = table_->item(reg / kColumns, reg % kColumns);
        const auto v = snapshot.Value(reg);
        item->setText(v ? Text(HexDigits(*v, 2)) : QStringLiteral("XX"));
        const bool changed = highlighted_.contains(reg);
        item->setBackground(changed ? QBrush(kChangedColour) : QBrush());
        item->setForeground(changed ? QBrush(Qt::black) : QBrush());
        // Bold too, so a changed cell shows while it is the selected one.
        QFont font = table_->font();
        font.setBold(changed);
        item->setFont(font);
        item->setData(Qt::AccessibleTextRole,
                      QStringLiteral("register %1: %2%3")
                          .arg(Text(HexDigits(static_cast<std::uint32_t>(reg), 2)), item->text(),
                               changed ? QStringLiteral(", changed") : QString()));
    }
    updating_ = false;
}

void RegistersWindow::ShowTrend() {
    const int reg =
        std::max(0, table_->currentRow()) * kColumns + std::max(0, table_->currentColumn());
    const auto& h = history_[static_cast<std::size_t>(reg)];
    plot_->SetPoints(
        std::vector<TrendPlot::Point>(h.begin(), h.end()),
        QStringLiteral("Register %1").arg(Text(HexDigits(static_cast<std::uint32_t>(reg), 2))));
}

void RegistersWindow::Watch() {
    if (!Read()) {
        return;
    }
    timer_->start(interval_->value());
    watch_->setEnabled(false);
    stop_->setEnabled(true);
    interval_->setEnabled(false);
}

void RegistersWindow::Stop() {
    timer_->stop();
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
    const std::optional<std::string> failure =
        bus_.WriteRegister(*dev, static_cast<std::uint8_t>(reg), byte);
    const QString where = Text(DevForm(*dev)) + QStringLiteral(" register ") +
                          Text(HexDigits(static_cast<std::uint32_t>(reg), 2));
    if (failure) {
        restore();
        SetStatus(where + QStringLiteral(": not written (%1)").arg(Text(*failure)));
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
    const int reg =
        std::max(0, table_->currentRow()) * kColumns + std::max(0, table_->currentColumn());
    std::vector<std::pair<int, std::string>> texts{
        {1, HexDigits(*dev, 2)}, {2, HexDigits(static_cast<std::uint32_t>(reg), 2)}};
    if (last_) {
        if (const auto v = last_->Value(reg)) {
            texts.emplace_back(3, HexDigits(*v, 2));
        }
    }
    put_(texts);
}

RegistersWindow& InstallRegistersWindow(QWidget& mainWindow, RegisterBus& bus, PutFieldTexts put,
                                        RegistersWindow::LastScan lastScan) {
    auto* window = new RegistersWindow(mainWindow, bus, std::move(put), std::move(lastScan));
    AddWindowCommand(mainWindow, kRegistersMenuText, kRegistersKey, "registersAction", window,
                     &RegistersWindow::Open);
    return *window;
}

RegistersWindow* FindRegistersWindow(QWidget& mainWindow) {
    return mainWindow.findChild<RegistersWindow*>(QStringLiteral("registersWindow"),
                                                  Qt::FindDirectChildrenOnly);
}

void InstallRegisterTools(PacketDialog& mainWindow, RegisterBus& bus, BusLogModel* log) {
    const PutFieldTexts put = [&mainWindow](const std::vector<std::pair<int, std::string>>& texts) {
        mainWindow.PutFields(texts);
    };
    InstallScanWindow(mainWindow, bus, put);
    InstallRegistersWindow(mainWindow, bus, put, [&mainWindow] {
        const ScanWindow* scan = FindScanWindow(mainWindow);
        return scan != nullptr ? scan->LastFound() : std::nullopt;
    });
    if (log == nullptr) {
        return;
    }
    log->SetHint([&mainWindow](const TransferReport& report) -> std::optional<std::string> {
        const ScanWindow* scan = FindScanWindow(mainWindow);
        if (scan == nullptr || !AddressNotAcknowledged(report)) {
            return std::nullopt;
        }
        return HintAfterScan(static_cast<std::uint8_t>(report.address.value & ~kReadBit),
                             scan->LastFound());
    });
    // The hint asks the main window: it ends with it.
    QObject::connect(&mainWindow, &QObject::destroyed, log, [log] { log->SetHint({}); });
}

}  // namespace pcmd
