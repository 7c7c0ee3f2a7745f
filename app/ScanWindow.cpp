#include "app/ScanWindow.h"

#include <QAction>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStringList>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/ToolWindow.h"
#include "app/WindowMenu.h"
#include "bus/Hex.h"
#include "commands/AddressForms.h"

namespace pcmd {

namespace {

constexpr int kGridRows = 8;
constexpr int kGridColumns = 16;
constexpr int kLayoutMargin = 6;
constexpr int kCellPadding = 12;
// Lines of the result the window shows without scrolling.
constexpr int kSummaryLines = 7;

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// The grid: Enter and Space choose the current cell as a click does.
class ScanGrid final : public QTableWidget {
  public:
    using QTableWidget::QTableWidget;
    std::function<void(int, int)> choose;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && choose &&
            currentIndex().isValid()) {
            choose(currentRow(), currentColumn());
            return;
        }
        QTableWidget::keyPressEvent(event);
    }
};

}  // namespace

ScanWindow::ScanWindow(QWidget& owner, RegisterBus& bus, PutFieldTexts put)
    : QWidget(&owner, Qt::Window), owner_(owner), bus_(bus), put_(std::move(put)) {
    setObjectName(QStringLiteral("scanWindow"));
    setWindowTitle(QString::fromLatin1(kScanTitle));
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFontMetrics metrics(fixed);

    auto* methodLabel = new QLabel(QStringLiteral("&Method:"), this);
    method_ = new QComboBox(this);
    method_->setObjectName(QStringLiteral("scanMethod"));
    method_->setAccessibleName(QStringLiteral("Probe method"));
    method_->addItem(QStringLiteral("Automatic"), static_cast<int>(ProbeChoice::Auto));
    method_->setItemData(0,
                         QStringLiteral("A one-byte read at 0x30-0x37 and 0x50-0x5F, a quick "
                                        "write elsewhere"),
                         Qt::ToolTipRole);
    method_->addItem(QStringLiteral("Quick write"), static_cast<int>(ProbeChoice::QuickWrite));
    method_->addItem(QStringLiteral("One-byte read"), static_cast<int>(ProbeChoice::ReadByte));
    methodLabel->setBuddy(method_);
    scan_ = new QPushButton(QStringLiteral("&Scan"), this);
    scan_->setObjectName(QStringLiteral("scanButton"));
    scan_->setDefault(true);
    connect(scan_, &QPushButton::clicked, this, &ScanWindow::Scan);

    auto* grid = new ScanGrid(kGridRows, kGridColumns, this);
    grid_ = grid;
    grid_->setObjectName(QStringLiteral("scanGrid"));
    grid_->setAccessibleName(QStringLiteral("Addresses found"));
    grid_->setAccessibleDescription(
        QStringLiteral("7-bit addresses; choose a device to put its Dev byte into field 1"));
    grid_->setFont(fixed);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setTabKeyNavigation(false);
    QStringList columns;
    for (int c = 0; c < kGridColumns; ++c) {
        columns << Text(HexDigits(static_cast<std::uint32_t>(c)));
    }
    QStringList rows;
    for (int r = 0; r < kGridRows; ++r) {
        rows << Text(HexDigits(static_cast<std::uint32_t>(r * kGridColumns), 2));
    }
    grid_->setHorizontalHeaderLabels(columns);
    grid_->setVerticalHeaderLabels(rows);
    const int cell = metrics.horizontalAdvance(QStringLiteral("UU")) + kCellPadding;
    grid_->horizontalHeader()->setMinimumSectionSize(cell);
    grid_->horizontalHeader()->setDefaultSectionSize(cell);
    grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid_->verticalHeader()->setDefaultSectionSize(metrics.height() + 6);
    grid_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    for (int r = 0; r < kGridRows; ++r) {
        for (int c = 0; c < kGridColumns; ++c) {
            auto* item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignCenter);
            grid_->setItem(r, c, item);
        }
    }
    // Every cell in view: the table is as large as its sixteen columns and rows.
    grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    grid_->setMinimumSize(grid_->sizeHint());
    grid->choose = [this](int r, int c) { ChooseCell(r, c); };
    connect(grid_, &QTableWidget::cellClicked, this, [this](int r, int c) { ChooseCell(r, c); });

    summary_ = new QPlainTextEdit(
        QStringLiteral("Scan probes every 7-bit address from 0x08 to 0x77."), this);
    summary_->setObjectName(QStringLiteral("scanSummary"));
    summary_->setAccessibleName(QStringLiteral("Scan result"));
    summary_->setReadOnly(true);
    summary_->setTabChangesFocus(true);
    summary_->setMinimumHeight(metrics.lineSpacing() * kSummaryLines);

    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("closeScan"));
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    auto* top = new QHBoxLayout;
    top->addWidget(methodLabel);
    top->addWidget(method_, 1);
    top->addWidget(scan_);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kLayoutMargin, kLayoutMargin, kLayoutMargin, kLayoutMargin);
    layout->addLayout(top);
    layout->addWidget(grid_);
    layout->addWidget(summary_, 1);
    layout->addLayout(bottom);
    setTabOrder(method_, scan_);
    setTabOrder(scan_, grid_);
    setTabOrder(grid_, summary_);
    setTabOrder(summary_, close);
}

