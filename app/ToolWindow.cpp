#include "app/ToolWindow.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMargins>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QStringList>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cstdint>
#include <tuple>

#include "app/WindowMenu.h"
#include "app/WindowPlacement.h"
#include "bus/Hex.h"
#include "core/ByteText.h"

namespace pcmd {

namespace {

// The settings file that keeps the windows' places between runs, and each window's key in it.
constexpr char kSettingsOrganization[] = "packet-command";
constexpr char kSettingsFile[] = "windows";
constexpr char kWindowRoleProperty[] = "pcmdTopLevelWindow";

QString PlaceKey(const QWidget& window) {
    return QStringLiteral("places/") + window.objectName();
}

qint64 Area(const QRect& r) {
    return r.isEmpty() ? 0 : qint64{r.width()} * r.height();
}

qint64 Covered(const QRect& frame, const QRect& other) {
    return Area(frame.intersected(
        other.marginsAdded(QMargins(kWindowGap, kWindowGap, kWindowGap, kWindowGap))));
}

constexpr char kNamedComboProperty[] = "pcmdNamedCombo";

// A combo box announced by its name, with its choice as its value: on Linux Qt's own says the
// choice as the name, so "One byte" would be all a screen reader says of the field.
class NamedComboAccessible final : public QAccessibleWidget {
  public:
    explicit NamedComboAccessible(QComboBox* combo)
        : QAccessibleWidget(combo, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        switch (t) {
            case QAccessible::Name:
                return Combo()->accessibleName();
            case QAccessible::Value:
                return Combo()->currentText();
            default:
                return QAccessibleWidget::text(t);
        }
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = Combo()->view()->isVisible();
        return s;
    }
    // The list of choices, as the toolkit's own combo box gives it.
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(Combo()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child != nullptr && child->object() == Combo()->view() ? 0 : -1;
    }
    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& name) override {
        if (name == showMenuAction() || name == pressAction()) {
            Combo()->showPopup();
        }
    }

  private:
    QComboBox* Combo() const { return static_cast<QComboBox*>(widget()); }
};

// A plain widget that is a window of its own is announced as a window, not as a filler, and
// a named combo box by its name.
QAccessibleInterface* AccessibleFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) {
        return nullptr;
    }
    if (auto* combo = qobject_cast<QComboBox*>(widget);
        combo != nullptr && combo->property(kNamedComboProperty).toBool()) {
        return new NamedComboAccessible(combo);
    }
    if (widget->isWindow() && widget->property(kWindowRoleProperty).toBool()) {
        return new QAccessibleWidget(widget, QAccessible::Window);
    }
    return nullptr;
}

void InstallAccessibleFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(AccessibleFactory);
        return true;
    }();
    (void)installed;
}

// Keeps a window's actions the same as the main window's, as the main window gains commands.
class MenuMirror final : public QObject {
  public:
    MenuMirror(QWidget& window, QWidget& mainWindow) : QObject(&window), window_(window) {
        window.addActions(mainWindow.actions());
        window.setContextMenuPolicy(Qt::ActionsContextMenu);
        mainWindow.installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ActionAdded) {
            window_.addAction(static_cast<QActionEvent*>(event)->action());
        } else if (event->type() == QEvent::ActionRemoved) {
            window_.removeAction(static_cast<QActionEvent*>(event)->action());
        }
        return false;
    }

  private:
    QWidget& window_;
};

}  // namespace

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

QFont HexFont() {
    return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

QLineEdit* NewByteEdit(QWidget& parent, const char* name, const QString& accessibleName,
                       const QString& text, bool deviceForm) {
    auto* edit = new QLineEdit(text, &parent);
    edit->setObjectName(QLatin1String(name));
    edit->setAccessibleName(accessibleName);
    edit->setFont(HexFont());
    // The 7-bit form takes four characters: 0x and two digits.
    edit->setMaxLength(deviceForm ? 4 : 2);
    const QString pattern = deviceForm
                                ? QStringLiteral("(0[xX]?)?[0-9A-Fa-f]{0,2}|[0-9A-Fa-f]{0,2}")
                                : QStringLiteral("[0-9A-Fa-f]{0,2}");
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), edit));
    const QFontMetrics metrics(edit->font());
    edit->setMaximumWidth(
        metrics.horizontalAdvance(deviceForm ? QStringLiteral("0xWWW") : QStringLiteral("WWW")) +
        kToolCellPadding);
    // Upper case as the main window's fields show bytes; the x of 0x stays small.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& typed) {
        QString upper = typed.toUpper();
        if (upper.startsWith(QStringLiteral("0X"))) {
            upper[1] = QLatin1Char('x');
        }
        if (upper != typed) {
            const int cursor = edit->cursorPosition();
            edit->setText(upper);
            edit->setCursorPosition(cursor);
        }
    });
    return edit;
}

