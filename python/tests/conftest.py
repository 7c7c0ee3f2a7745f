import pytest

import packet_command

BUSES = ["sim", "sim:i2c:0", "sim:i2c:1"]


@pytest.fixture
def sim():
    """A simulator of the test's own on the manual clock, so pauses cost no time."""
    return packet_command.Simulator(manual_clock=True)


@pytest.fixture(params=BUSES)
def bus_name(request):
    return request.param


@pytest.fixture
def bus(sim, bus_name):
    """Each of the simulator's three buses, its wire trace emptied after opening."""
    with sim.open(bus_name) as opened:
        sim.clear_trace()
        yield opened
