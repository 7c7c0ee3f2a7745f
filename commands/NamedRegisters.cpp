/*
 * Reads a device's registers one by one through a register map, decodes them and reports them as
 * text or outcome rows. A dump takes one NamedSnapshot and formats it; a watch takes one per
 * sample, and NamedChanges compares it with the sample before, position by position. Snapshots
 * hold raw bytes and are decoded on demand, with register pointers that stay good because the
 * snapshot shares ownership of the map. Where no map is bound, both commands hand over to the
 * plain dump and watch. The rest decodes bytes that another transfer read, and resolves register
 * names for scripts and single reads.
 */
#include "commands/NamedRegisters.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "bus/Hex.h"
#include "commands/AddressForms.h"
#include "commands/LogTime.h"
#include "core/Printable.h"
#include "core/Rounding.h"

namespace pcmd {

namespace {

constexpr std::size_t kNameColumn = 16;  // longer names push their line on
constexpr char kIndent[] = "    ";

// Columns a text takes on a terminal: its UTF-8 characters.
std::size_t Columns(std::string_view text) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: "23.5 °C" is 8
    // bytes but 7 columns.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Pads by columns, not bytes, so that a degree sign does not shift what follows; a text already
// wide enough comes back uncut.
std::string Padded(std::string text, std::size_t columns) {
    const std::size_t used = Columns(text);
    if (used < columns) {
        text.append(columns - used, ' ');
    }
    return text;
}

// Words after a line's head, on as many lines as 80 columns need, the later ones indented.
std::string Wrapped(std::string line, const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        // The 2 is the gap before the word: at 70 columns a word of 8 still fits, one of 9 moves
        // on. A line holding nothing but the indent is not broken again, so a word too long for
        // any line gets one to itself instead of leaving a blank line behind.
        if (Columns(line) + 2 + Columns(word) > kNamedColumns && Columns(line) > sizeof kIndent) {
            text += line + "\n";
            line = kIndent;
        } else if (!line.empty() && line != kIndent) {
            line += "  ";
        }
        line += word;
    }
    return text + line;
}

std::string BytesText(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (const std::uint8_t b : bytes) {
        text += (text.empty() ? "" : " ") + HexDigits(b, 2);
    }
    return text;
}

// Two-byte pointers show four digits; maps with a one-byte pointer or none show two.
int AddressDigits(const maps::RegisterMap& map) {
    return map.pointerBytes == 2 ? 4 : 2;
}

std::string AddressText(const maps::RegisterMap& map, unsigned address) {
    return HexDigits(address, AddressDigits(map));
}

// The stop callback is optional; without one nothing counts as stopped.
bool Stopped(const Terminal& terminal) {
    return terminal.stopRequested && terminal.stopRequested();
}

std::vector<std::string> FieldWords(const maps::Decoded& decoded) {
    std::vector<std::string> words;
    for (const maps::DecodedField& field : decoded.fields) {
        words.push_back(field.field->name + "=" + Printable(field.text));
    }
    return words;
}

// Keeps a missing number apart from a real zero by passing on an empty value.
OutcomeValue NumberValue(const std::optional<double>& number) {
    if (!number) {
        return std::monostate{};
    }
    return *number;
}

}  // namespace

// Decodes anew at each call and gives nothing for an unread register. The reg pointer leads into
// the map, so the map has to outlive the value.
std::optional<maps::Decoded> NamedValue::Decoded() const {
    if (!bytes) {
        return std::nullopt;
    }
    return maps::Decode(*reg, maps::Assemble(*reg, *bytes));
}

RegisterBytes ReadNamedRegister(RegisterBus& bus, std::uint8_t dev, const maps::RegisterMap& map,
                                const maps::Register& reg) {
    // The high byte goes first: register 0x0123 is sent as 01 23. A map with no pointer bytes
    // leaves the pointer empty.
    std::vector<std::uint8_t> pointer;
    if (map.pointerBytes == 2) {
        pointer.push_back(static_cast<std::uint8_t>(reg.address >> 8));
    }
    if (map.pointerBytes >= 1) {
        pointer.push_back(static_cast<std::uint8_t>(reg.address & 0xFF));
    }
    return bus.ReadAt(dev, pointer, static_cast<int>(reg.width));
}