std::optional<std::uint8_t> ByteIn(const QLineEdit& edit) {
    return ParseByte(edit.text().trimmed().toStdString());
}

Result<std::uint8_t> DevIn(const QLineEdit& edit) {
    return ParseDevice(edit.text().trimmed().toStdString());
}

QStringList HexLabels(int count, int step, int digits) {
    QStringList labels;
    for (int i = 0; i < count; ++i) {
        labels << Text(HexDigits(static_cast<std::uint32_t>(i * step), digits));
    }
    return labels;
}

void SetUpHexGrid(QTableWidget& grid, int rows, int columns, int rowDigits,
                  const QString& cellText) {
    const QFont font = HexFont();
    const QFontMetrics metrics(font);
    grid.setRowCount(rows);
    grid.setColumnCount(columns);
    grid.setFont(font);
    grid.setTabKeyNavigation(false);
    grid.setHorizontalHeaderLabels(HexLabels(columns, 1, 1));
    grid.setVerticalHeaderLabels(HexLabels(rows, columns, rowDigits));
    const int cell = metrics.horizontalAdvance(cellText) + kToolCellPadding;
    grid.horizontalHeader()->setMinimumSectionSize(cell);
    grid.horizontalHeader()->setDefaultSectionSize(cell);
    grid.horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid.verticalHeader()->setDefaultSectionSize(metrics.height() + 4);
    grid.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            auto* item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignCenter);
            grid.setItem(r, c, item);
        }
    }
    // Every cell in view: the table is as large as its columns and rows.
    grid.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid.setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    grid.setMinimumSize(grid.sizeHint());
}

void HexGrid::Choose(int row, int column) {
    chosenRow_ = row;
    chosenColumn_ = column;
    if (hasFocus()) {
        setCurrentCell(row, column);
    } else {
        selectionModel()->select(model()->index(row, column), QItemSelectionModel::ClearAndSelect);
    }
}

void HexGrid::focusInEvent(QFocusEvent* event) {
    if (!currentIndex().isValid() && chosenRow_ < rowCount() && chosenColumn_ < columnCount()) {
        setCurrentCell(chosenRow_, chosenColumn_);
    }
    QTableWidget::focusInEvent(event);
}

void HexGrid::focusOutEvent(QFocusEvent* event) {
    QTableWidget::focusOutEvent(event);
    // An open cell editor has the focus inside the grid: the cell stays current then.
    if (state() == QAbstractItemView::EditingState) {
        return;
    }
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

void HexGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    if (current.isValid()) {
        chosenRow_ = current.row();
        chosenColumn_ = current.column();
    }
    QTableWidget::currentChanged(current, previous);
}

QWidget* ByteCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                        const QModelIndex& index) const {
    QLineEdit* edit = NewByteEdit(*parent, "byteCellEditor",
                                  index.data(Qt::AccessibleTextRole).toString(), QString());
    edit->setMaximumWidth(QWIDGETSIZE_MAX);
    edit->setAlignment(Qt::AlignCenter);
    auto* self = const_cast<ByteCellDelegate*>(this);
    QObject::connect(edit, &QLineEdit::textEdited, self, [self, edit](const QString& text) {
        if (text.size() == 2) {
            emit self->commitData(edit);
            emit self->closeEditor(edit, QAbstractItemDelegate::NoHint);
        }
    });
    return edit;
}

QLabel* NewStatusLine(QWidget& parent, const char* name) {
    auto* status = new QLabel(&parent);
    status->setObjectName(QLatin1String(name));
    status->setWordWrap(true);
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return status;
}

