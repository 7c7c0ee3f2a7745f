#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/WindowPlacement.h"
#include "core/Result.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QTableView;

// What the secondary windows (Read, Scan bus, Registers, the fault bench) share: their text,
// byte edits, hex grids, status line, layout sizes, place on the screen and the main window's
// menu and keys.
namespace pcmd {

// Margin around a tool window's controls, and room beside the digits of a grid cell, in pixels.
inline constexpr int kToolMargin = 6;
inline constexpr int kToolCellPadding = 12;

// Text of ours (ASCII or UTF-8) for a label or a cell.
QString Text(const std::string& text);

// The fixed-width font the byte edits and grids show hex in.
QFont HexFont();

// An edit for one byte as the main window's fields take it: at most two characters, shown in
// upper case and in the fixed-width font, typing limited to hex digits (and, with
// deviceForm, the 0x of the 7-bit address form).
QLineEdit* NewByteEdit(QWidget& parent, const char* name, const QString& accessibleName,
                       const QString& text, bool deviceForm = false);
// The byte in a byte edit: one or two hex digits, nothing else.
std::optional<std::uint8_t> ByteIn(const QLineEdit& edit);
// The Dev byte in a Dev edit: the byte "A0", or the 7-bit address "0x50"; why it is none.
Result<std::uint8_t> DevIn(const QLineEdit& edit);

// Labels for a hex grid's header: count labels, the i-th i * step in at least digits hex digits.
QStringList HexLabels(int count, int step, int digits);

// A table of hex cells: column headers 0..F (of columns), rows labelled with their first
// address in rowDigits hex digits, every cell in view at the size of cellText, no scroll bars.
void SetUpHexGrid(QTableWidget& grid, int rows, int columns, int rowDigits,
                  const QString& cellText);

// A grid of hex cells whose chosen cell stays chosen (and selected) while another control has
// the keyboard, without being the current, focused cell then: a screen reader says the focus
// is on the button, not on a cell.
class HexGrid : public QTableWidget {
    Q_OBJECT

  public:
    using QTableWidget::QTableWidget;
    // The chosen cell's row and column (0, 0 at first).
    int ChosenRow() const { return chosenRow_; }
    int ChosenColumn() const { return chosenColumn_; }
    void Choose(int row, int column);

  protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

  private:
    int chosenRow_ = 0;
    int chosenColumn_ = 0;
};

// The editor of a byte cell: a byte edit, and two typed digits end the edit as Enter does.
class ByteCellDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
};

// The line below a tool window's controls that says what the last command did.
QLabel* NewStatusLine(QWidget& parent, const char* name);

// Widens each of columns of view to its longest text as rows come in (up to most of the view's
// width in all), a few times a second at most; the column the view stretches takes the rest.
void FitColumnsToContent(QTableView& view, std::vector<int> columns, double most);

// A window of its own announced to screen readers as a window (a plain widget is a filler).
void AnnounceAsWindow(QWidget& window);

// A combo box announced by name, its choice as its value.
void NameComboBox(QComboBox& combo, const QString& name);

// The main window's context menu and its keys in window too: each command's key works there,
// and Shift+F10 or the Menu key opens the same menu, commands added later included; window is
// announced as a window.
void ShareWindowMenu(QWidget& window, QWidget& mainWindow);

// Brings window up raised and active; showing a minimized window alone leaves it minimized.
void ShowRestored(QWidget& window);

// A secondary window of the main window: placed once where the last run left it, or beside
// the main window on the first of its sides with room, clear of the others; the main window's menu
// and keys; Escape stops what the window is doing and never closes it (the Close button and the
// close box do).
class ToolWindow : public QWidget {
    Q_OBJECT

  public:
    // sides: where the window goes best, the first with room taken.
    ToolWindow(QWidget& owner, const char* name, const char* title,
               std::vector<WindowSide> sides = {WindowSide::Right, WindowSide::Above,
                                                WindowSide::Left, WindowSide::Below});
    ~ToolWindow() override;
    // The size of the controls without scrolling.
    QSize sizeHint() const override;

  protected:
    QWidget& Owner() const { return owner_; }
    // The widget the window's controls are laid out in: the window's own layout goes on it,
    // never on the window, which holds the scroll area around it.
    QWidget* Content() const { return content_; }
    // Shows the window (placed the first time), raised and active.
    void ShowTool();
    // What Escape does here; nothing unless the window has something to stop.
    virtual void EscapePressed() {}
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QWidget& owner_;
    std::vector<WindowSide> sides_;
    QWidget* content_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    bool placed_ = false;
};

}  // namespace pcmd
