#include "app/ReadWindow.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/ToolWindow.h"
#include "app/WindowMenu.h"
#include "app/WindowOnDemand.h"
#include "bus/Hex.h"
#include "commands/AddressForms.h"
#include "commands/BusLogRow.h"
#include "commands/MasterRegisterBus.h"
#include "commands/ReadLines.h"
#include "commands/ScriptCommands.h"
#include "core/ByteText.h"
#include "packet/HexText.h"

namespace pcmd {

namespace {

constexpr int kMostCount = 256;
constexpr int kResultLines = 10;
// Field 1 is Dev; the register address and the bytes go to fields 2 to 16.
constexpr int kFirstByteField = 2;

// A count box in which Enter reads, as in the byte edits: the window is no dialog, so it has no
// default button of its own.
class CountBox final : public QSpinBox {
  public:
    using QSpinBox::QSpinBox;
    std::function<void()> enter;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && enter) {
            interpretText();
            enter();
            return;
        }
        QSpinBox::keyPressEvent(event);
    }
};

}  // namespace

ReadWindow::ReadWindow(QWidget& owner, BusMaster& master, Put put, Confirm confirm)
    : ToolWindow(owner, "readWindow", kReadTitle,
                 {WindowSide::Right, WindowSide::Above, WindowSide::Left}),
      master_(master),
      put_(std::move(put)),
      confirm_(std::move(confirm)) {
    dev_ = NewByteEdit(*this, "readDev", QStringLiteral("Dev, the slave address byte"),
                       QStringLiteral("A0"), true);
    dev_->setToolTip(QStringLiteral("The Dev byte (A0) or the 7-bit address (0x50)"));
    addressBytes_ = new QComboBox(this);
    addressBytes_->setObjectName(QStringLiteral("readAddressBytes"));
    NameComboBox(*addressBytes_, QStringLiteral("Register address length"));
    addressBytes_->addItem(QStringLiteral("None"), 0);
    addressBytes_->addItem(QStringLiteral("One byte"), 1);
    addressBytes_->addItem(QStringLiteral("Two bytes"), 2);
    addressBytes_->setCurrentIndex(1);
    adr_ = NewByteEdit(*this, "readAdr", QStringLiteral("Register address, first byte"),
                       QStringLiteral("00"));
    adr2_ = NewByteEdit(*this, "readAdr2", QStringLiteral("Register address, second byte"),
                        QStringLiteral("00"));
    auto* count = new CountBox(this);
    count->enter = [this] { Read(); };
    count_ = count;
    count_->setObjectName(QStringLiteral("readCount"));
    count_->setAccessibleName(QStringLiteral("Bytes to read"));
    count_->setRange(1, kMostCount);
    count_->setValue(1);
    read_ = new QPushButton(QStringLiteral("&Read"), this);
    read_->setObjectName(QStringLiteral("readButton"));
    read_->setDefault(true);
    read_->setToolTip(QStringLiteral("Enter in any of the entries reads too"));
    connect(read_, &QPushButton::clicked, this, [this] { Read(); });
    for (QLineEdit* edit : {dev_, adr_, adr2_}) {
        connect(edit, &QLineEdit::returnPressed, this, [this] { Read(); });
    }
    connect(addressBytes_, &QComboBox::currentIndexChanged, this, &ReadWindow::UpdateAddressEdits);

    result_ = new QPlainTextEdit(this);
    result_->setObjectName(QStringLiteral("readResult"));
    result_->setAccessibleName(QStringLiteral("Bytes read"));
    result_->setReadOnly(true);
    result_->setTabChangesFocus(true);
    const QFont fixed = HexFont();
    result_->setFont(fixed);
    result_->setMinimumHeight(QFontMetrics(fixed).lineSpacing() * kResultLines);
    result_->setMinimumWidth(QFontMetrics(fixed).horizontalAdvance(QLatin1Char('0')) * 40);
    status_ = NewStatusLine(*this, "readStatus");
    status_->setText(QStringLiteral("Nothing read yet."));

    copy_ = new QPushButton(QStringLiteral("&Copy to fields"), this);
    copy_->setObjectName(QStringLiteral("copyToFields"));
    copy_->setAutoDefault(false);
    copy_->setEnabled(false);
    copy_->setToolTip(
        QStringLiteral("Dev, the register address and the bytes into the main "
                       "window's fields"));
    connect(copy_, &QPushButton::clicked, this, &ReadWindow::CopyToFields);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("closeRead"));
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QWidget::close);

    auto* address = new QHBoxLayout;
    address->addWidget(addressBytes_);
    address->addWidget(adr_);
    address->addWidget(adr2_);
    address->addStretch(1);
    auto* form = new QFormLayout;
    auto* devLabel = new QLabel(QStringLiteral("&Dev:"), this);
    devLabel->setBuddy(dev_);
    auto* addressLabel = new QLabel(QStringLiteral("Register &address:"), this);
    addressLabel->setBuddy(addressBytes_);
    auto* countLabel = new QLabel(QStringLiteral("C&ount:"), this);
    countLabel->setBuddy(count_);
    form->addRow(devLabel, dev_);
    form->addRow(addressLabel, address);
    auto* countRow = new QHBoxLayout;
    countRow->addWidget(count_);
    countRow->addStretch(1);
    countRow->addWidget(read_);
    form->addRow(countLabel, countRow);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(copy_);
    bottom->addStretch(1);
    bottom->addWidget(close);
    auto* layout = new QVBoxLayout(Content());
    layout->setContentsMargins(kToolMargin, kToolMargin, kToolMargin, kToolMargin);
    layout->addLayout(form);
    layout->addWidget(result_, 1);
    layout->addWidget(status_);
    layout->addLayout(bottom);
    setTabOrder(dev_, addressBytes_);
    setTabOrder(addressBytes_, adr_);
    setTabOrder(adr_, adr2_);
    setTabOrder(adr2_, count_);
    setTabOrder(count_, read_);
    setTabOrder(read_, result_);
    setTabOrder(result_, copy_);
    setTabOrder(copy_, close);
    UpdateAddressEdits();
}

