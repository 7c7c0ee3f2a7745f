// The packet_command Python module: smbus2's SMBus and i2c_msg over the buses of this program,
// the simulator with its fault knobs, the per-byte reports, the scan, the dump and the bus log.
#include <linux/i2c.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "python/Bindings.h"

namespace pcmd::python {

// Turns Python arguments into checked bytes and addresses, and C++ results and failures back into
// Python objects, then registers the module's parts. Importing the module runs Bind, which fills
// the exception classes first and calls the other binders after them. Classes holds that one set
// for the process: BindExceptions writes it, ExceptionOf and the exception translator read it, so
// it must be filled before a failure is converted. It is allocated once and not deleted, so no
// Python reference is dropped after the interpreter has shut down.
Exceptions& Classes() {
    static Exceptions* classes = new Exceptions();
    return *classes;
}

// Builds the exception object without raising it, for callers that hand a failure back as a value.
// Calling an OSError subclass with two arguments makes Python store the first as errno and the
// second as strerror.
py::object ExceptionOf(const CallError& error) {
    return Classes().Of(error.GetFault())(error.Error(), error.what());
}

// Takes an int, not a byte, so that a value out of range is still visible here: narrowed first,
// 256 would pass as 0 and -1 as 255. The text in what opens the message, as in "byte 256 is not a
// byte (0..255)". pybind11 raises std::invalid_argument as ValueError.
std::uint8_t CheckByte(int value, const char* what) {
    if (value < 0 || value > 0xFF) {
        throw std::invalid_argument(std::string(what) + " " + std::to_string(value) +
                                    " is not a byte (0..255)");
    }
    return static_cast<std::uint8_t>(value);
}

// The same test for 16 bits, again before narrowing: 65536 would otherwise become 0, and -1 would
// become 65535.
std::uint16_t CheckWord(int value) {
    if (value < 0 || value > 0xFFFF) {
        throw std::invalid_argument("value " + std::to_string(value) +
                                    " is not a 16-bit word (0..65535)");
    }
    return static_cast<std::uint16_t>(value);
}

// An empty block passes, as only the upper bound is tested. The message spells the limit out as
// 32, so it has to change together with kBlockMax.
void CheckBlock(std::size_t length) {
    if (length > kBlockMax) {
        throw std::invalid_argument("Data length cannot exceed 32 bytes");
    }
}

// The Dev byte of a 7-bit address, the direction bit clear.
std::uint8_t DevOf(int address7) {
    // The range has to be tested before the shift: 0x80 << 1 is 0x100, which narrows to 0, a
    // different address. The failure is a CallError, not std::invalid_argument, so Python sees an
    // OSError with EINVAL.
    if (address7 < 0 || address7 > kLastAddress7) {
        throw CallError(
            Fault::Invalid, EINVAL,
            "address " + std::to_string(address7) + " is not a 7-bit I2C address (0x00..0x7F)");
    }
    // 0x50 becomes 0xA0, and the highest address, 0x7F, becomes 0xFE, so the result always fits in
    // a byte.
    return static_cast<std::uint8_t>(address7 << 1);
}

// Byte buffers from what Python code passes for bytes: a list of ints, bytes, bytearray or a
// str (each character one byte, as smbus2 takes it).
std::vector<std::uint8_t> BufferOf(const py::handle& buffer) {
    // A str has to be caught before the loop below, because iterating it gives one-character
    // strings, which do not cast to int.
    if (py::isinstance<py::str>(buffer)) {
        const std::string text = buffer.cast<std::string>();
        return {text.begin(), text.end()};
    }
    if (py::isinstance<py::bytes>(buffer) || py::isinstance<py::bytearray>(buffer)) {
        // The bytearray is copied with its explicit size, so zero bytes inside it do not end the
        // copy, and nothing points into the Python object once this statement is done.
        const std::string raw =
            py::isinstance<py::bytes>(buffer)
                ? buffer.cast<std::string>()
                : std::string(PyByteArray_AsString(buffer.ptr()),
                              static_cast<std::size_t>(PyByteArray_Size(buffer.ptr())));
        return {raw.begin(), raw.end()};
    }
    std::vector<std::uint8_t> bytes;
    // Whatever else can be iterated is taken item by item. An item that is no int, or lies outside
    // 0..255, throws, so the caller gets the whole buffer or none of it.
    for (const py::handle item : buffer) {
        bytes.push_back(CheckByte(item.cast<int>(), "byte"));
    }
    return bytes;
}

// Copies the bytes into a new Python object; the explicit size keeps zero bytes and makes an empty
// vector an empty bytes.
py::bytes BytesOf(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Flattens a report into one list in the order of the messages: the first one, then those in
// repeated. A write followed by one repeated read gives two segments.
std::vector<Segment> SegmentsOf(const TransferReport& report) {
    std::vector<Segment> segments;
    // A bus that never became free carried no first message, so none is listed. With nothing in
    // repeated either the list is empty, and a caller must not take a first segment for granted.
    if (!report.busBusy) {
        segments.push_back({report.address, report.bytes});
    }
    for (const SegmentReport& s : report.repeated) {
        segments.push_back({s.address, s.bytes});
    }
    return segments;
}

namespace {

// Creates the class, puts it on the module under its name and returns a reference of its own. With
// several bases, an except clause for any one of them catches the exception.
py::object MakeException(py::module_& m, const char* name, const char* doc,
                         std::vector<py::handle> bases) {
    py::tuple tuple(bases.size());
    for (std::size_t i = 0; i < bases.size(); ++i) {
        // The handles in bases own nothing, while the tuple has to own its items, so each one is
        // borrowed, which adds a reference.
        tuple[i] = py::reinterpret_borrow<py::object>(bases[i]);
    }
    const std::string qualified = std::string("packet_command.") + name;
    PyObject* made = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, tuple.ptr(), nullptr);
    // Null means Python has already set its error; error_already_set picks that up and carries it
    // through the C++ frames.
    if (made == nullptr) {
        throw py::error_already_set();
    }
    // The call returned a new reference. Stealing takes it over as it is; borrowing would add one
    // more that nobody releases.
    py::object cls = py::reinterpret_steal<py::object>(made);
    m.attr(name) = cls;
    return cls;
}

constexpr const char* kModuleDoc =
    R"(Packet Command's buses from Python, through smbus2's interface.

SMBus(bus) opens a bus as smbus2 does, and more of them:
  1, "/dev/i2c-1", "i2c:1"   an i2c-dev adapter of this machine (group i2c)
  "sim"                      the simulator's PCF8584 on its parallel port, with its slaves:
                             register files at 0x50 (Dev A0) and 0x20 (Dev 40), a device whose
                             registers change at 0x48 (Dev 90), an EEPROM at 0x51 (Dev A2),
                             and one chip model of each kind (default_simulator().slaves)
  "sim:i2c:0", "sim:i2c:1"   the simulator's i2c-dev adapters on the same bus: a USB adapter
                             with plain I2C, and an SMBus host that does SMBus calls only
  "ppdev:/dev/parport0"      the PCF8584 on a parallel port through ppdev (group lp)
  "auto"                     the PCF8584 through the ppdev port at 0x378
Raw port I/O ("raw") is not offered from Python: it would need CAP_SYS_RAWIO on the interpreter.

Every call on the PCF8584 is the transfer the command line makes for it, with the same port
sequences, the reset before each message and the pause after a write. Addresses are 7-bit.
Failures raise OSError subclasses that keep the kernel's errno: NackError (ENXIO, EREMOTEIO),
ArbitrationLost (EAGAIN), BusTimeout (ETIMEDOUT), BusBusy (EBUSY), BusError (EIO),
NotSupported (EOPNOTSUPP), NeedsForce (EPERM), NoPortAccess (EACCES, EPERM), PecError
(EBADMSG), NoSuchBus (ENOENT), InvalidRequest (EINVAL), AdapterError.
Every call takes timeout=None: the longest it waits, in seconds, for the bus to be free of
other calls (threads sharing the bus or the simulator).

bus.device(address) names a device's registers through its register map (see Device):
device.read("temperature") gives 23.5 (in °C), device.read("config.mode") "comparator".

Simulator() is a simulator of its own, with its fault knobs, slaves, clock and wire trace.)";

// The base class comes first, because the bus failures below are derived from it and need its
// handle to be set.
void BindExceptions(py::module_& m) {
    Exceptions& c = Classes();
    const py::handle os = PyExc_OSError;
    c.base = MakeException(m, "I2cError",
                           "A bus call failed; errno is the kernel's fault code for it.", {os});
    c.nack = MakeException(m, "NackError",
                           "No acknowledge: ENXIO for the address, EREMOTEIO for a byte after it.",
                           {c.base});
    // The second base lets code that knows only Python's built-in exceptions catch this one. It is
    // itself an OSError, so the two bases combine, and c.base stands first in the lookup order.
    c.arbitration = MakeException(m, "ArbitrationLost",
                                  "Another master won the bus during the transfer (EAGAIN).",
                                  {c.base, PyExc_BlockingIOError});
    c.timeout = MakeException(m, "BusTimeout",
                              "A byte's wait timed out (a slave stretching the clock, a stuck "
                              "bus), or the bus stayed in use for the call's time-out "
                              "(ETIMEDOUT).",
                              {c.base, PyExc_TimeoutError});
    c.busy = MakeException(m, "BusBusy",
                           "The bus never became free, or a kernel driver holds the address "
                           "(EBUSY).",
                           {c.base});
    c.busError = MakeException(m, "BusError",
                               "A misplaced START or STOP cut the transfer off (EIO).", {c.base});
    c.unsupported = MakeException(
        m, "NotSupported", "The bus cannot put this call on its wires (EOPNOTSUPP).", {c.base});
    c.needsForce = MakeException(m, "NeedsForce",
                                 "Kept off the bus by a safety rule (a reserved address, or "
                                 "0x50..0x57 on an SMBus host): pass force=True (EPERM).",
                                 {c.base, PyExc_PermissionError});
    c.noAccess = MakeException(m, "NoPortAccess",
                               "The port library gives no access to the parallel port "
                               "(EACCES, EPERM).",
                               {c.base, PyExc_PermissionError});
    c.adapter = MakeException(m, "AdapterError",
                              "The adapter or its driver failed; errno says how.", {c.base});
    c.invalid = MakeException(m, "InvalidRequest",
                              "An argument the bus cannot take, such as an address above 0x7F "
                              "(EINVAL).",
                              {c.base});
    c.badPec = MakeException(
        m, "PecError", "The packet error code read does not match the bytes (EBADMSG).", {c.base});
    c.noSuchBus = MakeException(m, "NoSuchBus",
                                "No such adapter or port (ENOENT), as smbus2's open raises "
                                "FileNotFoundError.",
                                {c.base, PyExc_FileNotFoundError});
    // Derived from ValueError alone: a handler for I2cError does not catch it, and it carries no
    // errno.
    c.script = MakeException(m, "ScriptError",
                             "A script that cannot run: every error with file:line:column; "
                             "nothing was sent.",
                             {PyExc_ValueError});
    // pybind11 calls this with a C++ exception that leaves a bound function. Rethrowing is how its
    // type is found out; whatever is not a CallError leaves the lambda again and goes to the next
    // translator, which is how std::invalid_argument still ends up as ValueError.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) {
                std::rethrow_exception(p);
            }
        } catch (const CallError& e) {
            // Python unpacks a tuple given as the value into constructor arguments, so the raised
            // object gets the same errno and text as one from ExceptionOf.
            const py::object value = py::make_tuple(e.Error(), std::string(e.what()));
            PyErr_SetObject(Classes().Of(e.GetFault()).ptr(), value.ptr());
        }
    });
}

