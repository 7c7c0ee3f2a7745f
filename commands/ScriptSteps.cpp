/*
 * Turns the words of one script line into a step that talks to the bus or waits. ReadStepWords
 * picks the StepParser method by the verb; the method checks the words, reports what is wrong to
 * the sink with its place, and fills the caller's step. Device bytes and register names meet in
 * Dev, which Register builds on for read and poll, and these two turn expected values into a
 * ScriptCompare, through FieldCompare when a field was named. The methods share just the options
 * and the sink. A step may be used only when the result is true, since a failed one can be partly
 * filled.
 */
#include <algorithm>
#include <bit>

#include "bus/Hex.h"
#include "bus/I2cTransfer.h"
#include "commands/ReadCommands.h"
#include "commands/ScriptCommands.h"
#include "commands/ScriptSyntax.h"
#include "core/ByteText.h"
#include "core/Printable.h"

namespace pcmd::script {

namespace {

// A poll's defaults.
constexpr std::chrono::nanoseconds kDefaultEvery = std::chrono::milliseconds(10);
constexpr std::chrono::nanoseconds kDefaultTimeout = std::chrono::seconds(1);
// The most bytes a write step writes in one transfer.
constexpr std::size_t kMaxWriteBytes = 65536;

// The steps of the script language that talk to the bus or wait.
class StepParser {
  public:
    StepParser(const ScriptOptions& options, ScriptSink& sink) : options_(options), sink_(sink) {}

    // DEV, or a register's name in its place.
    std::optional<std::uint8_t> Dev(const ScriptPlace& place, const Token& token,
                                    std::optional<NamedRegister>* named = nullptr) {
        // A text that parses as a device byte never reaches the name lookup. Names are tried only
        // when the caller passes somewhere to put the register, as Register does for read and
        // poll; write and transfer pass nothing, so a name there ends in the DEV error below.
        // After a name was found, named is filled, and that is how callers know that the address
        // bytes and the width come from the register map and not from the line.
        const Result<std::uint8_t> dev = ParseDevice(token.text);
        if (dev) {
            return *dev;
        }
        // A register's name (NAME[.FIELD]@DEV) through the bound register maps.
        if (named != nullptr && options_.registers &&
            token.text.find('@') != std::string_view::npos) {
            Result<NamedRegister> found = options_.registers(token.text);
            if (found) {
                *named = std::move(*found);
                return (*named)->dev;
            }
            sink_.Error(place, token, found.error());
            return std::nullopt;
        }
        sink_.Error(place, token, "DEV: " + dev.error());
        return std::nullopt;
    }

    // SendFields alone decides whether the arguments make a message; the rest of the error path
    // only works out which column its message should point at.
    bool SendStep(const ScriptPlace& place, std::span<const Token> args, std::string_view line,
                  ScriptStep& step) {
        std::vector<std::string> texts;
        for (const Token& t : args) {
            texts.emplace_back(t.text);
        }
        const Result<FieldTexts> fields = SendFields(texts);
        if (!fields) {
            // The first argument that is not a byte, else where the count goes wrong.
            ScriptPlace at = AtEnd(place, line);
            // With too few arguments, all of them bytes, the loop finds nothing and the place
            // stays at the end of the line, where the next byte belongs. With too many, it stops
            // at args[kFieldCount], the first one in excess.
            for (std::size_t i = 0; i < args.size(); ++i) {
                if (!ByteToken(args[i].text) || i == kFieldCount) {
                    at.column = args[i].column;
                    break;
                }
            }
            sink_.Error(at, "send: " + fields.error());
            return false;
        }
        step.kind = ScriptStep::Kind::Send;
        step.fields = *fields;
        return true;
    }

