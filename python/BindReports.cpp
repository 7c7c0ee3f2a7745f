// The module's report objects: a transfer's per-byte report, the bus log, the scan, the dump and
// a script run's results.
#include <chrono>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "bus/Hex.h"
#include "commands/BusLog.h"
#include "python/Bindings.h"

namespace pcmd::python {

namespace {

// Turns the enum into the word Python sees as ByteReport.outcome. Scripts compare these strings,
// so changing one changes the module's interface. The switch has no default, which lets a compiler
// that checks enum switches warn when a new ByteOutcome has no case here.
std::string OutcomeName(ByteOutcome outcome) {
    switch (outcome) {
        case ByteOutcome::Acknowledged:
            return "acknowledged";
        case ByteOutcome::NotAcknowledged:
            return "not acknowledged";
        case ByteOutcome::NotCompleted:
            return "not completed";
        case ByteOutcome::Skipped:
            return "skipped";
        case ByteOutcome::ArbitrationLost:
            return "arbitration lost";
        case ByteOutcome::BusError:
            return "bus error";
        case ByteOutcome::CycleFailed:
            return "cycle failed";
        // Unknown leaves the switch and shares the final return with any value that matches no
        // case, so the function returns a word for whatever it is given.
        case ByteOutcome::Unknown:
            break;
    }
    return "unknown";
}

// Works like OutcomeName, with "error" as the fallback. The failure_kind property calls it without
// looking at whether the transfer failed, so a transfer with no failure set gives a word too.
// Callers have to test failure before they read anything into the kind.
std::string FailureKindName(FailureKind kind) {
    switch (kind) {
        case FailureKind::NotAcknowledged:
            return "not acknowledged";
        case FailureKind::NeedsForce:
            return "needs force";
        case FailureKind::CannotCarry:
            return "cannot carry";
        case FailureKind::Error:
            break;
    }
    return "error";
}

// Converts an optional duration to fractional seconds, the unit Python's own time functions use:
// 125000 ns becomes 0.000125. An absent time stays absent and reaches Python as None, while a
// measured time of zero gives 0.0, so the two can be told apart.
std::optional<double> Seconds(const std::optional<std::chrono::nanoseconds>& time) {
    if (!time) {
        return std::nullopt;
    }
    return std::chrono::duration<double>(*time).count();
}

// Supplies the words for the scan's outcomes dictionary. Refused takes the way out through the
// final return, so a value without a case of its own would also read "refused". A new ProbeOutcome
// therefore needs its own case, and its word added to the property's help text.
std::string ProbeOutcomeName(ProbeOutcome outcome) {
    switch (outcome) {
        case ProbeOutcome::Answered:
            return "answered";
        case ProbeOutcome::NoAnswer:
            return "no answer";
        case ProbeOutcome::BusBusy:
            return "bus busy";
        case ProbeOutcome::InUse:
            return "in use";
        case ProbeOutcome::Failed:
            return "failed";
        case ProbeOutcome::Unsupported:
            return "unsupported";
        case ProbeOutcome::Refused:
            break;
    }
    return "refused";
}

// Maps a Python index to a position in the log. With 3 rows, 0 to 2 pass unchanged and -1 becomes
// 2, the newest row. Index 3 is too large and -4 becomes -1, so both raise IndexError. An empty
// log rejects every index.
std::size_t RowIndex(std::size_t size, long index) {
    // The size is made signed first. Compared with an unsigned size, a negative index would be
    // converted to a huge positive number and the tests below would go wrong.
    const long n = static_cast<long>(size);
    if (index < 0) {
        index += n;
    }
    // Tested after the shift, so one condition covers both ends: an index that is still negative
    // here counted back past the oldest row.
    if (index < 0 || index >= n) {
        // pybind11 turns py::index_error into Python's IndexError, which is what callers expect
        // from a sequence.
        throw py::index_error("bus log row " + std::to_string(index) + " out of range");
    }
    return static_cast<std::size_t>(index);
}

}  // namespace

// Registers the byte, segment and transfer classes. pybind11 can convert a C++ value to Python
// only once its class is registered, and a transfer hands out segments and bytes, so the three
// belong together. None of them has a constructor here: Python receives reports but cannot make
// them.
void BindReports(py::module_& m) {
    // Fields are exposed read-only, because a report is a record of something that already
    // happened. The outcome goes through OutcomeName, so Python gets a string and the enum itself
    // needs no binding.
    py::class_<ByteReport>(m, "ByteReport", "What became of one byte of a transfer.")
        .def_readonly("value", &ByteReport::value, "The byte as it went over the bus.")
        .def_property_readonly(
            "outcome", [](const ByteReport& b) { return OutcomeName(b.outcome); },
            "\"acknowledged\", \"not acknowledged\", \"not completed\" (PIN stayed 1), "
            "\"skipped\" (not sent after a time-out), \"arbitration lost\", \"bus error\", "
            "\"cycle failed\" (an EPP cycle the port did not carry out) or "
            "\"unknown\" (an i2c-dev adapter tells only the whole transfer's outcome). A byte "
            "read carries the master's acknowledge: every one but the last is acknowledged.")
        .def_readonly("status_reads", &ByteReport::statusReads,
                      "Status reads spent waiting for the byte (0 where not counted).")
        .def("__repr__", [](const ByteReport& b) {
            // Uses the same two-digit hex and the same outcome word as the rest of the module: a
            // byte 0x55 that was acknowledged shows as ByteReport(55, acknowledged).
            return "ByteReport(" + HexDigits(b.value, 2) + ", " + OutcomeName(b.outcome) + ")";
        });
    // The direction is not stored separately. It is worked out from the address byte by
    // IsReadAddress, so 0xA1 is a read segment and 0xA0 a write segment, both for the 7-bit
    // address 0x50.
    py::class_<Segment>(m, "SegmentReport",
                        "One segment of a transfer: its address byte (bit 0 the direction) and "
                        "its bytes.")
        .def_readonly("address", &Segment::address, "The address byte as put on the bus.")
        .def_readonly("bytes", &Segment::bytes, "The bytes written or read, as ByteReport.")
        .def_property_readonly(
            "read", [](const Segment& s) { return IsReadAddress(s.address); },
            "True for a read segment.");
    // The plain fields are the report's own members; the rest is computed from them on each
    // access. Both ok and error ask FailureOf, so they cannot disagree about whether a transfer
    // failed, and line and the repr share FormatReportLine. address and bytes cover the first
    // segment only, so code that handles a repeated START should go through segments.
    py::class_<TransferReport>(m, "TransferReport",
                               "What one transfer did, byte by byte, as the bus log shows it.")
        .def_readonly("source", &TransferReport::source, "The master that sent it.")
        .def_readonly("bus_busy", &TransferReport::busBusy,
                      "The bus never became free: no START, nothing sent.")
        .def_readonly("started", &TransferReport::started, "START and the address went out.")
        .def_readonly("address", &TransferReport::address,
                      "The first segment's address byte (bit 0: read).")
        .def_readonly("bytes", &TransferReport::bytes, "The first segment's bytes.")
        .def_property_readonly("segments", &SegmentsOf,
                               "Every segment, the first and each after a repeated START.")
        .def_readonly("stop_sent", &TransferReport::stopSent, "STOP was written.")
        .def_readonly("timed_out_byte", &TransferReport::timedOutByte,
                      "The byte whose wait timed out (0 the address), or None.")
        .def_readonly("code", &TransferReport::code,
                      "WriteMessage's result on the PCF8584 (1000, 0 or 195), or None.")
        .def_readonly("failure", &TransferReport::failure,
                      "The whole transfer's failure in words, or None.")
        .def_property_readonly(
            "failure_kind", [](const TransferReport& r) { return FailureKindName(r.failureKind); },
            "\"error\", \"not acknowledged\" or \"needs force\", where failure is set.")
        .def_readonly("errno", &TransferReport::systemError,
                      "The errno of the system call that failed (i2c-dev), or None.")
        .def_property_readonly(
            "elapsed", [](const TransferReport& r) { return Seconds(r.elapsed); },
            "The transfer's own time in seconds, without the pause after it, or None.")
        .def_property_readonly(
            "data", [](const TransferReport& r) { return BytesOf(BytesRead(r)); },
            "The bytes read, as far as they were read.")
        .def_property_readonly(
            "ok", [](const TransferReport& r) { return !FailureOf(r).has_value(); },
            "True when every byte went as meant and STOP ended it.")
        .def_property_readonly(
            "error",
            [](const TransferReport& r) -> py::object {
                // FailureOf decides whether there is an error at all, and ExceptionOf builds the
                // Python exception for it. The exception is returned as a value and not raised, so
                // a caller can inspect a failed report without a try block, or raise the object
                // itself.
                const std::optional<CallError> failed = FailureOf(r);
                return failed ? ExceptionOf(*failed) : py::none();
            },
            "The OSError a call raises for this outcome (NackError, BusTimeout, ...), or None.")
        .def_property_readonly(
            "line", [](const TransferReport& r) { return FormatReportLine(r); },
            "The outcome as the bus log words it: \"A0 = 0x50 W  10+ Sr A1 R+ 55+ 66-  all "
            "acknowledged, 2 bytes read, STOP\".")
        .def("__repr__", [](const TransferReport& r) {
            // The one-line outcome is the same text as the line property, so a report printed in
            // an interactive session reads like its entry in the bus log.
            return "<TransferReport " + FormatReportLine(r) + ">";
        });
}

// Registers a single row and the log that hands rows out. Returning a row converts a LogRow, and
// its report property converts a TransferReport, so BindReports must also have run by the time a
// script reads that property.
void BindLog(py::module_& m) {
    // The row's data sits one level down, in r.row. def_readonly takes a pointer to a member of
    // the bound class itself, so these nested fields need small lambdas instead.
    py::class_<LogRow>(m, "LogRow", "One row of the bus log.")
        .def_property_readonly(
            "time",
            [](const LogRow& r) {
                // The time point is reduced to a floating-point count of seconds since its clock's
                // epoch, so fractions of a second are kept.
                return std::chrono::duration<double>(r.row.time.time_since_epoch()).count();
            },
            "When the report arrived, in seconds since the epoch.")
        .def_property_readonly(
            "kind", [](const LogRow& r) { return r.row.kind; },
            "\"message\", \"reset\", \"Reset PCF\" or \"verify\".")
        .def_property_readonly(
            "source", [](const LogRow& r) { return r.row.source; }, "The master.")
        .def_property_readonly(
            "address", [](const LogRow& r) { return r.row.address; },
            "The address byte and its 7-bit form: \"A0 = 0x50 W\".")
        .def_property_readonly(
            "bytes", [](const LogRow& r) { return r.row.bytes; },
            "The bytes after the address with their marks: \"10+ 55-\".")
        .def_property_readonly(
            "outcome", [](const LogRow& r) { return r.row.outcome; }, "The outcome in words.")
        .def_property_readonly(
            "code", [](const LogRow& r) { return r.row.code; },
            "WriteMessage's result, \"195\"; empty for other rows.")
        .def_property_readonly(
            "duration", [](const LogRow& r) { return r.row.duration; },
            "\"0.125 ms\"; empty when the master could not time it.")
        .def_property_readonly(
            "line", [](const LogRow& r) { return FormatReportLine(r.row.report); },
            "The row as one line, as the command line prints it.")
        .def_property_readonly(
            "report",
            [](const LogRow& r) -> py::object {
                // The report is a variant, and get_if gives a null pointer when it holds something
                // other than a TransferReport. Rows of another kind, such as a reset, thus yield
                // None instead of an exception.
                if (const auto* transfer = std::get_if<TransferReport>(&r.row.report)) {
                    // Casting an lvalue makes pybind11 copy it, so the Python object has its own
                    // report and stays valid after the row is gone.
                    return py::cast(*transfer);
                }
                return py::none();
            },
            "The TransferReport of a message row, else None.")
        .def("__repr__", [](const LogRow& r) {
            return "<LogRow " + r.row.kind + ": " + FormatReportLine(r.row.report) + ">";
        });
    // The Python object is a view and holds no rows: each call goes through v.bus to the current
    // log. Its length can therefore change between two calls, and clear() empties the log for
    // every other view of the same bus too. An object with __len__ and no __bool__ is false in
    // Python when its length is 0, so an empty log tests false.
    py::class_<LogView>(m, "BusLog",
                        "The bus log of an SMBus: a row for every report of its master (the "
                        "controller's resets included), oldest first, at most 10000 rows.")
        .def("__len__",
             [](const LogView& v) { return v.Hold([&] { return v.bus->Log().Size(); }); })
        .def(
            "__getitem__",
            [](const LogView& v, long index) {
                // The size check and the fetch happen in the same Hold call, so the index is
                // tested against the size in the same step that reads the row.
                return v.Hold(
                    [&] { return LogRow{v.bus->Log().Row(RowIndex(v.bus->Log().Size(), index))}; });
            },
            py::arg("index"), "Row index (negative counts from the newest).")
        .def(
            "rows",
            [](const LogView& v) {
                // The whole list is assembled within one Hold call. Fetching rows one by one from
                // Python would use a separate call for each and could see the log change in
                // between.
                return v.Hold([&] {
                    std::vector<LogRow> rows;
                    for (std::size_t i = 0; i < v.bus->Log().Size(); ++i) {
                        rows.push_back({v.bus->Log().Row(i)});
                    }
                    return rows;
                });
            },
            "Every row, oldest first, as a list.")
        .def(
            "__iter__",
            [](const LogView& v) {
                // The iterator runs over a list completed beforehand, not over the log. A report
                // that arrives during a Python loop, or a clear() inside it, neither lengthens nor
                // shortens that loop. The iterator keeps the list alive by its own reference.
                return py::iter(py::cast(v.Hold([&] {
                    std::vector<LogRow> rows;
                    for (std::size_t i = 0; i < v.bus->Log().Size(); ++i) {
                        rows.push_back({v.bus->Log().Row(i)});
                    }
                    return rows;
                })));
            },
            "Iterates over the rows, oldest first.")
        .def(
            "text",
            [](const LogView& v) { return v.Hold([&] { return v.bus->Log().Rows().Text(); }); },
            "The whole log as text: a header, the marks' legend, then every row.")
        .def(
            "csv",
            [](const LogView& v) { return v.Hold([&] { return v.bus->Log().Rows().Csv(); }); },
            "The whole log as CSV with a header row.")
        .def(
            "clear", [](const LogView& v) { v.Hold([&] { v.bus->Log().Clear(); }); },
            "Empties the log.");
}

// Registers the results of a bus scan and of a register dump. Both keep the C++ result and derive
// lists, tables and text from it when asked.
void BindScanAndDump(py::module_& m) {
    // Iteration, len() and the in operator all work from Found(), so they cover the addresses that
    // answered and not the ones probed. A scan that found nothing has length 0 and is false in
    // Python; the outcomes property still tells what happened to each probe.
    py::class_<ScanOutcome>(m, "ScanResult",
                            "A bus scan: the 7-bit addresses that answered, and the grid.")
        .def_property_readonly(
            "found",
            [](const ScanOutcome& s) {
                // std::set keeps its elements sorted, so copying it into a vector gives the
                // ascending list the help text promises.
                const std::set<std::uint8_t> found = s.scan.Found();
                return std::vector<int>(found.begin(), found.end());
            },
            "The 7-bit addresses that answered, ascending.")
        .def_property_readonly(
            "grid", [](const ScanOutcome& s) { return FormatScanGrid(s.scan); },
            "The sixteen-column grid as i2cdetect users know it.")
        .def_property_readonly(
            "lines", [](const ScanOutcome& s) { return FoundDeviceLines(s.scan); },
            "One line per device: \"0x50 (Dev A0)\".")
        .def_property_readonly(
            "methods", [](const ScanOutcome& s) { return ScanMethodLines(s.scan); },
            "Which method probed which addresses, and which were skipped and why.")
        .def_property_readonly(
            "diagnosis", [](const ScanOutcome& s) { return DiagnoseScan(s.scan); },
            "What an impossible result means (every address answering ...), or None.")
        .def_property_readonly(
            "outcomes",
            [](const ScanOutcome& s) {
                py::dict outcomes;
                for (const ScanRecord& r : s.scan.records) {
                    // A record without a result was planned but not probed, and it is left out. A
                    // missing key thus means "not probed", which differs from "no answer".
                    if (r.result) {
                        // The key is the 7-bit address as a Python int. Assigning to a key that
                        // exists replaces its value, so if two records shared an address the later
                        // one would stand.
                        outcomes[py::int_(r.plan.address7)] = ProbeOutcomeName(r.result->outcome);
                    }
                }
                return outcomes;
            },
            "Each probed address's outcome: \"answered\", \"no answer\", \"bus busy\", "
            "\"in use\", \"failed\", \"unsupported\" or \"refused\".")
        .def("__iter__",
             [](const ScanOutcome& s) {
                 const std::set<std::uint8_t> found = s.scan.Found();
                 return py::iter(py::cast(std::vector<int>(found.begin(), found.end())));
             })
        .def("__len__", [](const ScanOutcome& s) { return s.scan.Found().size(); })
        .def("__contains__",
             [](const ScanOutcome& s, int a) {
                 // The range is tested before the cast to eight bits. Without that, 0x150 would be
                 // cut down to 0x50 and reported as found whenever 0x50 had answered, and -1 would
                 // turn into 0xFF.
                 return a >= 0 && a <= 0xFF &&
                        s.scan.Found().contains(static_cast<std::uint8_t>(a));
             })
        .def("__repr__", [](const ScanOutcome& s) { return FormatScanGrid(s.scan); });
    // The snapshot covers a run of register numbers, and a failed read leaves a gap in it. Such a
    // register keeps its place as None, so positions in values still line up with first.
    py::class_<DumpOutcome>(m, "RegisterDump",
                            "A device's registers, each read or None where its read failed.")
        .def_property_readonly(
            "first", [](const DumpOutcome& d) { return d.snapshot.from; }, "The first register.")
        .def_property_readonly(
            "last", [](const DumpOutcome& d) { return d.snapshot.To(); }, "The last register.")
        .def_property_readonly(
            "values",
            [](const DumpOutcome& d) {
                py::list values;
                for (const auto& v : d.snapshot.values) {
                    // The test asks whether a value is present, not whether it is nonzero, so a
                    // register that reads 0 gives 0 and not None. Both branches are wrapped in
                    // py::object because the conditional operator needs one common type.
                    values.append(v ? py::object(py::int_(*v)) : py::object(py::none()));
                }
                return values;
            },
            "The registers first..last, None where unread.")
        .def_property_readonly(
            "text", [](const DumpOutcome& d) { return FormatDump(d.snapshot); },
            "The hex and ASCII table the command line's dump prints.")
        .def_readonly("error", &DumpOutcome::error, "The first read's failure, or None.")
        .def(
            "__getitem__",
            [](const DumpOutcome& d, int reg) -> py::object {
                // The argument is a register number and not a list position. In a dump of 0x10 to
                // 0x1F, dump[0x10] is the first entry and dump[0] raises IndexError. Negative
                // numbers do not count from the end here, unlike in the bus log.
                if (reg < d.snapshot.from || reg > d.snapshot.To()) {
                    throw py::index_error("register " + std::to_string(reg) + " not dumped");
                }
                // A register inside the range can still be unread, so the lookup gives an optional
                // that becomes None below. IndexError is kept for registers outside the dump.
                const auto v = d.snapshot.Value(reg);
                return v ? py::object(py::int_(*v)) : py::object(py::none());
            },
            py::arg("register"), "The register's value by its number, None where unread.")
        .def("__len__", [](const DumpOutcome& d) { return d.snapshot.values.size(); })
        .def("__repr__", [](const DumpOutcome& d) { return FormatDump(d.snapshot); });
}

// Registers the results of a script run: one object for each step and one for the run. The run's
// steps property converts StepOutcome values, so both classes are registered here together.
void BindScripts(py::module_& m) {
    // A step that is retried can appear more than once, with attempt telling the tries apart and
    // final set to false on a failed try that is repeated. Code that counts failures should look
    // at final as well as passed.
    py::class_<StepOutcome>(m, "StepResult", "What one step of a script run did.")
        .def_readonly("line", &StepOutcome::line, "The outcome line the command line prints.")
        .def_readonly("place", &StepOutcome::place, "Where the step stands: \"file:line:column\".")
        .def_readonly("passed", &StepOutcome::passed, "True when the step did what it says.")
        .def_readonly("final", &StepOutcome::final,
                      "False for a failed attempt that is tried again.")
        .def_readonly("attempt", &StepOutcome::attempt, "1 for the first try.")
        .def_property_readonly(
            "written", [](const StepOutcome& o) { return BytesOf(o.written); },
            "The bytes written after the address.")
        .def_property_readonly(
            "read", [](const StepOutcome& o) { return BytesOf(o.read); },
            "The bytes read (a poll: the last read).")
        .def_readonly("detail", &StepOutcome::detail, "What it found, in words.")
        .def_readonly("bus", &StepOutcome::bus, "The bus log's line of its last transfer.")
        .def_readonly("seconds", &StepOutcome::seconds, "How long the step took.")
        .def("__repr__", [](const StepOutcome& o) { return "<StepResult " + o.line + ">"; });
    // The counts and the verdict come from the run's summary. Truth testing and passed use the
    // same Passed() call, so "if result:" means the run succeeded; without __bool__ Python would
    // take any result object as true, a failed one included.
    py::class_<ScriptOutcome>(m, "ScriptResult", "What a script run came to.")
        .def_property_readonly(
            "passed", [](const ScriptOutcome& o) { return o.summary.Passed(); },
            "True when every step passed and the run was not stopped.")
        .def_property_readonly(
            "steps_run", [](const ScriptOutcome& o) { return o.summary.steps; },
            "Steps that ended.")
        .def_property_readonly(
            "steps_passed", [](const ScriptOutcome& o) { return o.summary.passed; },
            "Steps that passed.")
        .def_property_readonly(
            "steps_failed", [](const ScriptOutcome& o) { return o.summary.failed; },
            "Steps that failed.")
        .def_readonly("first_failure", &ScriptOutcome::firstFailure,
                      "Where the first failed step stands, or None.")
        .def_readonly("steps", &ScriptOutcome::steps, "Every step's StepResult, in order.")
        .def_readonly("text", &ScriptOutcome::text, "The summary line the command line prints.")
        .def("__bool__", [](const ScriptOutcome& o) { return o.summary.Passed(); })
        .def("__repr__", [](const ScriptOutcome& o) { return "<ScriptResult " + o.text + ">"; });
}

}  // namespace pcmd::python
