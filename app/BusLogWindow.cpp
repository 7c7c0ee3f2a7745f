#include "app/BusLogWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <string_view>

#include "app/FrameThrottle.h"
#include "app/WindowMenu.h"
#include "app/WindowPlacement.h"
#include "commands/LogTime.h"
#include "files/SafeFile.h"

namespace pcmd {

namespace {

constexpr char kTextFilter[] = "Text files (*.txt)";
constexpr char kCsvFilter[] = "CSV files (*.csv)";
// Frame height the window asks for below or above the main window, in pixels.
constexpr int kWantedHeight = 300;
// Extra room beside a cell's text, in pixels.
constexpr int kCellPadding = 12;
constexpr int kLayoutMargin = 6;

QString FromBytes(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The table; Copy copies whole rows as the log's text, not only the current cell.
class LogView final : public QTableView {
  public:
    using QTableView::QTableView;
    std::function<void()> copy;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Copy) && copy) {
            copy();
            event->accept();
            return;
        }
        QTableView::keyPressEvent(event);
    }
};

std::optional<BusLogSaveTarget> RunSaveDialog(QWidget& parent) {
    QFileDialog dialog(&parent, QStringLiteral("Save the bus log"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({QString::fromLatin1(kTextFilter), QString::fromLatin1(kCsvFilter)});
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& f) {
        dialog.setDefaultSuffix(f == QLatin1String(kCsvFilter) ? QStringLiteral("csv")
                                                               : QStringLiteral("txt"));
    });
    dialog.selectFile(QStringLiteral("bus-log.txt"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    const QString path = dialog.selectedFiles().constFirst();
    const bool csv = path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive) ||
                     (dialog.selectedNameFilter() == QLatin1String(kCsvFilter) &&
                      !path.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive));
    return BusLogSaveTarget{path, csv};
}

void ShowErrorBox(QWidget& parent, const QString& text) {
    QMessageBox::warning(&parent, QString::fromLatin1(kBusLogTitle), text);
}

}  // namespace

BusLogModel::BusLogModel(std::size_t maxRows, QObject* parent)
    : QAbstractTableModel(parent), log_(maxRows) {}

int BusLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(log_.Size());
}

int BusLogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant BusLogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const BusLogRow& row = log_.Row(static_cast<std::size_t>(index.row()));
    if (role == Qt::ToolTipRole) {
        // The whole row, and the master that made it, for cells too narrow for their text.
        QString tip = FromBytes(row.bytes.empty() ? row.outcome : row.bytes + "\n" + row.outcome);
        if (!row.source.empty()) {
            tip += QStringLiteral("\n") + FromBytes(row.source);
        }
        return tip;
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    switch (index.column()) {
        case kTime:
            return FromBytes(FormatTimeOfDay(row.time));
        case kAddress:
            return FromBytes(row.kind == "message" ? row.address : row.kind);
        case kBytes:
            return FromBytes(row.bytes);
        case kOutcome:
            return FromBytes(row.outcome);
        case kCode:
            return FromBytes(row.code);
        case kDuration:
            return FromBytes(row.duration);
        default:
            return {};
    }
}

QVariant BusLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) {
        return {};
    }
    if (role == Qt::ToolTipRole && section == kBytes) {
        return QString::fromLatin1(kByteMarksLegend.data(),
                                   static_cast<qsizetype>(kByteMarksLegend.size()));
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    static const char* const kNames[] = {"Time", "Address", "Bytes", "Outcome", "Code", "Took"};
    return section >= 0 && section < kColumnCount ? QString::fromLatin1(kNames[section])
                                                  : QVariant();
}

void BusLogModel::Add(const BusReport& report, std::chrono::system_clock::time_point time) {
    if (log_.Size() >= log_.MaxRows()) {
        beginRemoveRows({}, 0, 0);
        log_.PopOldest();
        endRemoveRows();
    }
    const int at = rowCount();
    beginInsertRows({}, at, at);
    log_.Add(report, time);
    endInsertRows();
}

void BusLogModel::Clear() {
    beginResetModel();
    log_.Clear();
    endResetModel();
}

