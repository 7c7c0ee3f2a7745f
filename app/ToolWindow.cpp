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
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStringList>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>

#include "app/WindowMenu.h"
#include "app/WindowPlacement.h"
#include "bus/Hex.h"
#include "core/ByteText.h"

namespace pcmd {

namespace {

// The property that marks a window announced as a window.
constexpr char kWindowRoleProperty[] = "pcmdTopLevelWindow";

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

void AnnounceAsWindow(QWidget& window) {
    InstallAccessibleFactory();
    window.setProperty(kWindowRoleProperty, true);
}

void NameComboBox(QComboBox& combo, const QString& name) {
    InstallAccessibleFactory();
    combo.setProperty(kNamedComboProperty, true);
    combo.setAccessibleName(name);
}

namespace {

constexpr int kFitDelayMs = 200;

// The longest text of the rows that came in, measured once the rows stop coming for a moment.
class ColumnFitter final : public QObject {
  public:
    ColumnFitter(QTableView& view, std::vector<int> columns, double most)
        : QObject(&view), view_(view), columns_(std::move(columns)), most_(most) {
        longest_.assign(columns_.size(), 0);
        measured_.assign(columns_.size(), QString());
        later_.setSingleShot(true);
        later_.setInterval(kFitDelayMs);
        connect(&later_, &QTimer::timeout, this, [this] { Fit(); });
        connect(view.model(), &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex&, int first, int last) { Measure(first, last); });
        connect(view.model(), &QAbstractItemModel::modelReset, this, [this] {
            longest_.assign(columns_.size(), 0);
            measured_.assign(columns_.size(), QString());
        });
        // A view made after its rows came (a window built when first opened) fits them too.
        if (const int rows = view.model()->rowCount(); rows > 0) {
            Measure(0, rows - 1);
        }
    }

  private:
    void Measure(int first, int last) {
        const QFontMetrics metrics(view_.font());
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            for (int row = first; row <= last; ++row) {
                const QString text = view_.model()->index(row, columns_[i]).data().toString();
                // Cheap first: only a text longer in characters than the longest so far is
                // measured, and not again when it is the text measured last (a watch logs the
                // same bytes row after row).
                if (text.size() * metrics.averageCharWidth() > longest_[i] / 2 &&
                    text != measured_[i]) {
                    longest_[i] = std::max(longest_[i], metrics.horizontalAdvance(text));
                    measured_[i] = text;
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
    std::vector<QString> measured_;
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