NamedSnapshot ReadNamedSnapshot(RegisterBus& bus, std::uint8_t dev,
                                std::shared_ptr<const maps::RegisterMap> map, int from, int to,
                                std::string* error, const std::function<bool()>& stop) {
    // From here on the map is reached through the snapshot, since the parameter has been moved
    // from. The values point into that same map, which the snapshot keeps alive.
    NamedSnapshot snapshot{dev, std::move(map), {}, false};
    for (const maps::Register& reg : snapshot.map->registers) {
        // Both ends of the range are included, and a register belongs to it by its start address
        // alone, however wide it is.
        if (static_cast<int>(reg.address) < from || static_cast<int>(reg.address) > to) {
            continue;
        }
        NamedValue value{&reg, std::nullopt};
        // Stop is asked before each register. One that is skipped still gets an entry without
        // bytes, so the values keep the same count and order as in a full read, which NamedChanges
        // relies on.
        if (!stop || !stop()) {
            RegisterBytes read = ReadNamedRegister(bus, dev, *snapshot.map, reg);
            if (read.error) {
                // Once set by one register the flag stays set, even if later ones answer.
                snapshot.addressNotAcknowledged =
                    snapshot.addressNotAcknowledged || read.addressNotAcknowledged;
                // Only an empty string is filled, so the first failure is the one reported; the
                // reads go on after it.
                if (error != nullptr && error->empty()) {
                    *error = reg.name + " (" + AddressText(*snapshot.map, reg.address) +
                             "): " + *read.error;
                }
            } else {
                value.bytes = std::move(read.bytes);
            }
        }
        snapshot.values.push_back(std::move(value));
    }
    return snapshot;
}

std::string FormatNamedDump(const NamedSnapshot& snapshot) {
    const maps::RegisterMap& map = *snapshot.map;
    std::string text = DevForm(snapshot.dev) + ", map " + map.kind;
    if (!map.description.empty()) {
        text += ": " + Printable(map.description);
    }
    text += "\n";
    std::size_t nameWidth = 0;
    // Starts at the width of one byte, two digits. A register of n bytes needs 3n - 1 columns: two
    // digits each and the blanks between, so 5 for two bytes.
    std::size_t bytesWidth = 2;
    for (const NamedValue& value : snapshot.values) {
        // The cap keeps one long name from widening the column for all the others.
        nameWidth = std::max(nameWidth, std::min(value.reg->name.size(), kNameColumn));
        bytesWidth = std::max<std::size_t>(bytesWidth, 3 * value.reg->width - 1);
    }
    for (const NamedValue& value : snapshot.values) {
        const maps::Register& reg = *value.reg;
        std::string line =
            AddressText(map, reg.address) + "  " + Padded(reg.name, nameWidth) + "  ";
        const std::optional<maps::Decoded> decoded = value.Decoded();
        if (!decoded) {
            // An unread register keeps its row, with one XX per byte, so that the dump shows the
            // gap in its place.
            std::string unread;
            for (unsigned i = 0; i < reg.width; ++i) {
                unread += i == 0 ? "XX" : " XX";
            }
            text += line + Padded(unread, bytesWidth) + "  not read\n";
            continue;
        }
        line += Padded(BytesText(*value.bytes), bytesWidth) + "  " + Printable(decoded->text);
        text += Wrapped(line, FieldWords(*decoded)) + "\n";
    }
    return text;
}

// Registers that were not read give no row at all, unlike in the text dump, where they show as XX.
std::vector<Outcome> NamedDumpOutcomes(const NamedSnapshot& snapshot) {
    std::vector<Outcome> outcomes;
    for (const NamedValue& value : snapshot.values) {
        const std::optional<maps::Decoded> decoded = value.Decoded();
        if (!decoded) {
            continue;
        }
        const maps::Register& reg = *value.reg;
        const std::string address = "0x" + AddressText(*snapshot.map, reg.address);
        outcomes.push_back(
            {address + " " + reg.name + " " + Printable(decoded->text),
             {{"dev", HexDigits(snapshot.dev, 2)},
              {"register", address},
              {"hex", HexNumber(static_cast<std::uint32_t>(decoded->raw), 2 * reg.width)},
              {"decimal", static_cast<std::int64_t>(decoded->raw)},
              {"name", reg.name},
              {"value", Printable(decoded->text)},
              {"number", NumberValue(decoded->number)},
              {"fields", Printable(decoded->FieldText())}}});
    }
    return outcomes;
}

