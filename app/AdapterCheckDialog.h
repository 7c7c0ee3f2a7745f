#pragma once

#include <QDialog>
#include <QString>
#include <functional>

#include "bus/AdapterCheck.h"
#include "bus/PcfBusMaster.h"
#include "bus/PortLibrary.h"

class QPlainTextEdit;

namespace pcmd {

inline constexpr char kAdapterCheckMenuText[] = "&Check adapter...";
inline constexpr char kAdapterCheckTitle[] = "Packet Command - adapter check";

// The check's report: the steps and the verdict as selectable text, and a Close button.
class AdapterCheckDialog final : public QDialog {
    Q_OBJECT

  public:
    AdapterCheckDialog(const AdapterCheckReport& report, QWidget* parent = nullptr);

  private:
    QPlainTextEdit* text_ = nullptr;
};

// Shows the report over the main window until the user closes it.
using ShowCheckReport = std::function<void(QWidget& mainWindow, const AdapterCheckReport& report)>;

// Adds "Check adapter..." to the main window's context menu: it runs the adapter check over
// ports on parallel's adapter, with its reset pattern and the diagnostics diagnose gives at
// that moment, shows the report, and then runs the window's "Reset PCF" command, which sets
// the status box the usual way. show replaces the dialog, e.g. in tests.
void InstallAdapterCheck(QWidget& mainWindow, PcfBusMaster& parallel, PortLibrary& ports,
                         std::function<PortDiagnostics()> diagnose, ShowCheckReport show = {});

}  // namespace pcmd
