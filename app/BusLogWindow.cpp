#include "app/BusLogWindow.h"

#include <QApplication>
#include <QBrush>
#include <QClipboard>
#include <QColor>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFont>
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
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <string_view>

#include "app/FrameThrottle.h"
#include "app/ShownTextDelegate.h"
#include "app/SteadyLabel.h"
#include "app/SteadyScrollBar.h"
#include "app/WindowMenu.h"
#include "app/WindowOnDemand.h"
#include "app/WindowPlacement.h"
#include "commands/LogTime.h"
#include "files/SafeFile.h"

namespace pcmd {

namespace {

// A verify row whose read-back differs from what was written: its mark and its colour, a light
// red that black text reads well on.
constexpr char kMismatchMark[] = "\u2717 ";
const QColor kMismatchBackground(255, 190, 190);

bool IsMismatch(const BusLogRow& row) {
    return row.kind == "verify" && std::string_view(row.outcome).starts_with("MISMATCH");
}

constexpr char kTextFilter[] = "Text files (*.txt)";
constexpr char kCsvFilter[] = "CSV files (*.csv)";
// Frame height the window asks for below or above the main window, in pixels.
constexpr int kWantedHeight = 300;
// Extra room beside a cell's text, in pixels.
constexpr int kCellPadding = 12;
constexpr int kLayoutMargin = 6;
constexpr int kCountShownEveryMs = 250;
// Rows shown this long after the count was shown take the count along at once: rows that come
// every kCountShownEveryMs, give or take a little, never get a frame of their own for it.
constexpr int kCountShownAlongMs = kCountShownEveryMs * 4 / 5;

QString FromBytes(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A cell's text, cut to what a cell shows: the bytes of a long read run to thousands of
// characters, and every paint would otherwise lay all of them out to elide them.
QString ShownText(const std::string& text) {
    auto cut = static_cast<std::size_t>(BusLogModel::kShownCharacters);
    if (text.size() <= cut) {
        return FromBytes(text);
    }
    // Not inside a character of several bytes.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) {
        --cut;
    }
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(cut)) + QChar(0x2026);
}

// The table; Copy copies whole rows as the log's text, not only the current cell.
//
// Rows only ever arrive at the end, and the oldest go from the top. While the view follows the
// end, neither changes what the rows already on screen look like, only where they are: the
// view moves their pixels (a scroll) and paints the new rows alone, where an item view would
// lay out and paint all of its rows again for every row that arrives.
class LogView final : public QTableView {
  public:
    explicit LogView(QWidget* parent) : QTableView(parent) {
        setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical, this));
        later_.setSingleShot(true);
        connect(&later_, &QTimer::timeout, this, [this] { doItemsLayout(); });
    }
    std::function<void()> copy;
    // Whether the view is at the end and new rows scroll into view.
    std::function<bool()> follows;
    // Called when the view has laid out the rows that came, to show what goes with them.
    std::function<void()> laidOut;

    void reset() override {
        whole_ = true;
        QTableView::reset();
    }

    void setModel(QAbstractItemModel* model) override {
        // Connected before the view and its selection take the model, so that this knows of a
        // removal before the current cell moves off the removed rows.
        if (model != nullptr) {
            connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                    [this] { removing_ = true; });
            connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { removing_ = false; });
        }
        QTableView::setModel(model);
    }

    // The oldest rows going take the current cell along to the next row; the view stays where
    // it is rather than jumping to the top of the log to show that cell.
    void scrollTo(const QModelIndex& index, ScrollHint hint) override {
        if (removing_) {
            return;
        }
        QTableView::scrollTo(index, hint);
    }

    void doItemsLayout() override {
        const int appended = appendedFrom_;
        const int dropped = droppedAtTop_;
        appendedFrom_ = -1;
        droppedAtTop_ = 0;
        if (whole_ || !isVisible() || (appended < 0 && dropped == 0)) {
            whole_ = false;
            QTableView::doItemsLayout();
            if (laidOut) {
                laidOut();
            }
            return;
        }
        // Rows that come faster than anyone reads them are shown a few frames' worth at once.
        if (shown_.isValid() && shown_.elapsed() < kRowsShownEveryMs) {
            appendedFrom_ = appended;
            droppedAtTop_ = dropped;
            if (!later_.isActive()) {
                later_.start(kRowsShownEveryMs - static_cast<int>(shown_.elapsed()));
            }
            return;
        }
        shown_.start();
        // The scroll bars take the new rows; following, that scrolls the view to the end.
        updateGeometries();
        const int rowHeight = verticalHeader()->defaultSectionSize();
        if (dropped > 0) {
            // The rows on screen moved up by the dropped ones, the scroll position staying.
            viewport()->scroll(0, -dropped * rowHeight);
        }
        if (appended >= 0 && appended < model()->rowCount()) {
            const int top = rowViewportPosition(appended);
            viewport()->update(QRect(0, top, viewport()->width(), viewport()->height() - top));
        }
        if (laidOut) {
            laidOut();
        }
    }

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Copy) && copy) {
            copy();
            event->accept();
            return;
        }
        QTableView::keyPressEvent(event);
    }

    void rowsInserted(const QModelIndex& parent, int start, int end) override {
        QTableView::rowsInserted(parent, start, end);
        if (end + 1 != model()->rowCount()) {
            whole_ = true;
        } else if (appendedFrom_ < 0 || start < appendedFrom_) {
            appendedFrom_ = start;
        }
    }

    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override {
        QTableView::rowsAboutToBeRemoved(parent, start, end);
        // Rows that go while the user reads further up, or from elsewhere: everything moves.
        if (start != 0 || !follows || !follows()) {
            whole_ = true;
            return;
        }
        const int dropped = end - start + 1;
        droppedAtTop_ += dropped;
        if (appendedFrom_ >= 0) {
            appendedFrom_ = std::max(0, appendedFrom_ - dropped);
        }
    }

  private:
    static constexpr int kRowsShownEveryMs = 50;
    bool whole_ = true;
    bool removing_ = false;
    int appendedFrom_ = -1;
    int droppedAtTop_ = 0;
    QElapsedTimer shown_;
    QTimer later_;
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
    const auto at = static_cast<std::size_t>(index.row());
    if (role == kSerialRole) {
        return shown_[at].serial;
    }
    const BusLogRow& row = log_.Row(at);
    if (role == Qt::ToolTipRole) {
        // The whole row, and the master that made it, for cells too narrow for their text.
        QString tip = FromBytes(row.bytes.empty() ? row.outcome : row.bytes + "\n" + row.outcome);
        if (!row.source.empty()) {
            tip += QStringLiteral("\n") + FromBytes(row.source);
        }
        return tip;
    }
    // A verify that read back something else stands out by colour, and by a mark and bold
    // type for those who do not see the colour.
    if (IsMismatch(row)) {
        switch (role) {
            case Qt::BackgroundRole:
                return QBrush(kMismatchBackground);
            case Qt::ForegroundRole:
                return QBrush(Qt::black);
            case Qt::FontRole: {
                QFont bold;
                bold.setBold(true);
                return bold;
            }
            default:
                break;
        }
    }
    if (role != Qt::DisplayRole || index.column() < 0 || index.column() >= kColumnCount) {
        return {};
    }
    const QString& cell = shown_[at].cells[static_cast<std::size_t>(index.column())];
    if (index.column() == kOutcome && IsMismatch(row)) {
        return QString::fromUtf8(kMismatchMark) + cell;
    }
    return cell;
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
        DropOldest();
        endRemoveRows();
    }
    const int at = rowCount();
    beginInsertRows({}, at, at);
    log_.Add(report, time);
    const BusLogRow& row = log_.Row(log_.Size() - 1);
    ShownRow shown;
    shown.serial = nextSerial_++;
    shown.cells = {ShownText(FormatTimeOfDay(row.time)),
                   ShownText(FirstColumn(row)),
                   ShownText(row.bytes),
                   ShownText(row.outcome),
                   ShownText(row.code),
                   ShownText(row.duration)};
    shown_.push_back(std::move(shown));
    endInsertRows();
}

