"""An unchanged smbus2 script on the simulator: only the import and the bus argument changed.

The same script, as it stands, runs under smbus2 itself on the fake i2c-dev adapter of the
benchmarks (whose register n holds n, as the simulator's register file at 0x50 does), and both
give the same lines.
"""
import os
import pathlib
import subprocess
import sys

import pytest

import packet_command

SCRIPT = pathlib.Path(__file__).with_name("smbus2_script.py")
SMBUS2_IMPORT = "from smbus2 import SMBus, i2c_msg"

EXPECTED = """\
read_byte_data 0x10
after write_byte_data 0xab
read_i2c_block_data [0, 1, 2, 3, 4, 5, 6, 7]
after write_i2c_block_data [1, 2, 3, 4]
read_word_data 0x4140
after write_word_data 0x1234
i2c_rdwr [96, 97, 98, 99]
read_byte at 0x33: errno 6
"""


def run(text, env):
    done = subprocess.run([sys.executable, "-c", text], env=env, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout


@pytest.mark.parametrize("bus", ['"sim"', '"sim:i2c:0"'])
def test_the_script_with_its_import_and_bus_changed(bus):
    text = SCRIPT.read_text()
    assert text.count(SMBUS2_IMPORT) == 1 and text.count("SMBus(1)") == 1
    changed = text.replace(SMBUS2_IMPORT, "from packet_command import SMBus, i2c_msg")
    changed = changed.replace("SMBus(1)", f"SMBus({bus})")
    env = dict(os.environ, PYTHONPATH=os.path.dirname(packet_command.__file__))
    assert run(changed, env) == EXPECTED


def test_the_same_script_under_smbus2_on_a_fake_adapter():
    fake = os.environ.get("PCMD_FAKE_I2C_DEV")
    if not fake or not os.path.exists(fake):
        pytest.skip("the benchmarks' fake i2c-dev adapter is not built")
    pytest.importorskip("smbus2")
    env = dict(os.environ, LD_PRELOAD=fake, PCMD_FAKE_I2C_BUS="1", PCMD_FAKE_I2C_SLAVES="50")
    assert run(SCRIPT.read_text(), env) == EXPECTED