    // Carries on after a bad word instead of returning, so one pass reports a bad DEV and each bad
    // byte together; good remembers that something failed. DEV with no bytes after it is accepted
    // and gives a write segment without data.
    bool WriteStep(const ScriptPlace& place, std::span<const Token> args, std::string_view line,
                   ScriptStep& step) {
        if (args.empty()) {
            sink_.Error(AtEnd(place, line), "write: DEV missing: write DEV BYTE...");
            return false;
        }
        const auto dev = Dev(place, args[0]);
        std::vector<std::uint8_t> bytes;
        bool good = dev.has_value();
        for (std::size_t i = 1; i < args.size(); ++i) {
            const auto b = ByteToken(args[i].text);
            if (!b) {
                sink_.Error(place, args[i],
                            "write: " + NotAByte("byte " + std::to_string(i), args[i].text));
                good = false;
            } else {
                bytes.push_back(*b);
            }
        }
        // args[0] is DEV, so byte k stands at args[k] and args[65537] is the first word past the
        // limit. The index exists whenever this test holds, because more than 65536 bytes were
        // taken from the words after DEV.
        if (bytes.size() > kMaxWriteBytes) {
            sink_.Error(place, args[kMaxWriteBytes + 1],
                        "write: at most " + std::to_string(kMaxWriteBytes) + " bytes");
            good = false;
        }
        step.kind = ScriptStep::Kind::Transfer;
        // This runs after errors too, with 0 in place of a bad DEV, so the caller has to go by the
        // result and not by the filled step.
        step.transfer = {dev.value_or(0), {I2cSegment::Write(std::move(bytes))}};
        return good;
    }

    // Reads segments that each begin with w or r, with DEV only after the first of these letters.
    // For "w A0 10 r 4" the first turn takes w, DEV A0 and the byte 10, and the second takes r and
    // the count 4, which makes a write of one byte and a read of four bytes to the same address.
    // Unlike write, it stops at the first error.
    bool TransferStep(const ScriptPlace& place, std::span<const Token> args, std::string_view line,
                      ScriptStep& step) {
        if (args.empty()) {
            sink_.Error(AtEnd(place, line),
                        "transfer: no segment: transfer takes segments such as "
                        "\"w A0 10 r 4\"");
            return false;
        }
        I2cTransfer transfer;
        bool devSeen = false;
        const auto isKind = [](std::string_view t) {
            return t == "w" || t == "r" || t == "W" || t == "R";
        };
        for (std::size_t i = 0; i < args.size();) {
            const Token& kind = args[i];
            // The segment being read is not in the list yet, hence the + 1: while the list is
            // empty, messages speak of segment 1.
            const std::string segment =
                "transfer: segment " + std::to_string(transfer.segments.size() + 1) + ": ";
            if (!isKind(kind.text)) {
                sink_.Error(
                    place, kind,
                    segment + "\"" + Printable(kind.text) + "\" is neither w (write) nor r (read)");
                return false;
            }
            ++i;
            // One transfer has one address, so DEV is taken once. In later segments the word after
            // the letter is already data or a count; a second DEV after w would be sent as a data
            // byte.
            if (!devSeen) {
                if (i >= args.size()) {
                    sink_.Error(AtEnd(place, line),
                                segment + "DEV missing after " + std::string(kind.text));
                    return false;
                }
                const auto dev = Dev(place, args[i]);
                if (!dev) {
                    return false;
                }
                transfer.address = *dev;
                devSeen = true;
                ++i;
            }
            if (kind.text == "r" || kind.text == "R") {
                if (i >= args.size()) {
                    sink_.Error(AtEnd(place, line), segment + "COUNT missing after r");
                    return false;
                }
                // Counts are decimal while data bytes are hex, so "r 10" reads ten bytes and "w
                // 10" writes the byte 0x10.
                const auto count = Decimal(args[i].text, 1, kMaxReadArgumentCount);
                if (!count) {
                    sink_.Error(place, args[i], segment + NotACount("COUNT", args[i].text));
                    return false;
                }
                transfer.segments.push_back(I2cSegment::Read(*count));
                ++i;
                continue;
            }
            std::vector<std::uint8_t> bytes;
            // The letters w and r are not hex digits, so they can end the data without being
            // mistaken for a byte. When the next letter or the end of the line follows at once,
            // the write segment is empty and is still added.
            while (i < args.size() && !isKind(args[i].text)) {
                const auto b = ByteToken(args[i].text);
                if (!b) {
                    sink_.Error(place, args[i],
                                segment + NotAByte("byte " + std::to_string(bytes.size() + 1),
                                                   args[i].text));
                    return false;
                }
                bytes.push_back(*b);
                ++i;
            }
            transfer.segments.push_back(I2cSegment::Write(std::move(bytes)));
        }
        step.kind = ScriptStep::Kind::Transfer;
        step.transfer = std::move(transfer);
        return true;
    }

