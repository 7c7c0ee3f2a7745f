"""The simulator from Python: its knobs by name, its slaves, its clock, and the buses closing."""
import pytest

import packet_command as pc

PCF, USB, HOST = "sim", "sim:i2c:0", "sim:i2c:1"


def test_every_knob_of_the_bench_by_name(sim):
    names = list(sim.faults)
    assert len(names) == len(sim.faults) and len(set(names)) == len(names)
    for name in names:
        knob = sim.faults.info(name)
        assert knob.name == name and knob.label and knob.help and knob.part
        assert knob.kind in ("switch", "count", "byte index")
    assert dict(sim.faults.items())["noAckFromByte"] is None
    assert dict(sim.faults.items())["statusReadsPerTransfer"] == 4


@pytest.mark.parametrize("name,value", [
    ("busHold", True), ("statusReadsPerTransfer", 7), ("noAckFromByte", 3),
    ("noAckFromByte", None), ("changingPeriodMs", 0)])
def test_knob_settings_read_back(sim, name, value):
    sim.faults[name] = value
    assert sim.faults[name] == value
    sim.faults.reset()
    assert sim.faults[name] == pc.Simulator().faults[name]


@pytest.mark.parametrize("name,value,exception", [
    ("noSuchKnob", 1, KeyError),
    ("slowByte", 16, ValueError),
    ("statusReadsPerTransfer", 0, ValueError),
    ("busHold", None, ValueError),
    ("busHold", "yes", TypeError),
])
def test_knob_settings_refused(sim, name, value, exception):
    with pytest.raises(exception):
        sim.faults[name] = value


def test_knobs_are_the_simulators_own():
    first, second = pc.Simulator(manual_clock=True), pc.Simulator(manual_clock=True)
    first.faults["noAckFromByte"] = 0
    with first.open() as a, second.open() as b:
        with pytest.raises(pc.NackError):
            a.read_byte(0x50)
        assert b.read_byte(0x50) == 0


def test_the_slaves_and_their_registers(sim):
    assert [(s.kind, s.address) for s in sim.slaves] == [
        ("register file", 0x50), ("register file", 0x20), ("changing", 0x48), ("eeprom", 0x51),
        ("24c02", 0x52), ("24c32", 0x53), ("lm75", 0x49), ("pcf8574", 0x21), ("ds1307", 0x68)]
    target = sim.slave(0x50)
    assert target.dev == 0xA0 and len(target) == 256
    assert target.registers == bytes(range(256))
    assert sim.slave(0x20)[0x10] == 0xEF
    target[0x10] = 0x42
    with sim.open(USB) as bus:
        assert bus.read_byte_data(0x50, 0x10) == 0x42
        target.address = 0x30
        assert bus.read_byte_data(0x30, 0x10) == 0x42
        with pytest.raises(pc.NackError):
            bus.read_byte_data(0x50, 0x10)
    target.registers = bytes(256)
    assert sim.slave(0x30)[0xFF] == 0
    with pytest.raises(KeyError):
        sim.slave(0x50)
    with pytest.raises(IndexError):
        target[256]


def test_the_chip_models_from_python():
    sim = pc.Simulator(manual_clock=True, chips=[("lm75", 0x48 + 7), ("pcf8574", 0x38),
                                                 ("24c32", 0x57)])
    assert [s.kind for s in sim.slaves][4:] == ["lm75", "pcf8574", "24c32"]
    sensor, expander, eeprom = sim.slave(0x4F), sim.slave(0x38), sim.slave(0x57)
    with sim.open(USB) as bus:
        sensor.temperature = -12.5
        sim.advance(0.2)  # a conversion every 100 ms
        raw = bus.read_word_data(0x4F, 0x00)
        assert ((raw & 0xFF) << 8 | raw >> 8) == 0xF380  # -12.5 degrees, most significant first
        expander.inputs = 0x0F
        assert bus.read_byte(0x38) == 0x0F and expander.pins == 0x0F
        eeprom[0x123] = 0x77
        bus.write_i2c_block_data(0x57, 0x01, [0x23])  # the word address 0123, high byte first
        assert bus.read_byte(0x57) == 0x77
        assert len(eeprom) == 4096
    with pytest.raises(TypeError):
        sensor.inputs
    with pytest.raises(ValueError, match="no chip kind"):
        pc.Simulator(chips=[("lm76", 0x48)])
    assert [s.kind for s in pc.Simulator(chips=[]).slaves] == [
        "register file", "register file", "changing", "eeprom"]