// A message is an address, flags and a buffer that it owns. The buf, bytes() and iteration forms
// each copy the buffer, so an object taken before a transfer does not show what the transfer
// reads.
void BindMessage(py::module_& m) {
    py::class_<I2cMsg>(m, "i2c_msg",
                       "One message of i2c_rdwr, as smbus2 has it: made by i2c_msg.read or "
                       "i2c_msg.write; iterate it or take bytes() of it for the buffer, which a "
                       "read fills.")
        .def_static(
            "read",
            [](int address, int length) {
                // Tested before the cast to size_t, where -1 would turn into the largest size
                // there is. A length of 0 is allowed and gives an empty buffer.
                if (length < 0) {
                    throw std::invalid_argument("a read's length is 0 or more");
                }
                // The buffer has its full length from the start, filled with zeros, so len is
                // right before the read has run.
                return I2cMsg{static_cast<std::uint16_t>(address), kI2cMsgRead,
                              std::vector<std::uint8_t>(static_cast<std::size_t>(length))};
            },
            py::arg("address"), py::arg("length"),
            "Prepares an i2c read of length bytes from the 7-bit address.")
        .def_static(
            "write",
            [](int address, const py::object& buf) {
                // BufferOf checks the values here, so a bad byte raises when the message is made
                // and not when it is sent.
                return I2cMsg{static_cast<std::uint16_t>(address), 0, BufferOf(buf)};
            },
            py::arg("address"), py::arg("buf"),
            "Prepares an i2c write of buf (a list of byte values, bytes or a str) to the 7-bit "
            "address.")
        .def_readwrite("addr", &I2cMsg::addr, "The 7-bit address.")
        .def_readwrite("flags", &I2cMsg::flags, "I2C_M_RD (1) for a read, 0 for a write.")
        .def_property_readonly(
            "len", [](const I2cMsg& msg) { return msg.buf.size(); }, "The buffer's length.")
        .def_property_readonly(
            "buf", [](const I2cMsg& msg) { return BytesOf(msg.buf); }, "The buffer, as bytes.")
        .def(
            "__len__", [](const I2cMsg& msg) { return msg.buf.size(); }, "The buffer's length.")
        .def(
            "__bytes__", [](const I2cMsg& msg) { return BytesOf(msg.buf); },
            "The buffer, as bytes.")
        .def(
            "__iter__",
            [](const I2cMsg& msg) {
                // The iterator runs over a list of ints made at this moment and keeps that list
                // alive itself.
                return py::iter(py::cast(std::vector<int>(msg.buf.begin(), msg.buf.end())));
            },
            "Iterates over the buffer's byte values.")
        .def(
            "__repr__",
            [](const I2cMsg& msg) {
                // Numbers are printed in decimal: a write of the bytes 1 and 2 to 0x50 reads
                // i2c_msg(80,0,b'\x01\x02').
                return "i2c_msg(" + std::to_string(msg.addr) + "," + std::to_string(msg.flags) +
                       "," + py::repr(BytesOf(msg.buf)).cast<std::string>() + ")";
            },
            "i2c_msg(addr,flags,buf).")
        .def(
            "__str__",
            [](const I2cMsg& msg) { return py::str(BytesOf(msg.buf)).cast<std::string>(); },
            "The buffer as bytes' text.");
}

}  // namespace