    // Expected bytes (hex or XX for any), then after "mask" as many mask bytes; from args[i] on,
    // up to the first word that is not a byte. False after an error.
    bool Compare(const ScriptPlace& place, std::span<const Token> args, std::size_t& i,
                 ScriptCompare& compare, std::string_view verb) {
        // The loop ends at the first word of another sort, such as mask or -n, and leaves i on it
        // for the caller. XX is stored as expect 00 with mask 00, which keeps both lists equally
        // long.
        while (i < args.size() &&
               (ByteToken(args[i].text) || args[i].text == "XX" || args[i].text == "xx")) {
            const auto b = ByteToken(args[i].text);
            compare.expect.push_back(b.value_or(0));
            compare.mask.push_back(b ? 0xFF : 0x00);
            ++i;
        }
        if (compare.expect.empty()) {
            // When the line ends here there is no word at i, so the error points at the one
            // before. That needs i to be at least 1, which holds because the caller has already
            // stepped past the word expect.
            sink_.Error(place, i < args.size() ? args[i] : args[i - 1],
                        std::string(verb) + ": expected bytes missing (hex bytes, XX for any)");
            return false;
        }
        if (i < args.size() && Lower(args[i].text) == "mask") {
            const Token& word = args[i];
            ++i;
            std::vector<std::uint8_t> masks;
            while (i < args.size() && ByteToken(args[i].text)) {
                masks.push_back(*ByteToken(args[i].text));
                ++i;
            }
            if (masks.size() != compare.expect.size()) {
                sink_.Error(place, word,
                            std::string(verb) + ": mask takes as many bytes as expected (" +
                                std::to_string(compare.expect.size()) + "), not " +
                                std::to_string(masks.size()));
                return false;
            }
            for (std::size_t k = 0; k < masks.size(); ++k) {
                // The masks are combined with AND, not assigned, so that an XX stays open whatever
                // mask byte stands below it: "12 XX mask 0F FF" gives the masks 0F and 00.
                compare.mask[k] &= masks[k];
            }
        }
        return true;
    }

    // A field's expected value (one, as a hex byte) as the compare of the register's bytes: the
    // field's bits in their byte, every other bit masked out.
    bool FieldCompare(const ScriptPlace& place, const Token& name, const NamedRegister& named,
                      ScriptCompare& compare, std::string_view verb) {
        // The caller must have checked that the name has a field, and field.byte must be less than
        // named.count, as it indexes the lists resized below.
        const NamedRegister::FieldBits& field = *named.field;
        if (compare.expect.size() != 1) {
            sink_.Error(place, name,
                        std::string(verb) + ": a field takes one value, not " +
                            std::to_string(compare.expect.size()));
            return false;
        }
        // Value and mask are taken out first because the assign calls below overwrite the lists
        // they come from. Both are still counted from the field's lowest bit here, not from its
        // place in the register.
        const unsigned value = compare.expect[0];
        const unsigned mask = compare.mask[0];
        // For a field with mask 0x02 and shift 1, the value 1 becomes 0x02 and fits, while 2
        // becomes 0x04 and falls outside the mask. The second test catches bits shifted out of the
        // byte, which the first cuts off with 0xFF: 0x80 shifted by 1 is 0x100 and would otherwise
        // pass as 0.
        if (((value << field.shift) & ~unsigned{field.mask} & 0xFFU) != 0 ||
            (value << field.shift) > 0xFFU) {
            sink_.Error(place, name,
                        std::string(verb) + ": " + HexDigits(value, 2) +
                            " does not fit the field's " +
                            std::to_string(std::popcount(unsigned{field.mask})) + " bits");
            return false;
        }
        // The compare grows to the register's full width with each byte masked out, and then the
        // field's own bits are switched on. In a two-byte register, value 1 for mask 0x02, shift 1
        // in byte 0 gives expect 02 00 and mask 02 00.
        compare.expect.assign(named.count, 0);
        compare.mask.assign(named.count, 0);
        compare.expect[field.byte] = static_cast<std::uint8_t>(value << field.shift);
        compare.mask[field.byte] = static_cast<std::uint8_t>(field.mask & (mask << field.shift));
        return true;
    }

