#include "app/PacketApp.h"

#include <QMessageBox>
#include <QString>
#include <QTableView>

#include "app/AdapterCheckDialog.h"
#include "app/AfterFirstPaint.h"
#include "app/BusLogWindow.h"
#include "app/PacketDialog.h"
#include "app/PacketListModel.h"
#include "app/ReadWindow.h"
#include "app/RegistersWindow.h"
#include "app/ScriptWindow.h"
#include "app/ToolWindow.h"
#include "bus/BusAdapter.h"
#include "bus/PcfBusMaster.h"
#include "commands/BusSelection.h"
#include "commands/MasterRegisterBus.h"

namespace pcmd {

namespace {
// The most of the bus log's width its Bytes column grows to; the outcome has the rest.
constexpr double kBytesColumnShare = 0.5;
}  // namespace

namespace {

void ShowStartupError(std::string_view text, std::string_view caption) {
    // No window exists yet: the box has no parent.
    QMessageBox box(QMessageBox::Critical,
                    QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())),
                    QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                    QMessageBox::Ok);
    box.exec();
}

}  // namespace

int RunPacketApp(PortLibrary& ports, PerformanceCounter& counter,
                 const std::function<void(QDialog& mainWindow)>& beforeRun,
                 const std::function<PortDiagnostics()>& diagnose, const BusSetup& buses,
                 const std::string& file) {
    BusAdapter bus(ports, counter, ShowStartupError);
    WindowBuses window(bus);
    BusSelection& selection = window.selection;
    if (buses.catalog && buses.startAdapter) {
        selection.Choose(buses.catalog->Master(*buses.startAdapter));
    }
    // Every report of the run, from the start-up's Reset PCF on, whether its window is open or
    // not, from whichever bus is chosen.
    BusLogModel log;
    selection.SetObserver(log.Observer());
    // The scan and register windows' bus: the selection, asking over the window before a
    // transfer with a hazard.
    QWidget* askOver = nullptr;
    MasterRegisterBus registers(selection, [&askOver](const I2cTransfer&, const Hazard& hazard) {
        return QMessageBox::question(askOver, ApplicationTitle(),
                                     QString::fromStdString(hazard.text) +
                                         QStringLiteral("\n\nSend it all the same?")) ==
               QMessageBox::Yes;
    });
    {
        PacketDialog dialog(selection, ports);
        askOver = &dialog;
        dialog.SetBusCatalog(buses.catalog);
        // Built once the main window is on screen, so that it does not delay it; the log
        // fills from the start all the same.
        AfterFirstPaint(dialog, [&] {
            InstallBusLog(dialog, log, [&dialog](BusLogWindow& busLog) {
                ShareWindowMenu(busLog, dialog);
                KeepPlace(busLog);
                // Long read rows widen the Bytes column to what they hold, up to half the view.
                if (auto* view = busLog.findChild<QTableView*>(QStringLiteral("busLog"))) {
                    FitColumnsToContent(*view, {BusLogModel::kBytes}, kBytesColumnShare);
                }
            });
            InstallRegisterTools(dialog, registers, &log);
            InstallReadWindow(
                dialog, selection,
                [&dialog](const std::vector<std::pair<int, std::string>>& texts) {
                    dialog.PutFields(texts);
                },
                [&dialog](const Hazard& hazard) {
                    return QMessageBox::question(&dialog, ApplicationTitle(),
                                                 QString::fromStdString(hazard.text) +
                                                     QStringLiteral("\n\nRead all the same?")) ==
                           QMessageBox::Yes;
                });
            InstallScriptWindow(dialog, selection, log.Observer(), [&dialog] {
                const PacketList& list = dialog.ListModel().List();
                std::vector<std::string> lines;
                lines.reserve(list.Count());
                for (std::size_t i = 0; i < list.Count(); ++i) {
                    lines.emplace_back(list.At(i));
                }
                return lines;
            });
            dialog.InstallVerifyAfterSend();
            if (diagnose) {
                InstallAdapterCheck(dialog, window.parallel, ports, diagnose);
            }
        });
        if (!file.empty()) {
            // After the start-up and its messages, over the window, as Load would.
            AfterFirstPaint(dialog, [&] { dialog.LoadFile(file); });
        }
        if (beforeRun) {
            beforeRun(dialog);
        }
        dialog.exec();
        log.SetHint({});
    }
    askOver = nullptr;
    selection.SetObserver({});
    return 0;
}

}  // namespace pcmd
