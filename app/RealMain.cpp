#include <memory>

#include "bus/Registers.h"
#include "bus/kernel/I2cDev.h"
#include "bus/linux/ParportListing.h"
#include "bus/linux/PortDiagnostics.h"
#include "bus/linux/PortSelection.h"
#include "bus/linux/RealLinuxSys.h"
#include "cli/Program.h"
#include "cli/WindowLoader.h"

namespace {

// The real adapter: the port library of the command's --port, chosen once.
class RealBus final : public pcmd::EditionBus {
  public:
    pcmd::PortLibrary& Ports(const pcmd::CommandLine& command) override {
        if (command.verbosity == pcmd::Verbosity::Quiet) {
            // --quiet: which access was found, and why others were not, stays unsaid.
            pcmd::TextString nowhere;
            ports_ = pcmd::SelectPortLibrary(pcmd::RealLinuxSys(), nowhere, command.port);
        } else {
            ports_ = pcmd::AcquirePortLibrary(command.port);
        }
        return *ports_;
    }

    void WithoutPorts() override {
        // A binary given the raw-I/O capability keeps none for a run that needs no port.
        pcmd::RealLinuxSys().ClearCapabilities();
        pcmd::RealLinuxSys().SetNoNewPrivileges();
    }

    int ListPorts(pcmd::Terminal& terminal) override {
        const auto ports = pcmd::ListParportEntries(pcmd::RealLinuxSys());
        for (const pcmd::ParportEntry& port : ports) {
            terminal.out << pcmd::FormatParportEntry(port) << '\n';
        }
        if (ports.empty()) {
            terminal.err << terminal.program << ": no parallel port known to the kernel ("
                         << pcmd::kParportProcDirectory
                         << " lists none: modprobe parport_pc, check the BIOS)\n";
        }
        // The kernel's I2C adapters; without any, how to get them.
        const bool noAdapters = pcmd::ListI2cAdapters(pcmd::RealLinuxSys()).empty();
        for (const std::string& line : pcmd::I2cAdapterListing(pcmd::RealLinuxSys())) {
            if (noAdapters) {
                terminal.err << terminal.program << ": " << line << '\n';
            } else {
                terminal.out << line << '\n';
            }
        }
        return pcmd::kExitSuccess;
    }

    pcmd::PortDiagnostics Diagnose(pcmd::PortLibrary& ports) override {
        return pcmd::DiagnosePort(pcmd::RealLinuxSys(), ports, pcmd::kLpt1Base);
    }

    pcmd::BusCatalog* I2cAdapters() override { return &i2c_; }

    int RunWindow(const pcmd::WindowStart& start) override {
        return pcmd::RunWindowLibrary({PCMD_WINDOW_BUILT, PCMD_WINDOW_BUILT_PROGRAM,
                                       PCMD_WINDOW_INSTALLED, PCMD_WINDOW_BESIDE_PROGRAM},
                                      start);
    }

  private:
    std::unique_ptr<pcmd::PortLibrary> ports_;
    pcmd::I2cDevCatalog i2c_{pcmd::RealLinuxSys()};
};

}  // namespace

int main(int argc, char** argv) {
    // Everyone may run the program; the raw-I/O capability stays only with the group's members.
    pcmd::DropRawIoUnlessPermitted(pcmd::RealLinuxSys());
    RealBus bus;
    return pcmd::RunProgram(argc, argv, pcmd::kRealEdition, bus);
}