    // DEV [ADR [ADR2]] from args[0]; i goes past them.
    std::optional<I2cTransfer> Register(const ScriptPlace& place, std::span<const Token> args,
                                        std::size_t& i, std::string_view verb,
                                        std::optional<NamedRegister>& named) {
        // args must not be empty; ReadStep and PollStep both check that before they call.
        const auto dev = Dev(place, args[0], &named);
        if (!dev) {
            return std::nullopt;
        }
        i = 1;
        std::vector<std::uint8_t> reg =
            named ? named->registerAddress : std::vector<std::uint8_t>{};
        // A named register brings its own address bytes, so the words after the name are left for
        // the caller, which then refuses a hex byte there. After a plain DEV, up to two bytes are
        // taken, and a third is an error rather than the start of something else.
        while (!named && i < args.size() && ByteToken(args[i].text)) {
            if (reg.size() == 2) {
                sink_.Error(place, args[i],
                            std::string(verb) + ": \"" + std::string(args[i].text) +
                                "\" is one too many: at most two register address bytes");
                return std::nullopt;
            }
            reg.push_back(*ByteToken(args[i].text));
            ++i;
        }
        // The count is provisional: both callers set the last segment's count once they have read
        // the rest of the line.
        return RegisterRead(*dev, std::move(reg), named ? named->count : 1);
    }

    // Takes -n and expect in either order, each at most once; a second one falls through to the
    // "not understood" error. The step must come in without a compare, because its presence is
    // what marks expect as seen.
    bool ReadStep(const ScriptPlace& place, std::span<const Token> args, std::string_view line,
                  ScriptStep& step) {
        if (args.empty()) {
            sink_.Error(AtEnd(place, line),
                        "read: DEV missing: read DEV [ADR [ADR2]] -n COUNT [expect "
                        "BYTE... [mask BYTE...]]");
            return false;
        }
        std::size_t i = 0;
        std::optional<NamedRegister> named;
        std::optional<I2cTransfer> transfer = Register(place, args, i, "read", named);
        if (!transfer) {
            return false;
        }
        std::optional<std::size_t> count;
        std::optional<Token> countToken;
        while (i < args.size()) {
            const std::string word = Lower(args[i].text);
            if (word == "-n" && !count) {
                if (i + 1 >= args.size()) {
                    sink_.Error(AtEnd(place, line), "read: COUNT missing after -n");
                    return false;
                }
                count = Decimal(args[i + 1].text, 1, kMaxReadArgumentCount);
                // Kept so that a mismatch with the expected bytes, which can only be judged after
                // the whole line is read, can still point at the number.
                countToken = args[i + 1];
                if (!count) {
                    sink_.Error(place, args[i + 1], "read: " + NotACount("-n", args[i + 1].text));
                    return false;
                }
                i += 2;
            } else if (word == "expect" && !step.compare) {
                ++i;
                step.compare.emplace();
                if (!Compare(place, args, i, *step.compare, "read")) {
                    return false;
                }
            } else {
                sink_.Error(place, args[i],
                            "read: \"" + std::string(args[i].text) +
                                "\" is not understood here (read DEV [ADR [ADR2]] -n COUNT [expect "
                                "BYTE... [mask BYTE...]])");
                return false;
            }
        }
        // This has to come before the lengths are compared, because it turns the single field
        // value into a compare as wide as the register. For a field in a two-byte register,
        // "expect 1" becomes two bytes and two bytes are read.
        if (named && named->field && step.compare &&
            !FieldCompare(place, args[0], *named, *step.compare, "read")) {
            return false;
        }
        // The length comes from -n if given, else from the number of expected bytes, else from the
        // named register's width, else it is 1. When -n and expect are both given they must agree,
        // so "-n 4 expect 12" is an error.
        std::size_t n = count.value_or(named ? named->count : 1);
        if (step.compare) {
            if (!count) {
                n = step.compare->expect.size();
            } else if (*count != step.compare->expect.size()) {
                sink_.Error(place, *countToken,
                            "read: -n " + std::to_string(*count) + " reads " +
                                std::to_string(*count) + " bytes but " +
                                std::to_string(step.compare->expect.size()) + " are expected");
                return false;
            }
        }
        transfer->segments.back().count = n;
        step.kind = ScriptStep::Kind::Transfer;
        step.transfer = std::move(*transfer);
        return true;
    }

