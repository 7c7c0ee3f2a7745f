#include "app/AboutDialog.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include "app/DialogLayout.h"

namespace pcmd {

QString AboutDialog::NoticeText(const QString& portDescription) {
    // The port access leads, so it stays readable when the line is cut to the label.
    return QStringLiteral("%1 - Packet Command team").arg(portDescription);
}

AboutDialog::AboutDialog(const QString& portDescription, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(QString::fromLatin1(kAboutCaption));
    const QFont font = DialogFont();
    setFont(font);
    const DialogBaseUnits base = BaseUnitsOf(font);
    setFixedSize(DluToPixels(base, kAboutWidthDlu, kAboutHeightDlu));

    for (const ControlTemplate& c : AboutTemplate()) {
        QWidget* widget = nullptr;
        const QRect rect = DluToPixels(base, c.x, c.y, c.width, c.height);
        if (c.kind == ControlKind::DefaultButton) {
            auto* ok = new QPushButton(c.caption, this);
            ok->setDefault(true);
            ok->setAutoDefault(true);
            connect(ok, &QPushButton::clicked, this, &QDialog::accept);
            widget = ok;
        } else {
            auto* label = new QLabel(this);
            // Shown exactly as stored: no mnemonics, no rich text.
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setText(c.caption);
            if (c.name == QLatin1String("noticeLabel")) {
                const QString full = NoticeText(portDescription);
                label->setText(QFontMetrics(font).elidedText(full, Qt::ElideRight, rect.width()));
                label->setToolTip(full);
            }
            widget = label;
        }
        PlaceControl(*widget, c, rect);
    }
}

}  // namespace pcmd
