"""Faults turned on from Python and the OSError each gives, with the kernel's errno."""
import errno
import sys
import threading
import time

import pytest

import packet_command as pc

PCF, USB, HOST = "sim", "sim:i2c:0", "sim:i2c:1"
ALL = (PCF, USB, HOST)

read_register = lambda b: b.read_byte_data(0x20, 0x10)
write_three = lambda b: b.write_i2c_block_data(0x20, 0x10, [1, 2, 3])
read_three = lambda b: b.read_i2c_block_data(0x20, 0x10, 3)

# knob, setting, call, {bus: (exception, errno)}; a bus not named is untouched by the knob.
FAULTS = [
    ("noAckFromByte", 0, read_register, {b: (pc.NackError, errno.ENXIO) for b in ALL}),
    ("noAckFromByte", 2, write_three, {b: (pc.NackError, errno.EREMOTEIO) for b in ALL}),
    ("noAckReadAddress", True, read_register, {b: (pc.NackError, errno.ENXIO) for b in ALL}),
    ("lostArbitrationAtByte", 1, write_three,
     {b: (pc.ArbitrationLost, errno.EAGAIN) for b in ALL}),
    ("busErrorAtByte", 2, write_three, {b: (pc.BusError, errno.EIO) for b in ALL}),
    ("stuckReadByte", 1, read_three, {b: (pc.BusTimeout, errno.ETIMEDOUT) for b in ALL}),
    ("slowByte", 1, write_three, {PCF: (pc.BusTimeout, errno.ETIMEDOUT)}),
    ("busHeldBusy", True, read_register,
     {PCF: (pc.BusBusy, errno.EBUSY), USB: (pc.BusTimeout, errno.ETIMEDOUT),
      HOST: (pc.BusTimeout, errno.ETIMEDOUT)}),
    ("controllerAbsent", True, read_register, {PCF: (pc.BusTimeout, errno.ETIMEDOUT)}),
]


@pytest.mark.parametrize("bus_name", ALL)
@pytest.mark.parametrize("knob,setting,call,raises", FAULTS,
                         ids=[f"{f[0]}={f[1]}" for f in FAULTS])
def test_fault_gives_its_errno(sim, bus_name, knob, setting, call, raises):
    with sim.open(bus_name) as bus:
        before = sim.slave(0x20).registers
        sim.faults[knob] = setting
        if bus_name not in raises:
            call(bus)
            return
        exception, code = raises[bus_name]
        with pytest.raises(exception) as raised:
            call(bus)
        assert raised.value.errno == code
        assert isinstance(raised.value, OSError) and isinstance(raised.value, pc.I2cError)
        # A failed write leaves no byte it did not get acknowledged.
        if call is write_three and code != errno.EREMOTEIO:
            assert sim.slave(0x20).registers[0x10:0x13] == before[0x10:0x13] or knob == "slowByte"
        # The knob off again, the bus works.
        sim.faults.reset()
        assert read_register(bus) == sim.slave(0x20)[0x10]


def test_port_library_unavailable(sim):
    sim.faults["libraryUnavailable"] = True
    with pytest.raises(pc.NoPortAccess) as raised:
        sim.open(PCF)
    assert raised.value.errno == errno.EACCES
    # The i2c-dev adapters need no port library.
    with sim.open(USB) as bus:
        assert bus.read_byte_data(0x20, 0x10) == 0xEF


def test_errors_are_the_builtin_kinds_smbus2_code_catches():
    assert issubclass(pc.BusTimeout, TimeoutError)
    assert issubclass(pc.ArbitrationLost, BlockingIOError)
    assert issubclass(pc.NeedsForce, PermissionError)
    for cls in (pc.NackError, pc.BusBusy, pc.BusError, pc.NotSupported, pc.AdapterError):
        assert issubclass(cls, OSError)


def test_missing_device(sim, bus_name):
    with sim.open(bus_name) as bus:
        with pytest.raises(pc.NackError) as raised:
            bus.read_byte(0x33)
        assert raised.value.errno == errno.ENXIO
        assert "0x" in str(raised.value) or "acknowledge" in str(raised.value)


@pytest.mark.parametrize("bus_name", (USB, HOST))
def test_address_a_driver_holds(sim, bus_name):
    sim.hold_address(0x20)
    with sim.open(bus_name) as bus:
        with pytest.raises(pc.BusBusy) as raised:
            bus.read_byte_data(0x20, 0)
        assert raised.value.errno == errno.EBUSY


