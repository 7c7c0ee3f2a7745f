#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pcmd {

// True when the kernel started this process in secure-execution mode: a binary with file
// capabilities (setcap cap_sys_rawio+ep) or set-id.
bool InSecureExecution();

// Runs before any application object exists, in both editions. In secure-execution mode the
// environment shrinks to what the window needs (SecureEnvironment) and Qt's command-line
// options go, so nothing the caller chose is loaded or run in the privileged process. In every
// run the session-bus address becomes one the D-Bus library connects to without starting a
// program (SafeSessionBusAddress): a child would inherit the port grant.
void SecureStart(int& argc, char** argv, bool secure = InSecureExecution());

// The entries of env (a null-ended array of "NAME=value") a secure-execution run keeps: the
// display (DISPLAY, WAYLAND_DISPLAY), the X authority (XAUTHORITY), the locale (LANG, LANGUAGE,
// LC_*), HOME, XDG_RUNTIME_DIR, and DBUS_SESSION_BUS_ADDRESS when it names Unix sockets only,
// so that a screen reader still reaches the window. Each name once, the first one given.
std::vector<std::string> SecureEnvironment(const char* const* env);

// True when every entry of the ";"-separated D-Bus address is a Unix socket to connect to
// (unix:path=... or unix:abstract=..., and at most a guid): no transport that runs a program
// (unixexec:, autolaunch:) and none that goes over the network.
bool IsUnixSocketBusAddress(std::string_view address);

// The session-bus address to run with, given the current one (nothing when unset) and the
// runtime folder's "bus" socket when it is the user's: the current one when it names Unix
// sockets only; unset, that socket; otherwise "disabled:", which no transport accepts, so the
// library neither executes nor autolaunches anything.
std::string SafeSessionBusAddress(const std::optional<std::string_view>& current,
                                  const std::optional<std::string>& userBusSocket);

// Removes Qt's own command-line options and their values from argv (the program name
// stays), keeps the order of the rest and ends the array with a null; gives the new count.
int WithoutQtOptions(int argc, char** argv);

}  // namespace pcmd