def test_the_manual_clock_moves_with_the_bus_and_by_hand(sim):
    assert sim.manual_clock and sim.time == 0
    changing = sim.slave(0x48)
    with sim.open(PCF) as bus:
        start = bus.read_byte_data(0x48, 0x00)
        # A write pauses 20 ms after it, on the simulator's clock.
        before = sim.time
        bus.write_byte_data(0x20, 0x10, 1)
        assert sim.time - before >= 0.020
        sim.advance(0.35)
        # The counter steps every 100 ms.
        assert bus.read_byte_data(0x48, 0x00) == (start + 3) % 256
        assert changing[0] == (start + 3) % 256


def test_an_eeprom_busy_for_its_write_cycle(sim):
    sim.faults["eepromWriteCycleMs"] = 50
    with sim.open(USB) as bus:
        bus.write_byte_data(0x51, 0x00, 0x5A)
        # 20 ms of the 50 ms cycle went by in the pause after the write.
        with pytest.raises(pc.NackError):
            bus.read_byte_data(0x51, 0x00)
        sim.advance(0.030)
        assert bus.read_byte_data(0x51, 0x00) == 0x5A


def test_the_steady_clock_is_not_moved_by_hand():
    with pytest.raises(ValueError, match="manual_clock"):
        pc.Simulator().advance(1)


def test_the_context_manager_closes_the_bus(sim):
    with sim.open(PCF) as bus:
        assert sim.port_open and not bus.closed
        with sim.open(PCF) as other:
            other.read_byte(0x50)
        # The port library stays open while a bus on it is.
        assert sim.port_open
        assert bus.read_byte_data(0x50, 0x01) == 0x01
    assert bus.closed and not sim.port_open and bus.funcs == 0
    with pytest.raises(OSError) as raised:
        bus.read_byte(0x50)
    assert raised.value.errno == 9  # EBADF, as on a closed descriptor
    bus.close()
    # A bus the simulator opened opens on it again.
    bus.open("sim")
    assert sim.port_open
    bus.close()
    assert not sim.port_open


def test_open_and_close_as_smbus2(sim):
    bus = pc.SMBus()
    assert bus.closed and bus.funcs == 0 and bus.fd is None
    bus.open("sim")
    assert bus.read_byte_data(0x50, 0x10) == 0x10 and bus.address == 0x50
    bus.close()
    bus.close()
    assert bus.closed


def test_the_default_simulator_is_what_sim_opens():
    default = pc.default_simulator()
    default.slave(0x50)[0x7F] = 0x11
    try:
        with pc.SMBus("sim") as a, pc.SMBus("sim:i2c:0") as b:
            assert a.read_byte_data(0x50, 0x7F) == 0x11
            assert b.read_byte_data(0x50, 0x7F) == 0x11
    finally:
        default.slave(0x50)[0x7F] = 0x7F


def test_the_wire_and_port_traces(sim):
    with sim.open(PCF) as bus:
        sim.clear_trace()
        bus.write_byte_data(0x20, 0x01, 0x02)
        events = sim.wire
        assert [str(e) for e in events] == ["S", "40+", "01+", "02+", "P"]
        assert events[1].kind == "byte" and events[1].value == 0x40 and events[1].acknowledged
        # The port sequence of the reset and the message, at the PCF8584's ports.
        ports = {port for _, port, _ in sim.port_trace}
        assert {0x37A, 0x37B, 0x37C} <= ports


def test_help_on_every_class_and_method():
    for cls in (pc.SMBus, pc.i2c_msg, pc.Simulator, pc.FaultKnobs, pc.Slave, pc.TransferReport,
                pc.BusLog, pc.LogRow, pc.ScanResult, pc.RegisterDump, pc.ByteReport):
        assert cls.__doc__
        for name, member in vars(cls).items():
            if name.startswith("_") or not callable(member) and not isinstance(member, property):
                continue
            assert member.__doc__, f"{cls.__name__}.{name} has no help"
    assert "Raw port I/O" in pc.__doc__
