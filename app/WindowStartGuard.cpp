#include "app/WindowStartGuard.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "cli/Display.h"

namespace pcmd {

namespace {

struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};

// One guard at a time: Qt's handler is process-wide.
struct GuardState {
    std::mutex mutex;
    bool active = false;
    // Standard error while the application starts, and the file that takes it meanwhile:
    // libraries below Qt (libwayland) write there directly.
    int savedError = -1;
    int heldError = -1;
    std::string program;
    QtMessageHandler previous = nullptr;
    std::vector<HeldMessage> held;
};

GuardState& State() {
    static GuardState state;
    return state;
}

bool IsPlatformCategory(const char* category) {
    return category != nullptr && std::strncmp(category, "qt.qpa", 6) == 0;
}

// The reasons worth a user's reading: what the plug-ins that were tried said, without the
// loader's "Could not load the Qt platform plugin" when a plug-in said more. Messages of no
// platform category (a plug-in's uncategorised warning) count only when no platform one came.
std::string Reasons(const std::vector<HeldMessage>& held) {
    std::string specific;
    std::string other;
    std::string loader;
    for (const HeldMessage& message : held) {
        std::string& into = message.category == "qt.qpa.plugin"            ? loader
                            : IsPlatformCategory(message.category.c_str()) ? specific
                                                                           : other;
        if (!into.empty()) {
            into += "; ";
        }
        into += message.text.trimmed().toStdString();
    }
    return !specific.empty() ? specific : !other.empty() ? other : loader;
}

// Points standard error at a file of its own until GiveBackStandardError.
void HoldStandardError(GuardState& state) {
    std::fflush(stderr);
    state.heldError = ::memfd_create("held-standard-error", MFD_CLOEXEC);
    state.savedError = state.heldError < 0 ? -1 : ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (state.savedError < 0 || ::dup2(state.heldError, STDERR_FILENO) < 0) {
        if (state.heldError >= 0) {
            ::close(state.heldError);
        }
        if (state.savedError >= 0) {
            ::close(state.savedError);
        }
        state.heldError = state.savedError = -1;
    }
}

// Standard error back where it was; gives what was written to it meanwhile.
std::string GiveBackStandardError(GuardState& state) {
    if (state.savedError < 0) {
        return {};
    }
    std::fflush(stderr);
    ::dup2(state.savedError, STDERR_FILENO);
    ::close(state.savedError);
    std::string written;
    char buffer[4096];
    ssize_t n = 0;
    for (off_t at = 0; (n = ::pread(state.heldError, buffer, sizeof buffer, at)) > 0; at += n) {
        written.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(state.heldError);
    state.heldError = state.savedError = -1;
    return written;
}

void HoldOrEnd(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    GuardState& state = State();
    std::unique_lock lock(state.mutex);
    if (state.active && type == QtFatalMsg) {
        // What libraries wrote on their own counts only when no plug-in said why.
        std::string written = GiveBackStandardError(state);
        while (!written.empty() && std::isspace(static_cast<unsigned char>(written.back()))) {
            written.pop_back();
        }
        if (!written.empty()) {
            std::replace(written.begin(), written.end(), '\n', ' ');
            state.held.push_back({QtWarningMsg, "", QString::fromLocal8Bit(written.c_str())});
        }
        std::string reasons = Reasons(state.held);
        if (reasons.empty()) {
            reasons = text.trimmed().toStdString();
        }
        const std::string line = NoWindowLine(state.program, reasons);
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        // Nothing of the program has run that an exit without clean-up would leave undone:
        // the window never existed, and the kernel releases the ports.
        std::_Exit(EXIT_FAILURE);
    }
    // Every message while the application starts: a platform plug-in that gives up says so
    // in its own words too (Wayland's "Failed to create wl_display" has no category).
    if (state.active) {
        state.held.push_back({type, context.category != nullptr ? context.category : "", text});
        return;
    }
    const QtMessageHandler previous = state.previous;
    lock.unlock();
    previous(type, context, text);
}

}  // namespace

WindowStartGuard::WindowStartGuard(std::string program) {
    GuardState& state = State();
    const std::lock_guard lock(state.mutex);
    state.program = std::move(program);
    state.held.clear();
    state.active = true;
    HoldStandardError(state);
    state.previous = qInstallMessageHandler(HoldOrEnd);
}

WindowStartGuard::~WindowStartGuard() {
    Started();
}

void WindowStartGuard::Started() {
    GuardState& state = State();
    std::vector<HeldMessage> held;
    // Qt hands back its default handler when none was installed.
    QtMessageHandler previous = nullptr;
    {
        const std::lock_guard lock(state.mutex);
        if (!state.active) {
            return;
        }
        state.active = false;
        previous = state.previous;
        qInstallMessageHandler(previous);
        held = std::move(state.held);
        state.held.clear();
        const std::string written = GiveBackStandardError(state);
        std::fwrite(written.data(), 1, written.size(), stderr);
    }
    for (const HeldMessage& message : held) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
        previous(message.type, context, message.text);
    }
}

}  // namespace pcmd