// Compares raw values, not decoded texts, and a null before reports every register. The two
// snapshots must come from the same map and range, because registers are paired by index. The
// changes point into after, which has to outlive them.
std::vector<NamedChange> NamedChanges(const NamedSnapshot* before, const NamedSnapshot& after) {
    std::vector<NamedChange> changes;
    for (std::size_t i = 0; i < after.values.size(); ++i) {
        const NamedValue& now = after.values[i];
        const std::optional<maps::Decoded> decodedNow = now.Decoded();
        const NamedValue* then =
            before != nullptr && i < before->values.size() ? &before->values[i] : nullptr;
        const std::optional<maps::Decoded> decodedThen =
            then != nullptr ? then->Decoded() : std::nullopt;
        const std::string& name = now.reg->name;
        // Unchanged means read both times with the same raw value, or unread both times; a
        // register that keeps failing is therefore reported once, not at every sample.
        if (before != nullptr && decodedNow.has_value() == decodedThen.has_value() &&
            (!decodedNow || decodedNow->raw == decodedThen->raw)) {
            continue;
        }
        // Without two decoded values to set side by side, or without fields, the register is
        // reported as a whole.
        if (!decodedNow || !decodedThen || now.reg->fields.empty()) {
            NamedChange change{name, std::nullopt, std::nullopt, &now};
            if (decodedThen) {
                change.before = decodedThen->text;
            } else if (before != nullptr) {
                // Tells a register that failed in the last sample from the first sample, where
                // before stays empty.
                change.before = "not read";
            }
            change.after = decodedNow ? std::optional(decodedNow->text) : std::nullopt;
            // A register with fields that is newly read lists them all in brackets, as there is no
            // earlier value to pick the changed ones by.
            if (decodedNow && !now.reg->fields.empty()) {
                change.after = decodedNow->text + " (" + decodedNow->FieldText() + ")";
            }
            changes.push_back(std::move(change));
            continue;
        }
        bool anyField = false;
        // Pairs the fields by index, which relies on Decode giving both samples of a register the
        // same fields in the same order.
        for (std::size_t f = 0; f < decodedNow->fields.size(); ++f) {
            const maps::DecodedField& a = decodedThen->fields[f];
            const maps::DecodedField& b = decodedNow->fields[f];
            if (a.raw != b.raw) {
                changes.push_back({name + "." + b.field->name, a.text, b.text, &now});
                anyField = true;
            }
        }
        // The raw value differs but none of the fields does, so the change lies in bits no field
        // covers. Naming the register itself keeps it from going unseen: with a single field in
        // bits 0-1, a step from 0x01 to 0x81 ends up here.
        if (!anyField) {
            changes.push_back({name, decodedThen->text, decodedNow->text, &now});
        }
    }
    return changes;
}

std::string FormatNamedWatch(std::chrono::system_clock::time_point time,
                             const std::vector<NamedChange>& changes) {
    std::vector<std::string> words;
    for (const NamedChange& change : changes) {
        std::string word = change.name + ": ";
        // On the first sample there is no earlier value, so the word is just the name and its
        // value, without an arrow.
        if (change.before) {
            word += Printable(*change.before) + " -> ";
        }
        word += change.after ? Printable(*change.after) : std::string("not read");
        words.push_back(std::move(word));
    }
    return Wrapped(FormatTimeOfDay(time), words);
}