    // The order is fixed up to the byte after until; mask, every and timeout may then follow in
    // any order, each at most once.
    bool PollStep(const ScriptPlace& place, std::span<const Token> args, std::string_view line,
                  ScriptStep& step) {
        constexpr std::string_view kForm =
            " (poll DEV ADR until BYTE [mask BYTE] [every TIME] [timeout TIME])";
        if (args.empty()) {
            sink_.Error(AtEnd(place, line), "poll: DEV missing" + std::string(kForm));
            return false;
        }
        std::size_t i = 0;
        std::optional<NamedRegister> named;
        std::optional<I2cTransfer> transfer = Register(place, args, i, "poll", named);
        if (!transfer) {
            return false;
        }
        // A poll compares one byte, so a wider named register is cut to its first byte here.
        transfer->segments.back().count = 1;
        if (i >= args.size() || Lower(args[i].text) != "until") {
            if (i < args.size()) {
                sink_.Error(place, args[i],
                            "poll: \"" + std::string(args[i].text) + "\" where until belongs" +
                                std::string(kForm));
            } else {
                sink_.Error(AtEnd(place, line), "poll: until missing" + std::string(kForm));
            }
            return false;
        }
        ++i;
        ScriptCompare compare;
        if (i >= args.size() || !(ByteToken(args[i].text))) {
            if (i < args.size()) {
                sink_.Error(place, args[i], "poll: " + NotAByte("until", args[i].text));
            } else {
                sink_.Error(AtEnd(place, line), "poll: the byte after until is missing");
            }
            return false;
        }
        compare.expect.push_back(*ByteToken(args[i].text));
        compare.mask.push_back(0xFF);
        ++i;
        if (named && named->field) {
            // A poll reads one byte: the field must be in the register's first.
            if (named->field->byte != 0) {
                sink_.Error(place, args[0],
                            "poll: the field is not in the register's first byte, and a poll "
                            "reads one byte; read it with expect instead");
                return false;
            }
            // FieldCompare sizes its result by the register's width. The copy with count 1 keeps
            // the compare at one byte, matching the one-byte read, and leaves the looked-up
            // register unchanged.
            NamedRegister first = *named;
            first.count = 1;
            if (!FieldCompare(place, args[0], first, compare, "poll")) {
                return false;
            }
        }
        // Set before the options are read, so that whichever of every and timeout is missing keeps
        // its default.
        step.every = kDefaultEvery;
        step.time = kDefaultTimeout;
        bool everyGiven = false;
        std::optional<Token> everyToken;
        bool maskGiven = false;
        bool timeoutGiven = false;
        while (i < args.size()) {
            const std::string word = Lower(args[i].text);
            // A word given a second time counts as unknown, so a repeated option is reported
            // instead of replacing the first value.
            const bool known = (word == "mask" && !maskGiven) || (word == "every" && !everyGiven) ||
                               (word == "timeout" && !timeoutGiven);
            if (!known) {
                sink_.Error(place, args[i],
                            "poll: \"" + std::string(args[i].text) + "\" is not understood here" +
                                std::string(kForm));
                return false;
            }
            if (i + 1 >= args.size()) {
                sink_.Error(AtEnd(place, line), "poll: a value missing after " + word);
                return false;
            }
            const Token& value = args[i + 1];
            if (word == "mask") {
                const auto m = ByteToken(value.text);
                if (!m) {
                    sink_.Error(place, value, "poll: " + NotAByte("mask", value.text));
                    return false;
                }
                compare.mask[0] = *m;
                maskGiven = true;
            } else {
                const auto time = Time(value.text);
                // A timeout of 0 gets past this test but not past the comparison after the loop,
                // since every is above 0 by then.
                if (!time || (word == "every" && time->count() == 0)) {
                    sink_.Error(place, value,
                                "poll: " + NotATime(word, value.text) +
                                    (word == "every" ? ", and more than 0" : ""));
                    return false;
                }
                (word == "every" ? step.every : step.time) = *time;
                (word == "every" ? everyGiven : timeoutGiven) = true;
                if (word == "every") {
                    everyToken = value;
                }
            }
            i += 2;
        }
        // Checked after the loop because the two may come in either order and either may be a
        // default. "every 2s" alone fails against the default timeout of 1 s, and "timeout 5ms"
        // alone fails against the default of 10 ms between reads; in that case there is no every
        // to point at and the last word stands in. Equal times are accepted.
        if (step.every > step.time) {
            sink_.Error(place, everyToken ? *everyToken : args.back(),
                        "poll: every " + FormatScriptTime(step.every) +
                            " is longer than its timeout " + FormatScriptTime(step.time));
            return false;
        }
        step.kind = ScriptStep::Kind::Poll;
        step.transfer = std::move(*transfer);
        step.compare = std::move(compare);
        return true;
    }