namespace {

// Smallest frame worth placing a window in, cut down to the room beside the owner, in pixels.
constexpr QSize kSmallestUsefulFrame(160, 120);

// Frames of size within area worth trying: at its edges and beside each window in all.
std::vector<QRect> FramesWithin(const QRect& area, const std::vector<QRect>& all,
                                const QSize& size) {
    std::vector<int> xs{area.left(), area.right() + 1 - size.width()};
    std::vector<int> ys{area.top(), area.bottom() + 1 - size.height()};
    for (const QRect& w : all) {
        xs.insert(xs.end(),
                  {w.right() + 1 + kWindowGap, w.left() - kWindowGap - size.width(), w.left()});
        ys.insert(ys.end(),
                  {w.bottom() + 1 + kWindowGap, w.top() - kWindowGap - size.height(), w.top()});
    }
    std::vector<QRect> frames;
    for (const int x : xs) {
        for (const int y : ys) {
            QRect frame(QPoint(x, y), size);
            frame.moveLeft(std::clamp(frame.left(), area.left(), area.right() + 1 - size.width()));
            frame.moveTop(std::clamp(frame.top(), area.top(), area.bottom() + 1 - size.height()));
            frames.push_back(frame);
        }
    }
    return frames;
}

qint64 CoveredOf(const QRect& frame, const std::vector<QRect>& windows) {
    qint64 covered = 0;
    for (const QRect& w : windows) {
        covered += Covered(frame, w);
    }
    return covered;
}

qint64 Distance(const QRect& frame, const QRect& owner) {
    const QPoint d = frame.center() - owner.center();
    return qint64{d.x()} * d.x() + qint64{d.y()} * d.y();
}

}  // namespace

std::vector<QRect> SideStrips(const QRect& room, const QRect& owner) {
    const int leftOf = owner.left() - kWindowGap;
    const int rightOf = owner.right() + 1 + kWindowGap;
    const int above = owner.top() - kWindowGap;
    const int below = owner.bottom() + 1 + kWindowGap;
    // In the order of WindowSide.
    return {QRect(room.left(), room.top(), leftOf - room.left(), room.height()),
            QRect(rightOf, room.top(), room.right() + 1 - rightOf, room.height()),
            QRect(room.left(), room.top(), room.width(), above - room.top()),
            QRect(room.left(), below, room.width(), room.bottom() + 1 - below)};
}

QRect FreeFrame(const QRect& room, const QRect& owner, const std::vector<QRect>& others,
                const QSize& wanted, const QSize& least, const std::vector<WindowSide>& sides) {
    std::vector<QRect> all{owner};
    all.insert(all.end(), others.begin(), others.end());
    const std::vector<QRect> strips = SideStrips(room, owner);
    const auto freeWithin = [&](const QRect& area, const QSize& size) -> std::optional<QRect> {
        std::optional<QRect> best;
        if (size.width() > area.width() || size.height() > area.height()) {
            return best;
        }
        for (const QRect& frame : FramesWithin(area, all, size)) {
            if (CoveredOf(frame, all) == 0 &&
                (!best || Distance(frame, owner) < Distance(*best, owner))) {
                best = frame;
            }
        }
        return best;
    };
    // A place free of every window on the sides the window suits, first at the size wanted,
    // else at the least; then anywhere on the screen.
    const QSize sizes[] = {wanted.boundedTo(room.size()),
                           least.boundedTo(wanted).boundedTo(room.size())};
    for (const WindowSide side : sides) {
        for (const QSize& size : sizes) {
            if (const auto frame = freeWithin(strips[static_cast<std::size_t>(side)], size)) {
                return *frame;
            }
        }
    }
    for (const QSize& size : sizes) {
        if (const auto frame = freeWithin(room, size)) {
            return *frame;
        }
    }
    // No room for it whole: cut to a strip beside the owner, never over the owner's controls,
    // where most of the window shows uncovered by the others.
    std::optional<QRect> best;
    qint64 bestShown = 0;
    for (const QRect& strip : strips) {
        const QSize size = wanted.boundedTo(strip.size());
        if (size.width() < kSmallestUsefulFrame.width() ||
            size.height() < kSmallestUsefulFrame.height()) {
            continue;
        }
        for (const QRect& frame : FramesWithin(strip, all, size)) {
            const qint64 shown = Area(frame) - CoveredOf(frame, others);
            if (!best || shown > bestShown ||
                (shown == bestShown && Distance(frame, owner) < Distance(*best, owner))) {
                best = frame;
                bestShown = shown;
            }
        }
    }
    if (best) {
        return *best;
    }
    // A screen too small for a strip: whole on it, over the owner if it must be.
    return WholeWithin(room, FrameBeside(room, owner, QRect(), wanted), wanted);
}