std::vector<Outcome> NamedWatchOutcomes(double seconds, const std::vector<NamedChange>& changes) {
    std::vector<Outcome> outcomes;
    // Brings the time to whole milliseconds: 1.2346 s becomes 1234.6, then 1235, then 1.235.
    seconds = RoundHalfAway(seconds * 1000.0) / 1000.0;
    for (const NamedChange& change : changes) {
        const maps::Register& reg = *change.value->reg;
        const std::optional<maps::Decoded> decoded = change.value->Decoded();
        // The fields filled in below are reached by index: 2 is hex, 3 decimal and 6 number.
        // Reordering this list means changing those indexes too. For a register that was not read
        // they stay empty.
        Outcome o{change.name + " " + (change.after ? Printable(*change.after) : "not read"),
                  {{"seconds", seconds},
                   {"register", HexNumber(reg.address, 2)},
                   {"hex", std::monostate{}},
                   {"decimal", std::monostate{}},
                   {"name", change.name},
                   {"value", change.after ? OutcomeValue(Printable(*change.after))
                                          : OutcomeValue(std::monostate{})},
                   {"number", std::monostate{}}}};
        if (decoded) {
            o.fields[2].value = HexNumber(static_cast<std::uint32_t>(decoded->raw), 2 * reg.width);
            o.fields[3].value = static_cast<std::int64_t>(decoded->raw);
            o.fields[6].value = NumberValue(decoded->number);
            // For a change named "config.mode" the number is that of the field mode, while hex and
            // decimal stay those of the whole register. A name without a dot keeps the register's
            // own number.
            const auto dot = change.name.find('.');
            for (const maps::DecodedField& field : decoded->fields) {
                if (dot != std::string::npos && field.field->name == change.name.substr(dot + 1)) {
                    o.fields[6].value = NumberValue(field.number);
                }
            }
        }
        outcomes.push_back(std::move(o));
    }
    return outcomes;
}

int NamedDumpAndReport(RegisterBus& bus, const maps::Bindings& bindings, std::uint8_t dev, int from,
                       int to, Terminal& terminal) {
    std::string mapError;
    const auto map = bindings.MapAt(dev, &mapError);
    // An error text means the map could not be had and ends the command; no map and no error means
    // none is bound, and the plain dump takes over. The error has to be checked first, or a broken
    // binding would pass for a missing one.
    if (!mapError.empty()) {
        terminal.err << terminal.program << ": dump: " << Printable(mapError) << '\n';
        return kExitBadInput;
    }
    if (!map) {
        return DumpAndReport(bus, dev, from, to, terminal);
    }
    bus.Prepare();
    std::string error;
    const NamedSnapshot snapshot = ReadNamedSnapshot(bus, dev, map, from, to, &error,
                                                     [&terminal] { return Stopped(terminal); });
    // This also holds for an empty list, so the check for a range without registers has to return
    // before the result is used as a failed read.
    const bool none = std::none_of(snapshot.values.begin(), snapshot.values.end(),
                                   [](const NamedValue& v) { return v.bytes.has_value(); });
    if (snapshot.values.empty()) {
        terminal.err << terminal.program << ": dump: the map " << map->kind
                     << " has no register at " << HexDigits(static_cast<std::uint32_t>(from), 2)
                     << "-" << HexDigits(static_cast<std::uint32_t>(to), 2) << '\n';
        return kExitBadInput;
    }
    // One register read is enough to print; the failures among the others go to DumpOutcome
    // through error.
    if (!none) {
        if (terminal.outcomes) {
            for (const Outcome& o : NamedDumpOutcomes(snapshot)) {
                terminal.outcomes->Write(o);
            }
        } else if (terminal.verbosity == Verbosity::Quiet) {
            // Quiet output is the bytes alone, one register a line, with unread ones left out.
            for (const NamedValue& v : snapshot.values) {
                if (v.bytes) {
                    terminal.out << BytesText(*v.bytes) << '\n';
                }
            }
        } else {
            terminal.out << FormatNamedDump(snapshot);
        }
        terminal.out << Flush;
    }
    // The 7-bit/8-bit hint only where the address went unanswered, not after any failed read.
    return DumpOutcome(dev, error, none, snapshot.addressNotAcknowledged, terminal);
}

