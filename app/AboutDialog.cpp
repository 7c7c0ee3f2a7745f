#include "app/AboutDialog.h"

#include <QLabel>
#include <QPushButton>

#include "app/ControlFactory.h"

namespace pcmd {

namespace {

// The notice whole, wrapped at the label's width onto as many lines as it needs: the box grows
// by the lines below the first, so a long port description is read to its end.
void ShowNotice(QWidget& box, QLabel& label, const QString& full) {
    label.setWordWrap(true);
    label.setText(full);
    label.setToolTip(full);
    const int needed = label.heightForWidth(label.width());
    if (needed > label.height()) {
        const int grow = needed - label.height();
        label.resize(label.width(), needed);
        box.setFixedSize(box.width(), box.height() + grow);
    }
}

}  // namespace

QString AboutDialog::NoticeText(const QString& portDescription) {
    // The port access leads, so it stays readable when the line is cut to the label.
    return QStringLiteral("%1 - Packet Command team").arg(portDescription);
}

AboutDialog::AboutDialog(const QString& portDescription, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(QString::fromLatin1(kAboutCaption));
    const std::vector<ControlTemplate>& rows = AboutTemplate();
    const std::vector<QWidget*> widgets =
        BuildWindowControls(*this, kAboutWidthDlu, kAboutHeightDlu, rows);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].id == kAboutOkButton) {
            connect(static_cast<QPushButton*>(widgets[i]), &QPushButton::clicked, this,
                    &QDialog::accept);
        } else if (rows[i].name == QLatin1String("noticeLabel")) {
            ShowNotice(*this, *static_cast<QLabel*>(widgets[i]), NoticeText(portDescription));
        }
    }
}

}  // namespace pcmd
