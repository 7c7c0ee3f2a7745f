// smbus2's SMBus on this module's buses, and what it does beyond smbus2.
#include <linux/i2c.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "commands/MasterRegisterBus.h"
#include "commands/RegisterBus.h"
#include "commands/Script.h"
#include "commands/ScriptReport.h"
#include "python/Bindings.h"

namespace pcmd::python {

namespace {

// The transfer of i2c_msg segments to one address; *list gets the messages, for the reads.
I2cTransfer TransferOf(const py::args& msgs, const std::string& call, std::vector<I2cMsg*>* list) {
    // The pointers refer to the I2cMsg objects Python owns, not to copies, so i2c_rdwr can write
    // the bytes read back into them. They are good only while the call's argument tuple keeps
    // those objects alive.
    for (const py::handle h : msgs) {
        list->push_back(h.cast<I2cMsg*>());
    }
    // Must come before the first use of list->front(), which has no meaning on an empty vector.
    if (list->empty()) {
        throw CallError(Fault::Invalid, EINVAL, call + " takes at least one i2c_msg");
    }
    // The first message sets the address of the whole transfer, since an I2cTransfer carries one
    // address for all its segments. The loop below refuses a message that differs from it.
    I2cTransfer transfer{DevOf(list->front()->addr), {}};
    for (const I2cMsg* msg : *list) {
        if (msg->addr != list->front()->addr) {
            throw CallError(Fault::NotSupported, EOPNOTSUPP,
                            call + ": every message of a transfer goes to one address here");
        }
        // Masks out the read bit and refuses whatever is left. Flags of 0 or kI2cMsgRead give 0
        // and pass, while a ten-bit address flag (I2C_M_TEN, 0x0010) stays set and raises.
        if ((msg->flags & ~kI2cMsgRead) != 0) {
            throw CallError(Fault::NotSupported, EOPNOTSUPP,
                            call + ": only plain reads and writes (flags 0 or I2C_M_RD)");
        }
        // One segment for each message, in the same order; i2c_rdwr relies on this to match
        // segment i of the report to message i. A read passes only the size of its buffer, a write
        // passes the bytes themselves.
        transfer.segments.push_back(msg->flags & kI2cMsgRead ? I2cSegment::Read(msg->buf.size())
                                                             : I2cSegment::Write(msg->buf));
    }
    return transfer;
}

// The bytes of a block read after the count byte the slave sent.
std::vector<int> BlockOf(const std::vector<std::uint8_t>& read) {
    // Without this check an empty reply would make begin() + 1 below run past the end.
    if (read.empty()) {
        throw CallError(Fault::AdapterError, EIO, "the block read brought back no count byte");
    }
    // Drops the count and keeps the rest: {3, 0x11, 0x22, 0x33} becomes [0x11, 0x22, 0x33]. The
    // count itself is not compared with the number of bytes that follow.
    return std::vector<int>(read.begin() + 1, read.end());
}

std::optional<ProbeChoice> ProbeChoiceNamed(const std::string& method) {
    // The match is exact and case-sensitive. An unknown name gives nullopt instead of throwing,
    // which leaves the wording of the error to scan.
    if (method == "auto") {
        return ProbeChoice::Auto;
    }
    if (method == "quick") {
        return ProbeChoice::QuickWrite;
    }
    if (method == "read") {
        return ProbeChoice::ReadByte;
    }
    return std::nullopt;
}

// The simulator's clock as a script's: a wait moves a manual clock on instead of sleeping.
class SimScriptClock final : public ScriptClock {
  public:
    // Keeps a reference only, so the SimClock must outlive this object.
    explicit SimScriptClock(SimClock& clock) : clock_(clock) {}
    std::chrono::nanoseconds Now() override { return clock_.Elapsed(); }
    void WaitUntil(std::chrono::nanoseconds until) override {
        // The script names a point in time but SimClock::Sleep takes a duration, so the difference
        // is passed on: at 5 ms, waiting until 8 ms sleeps 3 ms. A point already reached returns
        // at once, so no zero or negative duration gets to Sleep.
        const std::chrono::nanoseconds now = clock_.Elapsed();
        if (until > now) {
            clock_.Sleep(until - now);
        }
    }