int NamedWatchAndReport(RegisterBus& bus, const maps::Bindings& bindings,
                        const WatchRequest& request, Terminal& terminal, const WatchSleep& sleep) {
    std::string mapError;
    const auto map = bindings.MapAt(request.dev, &mapError);
    if (!mapError.empty()) {
        terminal.err << terminal.program << ": watch: " << Printable(mapError) << '\n';
        return kExitBadInput;
    }
    if (!map) {
        return WatchAndReport(bus, request, terminal, sleep);
    }
    // A count below 1 is taken as 1. With first 0x10 and count 4 the last address is 0x13.
    const int last = request.first + std::max(request.count, 1) - 1;
    bus.Prepare();
    // Elapsed time comes from the steady clock, which a change of the system time does not
    // disturb; the time shown on a row is taken from the system clock further down.
    const auto began = std::chrono::steady_clock::now();
    const bool quiet = terminal.verbosity == Verbosity::Quiet;
    if (!terminal.outcomes && !quiet) {
        terminal.out << "watching " << DevForm(request.dev) << " registers "
                     << AddressText(*map, static_cast<unsigned>(request.first)) << "-"
                     << AddressText(*map, static_cast<unsigned>(last)) << " of the map "
                     << map->kind << " every " << request.every.count() << " ms" << EndLine;
    }
    std::optional<NamedSnapshot> before;
    std::string lastError;
    bool anyRead = false;
    // Without a number of times the loop runs until it is stopped.
    for (int sample = 0; !request.times || sample < *request.times; ++sample) {
        WaitForSample(began, sample, request.every, sleep, terminal);
        // Asked after the wait, so a stop during the wait ends the watch without one more sample.
        if (Stopped(terminal)) {
            break;
        }
        std::string error;
        // No stop callback is passed here: a sample cut short would show its remaining registers
        // as changed to "not read". A stop takes effect at the next round.
        NamedSnapshot now = ReadNamedSnapshot(bus, request.dev, map, request.first, last, &error);
        if (now.values.empty()) {
            terminal.err << terminal.program << ": watch: the map " << map->kind
                         << " has no register there" << '\n';
            return kExitBadInput;
        }
        const auto time = std::chrono::system_clock::now();
        // A failure that repeats with the same text is printed once. Since lastError is also
        // cleared by a good sample, the same failure is printed again if it comes back later.
        if (error != lastError && !error.empty()) {
            terminal.err << terminal.program << ": watch: " << error << '\n';
        }
        lastError = error;
        anyRead = anyRead || std::any_of(now.values.begin(), now.values.end(),
                                         [](const NamedValue& v) { return v.bytes.has_value(); });
        const std::vector<NamedChange> changes = NamedChanges(before ? &*before : nullptr, now);
        if (!changes.empty()) {
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            if (terminal.outcomes) {
                for (const Outcome& o : NamedWatchOutcomes(seconds, changes)) {
                    terminal.outcomes->Write(o, time);
                }
            } else if (quiet) {
                for (const NamedChange& change : changes) {
                    // A change whose register was read always has its after text set by
                    // NamedChanges, so it can be dereferenced inside this test.
                    if (const auto decoded = change.value->Decoded()) {
                        terminal.out << change.name << " " << Printable(*change.after) << '\n';
                    }
                }
                terminal.out << Flush;
            } else {
                terminal.out << FormatNamedWatch(time, changes) << EndLine;
            }
        }
        // Comes last, because the changes just printed point into this sample's values.
        before = std::move(now);
    }
    // One register read in any sample makes the watch a success, even if later samples failed.
    return anyRead ? kExitSuccess : kExitFailure;
}

std::vector<std::string> DecodedReadLines(const maps::RegisterMap& map, unsigned first,
                                          std::span<const std::uint8_t> bytes) {
    std::vector<std::string> lines;
    const maps::Register* reg = map.At(first);
    std::size_t at = 0;
    // Only registers whose bytes are all there are decoded; a partial one at the end is left out.
    // With one-byte registers at 0 and 1 and a two-byte one at 2, four bytes read from 0 give two
    // lines.
    while (reg != nullptr && at + reg->width <= bytes.size()) {
        const maps::Decoded decoded =
            maps::Decode(*reg, maps::Assemble(*reg, bytes.subspan(at, reg->width)));
        lines.push_back(Printable(decoded.Line()));
        at += reg->width;
        // Only a row of one-byte registers is known to follow the pointer as it moves on.
        const maps::Register* next = reg->width == 1 ? map.At(reg->address + 1) : nullptr;
        reg = next != nullptr && next->width == 1 ? next : nullptr;
    }
    return lines;
}