std::vector<QRect> OtherWindowFrames(const QWidget& window, const QWidget& owner) {
    std::vector<QRect> frames;
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        if (w != &window && w != &owner && w->isVisible() && !w->isMinimized() &&
            w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip) {
            frames.push_back(w->frameGeometry());
        }
    }
    return frames;
}

bool RestorePlace(QWidget& window) {
    const QSettings settings{QString::fromLatin1(kSettingsOrganization),
                             QString::fromLatin1(kSettingsFile)};
    const QByteArray kept = settings.value(PlaceKey(window)).toByteArray();
    if (kept.isEmpty()) {
        return false;
    }
    const QRect before = window.geometry();
    if (!window.restoreGeometry(kept)) {
        return false;
    }
    // A place kept from a larger screen, or one no longer there, is no place to go back to.
    QMargins decoration = Decoration(window);
    if (decoration.isNull() && window.parentWidget() != nullptr) {
        decoration = Decoration(*window.parentWidget()->window());
    }
    const QRect frame = window.geometry().marginsAdded(decoration);
    const QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (screen == nullptr || !screen->availableGeometry().contains(frame)) {
        window.setGeometry(before);
        return false;
    }
    return true;
}

void RememberPlace(const QWidget& window) {
    QSettings settings{QString::fromLatin1(kSettingsOrganization),
                       QString::fromLatin1(kSettingsFile)};
    settings.setValue(PlaceKey(window), window.saveGeometry());
}

bool PlaceBeside(QWidget& window, QWidget& owner, const QSize& wanted, const QSize& least,
                 const std::vector<WindowSide>& sides) {
    const QScreen* screen = owner.screen();
    if (screen == nullptr) {
        return false;
    }
    const QMargins decoration = Decoration(owner);
    const auto withFrame = [&](const QSize& client) {
        return QSize(client.width() + decoration.left() + decoration.right(),
                     client.height() + decoration.top() + decoration.bottom());
    };
    PlaceFrame(window, owner,
               FreeFrame(screen->availableGeometry(), owner.frameGeometry(),
                         OtherWindowFrames(window, owner), withFrame(wanted.expandedTo(least)),
                         withFrame(least), sides));
    return true;
}

void AnnounceAsWindow(QWidget& window) {
    InstallAccessibleFactory();
    window.setProperty(kWindowRoleProperty, true);
}

void NameComboBox(QComboBox& combo, const QString& name) {
    InstallAccessibleFactory();
    combo.setProperty(kNamedComboProperty, true);
    combo.setAccessibleName(name);
}

void FitOnScreen(QWidget& window) {
    const QScreen* screen = window.screen();
    if (screen == nullptr) {
        return;
    }
    const QRect room = screen->availableGeometry();
    const QRect frame = window.frameGeometry();
    if (room.contains(frame)) {
        return;
    }
    QRect whole(frame.topLeft(), frame.size().boundedTo(room.size()));
    whole.moveLeft(std::clamp(whole.left(), room.left(), room.right() + 1 - whole.width()));
    whole.moveTop(std::clamp(whole.top(), room.top(), room.bottom() + 1 - whole.height()));
    PlaceFrame(window, window, whole);
}

namespace {

// Takes a window's kept place back when it is first shown and keeps it as it changes: written
// a moment after the last move or resize, so a drag is one write.
class PlaceKeeper final : public QObject {
  public:
    explicit PlaceKeeper(QWidget& window) : QObject(&window), window_(window) {
        later_.setSingleShot(true);
        later_.setInterval(kKeepDelayMs);
        connect(&later_, &QTimer::timeout, this, [this] { RememberPlace(window_); });
        if (window.isVisible()) {
            Shown();
        }
        window.installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Show:
                if (!shown_) {
                    Shown();
                }
                break;
            case QEvent::Move:
            case QEvent::Resize:
                if (shown_) {
                    // The first frame the window manager gives may reach past the screen.
                    if (!fitted_ && !Decoration(window_).isNull()) {
                        fitted_ = true;
                        FitOnScreen(window_);
                    }
                    later_.start();
                }
                break;
            case QEvent::Hide:
                if (shown_) {
                    later_.stop();
                    RememberPlace(window_);
                }
                break;
            default:
                break;
        }
        return false;
    }