void BusLogModel::DropOldest() {
    log_.PopOldest();
    if (!shown_.empty()) {
        shown_.pop_front();
    }
}

void BusLogModel::Clear() {
    beginResetModel();
    log_.Clear();
    shown_.clear();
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
    view_->setItemDelegate(new ShownTextDelegate(view_));
    view_->setFont(fixed);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setShowGrid(false);
    // The delegate alternates the rows' colours.
    view_->setAlternatingRowColors(false);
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
    view->follows = [this] { return followEnd_; };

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
    // The count changes as rows come in: the window is not laid out again for it.
    buttons->addWidget(HoldSteady(*count_), 1);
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
    // The row count follows the rows as the table shows them, a few times a second at most and
    // painted together with them rather than in a frame of its own; when no more rows come to
    // take it along, it follows a moment later by itself.
    countLater_ = new QTimer(this);
    countLater_->setSingleShot(true);
    connect(countLater_, &QTimer::timeout, this, &BusLogWindow::ShowCount);
    view->laidOut = [this] {
        // A full log keeps its count as rows come and go.
        if (model_.rowCount() == countShownRows_) {
            return;
        }
        const qint64 since = countShown_.isValid() ? countShown_.elapsed() : kCountShownEveryMs;
        if (since >= kCountShownAlongMs) {
            ShowCount();
        } else if (!countLater_->isActive()) {
            countLater_->start(static_cast<int>(2 * kCountShownEveryMs - since));
        }
    };
    connect(&model_, &QAbstractItemModel::modelReset, this, &BusLogWindow::ShowCount);
    ShowCount();
}

