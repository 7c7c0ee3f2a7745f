"""smbus2's calls on the simulator's three buses: the bytes on the wire and what comes back.

The register file at 0x50 (Dev A0) starts with each register holding its own number, the one at
0x20 (Dev 40) with 0xFF minus it. The SMBus host (sim:i2c:1) refuses what it cannot do with the
errno the kernel gives, before anything reaches the wire.
"""
import errno

import pytest

import packet_command
from packet_command import i2c_msg

PCF, USB, HOST = "sim", "sim:i2c:0", "sim:i2c:1"
NOT_SUPPORTED = (packet_command.NotSupported, errno.EOPNOTSUPP)

# name, call, wire, returned, {bus: (exception, errno)} where a bus refuses
CALLS = [
    ("write_quick", lambda b: b.write_quick(0x20), "S 40+ P", None, {}),
    ("read_byte", lambda b: b.read_byte(0x50), "S A1+ 00- P", 0x00, {}),
    ("write_byte", lambda b: b.write_byte(0x20, 0x10), "S 40+ 10+ P", None, {}),
    ("read_byte_data", lambda b: b.read_byte_data(0x50, 0x10),
     "S A0+ 10+ S A1+ 10- P", 0x10, {}),
    ("write_byte_data", lambda b: b.write_byte_data(0x20, 0x10, 0x99),
     "S 40+ 10+ 99+ P", None, {}),
    ("read_word_data", lambda b: b.read_word_data(0x50, 0x10),
     "S A0+ 10+ S A1+ 10+ 11- P", 0x1110, {}),
    ("write_word_data", lambda b: b.write_word_data(0x20, 0x10, 0x1234),
     "S 40+ 10+ 34+ 12+ P", None, {}),
    ("process_call", lambda b: b.process_call(0x20, 0x10, 0x1234),
     "S 40+ 10+ 34+ 12+ S 41+ ED+ EC- P", 0xECED, {HOST: NOT_SUPPORTED}),
    # The register file sends the byte at its pointer first, and a block read takes it as the
    # count: register 0x03 holds 3, so three bytes follow.
    ("read_block_data", lambda b: b.read_block_data(0x50, 0x03),
     "S A0+ 03+ S A1+ 03+ 04+ 05+ 06- P", [0x04, 0x05, 0x06], {}),
    ("write_block_data", lambda b: b.write_block_data(0x20, 0x10, [1, 2]),
     "S 40+ 10+ 02+ 01+ 02+ P", None, {}),
    # Register 0x03 gets the count 2 and registers 0x04, 0x05 the data; the pointer then stands
    # at 0x06, which holds 6: six bytes follow.
    ("block_process_call", lambda b: b.block_process_call(0x50, 0x03, [1, 2]),
     "S A0+ 03+ 02+ 01+ 02+ S A1+ 06+ 07+ 08+ 09+ 0A+ 0B+ 0C- P", [7, 8, 9, 10, 11, 12],
     {HOST: NOT_SUPPORTED}),
    ("read_i2c_block_data", lambda b: b.read_i2c_block_data(0x50, 0x10, 3),
     "S A0+ 10+ S A1+ 10+ 11+ 12- P", [0x10, 0x11, 0x12], {}),
    ("write_i2c_block_data", lambda b: b.write_i2c_block_data(0x20, 0x10, b"\x01\x02\x03"),
     "S 40+ 10+ 01+ 02+ 03+ P", None, {}),
    ("i2c_rdwr", lambda b: b.i2c_rdwr(i2c_msg.write(0x50, [0x10]), i2c_msg.read(0x50, 2)),
     "S A0+ 10+ S A1+ 10+ 11- P", None, {HOST: NOT_SUPPORTED}),
]


@pytest.mark.parametrize("name,call,wire,returned,refused", CALLS, ids=[c[0] for c in CALLS])
def test_call_on_the_wire(sim, bus, bus_name, name, call, wire, returned, refused):
    if bus_name in refused:
        exception, code = refused[bus_name]
        with pytest.raises(exception) as raised:
            call(bus)
        assert raised.value.errno == code
        assert isinstance(raised.value, OSError)
        assert sim.wire_text == ""
        return
    assert call(bus) == returned
    assert sim.wire_text == wire


@pytest.mark.parametrize("name,call,wire,returned,refused", CALLS, ids=[c[0] for c in CALLS])
def test_call_takes_a_timeout(sim, name, call, wire, returned, refused):
    """Every call takes timeout=; with the bus free a generous one changes nothing."""
    with sim.open(PCF) as bus:
        timed = lambda b: call(_WithTimeout(b))
        if PCF in refused:
            with pytest.raises(refused[PCF][0]):
                timed(bus)
        else:
            assert timed(bus) == returned


class _WithTimeout:
    """The bus with timeout=5.0 added to every call."""

    def __init__(self, bus):
        self._bus = bus

    def __getattr__(self, name):
        method = getattr(self._bus, name)
        return lambda *args, **kwargs: method(*args, timeout=5.0, **kwargs)


def test_writes_reach_the_registers(sim, bus):
    bus.write_i2c_block_data(0x20, 0x30, [0xAA, 0xBB])
    bus.write_word_data(0x20, 0x40, 0xBEEF)
    registers = sim.slave(0x20).registers
    assert registers[0x30:0x32] == b"\xaa\xbb"
    assert registers[0x40:0x42] == b"\xef\xbe"
    assert bus.read_i2c_block_data(0x20, 0x30, 2) == [0xAA, 0xBB]
    assert bus.read_word_data(0x20, 0x40) == 0xBEEF