  private:
    static constexpr int kKeepDelayMs = 500;

    void Shown() {
        shown_ = true;
        RestorePlace(window_);
        FitOnScreen(window_);
    }

    QWidget& window_;
    QTimer later_;
    bool shown_ = false;
    bool fitted_ = false;
};

}  // namespace

void KeepPlace(QWidget& window) {
    new PlaceKeeper(window);
}

namespace {

constexpr int kFitDelayMs = 200;

// The longest text of the rows that came in, measured once the rows stop coming for a moment.
class ColumnFitter final : public QObject {
  public:
    ColumnFitter(QTableView& view, std::vector<int> columns, double most)
        : QObject(&view), view_(view), columns_(std::move(columns)), most_(most) {
        longest_.assign(columns_.size(), 0);
        later_.setSingleShot(true);
        later_.setInterval(kFitDelayMs);
        connect(&later_, &QTimer::timeout, this, [this] { Fit(); });
        connect(view.model(), &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex&, int first, int last) { Measure(first, last); });
        connect(view.model(), &QAbstractItemModel::modelReset, this,
                [this] { longest_.assign(columns_.size(), 0); });
    }

  private:
    void Measure(int first, int last) {
        const QFontMetrics metrics(view_.font());
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            for (int row = first; row <= last; ++row) {
                const QString text = view_.model()->index(row, columns_[i]).data().toString();
                // Cheap first: only a text longer in characters than the longest so far is
                // measured.
                if (text.size() * metrics.averageCharWidth() > longest_[i] / 2) {
                    longest_[i] = std::max(longest_[i], metrics.horizontalAdvance(text));
                }
            }
        }
        later_.start();
    }

    void Fit() {
        const int room = static_cast<int>(view_.viewport()->width() * most_);
        QHeaderView* header = view_.horizontalHeader();
        const int share = room / std::max<int>(1, static_cast<int>(columns_.size()));
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            const int wanted = std::min(longest_[i] + kToolCellPadding, std::max(share, 0));
            if (wanted > header->sectionSize(columns_[i])) {
                header->resizeSection(columns_[i], wanted);
            }
        }
    }

    QTableView& view_;
    std::vector<int> columns_;
    double most_;
    std::vector<int> longest_;
    QTimer later_;
};

}  // namespace

void FitColumnsToContent(QTableView& view, std::vector<int> columns, double most) {
    new ColumnFitter(view, std::move(columns), most);
}

void ShareWindowMenu(QWidget& window, QWidget& mainWindow) {
    AnnounceAsWindow(window);
    new MenuMirror(window, mainWindow);
    InstallWindowMenuKeys(window);
}

void ShowRestored(QWidget& window) {
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

ToolWindow::ToolWindow(QWidget& owner, const char* name, const char* title,
                       std::vector<WindowSide> sides)
    : QWidget(&owner, Qt::Window), owner_(owner), sides_(std::move(sides)) {
    setObjectName(QLatin1String(name));
    setWindowTitle(QString::fromLatin1(title));
    // The controls scroll where the screen leaves less room than they take.
    content_ = new QWidget;
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("toolScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setWidget(content_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll_);
    AnnounceAsWindow(*this);
    KeepPlace(*this);
}

ToolWindow::~ToolWindow() {
    if (isVisible()) {
        RememberPlace(*this);
    }
}

QSize ToolWindow::sizeHint() const {
    return content_->sizeHint();
}

void ToolWindow::ShowTool() {
    if (!placed_) {
        // The controls are all there now: the menu keys reach each of them.
        ShareWindowMenu(*this, owner_);
        ensurePolished();
        if (content_->layout() != nullptr) {
            content_->layout()->activate();
        }
        placed_ =
            RestorePlace(*this) ||
            PlaceBeside(*this, owner_, content_->sizeHint(),
                        content_->minimumSizeHint().expandedTo(content_->minimumSize()), sides_);
    }
    ShowRestored(*this);
}

void ToolWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        EscapePressed();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ToolWindow::hideEvent(QHideEvent* event) {
    if (!event->spontaneous()) {
        RememberPlace(*this);
    }
    QWidget::hideEvent(event);
}

}  // namespace pcmd