  private:
    SimClock& clock_;
};

// "file:line:column", where a script's step stands.
std::string PlaceText(const Script& script, const ScriptPlace& place) {
    // Reuses the error formatter with an empty message, then strips the separators left at the
    // end: "run.txt:3:5: " loses the space, then the colon, and gives "run.txt:3:5". The empty()
    // test has to come first because back() needs at least one character.
    std::string text = FormatScriptError(script, {place, ""});
    while (!text.empty() && (text.back() == ' ' || text.back() == ':')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

// Most of the bus methods below follow one pattern: Need is given the I2C_FUNC_* bit and a phrase
// for the operation, the arguments are checked while the transfer is built, and Smbus, Call or
// Report runs it. A new method should keep Need ahead of the transfer so that nothing goes out for
// a function the bus lacks.
void BindSmbus(py::module_& m) {
    using Opt = std::optional<bool>;
    using Time = std::optional<double>;
    // These three argument descriptions are shared by the definitions below, so the keyword names
    // and defaults stay the same across methods.
    const auto addr = py::arg("i2c_addr");
    // None arrives as an empty optional, which is different from False: empty falls back to the
    // bus's own force, while False overrides it for that call.
    const auto force = py::arg("force") = py::none();
    const auto timeout = py::arg("timeout") = py::none();
    py::class_<SMBus>(m, "SMBus",
                      "An I2C bus with smbus2's SMBus interface: SMBus(bus=None, force=False). "
                      "bus is an i2c-dev number or \"/dev/i2c-N\", or \"sim\", \"sim:i2c:0\", "
                      "\"sim:i2c:1\", \"ppdev:/dev/parportN\", \"auto\"; without it, open() "
                      "opens one later. Use it as a context manager to close it.")
        .def(py::init([](const py::object& bus, bool force) {
                 return std::make_unique<SMBus>(bus, force, nullptr);
             }),
             py::arg("bus") = py::none(), py::arg("force") = false,
             "Opens bus when given. force=True is the default for every call's force.")
        .def("open", &SMBus::Open, py::arg("bus"),
             "Opens the bus (closing one open before): an i2c-dev number, \"/dev/i2c-N\", "
             "\"sim\", \"sim:i2c:N\", \"ppdev:/dev/parportN\" or \"auto\". Raises TypeError for "
             "another type, OSError when it cannot be opened.")
        .def("close", &SMBus::Close, "Closes the bus; closing a closed bus does nothing.")
        .def(
            "__enter__", [](SMBus& b) -> SMBus& { return b; }, "Gives the bus.")
        .def(
            "__exit__",
            [](SMBus& b, const py::object&, const py::object&, const py::object&) {
                // The three exception arguments are ignored, so the bus is closed whether the with
                // block ended normally or by an exception. Returning False lets such an exception
                // go on to the caller.
                b.Close();
                return false;
            },
            "Closes the bus.")
        .def_property_readonly(
            "closed", [](const SMBus& b) { return !b.IsOpen(); }, "True when no bus is open.")
        .def_property_readonly(
            "fd", [](const SMBus&) { return py::none(); },
            "None: this module keeps the device itself.")
        .def_readwrite("force", &SMBus::force,
                       "The default of every call's force: True sends to reserved addresses "
                       "and 0x50..0x57 on an SMBus host, which the safety rules keep off the "
                       "bus otherwise.")
        .def_readonly("address", &SMBus::address, "The 7-bit address of the last call, or None.")
        .def_property_readonly(
            "funcs",
            [](const SMBus& b) {
                // I2cFunc is looked up at each access, not while the bindings are being made, so
                // packet_command need not be fully imported when BindSmbus runs.
                return py::module_::import("packet_command").attr("I2cFunc")(b.Funcs());
            },
            "The I2C_FUNC_* bits of what this module can do on the bus, as an I2cFunc; 0 when "
            "closed.")
        .def_property(
            "pec", [](const SMBus& b) { return b.pec; }, &SMBus::SetPec,
            "Packet error checking, 0 or 1: with 1 the SMBus calls (not the quick write, the I2C "
            "block calls or i2c_rdwr) carry a CRC-8 code byte, sent after a write and read after "
            "a read, as the kernel adds it over plain I2C; a code that does not match raises "
            "PecError (EBADMSG). Setting it on a bus without SMBUS_PEC (an SMBus host, a closed "
            "bus) raises OSError (\"SMBUS_PEC is not a feature\").")
        .def(
            "enable_pec", [](SMBus& b, bool enable) { b.SetPec(enable ? 1 : 0); },
            py::arg("enable") = true, "Sets pec; see pec.")
        .def_property_readonly(
            "name", [](SMBus& b) { return b.Bus().Name(); },
            "The bus's master: \"PCF8584 at 0x378\", \"i2c-1\".")
        .def_property_readonly(
            "log", [](SMBus& b) { return LogView{b.Shared()}; },
            "The bus log: a row for every report of the master, as the log window shows it.")
        .def(
            "write_quick",
            [](SMBus& b, int a, Opt f, Time t) {
                b.Need(I2C_FUNC_SMBUS_QUICK, "a quick write");
                // A write segment with no bytes leaves just the address byte on the bus. It goes
                // through Call, not Smbus, as there is no data for a packet error code to cover.
                b.Call({DevOf(a), {I2cSegment::Write({})}}, f, t);
            },
            addr, force, timeout,
            "Quick write: START, the address with the write bit, STOP. Raises NackError when "
            "nothing answers.")
        .def(
            "read_byte",
            [](SMBus& b, int a, Opt f, Time t) {
                b.Need(I2C_FUNC_SMBUS_READ_BYTE, "receive byte");
                // at() makes an empty reply raise an exception instead of reading past the end of
                // the vector.
                return b.Smbus({DevOf(a), {I2cSegment::Read(1)}}, f, t).at(0);
            },
            addr, force, timeout, "Reads a single byte from a device (no register address).")
        .def(
            "write_byte",
            [](SMBus& b, int a, int value, Opt f, Time t) {
                b.Need(I2C_FUNC_SMBUS_WRITE_BYTE, "send byte");
                b.Smbus({DevOf(a), {I2cSegment::Write({CheckByte(value, "value")})}}, f, t);
            },
            addr, py::arg("value"), force, timeout, "Writes a single byte to a device.")
        .def(
            "read_byte_data",
            [](SMBus& b, int a, int reg, Opt f, Time t) {
                b.Need(I2C_FUNC_SMBUS_READ_BYTE_DATA, "read byte data");
                // Sends the register number, then reads one byte in the same transfer; splitting
                // it into two calls would put a STOP between them, and another master or thread
                // could move the device's register pointer.
                return b.Smbus(RegisterRead(DevOf(a), {CheckByte(reg, "register")}, 1), f, t).at(0);
            },
            addr, py::arg("register"), force, timeout,
            "Reads a single byte from a register: the register written, a repeated START, one "
            "byte read.")
        .def(
            "write_byte_data",
            [](SMBus& b, int a, int reg, int value, Opt f, Time t) {
                b.Need(I2C_FUNC_SMBUS_WRITE_BYTE_DATA, "write byte data");
                // Register and value travel in one write segment: register 0x10 with value 0xAB
                // sends 10 AB after the address.
                b.Smbus(
                    {DevOf(a),
                     {I2cSegment::Write({CheckByte(reg, "register"), CheckByte(value, "value")})}},
                    f, t);
            },
            addr, py::arg("register"), py::arg("value"), force, timeout,
            "Writes a byte to a register.")
        .def(
            "read_word_data",
            [](SMBus& b, int a, int reg, Opt f, Time t) {
                b.Need(I2C_FUNC_SMBUS_READ_WORD_DATA, "read word data");
                const auto bytes =
                    b.Smbus(RegisterRead(DevOf(a), {CheckByte(reg, "register")}, 2), f, t);
                // The first byte on the bus is the low one: 0x34 followed by 0x12 gives 0x1234.
                // The shift is done in int, so no bits of the high byte are lost.
                return bytes.at(0) | (bytes.at(1) << 8);
            },
            addr, py::arg("register"), force, timeout,
            "Reads a 16-bit word from a register, low byte first on the bus.")
        .def(
            "write_word_data",
            [](SMBus& b, int a, int reg, int value, Opt f, Time t) {
                b.Need(I2C_FUNC_SMBUS_WRITE_WORD_DATA, "write word data");
                // Narrowed to 16 unsigned bits first, so that the mask and the shift below split
                // it exactly: 0x1234 is sent as 0x34, then 0x12.
                const std::uint16_t w = CheckWord(value);
                b.Smbus({DevOf(a),
                         {I2cSegment::Write({CheckByte(reg, "register"),
                                             static_cast<std::uint8_t>(w & 0xFF),
                                             static_cast<std::uint8_t>(w >> 8)})}},
                        f, t);
            },
            addr, py::arg("register"), py::arg("value"), force, timeout,
            "Writes a 16-bit word to a register, low byte first on the bus.")
        .def(
            "process_call",
            [](SMBus& b, int a, int reg, int value, Opt f, Time t) {
                b.Need(I2C_FUNC_SMBUS_PROC_CALL, "a process call");
                const std::uint16_t w = CheckWord(value);
                // Both segments belong to one transfer, which is what makes the repeated START
                // between them. The write carries three bytes (register, low, high) and the read
                // takes two.
                const auto bytes = b.Smbus({DevOf(a),
                                            {I2cSegment::Write({CheckByte(reg, "register"),
                                                                static_cast<std::uint8_t>(w & 0xFF),
                                                                static_cast<std::uint8_t>(w >> 8)}),
                                             I2cSegment::Read(2)}},
                                           f, t);
                return bytes.at(0) | (bytes.at(1) << 8);
            },
            addr, py::arg("register"), py::arg("value"), force, timeout,
            "SMBus process call: writes a 16-bit value to the register, then after a repeated "
            "START reads the 16-bit answer.")
        .def(
            "read_block_data",
            [](SMBus& b, int a, int reg, Opt f, Time t) {
                b.Need(I2C_FUNC_SMBUS_READ_BLOCK_DATA, "an SMBus block read");
                // BlockRead has no length here because the slave decides it with its first byte.
                // That byte is still at the front of the result, and BlockOf takes it off.
                const auto bytes = b.Call(
                    {DevOf(a),
                     {I2cSegment::Write({CheckByte(reg, "register")}), I2cSegment::BlockRead()}},
                    f, t);
                return BlockOf(bytes);
            },
            addr, py::arg("register"), force, timeout,
            "SMBus block read: the register written, a repeated START, then the count the slave "
            "sends (1 to 32) and that many bytes, returned as a list. A count of 0 or over 32 "
            "ends the read with STOP and raises OSError. An adapter without the function "
            "raises NotSupported (EOPNOTSUPP).")
        .def(
            "write_block_data",
            [](SMBus& b, int a, int reg, const py::object& data, Opt f, Time t) {
                std::vector<std::uint8_t> bytes = BufferOf(data);
                // Checked before the register and count are put in front, so the limit applies to
                // the data alone. Checked afterwards, a full block of 32 would count as 34.
                CheckBlock(bytes.size());
                b.Need(I2C_FUNC_SMBUS_WRITE_BLOCK_DATA, "an SMBus block write");
                // The braces are evaluated before the insert changes the vector, so size() here is
                // still the number of data bytes. Register 0x20 with data {1, 2, 3} becomes 20 03
                // 01 02 03. The cast loses nothing, as CheckBlock has already limited the size.
                bytes.insert(bytes.begin(),
                             {CheckByte(reg, "register"), static_cast<std::uint8_t>(bytes.size())});
                b.Smbus({DevOf(a), {I2cSegment::Write(std::move(bytes))}}, f, t);
            },
            addr, py::arg("register"), py::arg("data"), force, timeout,
            "SMBus block write: the register, the count, then up to 32 data bytes.")
        .def(
            "block_process_call",
            [](SMBus& b, int a, int reg, const py::object& data, Opt f, Time t) {
                std::vector<std::uint8_t> bytes = BufferOf(data);
                // As in write_block_data, the limit is for the data alone and so comes before the
                // two header bytes are added.
                CheckBlock(bytes.size());
                b.Need(I2C_FUNC_SMBUS_BLOCK_PROC_CALL, "a block process call");
                bytes.insert(bytes.begin(),
                             {CheckByte(reg, "register"), static_cast<std::uint8_t>(bytes.size())});
                // The written block and the answer are one transfer with a repeated START; bytes
                // is moved from and must not be used after this. The answer's length comes from
                // the slave and need not match the length written.
                const auto read = b.Call(
                    {DevOf(a), {I2cSegment::Write(std::move(bytes)), I2cSegment::BlockRead()}}, f,
                    t);
                return BlockOf(read);
            },
            addr, py::arg("register"), py::arg("data"), force, timeout,
            "SMBus block process call: the register, the count and up to 32 data bytes written, "
            "then after a repeated START the count the slave sends and that many bytes, returned "
            "as a list. An adapter without the function raises "
            "NotSupported (EOPNOTSUPP).")
        .def(
            "read_i2c_block_data",
            [](SMBus& b, int a, int reg, int length, Opt f, Time t) {
                // The negative test has to stay ahead of the cast to std::size_t below, where -1
                // would turn into a huge length. A length of 0 passes. pybind11 turns
                // std::invalid_argument into ValueError.
                if (length < 0 || length > static_cast<int>(kBlockMax)) {
                    throw std::invalid_argument("Desired block length over 32 bytes");
                }
                b.Need(I2C_FUNC_SMBUS_READ_I2C_BLOCK, "read I2C block data");
                // The caller's length fixes how many bytes are read. The slave sends no count
                // here, so the reply is returned whole and does not go through BlockOf.
                const auto bytes = b.Call(RegisterRead(DevOf(a), {CheckByte(reg, "register")},
                                                       static_cast<std::size_t>(length)),
                                          f, t);
                return std::vector<int>(bytes.begin(), bytes.end());
            },
            addr, py::arg("register"), py::arg("length"), force, timeout,
            "Reads length (up to 32) bytes from the register on: the register written, a "
            "repeated START, the bytes read.")
        .def(
            "write_i2c_block_data",
            [](SMBus& b, int a, int reg, const py::object& data, Opt f, Time t) {
                std::vector<std::uint8_t> bytes = BufferOf(data);
                CheckBlock(bytes.size());
                b.Need(I2C_FUNC_SMBUS_WRITE_I2C_BLOCK, "write I2C block data");
                // Only the register goes in front, with no count byte, unlike write_block_data:
                // register 0x20 with data {1, 2} sends 20 01 02.
                bytes.insert(bytes.begin(), CheckByte(reg, "register"));
                b.Call({DevOf(a), {I2cSegment::Write(std::move(bytes))}}, f, t);
            },
            addr, py::arg("register"), py::arg("data"), force, timeout,
            "Writes up to 32 bytes from the register on.")
        .def(
            "i2c_rdwr",
            [](SMBus& b, const py::args& msgs, Opt f, Time t) {
                std::vector<I2cMsg*> list;
                // The messages are checked before the bus is asked about plain I2C, so an empty
                // list or mixed addresses are reported first.
                const I2cTransfer transfer = TransferOf(msgs, "i2c_rdwr", &list);
                b.Need(I2C_FUNC_I2C, "plain I2C (i2c_rdwr)");
                const TransferReport report = b.Report(transfer, f, t);
                // Report hands back what happened on the bus as data, and FailureOf turns a failed
                // transfer into the exception to throw. Throwing before the loop below leaves the
                // read messages' buffers unchanged after a failure.
                if (std::optional<CallError> failed = FailureOf(report)) {
                    throw *failed;
                }
                const std::vector<Segment> segments = SegmentsOf(report);
                // Message i matches segment i because TransferOf adds one segment per message in
                // order. The second bound stops the loop if the report holds fewer segments than
                // were asked for.
                for (std::size_t i = 0; i < list.size() && i < segments.size(); ++i) {
                    if (list[i]->flags & kI2cMsgRead) {
                        for (std::size_t k = 0; k < list[i]->buf.size(); ++k) {
                            // Stores into the buffer of the caller's own i2c_msg, which is how the
                            // bytes reach Python. If a segment holds fewer bytes than the buffer,
                            // at() throws, and the bytes copied until then remain.
                            list[i]->buf[k] = segments[i].bytes.at(k).value;
                        }
                    }
                }
            },
            py::kw_only(), force, timeout,
            "Combines i2c_msg reads and writes to one address in one transfer, a repeated "
            "START between them and STOP at the end; fills the read messages.")
        .def(
            "transfer",
            [](SMBus& b, const py::args& msgs, Opt f, Time t) {
                std::vector<I2cMsg*> list;
                const I2cTransfer transfer = TransferOf(msgs, "transfer", &list);
                // The report is returned as it is, with no FailureOf, so a missing acknowledge is
                // something the caller has to look for. The bytes read are in the report only; the
                // messages' buffers are not filled.
                return b.Report(transfer, f, t);
            },
            py::kw_only(), force, timeout,
            "Like i2c_rdwr, but raises nothing for what happened on the bus: gives the "
            "TransferReport with each byte's acknowledge, the bytes read, STOP and the bus "
            "log's line.")
        .def(
            "scan",
            [](SMBus& b, const std::string& method, Time t) {
                // Resolved before the bus is fetched or locked, so a wrong method name raises at
                // once.
                const std::optional<ProbeChoice> choice = ProbeChoiceNamed(method);
                if (!choice) {
                    throw std::invalid_argument("method is \"auto\", \"quick\" or \"read\"");
                }
                // Held for the call: another thread may close the SMBus meanwhile.
                const std::shared_ptr<OpenBus> held = b.Shared();
                OpenBus& bus = *held;
                // The whole scan runs inside one Locked call, not one per address, so that other
                // calls taking the same lock do not mix with the probes.
                return Locked(bus.Lock(), t, [&] {
                    MasterRegisterBus registers(bus.Master());
                    // Comes before Abilities and Probe, which both work on the prepared bus.
                    registers.Prepare();
                    // PlanScan works out the probes from the wanted method and what the bus can
                    // do; RunScan then calls back for each address with the method planned for it.
                    // The lambda captures registers by reference, which holds because RunScan
                    // finishes within this block.
                    return ScanOutcome{RunScan(PlanScan(*choice, registers.Abilities()),
                                               [&registers](std::uint8_t a, ProbeMethod p) {
                                                   return registers.Probe(a, p);
                                               })};
                });
            },
            py::arg("method") = "auto", timeout,
            "Probes every 7-bit address 0x08..0x77 as the command line's scan does: \"auto\" "
            "a one-byte read at 0x30-0x37 and 0x50-0x5F and a quick write elsewhere, "
            "\"quick\" or \"read\" one method everywhere.")
        .def(
            "dump",
            [](SMBus& b, int a, int first, int last, Time t) {
                const std::uint8_t dev = DevOf(a);
                // With first <= last also required, testing one end of each is enough to keep both
                // within 0..255. Equal values read a single register; first 0x10 with last 0x0F is
                // refused.
                if (first < 0 || last > 0xFF || first > last) {
                    throw std::invalid_argument("registers first..last within 0..255");
                }
                // Held for the call: another thread may close the SMBus meanwhile.
                const std::shared_ptr<OpenBus> held = b.Shared();
                OpenBus& bus = *held;
                return Locked(bus.Lock(), t, [&] {
                    MasterRegisterBus registers(bus.Master());
                    registers.Prepare();
                    std::string error;
                    // A read failure comes back as text in error, not as an exception, so the
                    // snapshot is still returned along with it.
                    DumpOutcome dump{ReadSnapshot(registers, dev, first, last, &error), {}};
                    // dump.error is set only when there is a message, so a dump without one keeps
                    // the empty value it was built with.
                    if (!error.empty()) {
                        dump.error = error;
                    }
                    return dump;
                });
            },
            addr, py::arg("first") = 0, py::arg("last") = 0xFF, timeout,
            "Reads registers first..last of the device in chunks as large as the bus takes, as "
            "the command line's dump does.")
        .def(
            "run_script",
            [](SMBus& b, const std::string& path, Opt forced, bool keepGoing,
               std::optional<int> dev) {
                // Held for the call: another thread may close the SMBus meanwhile.
                const std::shared_ptr<OpenBus> held = b.Shared();
                OpenBus& bus = *held;
                ScriptOptions options;
                // An explicit True or False wins; None takes the bus's current force.
                options.force = forced.value_or(b.force);
                if (dev) {
                    options.dev = DevOf(*dev);
                }
                ScriptRequest request;
                request.options = options;
                request.keepGoing = keepGoing;
                request.busObserver = bus.Observer();
                std::vector<ScriptStepResult> results;
                // Copies each result as the run reports it, since the rows for Python are built
                // only after the run. The vector is captured by reference and so must outlive the
                // run.
                request.stepDone = [&results](const ScriptStepResult& r) { results.push_back(r); };
                // Declared outside the if because request.clock keeps a plain pointer to it, which
                // must stay valid until RunScriptFile returns. On a bus that is not simulated it
                // stays empty and request.clock keeps its default.
                std::optional<SimScriptClock> simulated;
                if (bus.Simulated()) {
                    simulated.emplace(bus.Simulated()->Clock());
                    request.clock = &*simulated;
                }
                // The lock is held for the whole script, so other calls on this bus wait until the
                // last step is done. The nullopt stands where the other methods pass their
                // timeout, as run_script has no such argument.
                const ScriptRunReport report = Locked(bus.Lock(), std::nullopt, [&] {
                    return RunScriptFile(path, bus.Master(), request);
                });
                // Errors found while reading and checking the script end the call here. A step
                // that fails during the run does not: it shows up in the outcome's summary,
                // firstFailure and steps.
                if (!report.errors.empty()) {
                    std::string text;
                    for (const std::string& e : report.ErrorLines()) {
                        text += e + "\n";
                    }
                    // Closes the list of errors with a count, for example "run.txt: 2 errors;
                    // nothing was sent", or "1 error" for a single one.
                    text += path + ": " + std::to_string(report.errors.size()) +
                            (report.errors.size() == 1 ? " error" : " errors") +
                            "; nothing was sent";
                    // The Python error has to be set first, because error_already_set picks up the
                    // pending one when it is constructed. Going this way raises the module's own
                    // ScriptError class with the text built above.
                    PyErr_SetString(Classes().script.ptr(), text.c_str());
                    throw py::error_already_set();
                }
                const Script& script = report.script;
                ScriptOutcome outcome{report.summary, ScriptSummaryText(report.summary), {}, {}};
                // Left empty when no step failed, so Python can test it directly.
                if (report.summary.firstFailure) {
                    outcome.firstFailure = PlaceText(script, *report.summary.firstFailure);
                }
                for (const ScriptStepResult& r : results) {
                    // The fields are filled by position, so this order must follow the declaration
                    // of the step type; swapping neighbours of the same type would still compile.
                    // The elapsed time becomes seconds as a double, 250 ms giving 0.25.
                    outcome.steps.push_back({ScriptStepOutcome(script, r).text,
                                             PlaceText(script, r.step->place), r.passed, r.final,
                                             r.attempt, r.written, r.read, r.detail, r.bus,
                                             std::chrono::duration<double>(r.elapsed).count()});
                }
                return outcome;
            },
            py::arg("path"), py::arg("force") = py::none(), py::arg("keep_going") = false,
            py::arg("dev") = py::none(),
            "Runs a script file as the command line's run does: read and checked whole first "
            "(ScriptError with every file:line:column and nothing sent), then step by step on "
            "this bus, each transfer in the bus log. keep_going runs every step; dev is the "
            "7-bit address of a register list. On a simulator its waits pass on its clock. "
            "Gives a ScriptResult.")
        .def("__repr__", [](const SMBus& b) {
            // Asks only whether a bus is open and does not use its name, so printing a closed
            // SMBus works too.
            return std::string("<packet_command.SMBus ") + (b.IsOpen() ? "open" : "closed") + ">";
        });
}

}  // namespace pcmd::python
