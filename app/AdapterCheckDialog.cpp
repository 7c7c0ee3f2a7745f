#include "app/AdapterCheckDialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/DialogLayout.h"
#include "app/WindowMenu.h"

namespace pcmd {

namespace {
// The report's longest lines fit without wrapping at about this many characters.
constexpr int kReportColumns = 100;
constexpr int kReportRows = 16;
}  // namespace

AdapterCheckDialog::AdapterCheckDialog(const AdapterCheckReport& report, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("adapterCheckDialog"));
    setWindowTitle(QString::fromLatin1(kAdapterCheckTitle));
    auto* layout = new QVBoxLayout(this);

    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("adapterCheckReport"));
    text_->setReadOnly(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setAccessibleName(QStringLiteral("Adapter check report"));
    // The first line, the port access with its reason, is longer than the window is wide.
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text_->setPlainText(QString::fromStdString(report.Text()));
    const QFontMetrics metrics(text_->font());
    text_->setMinimumSize(metrics.horizontalAdvance(QLatin1Char('M')) * kReportColumns,
                          metrics.lineSpacing() * kReportRows);
    layout->addWidget(text_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* close = buttons->button(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("adapterCheckClose"));
    close->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // The report is read with the keyboard first: arrows move through it, Ctrl+A, Ctrl+C copy.
    text_->setFocus(Qt::OtherFocusReason);
}

void InstallAdapterCheck(QWidget& mainWindow, PcfBusMaster& parallel, PortLibrary& ports,
                         std::function<PortDiagnostics()> diagnose, ShowCheckReport show) {
    if (!show) {
        show = [](QWidget& window, const AdapterCheckReport& report) {
            AdapterCheckDialog dialog(report, &window);
            dialog.exec();
        };
    }
    AddWindowCommand(
        mainWindow, kAdapterCheckMenuText, kAdapterCheckKey, "adapterCheckAction",
        [&mainWindow, &parallel, &ports, diagnose = std::move(diagnose), show = std::move(show)] {
            const AdapterCheckReport report =
                RunAdapterCheck(ports, parallel.Adapter(), diagnose(), parallel.ResetPattern());
            show(mainWindow, report);
            // As if its button had been pressed: the status box follows.
            if (auto* reset = mainWindow.findChild<QPushButton*>(QString::number(kResetButton))) {
                reset->click();
            }
        });
}

}  // namespace pcmd