    // Takes exactly one time, and a surplus is reported at the second word. That is also what
    // happens to "wait 5 ms", where the blank splits the time into two words. A wait of zero is
    // accepted.
    bool WaitStep(const ScriptPlace& place, std::span<const Token> args, std::string_view line,
                  ScriptStep& step) {
        if (args.size() != 1) {
            if (args.empty()) {
                sink_.Error(AtEnd(place, line), "wait: TIME missing (such as 5ms or 2s)");
            } else {
                sink_.Error(place, args[1], "wait takes one time (such as 5ms or 2s)");
            }
            return false;
        }
        const auto time = Time(args[0].text);
        if (!time) {
            sink_.Error(place, args[0], "wait: " + NotATime("TIME", args[0].text));
            return false;
        }
        step.kind = ScriptStep::Kind::Wait;
        step.time = *time;
        return true;
    }

  private:
    const ScriptOptions& options_;
    ScriptSink& sink_;
};

}  // namespace

// Three outcomes: no value means the verb is not one of these and nothing was reported, so the
// caller can try it elsewhere; false means the sink has the error; true means the step is ready.
// Verbs are compared as they are, so only lower case matches.
std::optional<bool> ReadStepWords(std::string_view verb, const ScriptPlace& place,
                                  std::span<const Token> args, std::string_view line,
                                  const ScriptOptions& options, ScriptSink& sink,
                                  ScriptStep& step) {
    StepParser parser(options, sink);
    if (verb == "send") {
        return parser.SendStep(place, args, line, step);
    }
    if (verb == "write") {
        return parser.WriteStep(place, args, line, step);
    }
    if (verb == "transfer") {
        return parser.TransferStep(place, args, line, step);
    }
    if (verb == "read") {
        return parser.ReadStep(place, args, line, step);
    }
    if (verb == "poll") {
        return parser.PollStep(place, args, line, step);
    }
    if (verb == "wait") {
        return parser.WaitStep(place, args, line, step);
    }
    return std::nullopt;
}

}  // namespace pcmd::script
