"""Named register access: bus.device(address) reads and writes registers and fields through the
register map bound to the address, each access a transfer on the simulated wires."""
import re

import pytest

import packet_command as pc

PCF, USB, HOST = "sim", "sim:i2c:0", "sim:i2c:1"


@pytest.fixture
def opened(sim):
    with sim.open(PCF) as bus:
        # The clock halted (CH set) at 23:59:45 on 31.12.99, Sunday, the square wave at 1 Hz.
        bus.write_i2c_block_data(0x68, 0, [0xC5, 0x59, 0x23, 0x07, 0x31, 0x12, 0x99, 0x10])
        sim.slave(0x52)[0x10] = 0xA5
        sim.slave(0x49).temperature = -25.5
        sim.advance(1)  # a conversion of the new temperature
        sim.clear_trace()
        yield bus


@pytest.mark.parametrize("address,name,value,text,raw", [
    (0x49, "temperature", -25.5, "-25.5 °C", b"\xe6\x80"),
    (0x49, "tos", 80.0, "80 °C", b"\x50\x00"),
    (0x49, "thyst", 75.0, "75 °C", b"\x4b\x00"),
    (0x49, "config", 0, "0x00", b"\x00"),
    (0x49, "config.mode", "comparator", "comparator", b"\x00"),
    (0x49, "config.faults", "1", "1", b"\x00"),
    (0x68, "seconds.second", 45, "45", b"\xc5"),
    (0x68, "seconds.halt", "halted", "halted", b"\xc5"),
    (0x68, "minutes", 59, "59", b"\x59"),
    (0x68, "hours.hour24", 23, "23", b"\x23"),
    (0x68, "hours.mode", "24h", "24h", b"\x23"),
    (0x68, "date", 31, "31", b"\x31"),
    (0x68, "month", 12, "12", b"\x12"),
    (0x68, "year", 99, "99", b"\x99"),
    (0x68, "control.sqwe", "on", "on", b"\x10"),
    (0x68, "control.rate", "1Hz", "1Hz", b"\x10"),
    (0x52, "byte10", 0xA5, "0xA5", b"\xa5"),
])
def test_named_reads_decode_what_the_chip_sent(sim, opened, address, name, value, text, raw):
    dev = opened.device(address)
    got = dev.read(name)
    assert got == value and type(got) is type(value)
    assert dev.read_text(name) == text
    assert dev.read_raw(name) == raw
    register = dev.registers().index(name.split(".")[0])
    # Each read is the register address written, then a repeated START and the read.
    pointer = "%02X" % (0x10 if address == 0x52 else register)
    assert sim.wire_text.startswith("S %02X+ %s+ S %02X+" % (address << 1, pointer,
                                                              address << 1 | 1))


@pytest.mark.parametrize("bus_name", [PCF, USB, HOST])
def test_half_degrees_and_negative_temperatures_on_every_bus(sim, bus_name):
    with sim.open(bus_name) as bus:
        dev = bus.device(0x49)
        assert dev.map == "lm75"
        for celsius in (-55.0, -0.5, 0.0, 0.5, 24.5, 125.0):
            sim.slave(0x49).temperature = celsius
            sim.advance(1)
            assert dev.read("temperature") == celsius


def test_registers_and_fields_by_name(opened):
    sensor = opened.device(0x49)
    assert sensor.registers() == ["temperature", "config", "thyst", "tos"]
    assert sensor.fields("config") == ["shutdown", "mode", "polarity", "faults"]
    assert sensor.fields("tos") == []
    assert opened.device(0x68).registers()[:8] == [
        "seconds", "minutes", "hours", "weekday", "date", "month", "year", "control"]


def test_every_value_at_once(sim, opened):
    assert opened.device(0x49).values() == {
        "temperature": -25.5, "config": 0, "thyst": 75.0, "tos": 80.0}
    assert sim.wire_text.count("S 92+") == 4  # one read each
    clock = opened.device(0x68).values()
    assert list(clock)[:8] == ["seconds", "minutes", "hours", "weekday", "date", "month",
                               "year", "control"]
    assert (clock["seconds"], clock["minutes"], clock["year"], len(clock)) == (0xC5, 59, 99, 64)
    sim.faults["noAckFromByte"] = 1
    with pytest.raises(pc.NackError, match=re.escape("Dev 92 (0x49): temperature (00)")):
        opened.device(0x49).values()
    sim.faults.reset()
    sim.faults["stuckReadByte"] = 0
    with pytest.raises(pc.BusTimeout) as raised:
        opened.device(0x68).values()
    assert raised.value.errno == 110 and "seconds (00)" in str(raised.value)


def test_writes_in_the_unit_and_by_field_value(sim, opened):
    sensor = opened.device(0x49)
    sensor.write("tos", 30.5)
    assert sim.wire_text == "S 92+ 03+ 1E+ 80+ P"
    assert sensor.read("tos") == 30.5
    sensor.write("thyst", -10)
    assert sensor.read_raw("thyst") == b"\xf6\x00"
    sensor.write("config", 0x18)
    sim.clear_trace()
    # A field is read, changed and written back: the other fields keep their bits.
    sensor.write("config.mode", "interrupt")
    assert sim.wire_text == "S 92+ 01+ S 93+ 18- P S 92+ 01+ 1A+ P"
    assert sensor.read("config.mode") == "interrupt" and sensor.read("config.faults") == "6"
    sensor.write("config.mode", 0)
    assert sensor.read("config") == 0x18
    clock = opened.device(0x68)
    clock.write("minutes", 7)
    assert clock.read_raw("minutes") == b"\x07"
    clock.write_raw("year", b"\x42")
    assert clock.read("year") == 42