void ReadWindow::UpdateAddressEdits() {
    const int bytes = addressBytes_->currentData().toInt();
    adr_->setEnabled(bytes >= 1);
    adr2_->setEnabled(bytes >= 2);
}

std::optional<TransferReport> ReadWindow::Read() {
    const Result<std::uint8_t> dev = DevIn(*dev_);
    if (!dev) {
        status_->setText(Text(dev.error()) + QLatin1Char('.'));
        dev_->setFocus();
        return std::nullopt;
    }
    std::vector<std::uint8_t> address;
    const int bytes = addressBytes_->currentData().toInt();
    for (QLineEdit* edit : {adr_, adr2_}) {
        if (static_cast<int>(address.size()) >= bytes) {
            break;
        }
        const auto b = ByteIn(*edit);
        if (!b) {
            status_->setText(QStringLiteral("The register address is not a hex byte."));
            edit->setFocus();
            return std::nullopt;
        }
        address.push_back(*b);
    }
    const auto count = static_cast<std::size_t>(count_->value());
    const I2cTransfer transfer = RegisterRead(*dev, address, count);
    bool force = false;
    if (const std::optional<Hazard> hazard = master_.TransferHazard(transfer)) {
        force = confirm_ && confirm_(*hazard);
    }
    // As Send does: the master readied first (on the parallel port the controller reset).
    master_.Prepare();
    const TransferReport report = master_.Transfer(transfer, force);
    const std::vector<std::uint8_t> read = BytesRead(report);
    // The command line's dump table where there are more than a screenful of lines.
    result_->setPlainText(Text(FormatReadResult(address, read)));
    // Both forms of the address, and the hint the command line gives after the same read.
    QString status =
        Text(DevForm(*dev) + " on " + master_.Name() + ": " + MakeBusLogRow(report, {}).outcome);
    if (AddressNotAcknowledged(report)) {
        if (const auto hint = AddressHint(*dev, std::nullopt)) {
            status += QStringLiteral(". ") + Text(*hint);
        }
    }
    status_->setText(status);
    if (!read.empty()) {
        lastDev_ = *dev;
        lastAddress_ = address;
        lastBytes_ = read;
    }
    copy_->setEnabled(!read.empty());
    return report;
}

void ReadWindow::CopyToFields() {
    if (lastBytes_.empty() || !put_) {
        return;
    }
    std::vector<std::pair<int, std::string>> texts{{1, FormatHex(lastDev_)}};
    int k = kFirstByteField;
    std::size_t copied = 0;
    for (const std::uint8_t b : lastAddress_) {
        texts.emplace_back(k++, FormatHex(b));
    }
    for (; copied < lastBytes_.size() && k <= kFieldCount; ++copied) {
        texts.emplace_back(k++, FormatHex(lastBytes_[copied]));
    }
    // The fields after the bytes are emptied, so Send writes exactly these.
    for (; k <= kFieldCount; ++k) {
        texts.emplace_back(k, std::string());
    }
    put_(texts);
    status_->setText(copied == lastBytes_.size()
                         ? QStringLiteral("Copied to the fields.")
                         : QStringLiteral("Copied to the fields: the first %1 of %2 bytes (the "
                                          "fields hold no more).")
                               .arg(copied)
                               .arg(lastBytes_.size()));
}

void ReadWindow::Open() {
    ShowTool();
    dev_->setFocus();
    dev_->selectAll();
}

void InstallReadWindow(QWidget& mainWindow, BusMaster& master, ReadWindow::Put put,
                       ReadWindow::Confirm confirm) {
    AddWindowOnDemand<ReadWindow>(
        mainWindow, QStringLiteral("readWindow"),
        [&mainWindow, &master, put = std::move(put), confirm = std::move(confirm)] {
            new ReadWindow(mainWindow, master, put, confirm);
        },
        kReadMenuText, kReadKey, "readAction", &ReadWindow::Open);
}

ReadWindow* FindReadWindow(QWidget& mainWindow) {
    return WindowOnDemand<ReadWindow>(mainWindow, QStringLiteral("readWindow"));
}

}  // namespace pcmd