def test_spd_addresses_need_force_on_the_smbus_host(sim):
    with sim.open(HOST) as bus:
        with pytest.raises(pc.NeedsForce) as raised:
            bus.write_byte_data(0x50, 0x10, 0x99)
        assert raised.value.errno == errno.EPERM
        assert sim.slave(0x50)[0x10] == 0x10
        # Reading there is harmless; force sends the write; the bus's force is every call's.
        assert bus.read_byte_data(0x50, 0x10) == 0x10
        bus.write_byte_data(0x50, 0x10, 0x99, force=True)
        assert sim.slave(0x50)[0x10] == 0x99
    with sim.open(HOST, force=True) as bus:
        bus.write_byte_data(0x50, 0x10, 0x98)
        assert sim.slave(0x50)[0x10] == 0x98


@pytest.mark.parametrize("call,exception", [
    (lambda b: b.read_byte(0x80), pc.InvalidRequest),
    (lambda b: b.read_byte(-1), pc.InvalidRequest),
    (lambda b: b.write_byte_data(0x20, 0x10, 256), ValueError),
    (lambda b: b.write_byte_data(0x20, 256, 1), ValueError),
    (lambda b: b.write_word_data(0x20, 0x10, 0x10000), ValueError),
    (lambda b: b.write_i2c_block_data(0x20, 0, list(range(33))), ValueError),
    (lambda b: b.write_block_data(0x20, 0, list(range(33))), ValueError),
    (lambda b: b.read_i2c_block_data(0x20, 0, 33), ValueError),
    (lambda b: b.i2c_rdwr(), pc.InvalidRequest),
    (lambda b: b.i2c_rdwr(pc.i2c_msg.write(0x20, [0]), pc.i2c_msg.read(0x21, 1)), pc.NotSupported),
    (lambda b: b.read_byte_data(0x20, 0, timeout=-1), ValueError),
])
def test_arguments_refused_before_the_bus(sim, call, exception):
    with sim.open(PCF) as bus:
        sim.clear_trace()
        with pytest.raises(exception):
            call(bus)
        assert sim.wire_text == ""
    if exception is pc.InvalidRequest:
        assert issubclass(exception, OSError)


@pytest.mark.parametrize("name,exception,code,words", [
    ("raw", pc.NoPortAccess, errno.EPERM, "raw port I/O is not offered from Python"),
    ("sim:i2c:7", pc.NoSuchBus, errno.ENOENT, "sim:i2c:0"),
    ("/dev/i2c-9999", FileNotFoundError, errno.ENOENT, "/dev/i2c-9999"),
    (9999, pc.NoSuchBus, errno.ENOENT, "/dev/i2c-9999"),
])
def test_buses_that_cannot_be_opened(name, exception, code, words):
    with pytest.raises(exception) as raised:
        pc.SMBus(name)
    assert raised.value.errno == code
    assert words in str(raised.value)


def test_bus_names_and_types_refused():
    with pytest.raises(TypeError):
        pc.SMBus(1.5)
    with pytest.raises(ValueError):
        pc.SMBus("bogus")
    with pytest.raises(ValueError):
        pc.SMBus("sim:i2c:x")


def crc8(data):
    """SMBus packet error code, bit by bit as the SMBus specification gives it."""
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


@pytest.mark.parametrize("bus_name", (PCF, USB))
def test_packet_error_checking(sim, bus_name):
    with sim.open(bus_name) as bus:
        bus.pec = 1
        sim.clear_trace()
        bus.write_byte_data(0x20, 0x10, 0x99)
        code = crc8([0x40, 0x10, 0x99])
        assert sim.wire_text == f"S 40+ 10+ 99+ {code:02X}+ P"
        # A device without packet error checking sends its next register as the code.
        sim.slave(0x20)[0x30] = 0x55
        with pytest.raises(pc.PecError) as raised:
            bus.read_byte_data(0x20, 0x30)
        assert raised.value.errno == errno.EBADMSG
        # One that answers with the right code.
        sim.slave(0x20)[0x31] = crc8([0x40, 0x30, 0x41, 0x55])
        assert bus.read_byte_data(0x20, 0x30) == 0x55
        # The I2C block calls carry no code, as the kernel's emulation has it.
        sim.clear_trace()
        assert bus.read_i2c_block_data(0x20, 0x30, 2) == [0x55, sim.slave(0x20)[0x31]]
        assert sim.wire_text.endswith("S 41+ 55+ %02X- P" % sim.slave(0x20)[0x31])
        bus.pec = 0
        assert bus.read_byte_data(0x20, 0x30) == 0x55


