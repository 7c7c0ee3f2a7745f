#include <QDialogButtonBox>
#include <QGridLayout>
#include <QMessageBox>
#include <QProxyStyle>
#include <QSpacerItem>

#include "app/PacketDialog.h"

// The main window's message boxes: the program's own messages and the question before the end.

namespace pcmd {

namespace {

// Room a title bar takes beside its caption: icon, minimise, maximise and close, in pixels.
constexpr int kTitleBarButtonsWidth = 160;

// A button row whose standard buttons carry no picture, as on the original's message boxes.
// Finding the icon theme's picture for OK reads the whole theme first, which took longer than
// building the main window.
class ButtonsWithoutIcons final : public QProxyStyle {
  public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons) {
            return 0;
        }
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

}  // namespace

void PacketDialog::ShowMessageBox(QMessageBox::Icon icon, const QString& caption,
                                  const QString& text, const QString& details) {
    ButtonsWithoutIcons buttonStyle;
    QMessageBox box(icon, caption, text, QMessageBox::NoButton, this);
    if (auto* buttons = box.findChild<QDialogButtonBox*>()) {
        buttons->setStyle(&buttonStyle);
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.setInformativeText(details);
    // A box only as wide as "Error WinIo" cuts its caption in the title bar: make room for the
    // caption and the title bar's buttons.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        const int width = box.fontMetrics().horizontalAdvance(caption) + kTitleBarButtonsWidth;
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    box.exec();
}

std::optional<QString> PacketDialog::RunFileDialog(FileChooserMode mode) {
    return RunPacketFileDialog(mode, this);
}

QMessageBox::StandardButton PacketDialog::AskToSaveBox(const QString& caption, const QString& text,
                                                       const QString& details) {
    ButtonsWithoutIcons buttonStyle;
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::NoButton, this);
    if (auto* buttons = box.findChild<QDialogButtonBox*>()) {
        buttons->setStyle(&buttonStyle);
    }
    box.setStandardButtons(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    box.setObjectName(QStringLiteral("saveQuestion"));
    box.setInformativeText(details);
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace pcmd