def test_rdwr_fills_the_read_messages(sim):
    with sim.open(USB) as bus:
        write, read = i2c_msg.write(0x50, [0x20]), i2c_msg.read(0x50, 4)
        bus.i2c_rdwr(write, read)
        assert list(read) == [0x20, 0x21, 0x22, 0x23]
        assert bytes(read) == b"\x20\x21\x22\x23"
        assert len(read) == 4 and read.addr == 0x50 and read.flags == packet_command.I2C_M_RD
        assert list(write) == [0x20] and write.flags == 0
        assert repr(write) == "i2c_msg(80,0,b' ')"


def test_str_and_bytes_buffers_as_smbus2_takes_them():
    assert bytes(i2c_msg.write(0x50, "ab")) == b"ab"
    assert bytes(i2c_msg.write(0x50, b"\x00\xff")) == b"\x00\xff"
    assert bytes(i2c_msg.write(0x50, bytearray([1, 2]))) == b"\x01\x02"
    assert bytes(i2c_msg.read(0x50, 2)) == b"\x00\x00"


@pytest.mark.parametrize("bus_name,funcs", [
    (PCF, 0x0FFF8009), (USB, 0x0FFF8009), (HOST, 0x0F7F0000)])
def test_funcs_say_what_the_bus_does(sim, bus_name, funcs):
    with sim.open(bus_name) as bus:
        assert bus.funcs == funcs
        assert isinstance(bus.funcs, packet_command.I2cFunc)
        assert bool(bus.funcs & packet_command.I2cFunc.I2C) == (bus_name != HOST)
        assert bool(bus.funcs & packet_command.I2cFunc.SMBUS_READ_BLOCK_DATA) is True
        assert bool(bus.funcs & packet_command.I2cFunc.SMBUS_BLOCK_PROC_CALL) == (bus_name != HOST)


def test_transfer_reports_each_byte(sim):
    with sim.open(PCF) as bus:
        report = bus.transfer(i2c_msg.write(0x50, [0x10]), i2c_msg.read(0x50, 2))
        assert report.ok and report.error is None and report.stop_sent
        assert report.data == b"\x10\x11"
        assert [s.read for s in report.segments] == [False, True]
        assert [b.outcome for b in report.segments[1].bytes] == ["acknowledged", "not acknowledged"]
        assert report.line.startswith(
            "A0 = 0x50 W  10+ Sr A1 R+ 10+ 11-  all acknowledged, 2 bytes read, STOP")
        sim.faults["noAckFromByte"] = 1
        refused = bus.transfer(i2c_msg.write(0x50, [0x10, 0x20]))
        assert not refused.ok
        assert isinstance(refused.error, packet_command.NackError)
        assert refused.error.errno == errno.EREMOTEIO
        assert [b.outcome for b in refused.bytes] == ["not acknowledged", "skipped"]


def test_the_bus_log_has_a_row_for_each_report(sim):
    with sim.open(PCF) as bus:
        bus.read_byte_data(0x50, 0x10)
        kinds = [row.kind for row in bus.log]
        assert kinds == ["reset", "message"]
        row = bus.log[-1]
        assert row.address == "A0 = 0x50 W"
        assert row.bytes == "10+ Sr A1 R+ 10-"
        assert row.report.data == b"\x10"
        assert "all acknowledged" in row.outcome
        assert "A0 = 0x50 W" in bus.log.text() and "A0 = 0x50 W" in bus.log.csv()
        bus.log.clear()
        assert len(bus.log) == 0


def test_scan_and_dump(sim, bus):
    found = bus.scan()
    # The register files, the changing device, the EEPROM and the chip models.
    assert found.found == [0x20, 0x21, 0x48, 0x49, 0x50, 0x51, 0x52, 0x53, 0x68]
    assert 0x50 in found and 0x22 not in found
    assert found.outcomes[0x22] == "no answer"
    dump = bus.dump(0x20, 0x00, 0x0F)
    assert dump.values == [0xFF - r for r in range(16)]
    assert dump.error is None
    assert dump.text.startswith("Dev 40 (0x20), registers 00-0F")


@pytest.mark.parametrize("count", [0, 33])
def test_block_count_out_of_range_gives_no_data(sim, bus, bus_name, count):
    """A count of 0 or over 32 ends the read with STOP and raises: nothing the slave sent comes
    back as data. The PCF8584 has the next byte already under way when the count arrives and
    ends after it; an i2c-dev adapter does not acknowledge the count and gives EPROTO, as the
    kernel does. Register 0x42 holds the count; the block process call writes 0x40 and 0x41 and
    leaves the pointer there."""
    bus.write_byte_data(0x50, 0x42, count, force=True)
    sim.clear_trace()
    calls = [lambda: bus.read_block_data(0x50, 0x42)]
    if bus_name != HOST:
        calls.append(lambda: bus.block_process_call(0x50, 0x40, [0x99]))
    for call in calls:
        with pytest.raises(OSError) as raised:
            call()
        if bus_name == PCF:
            assert raised.value.errno == errno.EIO
            assert f"block count of {count} " in str(raised.value)
        else:
            assert raised.value.errno == errno.EPROTO
    reads = [t for t in sim.wire_text.split(" S ") if t.startswith("A1+")]
    read = f"A1+ {count:02X}+ 43+ P" if bus_name == PCF else f"A1+ {count:02X}- P"
    assert reads == [read] * len(calls)