BusLogWindow::BusLogWindow(BusLogModel& model, QWidget& owner)
    : QWidget(&owner, Qt::Window),
      model_(model),
      owner_(owner),
      choose_(RunSaveDialog),
      showError_(ShowErrorBox) {
    setObjectName(QStringLiteral("busLogWindow"));
    setWindowTitle(QString::fromLatin1(kBusLogTitle));

    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFontMetrics metrics(fixed);
    auto* view = new LogView(this);
    view_ = view;
    view_->setObjectName(QStringLiteral("busLog"));
    view_->setAccessibleName(QStringLiteral("Bus log"));
    view_->setModel(&model_);
    view_->setFont(fixed);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setShowGrid(false);
    view_->setAlternatingRowColors(true);
    view_->setWordWrap(false);
    view_->setTabKeyNavigation(false);
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setDefaultSectionSize(metrics.height() + 4);
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->setMinimumHeight(metrics.height() * 4);
    QHeaderView* header = view_->horizontalHeader();
    header->setHighlightSections(false);
    const auto widthOf = [&metrics](const char* sample) {
        return metrics.horizontalAdvance(QString::fromLatin1(sample)) + kCellPadding;
    };
    header->resizeSection(BusLogModel::kTime, widthOf("00:00:00.000"));
    header->resizeSection(BusLogModel::kAddress, widthOf("A0 = 0x50 W"));
    header->resizeSection(BusLogModel::kBytes, widthOf("(00) (00) (00) (00) (00)"));
    header->resizeSection(BusLogModel::kCode, widthOf("1000"));
    header->resizeSection(BusLogModel::kDuration, widthOf("000.000 ms"));
    // The outcome takes what the other columns leave; its whole text is the cell's tool tip.
    header->setSectionResizeMode(BusLogModel::kOutcome, QHeaderView::Stretch);
    header->setStretchLastSection(false);
    view->copy = [this] { CopySelection(); };

    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("busLogCount"));
    auto* copy = new QPushButton(QStringLiteral("&Copy"), this);
    copy->setObjectName(QStringLiteral("copyBusLog"));
    auto* save = new QPushButton(QStringLiteral("&Save..."), this);
    save->setObjectName(QStringLiteral("saveBusLog"));
    auto* clear = new QPushButton(QStringLiteral("C&lear"), this);
    clear->setObjectName(QStringLiteral("clearBusLog"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("closeBusLog"));
    for (QPushButton* button : {copy, save, clear, close}) {
        button->setAutoDefault(false);
    }
    connect(copy, &QPushButton::clicked, this, [this] { CopySelection(); });
    connect(save, &QPushButton::clicked, this, [this] { Save(); });
    connect(clear, &QPushButton::clicked, this, &BusLogWindow::Clear);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    auto* saveKey = new QShortcut(QKeySequence::Save, this);
    connect(saveKey, &QShortcut::activated, this, [this] { Save(); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(count_, 1);
    for (QPushButton* button : {copy, save, clear, close}) {
        buttons->addWidget(button);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kLayoutMargin, kLayoutMargin, kLayoutMargin, kLayoutMargin);
    layout->addWidget(view_, 1);
    layout->addLayout(buttons);

    // Follow the newest row while the view is at its end; the user scrolling up stops that.
    QScrollBar* bar = view_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { followEnd_ = value >= bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (followEnd_) {
            bar->setValue(maximum);
        }
    });
    const auto updateCount = [this] {
        const int rows = model_.rowCount();
        count_->setText(QStringLiteral("%1 %2 (the newest %3 are kept)")
                            .arg(rows)
                            .arg(rows == 1 ? QStringLiteral("row") : QStringLiteral("rows"))
                            .arg(model_.Log().MaxRows()));
    };
    connect(&model_, &QAbstractItemModel::rowsInserted, this, updateCount);
    connect(&model_, &QAbstractItemModel::modelReset, this, updateCount);
    updateCount();
}

void BusLogWindow::Open(bool activate) {
    setAttribute(Qt::WA_ShowWithoutActivating, !activate);
    if (!placed_) {
        PlaceBesideOwner();
    }
    // Showing a minimized window leaves it minimized.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    if (activate) {
        activateWindow();
        view_->setFocus();
    }
}

QString BusLogWindow::CopySelection() {
    std::vector<std::size_t> rows;
    for (const QModelIndex& index : view_->selectionModel()->selectedRows()) {
        rows.push_back(static_cast<std::size_t>(index.row()));
    }
    std::sort(rows.begin(), rows.end());
    const QString text = FromBytes(model_.Log().Text(rows));
    if (!text.isEmpty()) {
        QApplication::clipboard()->setText(text);
    }
    return text;
}

bool BusLogWindow::Save() {
    const std::optional<BusLogSaveTarget> target = choose_ ? choose_(*this) : std::nullopt;
    if (!target) {
        return false;
    }
    if (const std::optional<QString> error = WriteBusLog(model_.Log(), *target)) {
        showError_(*this, *error);
        return false;
    }
    return true;
}

void BusLogWindow::Clear() {
    model_.Clear();
}

void BusLogWindow::PlaceBesideOwner() {
    const QScreen* screen = owner_.screen();
    if (screen == nullptr) {
        return;
    }
    const QRect room = screen->availableGeometry();
    const QRect frame =
        FrameBelowOrAbove(room, owner_.frameGeometry(), QSize(room.width(), kWantedHeight));
    PlaceFrame(*this, owner_, frame);
    placedFrame_ = frame;
    placed_ = true;
}

std::optional<QString> WriteBusLog(const BusLog& log, const BusLogSaveTarget& target) {
    const std::string bytes = target.csv ? log.Csv() : log.Text();
    // The packet files' save: no hang on a FIFO nobody reads, no planted link followed, the old
    // log kept whole until the new one is on disk.
    const std::string_view pieces[] = {bytes};
    const std::optional<FileError> error =
        SaveFileBytes(QFile::encodeName(target.path).toStdString(), pieces, SystemSaveCalls());
    if (!error) {
        return std::nullopt;
    }
    const QString reason = QString::fromLocal8Bit(error->reason);
    if (error->what == "Cannot create" || error->what == "Cannot open") {
        return QStringLiteral("Could not open %1 for writing: %2").arg(target.path, reason);
    }
    return QStringLiteral("Could not write the bus log to %1: %2").arg(target.path, reason);
}

BusLogWindow& InstallBusLog(QWidget& mainWindow, BusLogModel& model) {
    auto* window = new BusLogWindow(model, mainWindow);
    // A busy bus adds rows far faster than the screen can show them.
    ThrottleRepaints(*window);
    AddWindowCommand(mainWindow, kBusLogMenuText, kBusLogKey, "busLogAction", window,
                     [window] { window->Open(true); });
    return *window;
}

BusLogWindow* FindBusLog(QWidget& mainWindow) {
    return mainWindow.findChild<BusLogWindow*>(QStringLiteral("busLogWindow"),
                                               Qt::FindDirectChildrenOnly);
}

}  // namespace pcmd