void ScanWindow::Open() {
    if (!placed_) {
        placed_ = PlaceToolWindow(*this, owner_);
    }
    ShowRestored(*this);
    scan_->setFocus();
}

void ScanWindow::Scan() {
    const auto choice = static_cast<ProbeChoice>(method_->currentData().toInt());
    bus_.Prepare();
    const ScanResult scan =
        RunScan(PlanScan(choice, bus_.Abilities()),
                [this](std::uint8_t a, ProbeMethod m) { return bus_.Probe(a, m); });
    lastFound_ = scan.Found();
    Show(scan);
}

void ScanWindow::Show(const ScanResult& scan) {
    for (int r = 0; r < kGridRows; ++r) {
        for (int c = 0; c < kGridColumns; ++c) {
            grid_->item(r, c)->setText({});
            grid_->item(r, c)->setToolTip({});
        }
    }
    // The grid's text form gives each cell; the rows after the header line in order.
    const QStringList lines = Text(FormatScanGrid(scan)).split(QLatin1Char('\n'));
    for (int r = 0; r < kGridRows && r + 1 < lines.size(); ++r) {
        const QString& line = lines[r + 1];
        for (int c = 0; c < kGridColumns; ++c) {
            const QString cell = line.mid(4 + c * 3, 2).trimmed();
            QTableWidgetItem* item = grid_->item(r, c);
            item->setText(cell);
            const auto a = static_cast<std::uint8_t>(r * kGridColumns + c);
            if (scan.Found().contains(a)) {
                item->setToolTip(Text(SevenBitForm(a)));
                item->setData(Qt::AccessibleTextRole, Text(SevenBitForm(a)));
            }
        }
    }
    QStringList text;
    const std::vector<std::string> devices = FoundDeviceLines(scan);
    text << (devices.empty() ? QStringLiteral("No device found.")
                             : QStringLiteral("Found: ") + Text([&] {
                                   std::string joined;
                                   for (const std::string& d : devices) {
                                       joined += (joined.empty() ? "" : ", ") + d;
                                   }
                                   return joined;
                               }()));
    if (const auto diagnosis = DiagnoseScan(scan)) {
        text << Text("Diagnosis: " + *diagnosis);
    }
    for (const std::string& line : ScanMethodLines(scan)) {
        text << Text(line);
    }
    text << QStringLiteral("Choose a device to put its Dev byte into field 1.");
    summary_->setPlainText(text.join(QLatin1Char('\n')));
}

bool ScanWindow::ChooseCell(int row, int column) {
    const auto a = static_cast<std::uint8_t>(row * kGridColumns + column);
    if (!lastFound_ || !lastFound_->contains(a)) {
        return false;
    }
    if (put_) {
        put_({{1, HexDigits(DevOf(a), 2)}});
    }
    return true;
}

ScanWindow& InstallScanWindow(QWidget& mainWindow, RegisterBus& bus, PutFieldTexts put) {
    auto* window = new ScanWindow(mainWindow, bus, std::move(put));
    AddWindowCommand(mainWindow, kScanMenuText, kScanBusKey, "scanAction", window,
                     &ScanWindow::Open);
    return *window;
}

ScanWindow* FindScanWindow(QWidget& mainWindow) {
    return mainWindow.findChild<ScanWindow*>(QStringLiteral("scanWindow"),
                                             Qt::FindDirectChildrenOnly);
}

std::optional<std::string> HintAfterScan(std::uint8_t dev,
                                         const std::optional<std::set<std::uint8_t>>& lastFound) {
    // Before a scan the window cannot tell a slip from a device that is away.
    if (!lastFound) {
        return std::nullopt;
    }
    return AddressHint(dev, lastFound);
}

}  // namespace pcmd
