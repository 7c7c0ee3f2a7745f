#include <QAction>
#include <QGroupBox>
#include <algorithm>
#include <memory>

#include "app/AboutDialog.h"
#include "app/BusChooserDialog.h"
#include "app/PacketDialog.h"
#include "app/WindowMenu.h"
#include "commands/BusCommands.h"
#include "commands/ReadCommands.h"

// The main window's bus commands: Send with its verify, Reset PCF, the bus choice and About.

namespace pcmd {

void PacketDialog::SendClicked() {
    SendFields();
}

void PacketDialog::InstallVerifyAfterSend() {
    QAction* verify = NewWindowCommand(*this, kVerifyAfterSendMenuText, kVerifyAfterSendKey,
                                       "verifyAfterSendAction");
    verify->setCheckable(true);
    verify->setChecked(verifyAfterSend_);
    connect(verify, &QAction::toggled, this, [this](bool on) { verifyAfterSend_ = on; });
}

void PacketDialog::SendFields() {
    const auto confirm = [this](const I2cMessage& message, const Hazard& hazard) {
        const auto key = std::make_pair(bus_->Name(), message.address);
        if (confirmed_.contains(key)) {
            return true;
        }
        const QString text =
            QString::fromStdString(hazard.text) +
            QStringLiteral(
                "\n\nWrite to address byte %1 on %2 anyway? The answer holds for this "
                "address until another bus is chosen.")
                .arg(QString::fromStdString(FormatHex(message.address)),
                     QString::fromStdString(bus_->Name()));
        if (!confirm_(ApplicationTitle(), text)) {
            return false;
        }
        confirmed_.insert(key);
        return true;
    };
    // Off, Send alone: its port sequence is the same as without the verify.
    const BusObserver observer = bus_->Observer();
    std::optional<TransferReport> sent;
    const BusObserver watching = [&sent, &observer](const BusReport& report) {
        if (const auto* t = std::get_if<TransferReport>(&report)) {
            sent = *t;
        }
        if (observer) {
            observer(report);
        }
    };
    const std::optional<VerifyReport> verified =
        pcmd::SendAndVerify(fields_, *bus_, confirm, verifyAfterSend_, watching);
    bus_->SetObserver(observer);
    // A Send that failed leaves no read-back: the log says the verify was skipped, and why.
    if (verifyAfterSend_ && !verified && observer) {
        if (const std::optional<I2cMessage> message = MessageFromFields(fields_)) {
            observer(SkippedVerify(*message, sent, bus_->Name()));
        }
    }
}

void PacketDialog::ResetPcfClicked() {
    ControlsToVariables();
    if (const auto caption = CheckCaption(bus_->Check(), *bus_)) {
        statusBox_->setTitle(
            QString::fromLatin1(caption->data(), static_cast<qsizetype>(caption->size())));
    }
    VariablesToControls();
}

void PacketDialog::SetBusCatalog(BusCatalog* catalog) {
    const bool first = catalog_ == nullptr;
    catalog_ = catalog;
    if (!first || catalog_ == nullptr) {
        return;
    }
    AddWindowCommand(*this, kChooseBusMenuText, kChooseBusKey, "chooseBusAction",
                     [this] { ChooseBusCommand(); });
}

void PacketDialog::ChooseBusCommand() {
    if (catalog_ == nullptr) {
        return;
    }
    const std::vector<I2cAdapterInfo> adapters = catalog_->Adapters();
    QStringList rows;
    rows << QStringLiteral("Parallel port: %1 (%2)")
                .arg(QString::fromStdString(bus_->Parallel().Name()),
                     QString::fromStdString(ports_.Description()));
    // An adapter that has gone from the list is no row: any choice is a change then.
    int current = bus_->OnParallelPort() ? 0 : -1;
    for (const I2cAdapterInfo& a : adapters) {
        const QString name = QString::fromStdString(I2cAdapterName(a.number));
        if (bus_->AdapterNumber() == a.number) {
            current = static_cast<int>(rows.size());
        }
        rows << name + QStringLiteral(": ") +
                    (a.name.empty() ? QStringLiteral("(no name)") : QString::fromStdString(a.name));
    }
    // Without any I2C adapter only the parallel port is listed: say how adapters appear.
    const QString hint = adapters.empty() ? QString::fromLatin1(kNoI2cAdapterHint) : QString();
    BusChooserDialog chooser(rows, std::max(current, 0), hint, this);
    chooser.exec();
    const std::optional<int> row = chooser.Chosen();
    if (!row || *row == current) {
        return;
    }
    if (*row == 0) {
        bus_->Choose(nullptr);
    } else {
        Result<std::unique_ptr<BusMaster>> master =
            catalog_->Open(adapters[static_cast<std::size_t>(*row - 1)].number);
        if (!master) {
            Warn(QString::fromLocal8Bit(master.error()));
            return;
        }
        bus_->Choose(std::move(master).value());
    }
    confirmed_.clear();
    ResetPcfClicked();
}

void PacketDialog::AboutCommand() {
    AboutDialog about(QString::fromStdString(ports_.Description()), this);
    about.exec();
}

}  // namespace pcmd
