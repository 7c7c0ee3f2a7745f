#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "bus/BusMaster.h"
#include "bus/I2cTransfer.h"
#include "bus/TransferReport.h"
#include "commands/BusCommands.h"
#include "commands/ScriptCommands.h"
#include "core/Result.h"
#include "packet/HexText.h"

// Reads and write-then-read transfers, and a write read back to see that it took: for the
// window and the command line alike.
namespace pcmd {

// The most bytes one read takes (a count beyond what a master can do is refused by it).
inline constexpr std::size_t kMaxReadArgumentCount = 65536;

// read DEV [ADR [ADR2]] with count: DEV and the register address bytes in hex, as send takes
// them; count is decimal, 1 when not given. A wrong argument is named in the failure.
Result<I2cTransfer> ReadArguments(std::span<const std::string> arguments,
                                  const std::optional<std::string>& count);

// transfer SEGMENT...: each segment is "w" followed by the bytes to write, or "r" followed by
// the count to read; the first segment names DEV before its bytes or count: "w A0 10 r 4"
// writes 10 to Dev A0, then after a repeated START reads 4 bytes. Bytes are hex, counts decimal.
Result<I2cTransfer> TransferArguments(std::span<const std::string> arguments);

// The read that checks a write message: Adr, then a repeated START and as many bytes as were
// written after it.
I2cTransfer ReadBackOf(const I2cMessage& message);

// What a read-back of message gave, compared with what was written.
VerifyReport CompareReadBack(const I2cMessage& message, const TransferReport& readBack);

// The verify of a message that did not go out whole, so was not read back: why, from the
// Send's report (sent), or that nothing was sent at all; on the master named source.
VerifyReport SkippedVerify(const I2cMessage& message, const std::optional<TransferReport>& sent,
                           const std::string& source);

// Reads back message through master and compares; the read-back's report and then the
// comparison go to observer (the one the master has), as rows of the bus log do.
VerifyReport VerifyWrite(BusMaster& master, const I2cMessage& message, const BusObserver& observer);

// Send as the window's Send does, and when verify is set and a message was written, its
// read-back and the comparison. observer is the one the master has: it gets every report, and
// the master has it again afterwards (taken as a copy, since the master's own is replaced).
// Nothing is verified for a message that was refused or not acknowledged whole.
std::optional<VerifyReport> SendAndVerify(const FieldTexts& fields, BusMaster& master,
                                          const ConfirmHazard& confirm, bool verify,
                                          BusObserver observer);

// The bytes a transfer read, as hex separated by blanks: "55 66".
std::string BytesReadText(const TransferReport& report);

// One transfer as a command: the master's preparation, the transfer, its outcome line (with
// the bytes read). Under --quiet only the bytes read, on one line. kExitSuccess when every
// byte went as meant and STOP ended it.
// annotate, when set, may add to the outcome line (a register map's decoded values).
int TransferAndReport(BusMaster& master, const I2cTransfer& transfer, Terminal& terminal,
                      const std::function<void(Outcome&, const TransferReport&)>& annotate = {});

// send --verify: the message, then its read-back; each register whose value differs is named
// on standard error. kExitSuccess only when the message went out whole and read back the same.
int SendVerifyAndReport(BusMaster& master, const FieldTexts& fields, Terminal& terminal);

}  // namespace pcmd