void AnnotateRead(Outcome& outcome, const maps::RegisterMap& map, const I2cTransfer& transfer,
                  const TransferReport& report) {
    const auto& segments = transfer.segments;
    using Direction = I2cSegment::Direction;
    // The write must be exactly as long as the map's pointer. A longer one carries data as well,
    // and a shorter one does not say which register follows.
    const bool pointerFirst =
        segments.size() == 2 && segments[0].direction == Direction::Write &&
        segments[1].direction == Direction::Read &&
        segments[0].bytes.size() == static_cast<std::size_t>(map.pointerBytes);
    const bool plainRead =
        segments.size() == 1 && segments[0].direction == Direction::Read && map.pointerBytes == 0;
    if (!pointerFirst && !plainRead) {
        return;
    }
    // Puts the address together high byte first, as ReadNamedRegister sends it: 01 20 becomes
    // 0x0120. A plain read from a map without a pointer starts at 0.
    unsigned first = 0;
    if (pointerFirst) {
        for (const std::uint8_t b : segments[0].bytes) {
            first = (first << 8) | b;
        }
    }
    const std::vector<std::uint8_t> bytes = BytesRead(report);
    const std::vector<std::string> lines = DecodedReadLines(map, first, bytes);
    if (lines.empty()) {
        // Leaves the outcome without a "decoded" entry when no register starts at the address or
        // too few bytes came back.
        return;
    }
    std::string joined;
    for (const std::string& line : lines) {
        outcome.text += "\n  " + line;
        joined += (joined.empty() ? "" : "; ") + line;
    }
    outcome.fields.push_back({"decoded", joined});
}

RegisterNames NamedRegisterLookup(const maps::Bindings& bindings) {
    // Holds the bindings by reference and resolves the name at each call, so a binding changed
    // later is seen by scripts that look names up afterwards.
    return [&bindings](std::string_view name) -> Result<NamedRegister> {
        auto where = bindings.Resolve(name);
        if (!where) {
            return Failure{where.error()};
        }
        NamedRegister named{where->dev, where->Pointer(), where->reg->width, std::nullopt};
        if (const maps::Field* field = where->field) {
            const unsigned width = where->reg->width;
            // Finds the byte that holds a bit, counted in the order the bytes are read. In a
            // big-endian register of two bytes bit 0 lies in byte 1 and bit 9 in byte 0; in
            // little-endian order it is the other way round.
            const auto byteOf = [&](unsigned bit) -> std::size_t {
                return where->reg->order == maps::ByteOrder::BigEndian ? width - 1 - bit / 8
                                                                       : bit / 8;
            };
            // FieldBits describes a single byte, with one index, shift and mask, so a field across
            // two bytes cannot be expressed and is turned down.
            if (byteOf(field->low) != byteOf(field->high)) {
                return Failure{"field " + field->name + " of " + where->reg->name +
                               " spans two bytes: compare the whole register"};
            }
            // A field of 3 bits from bit 4 gives shift 4 and mask 0x70, the mask being already in
            // place within its byte.
            const unsigned shift = field->low % 8;
            named.field = NamedRegister::FieldBits{
                byteOf(field->low), shift,
                static_cast<std::uint8_t>(((1U << field->Width()) - 1) << shift)};
        }
        return named;
    };
}

Result<NamedReading> ReadByName(RegisterBus& bus, const maps::Bindings& bindings,
                                std::string_view name, std::optional<std::uint8_t> dev) {
    auto where = bindings.Resolve(name, dev);
    if (!where) {
        return Failure{where.error()};
    }
    // The whole register is read even when the name picks a field; the field is taken from the
    // decoded value below.
    RegisterBytes read = ReadNamedRegister(bus, where->dev, *where->map, *where->reg);
    if (read.error) {
        return Failure{where->reg->name + " of " + DevForm(where->dev) + ": " + *read.error};
    }
    NamedReading reading;
    // Moved only now, since the read and the failure text above still use where.
    reading.where = std::move(*where);
    reading.bytes = std::move(read.bytes);
    const maps::Decoded decoded = reading.where.Decode(reading.bytes);
    reading.raw = decoded.raw;
    reading.number = decoded.number;
    reading.text = decoded.text;
    if (reading.where.field != nullptr) {
        for (const maps::DecodedField& field : decoded.fields) {
            // Compares pointers, not names: both lead to the field inside the same map. On a match
            // raw, number and text become the field's, while bytes stays the whole register.
            if (field.field == reading.where.field) {
                reading.raw = field.raw;
                reading.number = field.number;
                reading.text = field.text;
            }
        }
    }
    return reading;
}

// Loaded at the first call and kept for the life of the program. The language makes that first
// load happen once even if threads meet here, and all callers share the one object, so a change
// through the reference shows everywhere.
maps::Bindings& MapBindings() {
    static maps::Bindings bindings = maps::LoadRememberedBindings();
    return bindings;
}

}  // namespace pcmd