def test_pec_is_not_a_feature_of_the_smbus_host(sim):
    with sim.open(HOST) as bus:
        bus.pec = False
        assert bus.pec == 0
        with pytest.raises(OSError, match="SMBUS_PEC is not a feature"):
            bus.pec = True
        with pytest.raises(OSError):
            bus.enable_pec()
        assert bus.pec == 0


def test_the_gil_is_released_while_a_call_waits_on_the_bus():
    """Another thread runs during a write's pause; with the switch interval made longer than the
    call, it could not unless the call lets go of the interpreter."""
    sim = pc.Simulator()  # the steady clock: the pause after a write really waits
    count = 0
    started = threading.Event()
    stop = threading.Event()

    def spin():
        nonlocal count
        started.set()
        while not stop.is_set():
            count += 1
            time.sleep(0)  # lets the interpreter go, so the caller can have it back

    with sim.open(PCF) as bus:
        thread = threading.Thread(target=spin)
        thread.start()
        started.wait()
        interval = sys.getswitchinterval()
        sys.setswitchinterval(30.0)
        try:
            before = count
            bus.write_byte_data(0x20, 0x10, 0x01)
            after = count
        finally:
            sys.setswitchinterval(interval)
            stop.set()
            thread.join()
        assert after > before


def test_a_named_parallel_port_that_is_not_there():
    with pytest.raises(FileNotFoundError) as raised:
        pc.SMBus("ppdev:/dev/parport99")
    assert raised.value.errno == errno.ENOENT
    assert "/dev/parport99" in str(raised.value)


def test_a_timeout_while_another_thread_has_the_bus(tmp_path):
    """A script's wait holds the simulator; a call with a short time-out gives up meanwhile."""
    script = tmp_path / "hold.pcs"
    script.write_text("wait 300ms\n")
    sim = pc.Simulator()  # the steady clock: the wait really takes its time
    with sim.open(PCF) as holder, sim.open(USB) as bus:
        done = threading.Event()
        thread = threading.Thread(target=lambda: (holder.run_script(str(script)), done.set()))
        thread.start()
        timed_out = None
        while not done.is_set() and timed_out is None:
            try:
                bus.read_byte_data(0x50, 0x10, timeout=0.001)
            except pc.BusTimeout as error:
                timed_out = error
        thread.join()
        assert timed_out is not None and timed_out.errno == errno.ETIMEDOUT
        assert bus.read_byte_data(0x50, 0x10, timeout=1.0) == 0x10


def test_threads_share_a_simulator():
    sim = pc.Simulator(manual_clock=True)
    failures = []

    def reads(name, address, register, value):
        with sim.open(name) as bus:
            for _ in range(500):
                got = bus.read_byte_data(address, register)
                if got != value:
                    failures.append((name, got))

    threads = [threading.Thread(target=reads, args=args) for args in
               [(PCF, 0x50, 0x10, 0x10), (USB, 0x20, 0x10, 0xEF), (HOST, 0x50, 0x33, 0x33)]]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


@pytest.mark.parametrize("knob,setting,exception,code", [
    ("noAckReadAddress", True, pc.NackError, errno.ENXIO),
    ("stuckReadByte", 1, pc.BusTimeout, errno.ETIMEDOUT),  # the count byte
    ("stuckReadByte", 3, pc.BusTimeout, errno.ETIMEDOUT),  # a byte the count announced
    ("lostArbitrationAtByte", 1, pc.ArbitrationLost, errno.EAGAIN),
])
@pytest.mark.parametrize("bus_name", ALL)
def test_fault_during_a_block_read(sim, bus_name, knob, setting, exception, code):
    with sim.open(bus_name) as bus:
        sim.faults[knob] = setting
        with pytest.raises(exception) as raised:
            bus.read_block_data(0x50, 0x03)
        assert raised.value.errno == code
        sim.faults.reset()
        assert bus.read_block_data(0x50, 0x03) == [4, 5, 6]