// The order matters: the exception classes must exist before anything can fail through them, and
// pybind11 writes a function's signature when it is defined, so a class bound earlier appears
// there under its Python name.
void Bind(py::module_& m) {
    m.doc() = kModuleDoc;
    BindExceptions(m);
    BindMessage(m);
    BindReports(m);
    BindLog(m);
    BindScanAndDump(m);
    BindScripts(m);
    BindSmbus(m);
    BindSimulator(m);
    BindDevices(m);
    // smbus2's I2cFunc: the I2C_FUNC_* bits by name, as funcs gives them.
    const std::vector<std::pair<const char*, unsigned long>> functions{
        {"I2C", I2C_FUNC_I2C},
        {"ADDR_10BIT", I2C_FUNC_10BIT_ADDR},
        {"PROTOCOL_MANGLING", I2C_FUNC_PROTOCOL_MANGLING},
        {"SMBUS_PEC", I2C_FUNC_SMBUS_PEC},
        {"NOSTART", I2C_FUNC_NOSTART},
        {"SLAVE", I2C_FUNC_SLAVE},
        {"SMBUS_BLOCK_PROC_CALL", I2C_FUNC_SMBUS_BLOCK_PROC_CALL},
        {"SMBUS_QUICK", I2C_FUNC_SMBUS_QUICK},
        {"SMBUS_READ_BYTE", I2C_FUNC_SMBUS_READ_BYTE},
        {"SMBUS_WRITE_BYTE", I2C_FUNC_SMBUS_WRITE_BYTE},
        {"SMBUS_READ_BYTE_DATA", I2C_FUNC_SMBUS_READ_BYTE_DATA},
        {"SMBUS_WRITE_BYTE_DATA", I2C_FUNC_SMBUS_WRITE_BYTE_DATA},
        {"SMBUS_READ_WORD_DATA", I2C_FUNC_SMBUS_READ_WORD_DATA},
        {"SMBUS_WRITE_WORD_DATA", I2C_FUNC_SMBUS_WRITE_WORD_DATA},
        {"SMBUS_PROC_CALL", I2C_FUNC_SMBUS_PROC_CALL},
        {"SMBUS_READ_BLOCK_DATA", I2C_FUNC_SMBUS_READ_BLOCK_DATA},
        {"SMBUS_WRITE_BLOCK_DATA", I2C_FUNC_SMBUS_WRITE_BLOCK_DATA},
        {"SMBUS_READ_I2C_BLOCK", I2C_FUNC_SMBUS_READ_I2C_BLOCK},
        {"SMBUS_WRITE_I2C_BLOCK", I2C_FUNC_SMBUS_WRITE_I2C_BLOCK},
        {"SMBUS_HOST_NOTIFY", I2C_FUNC_SMBUS_HOST_NOTIFY},
    };
    // IntFlag's call form takes its members as a sequence of name and value pairs, which keeps the
    // names and bits in the one table above.
    py::list members;
    for (const auto& [name, bit] : functions) {
        members.append(py::make_tuple(name, bit));
    }
    // IntFlag members are ints, so they can be combined with | and tested against a plain number.
    // The module argument sets the class's __module__, which pickling uses to find it again; that
    // lookup needs the attribute set below under the same name.
    py::object flags = py::module_::import("enum").attr("IntFlag")(
        "I2cFunc", members, py::arg("module") = "packet_command");
    flags.attr("__doc__") = "The I2C_FUNC_* bits of funcs by name, as smbus2's I2cFunc has them.";
    m.attr("I2cFunc") = flags;
    m.attr("I2C_M_RD") = kI2cMsgRead;
    m.attr("RAW_PORT_IO") = std::string(kNoRawPortIo);
}

}  // namespace pcmd::python

// The name given here becomes the init function that import looks for, so it has to match the
// built library's file name. It is also spelled out in MakeException and in the I2cFunc call.
PYBIND11_MODULE(packet_command, m) {
    pcmd::python::Bind(m);
}