@pytest.mark.parametrize("name,value,exception,words", [
    ("temperature", 20.0, pc.ReadOnlyRegister, "temperature of the map lm75 (Dev 92 (0x49)) is read-only"),
    ("tos", 200.0, ValueError, "200 °C is outside what 16 bits hold (-128 °C .. 127.996094 °C)"),
    ("config.mode", "sometimes", ValueError, '"comparator", "interrupt" or a number'),
    ("config.mode", 2, ValueError, "outside what 1 bits hold"),
    ("config", 1.5, ValueError, "a whole number"),
    ("config", None, TypeError, "a number or a name"),
])
def test_writes_refused_send_nothing(sim, opened, name, value, exception, words):
    with pytest.raises(exception, match=re.escape(words)):
        opened.device(0x49).write(name, value)
    assert sim.wire_text == ""
    assert opened.device(0x49).read("tos") == 80.0


def test_write_raw_refuses_read_only_and_wrong_widths(sim, opened):
    sensor = opened.device(0x49)
    with pytest.raises(pc.ReadOnlyRegister):
        sensor.write_raw("temperature", b"\x00\x00")
    with pytest.raises(ValueError, match="tos is 2 bytes wide, not 1"):
        sensor.write_raw("tos", b"\x00")
    assert sim.wire_text == ""


@pytest.mark.parametrize("address,name,words", [
    (0x49, "nope", 'the map lm75 of Dev 92 (0x49) has no register "nope" '
                   "(it has: temperature config thyst tos)"),
    (0x49, "config.nope", 'register config of the map lm75 has no field "nope" '
                          "(it has: shutdown mode polarity faults)"),
    (0x49, "tos.sign", 'no field "sign" (it has none)'),
])
def test_unknown_names_name_the_map_and_what_it_has(sim, opened, address, name, words):
    dev = opened.device(address)
    with pytest.raises(pc.UnknownRegister, match=re.escape(words)):
        dev.read(name)
    with pytest.raises(LookupError):
        dev.write(name, 1)
    assert sim.wire_text == ""


def test_the_map_given_or_bound(sim, opened):
    with pytest.raises(pc.UnknownRegister, match=r"no register map is bound to Dev 60 \(0x30\): "
                                                 r'pass map="KIND" \(the kinds: .*lm75'):
        opened.device(0x30)
    with pytest.raises(pc.UnknownRegister, match='no register map "lm76"'):
        opened.device(0x49, map="lm76")
    files = opened.device(0x50, map="regfile")
    assert files.read("r10") == 0x10
    # A chip moved on the bench takes its map to its new address.
    sim.slave(0x49).address = 0x4A
    assert opened.device(0x4A).read("tos") == 80.0
    assert "lm75" in repr(opened.device(0x4A))


@pytest.mark.parametrize("knob,value,exception,errno", [
    ("noAckFromByte", 0, pc.NackError, 6),
    ("noAckFromByte", 1, pc.NackError, 121),
    ("lostArbitrationAtByte", 1, pc.ArbitrationLost, 11),
    ("busErrorAtByte", 1, pc.BusError, 5),
    ("busHeldBusy", True, pc.BusBusy, 16),
])
def test_a_fault_raises_its_oserror_never_a_value(sim, opened, knob, value, exception, errno):
    sensor = opened.device(0x49)
    sim.faults[knob] = value
    for call in (lambda: sensor.read("temperature"), lambda: sensor.read_raw("config"),
                 lambda: sensor.write("config.mode", "interrupt"), lambda: sensor.write("tos", 1)):
        with pytest.raises(exception) as raised:
            call()
        assert isinstance(raised.value, OSError) and raised.value.errno == errno
        assert "of Dev 92 (0x49)" in str(raised.value)
    sim.faults.reset()
    assert sensor.read("tos") == 80.0 and sensor.read("config") == 0


def test_a_closed_bus_refuses_named_access(sim):
    bus = sim.open(PCF)
    dev = bus.device(0x49)
    bus.close()
    with pytest.raises(OSError, match="not open"):
        dev.read("temperature")
    assert repr(dev) == "<packet_command.Device 0x49, its bus closed>"


@pytest.mark.parametrize("name,value,raw", [
    ("seconds.second", 59, b"\xd9"), ("minutes", 0, b"\x00"), ("hours.hour24", 23, b"\x23"),
    ("date", 9, b"\x09"), ("year", 10, b"\x10")])
def test_bcd_writes_keep_their_digits(opened, name, value, raw):
    clock = opened.device(0x68)
    clock.write(name, value)
    assert clock.read_raw(name) == raw and clock.read(name) == value


def test_bcd_values_beyond_their_digits_are_refused(opened):
    with pytest.raises(ValueError, match=re.escape("80 is outside what 7 bits hold (0 .. 79)")):
        opened.device(0x68).write("seconds.second", 80)