void BusLogWindow::ShowCount() {
    countLater_->stop();
    countShown_.start();
    const int rows = model_.rowCount();
    countShownRows_ = rows;
    count_->setText(QStringLiteral("%1 %2 (the newest %3 are kept)")
                        .arg(rows)
                        .arg(rows == 1 ? QStringLiteral("row") : QStringLiteral("rows"))
                        .arg(model_.Log().MaxRows()));
}

void BusLogWindow::Open(bool activate) {
    ShowCount();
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
    const FileStatus saved =
        SaveFileBytes(QFile::encodeName(target.path).toStdString(), pieces, SystemSaveCalls());
    if (saved) {
        return std::nullopt;
    }
    const FileError& error = saved.error();
    const QString reason = QString::fromLocal8Bit(error.reason);
    if (error.what == "Cannot create" || error.what == "Cannot open") {
        return QStringLiteral("Could not open %1 for writing: %2").arg(target.path, reason);
    }
    return QStringLiteral("Could not write the bus log to %1: %2").arg(target.path, reason);
}

void InstallBusLog(QWidget& mainWindow, BusLogModel& model,
                   std::function<void(BusLogWindow&)> built) {
    AddWindowOnDemand<BusLogWindow>(
        mainWindow, QStringLiteral("busLogWindow"),
        [&mainWindow, &model, built = std::move(built)] {
            auto* window = new BusLogWindow(model, mainWindow);
            // A busy bus adds rows far faster than the screen can show them.
            ThrottleRepaints(*window);
            if (built) {
                built(*window);
            }
        },
        kBusLogMenuText, kBusLogKey, "busLogAction", [](BusLogWindow& log) { log.Open(true); });
}

BusLogWindow* FindBusLog(QWidget& mainWindow) {
    return WindowOnDemand<BusLogWindow>(mainWindow, QStringLiteral("busLogWindow"));
}

}  // namespace pcmd
