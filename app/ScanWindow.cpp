#include "app/ScanWindow.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/ToolWindow.h"
#include "app/WindowMenu.h"
#include "app/WindowOnDemand.h"
#include "bus/Hex.h"
#include "commands/AddressForms.h"

namespace pcmd {

namespace {

constexpr int kGridRows = 8;
constexpr int kGridColumns = 16;
// Lines of the result the window shows without scrolling.
constexpr int kSummaryLines = 3;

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
    : ToolWindow(owner, "scanWindow", kScanTitle,
                 {WindowSide::Above, WindowSide::Left, WindowSide::Right}),
      bus_(bus),
      put_(std::move(put)) {
    const QFontMetrics metrics(HexFont());

    auto* methodLabel = new QLabel(QStringLiteral("&Method:"), this);
    method_ = new QComboBox(this);
    method_->setObjectName(QStringLiteral("scanMethod"));
    NameComboBox(*method_, QStringLiteral("Probe method"));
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
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    SetUpHexGrid(*grid_, kGridRows, kGridColumns, 2, QStringLiteral("UU"));
    NameCells(nullptr);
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

    auto* top = new QHBoxLayout;
    top->addWidget(methodLabel);
    top->addWidget(method_, 1);
    top->addWidget(scan_);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(close);
    auto* layout = new QVBoxLayout(Content());
    layout->setContentsMargins(kToolMargin, kToolMargin, kToolMargin, kToolMargin);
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
    ShowTool();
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
    // The grid's text form gives each cell; the rows after the header line in order.
    const QStringList lines = Text(FormatScanGrid(scan)).split(QLatin1Char('\n'));
    for (int r = 0; r < kGridRows; ++r) {
        const QString line = r + 1 < lines.size() ? lines[r + 1] : QString();
        for (int c = 0; c < kGridColumns; ++c) {
            grid_->item(r, c)->setText(line.mid(4 + c * 3, 2).trimmed());
        }
    }
    NameCells(&scan);
    QStringList text;
    // What an impossible result means comes first: below the list of every address it is out
    // of sight.
    if (const auto diagnosis = DiagnoseScan(scan)) {
        text << Text("Diagnosis: " + *diagnosis);
    }
    const std::vector<std::string> devices = FoundDeviceLines(scan);
    std::string joined;
    for (const std::string& d : devices) {
        joined += (joined.empty() ? "" : ", ") + d;
    }
    text << (devices.empty() ? QStringLiteral("No device found.")
                             : QStringLiteral("Found: ") + Text(joined));
    for (const std::string& line : ScanMethodLines(scan)) {
        text << Text(line);
    }
    text << QStringLiteral("Choose a device to put its Dev byte into field 1.");
    summary_->setPlainText(text.join(QLatin1Char('\n')));
}

void ScanWindow::NameCells(const ScanResult* scan) {
    // Each cell says its address and what the scan found there, not only "--" or nothing.
    for (int r = 0; r < kGridRows; ++r) {
        for (int c = 0; c < kGridColumns; ++c) {
            const auto a = static_cast<std::uint8_t>(r * kGridColumns + c);
            QTableWidgetItem* item = grid_->item(r, c);
            const QString text = item->text();
            QString state;
            if (scan == nullptr) {
                state = QStringLiteral("not scanned yet");
            } else if (scan->Found().contains(a)) {
                state = QStringLiteral("device found");
            } else if (text.isEmpty()) {
                state = QStringLiteral("not probed");
            } else if (text == QStringLiteral("--")) {
                state = QStringLiteral("no answer");
            } else {
                state = text;
            }
            const QString name = Text(SevenBitForm(a)) + QStringLiteral(": ") + state;
            item->setData(Qt::AccessibleTextRole, name);
            item->setToolTip(scan != nullptr && scan->Found().contains(a) ? Text(SevenBitForm(a))
                                                                          : QString());
        }
    }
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

void InstallScanWindow(QWidget& mainWindow, RegisterBus& bus, PutFieldTexts put) {
    AddWindowOnDemand<ScanWindow>(
        mainWindow, QStringLiteral("scanWindow"),
        [&mainWindow, &bus, put = std::move(put)] { new ScanWindow(mainWindow, bus, put); },
        kScanMenuText, kScanBusKey, "scanAction", &ScanWindow::Open);
}

ScanWindow* FindScanWindow(QWidget& mainWindow) {
    return WindowOnDemand<ScanWindow>(mainWindow, QStringLiteral("scanWindow"));
}

std::optional<std::set<std::uint8_t>> LastScanFound(QWidget& mainWindow) {
    const auto* scan = BuiltWindow<ScanWindow>(mainWindow, QStringLiteral("scanWindow"));
    return scan != nullptr ? scan->LastFound() : std::nullopt;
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
