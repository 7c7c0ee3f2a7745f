#include "app/BusChooserDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace pcmd {

BusChooserDialog::BusChooserDialog(const QStringList& buses, int current, const QString& hint,
                                   QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QString::fromLatin1(kChooseBusTitle));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("Send, Reset PCF and Online use this bus for the "
                                            "rest of the run:"),
                             this);
    layout->addWidget(label);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("busList"));
    list_->setAccessibleName(QStringLiteral("Buses"));
    list_->addItems(buses);
    list_->setCurrentRow(current >= 0 && current < buses.size() ? current : 0);
    list_->setMinimumWidth(list_->sizeHintForColumn(0) + 40);
    label->setBuddy(list_);
    layout->addWidget(list_);
    if (!hint.isEmpty()) {
        auto* hintLabel = new QLabel(hint, this);
        hintLabel->setObjectName(QStringLiteral("busHint"));
        hintLabel->setWordWrap(true);
        hintLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(hintLabel);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("busButtons"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list_, &QListWidget::itemActivated, this, &QDialog::accept);
    list_->setFocus(Qt::OtherFocusReason);
}

std::optional<int> BusChooserDialog::Chosen() const {
    if (result() != QDialog::Accepted || list_->currentRow() < 0) {
        return std::nullopt;
    }
    return list_->currentRow();
}

}  // namespace pcmd
