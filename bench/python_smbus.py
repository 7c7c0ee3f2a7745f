#!/usr/bin/env python3
"""read_byte_data through the packet_command module beside smbus2's on a kernel adapter.

smbus2 runs on the fake i2c-dev adapter (fake-i2c-dev.so, loaded with LD_PRELOAD), so neither
side spends any bus time: what is measured is each call's own cost. The module runs on the
simulator with its manual clock (its buses' reset pulse and pauses pass on the simulated clock,
not the wall clock): on its i2c-dev adapter and on its PCF8584, whose every byte the emulator
works through port access by port access. It also runs on the same fake adapter as smbus2,
through the machine's i2c-dev path. Each figure is the median of the rounds, per call.

    python_smbus.py BUILD_DIR [CALLS] [ROUNDS]
"""
import os
import pathlib
import statistics
import subprocess
import sys

build = pathlib.Path(sys.argv[1]).resolve()
calls = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 9
module_dir = build / "python"
shim = build / "bench" / "fake-i2c-dev.so"
BUS = 7

LOOP = """
import sys, time
{setup}
bus.read_byte_data(0x50, 0x10)
times = []
for _ in range({rounds}):
    start = time.perf_counter_ns()
    for _ in range({calls}):
        bus.read_byte_data(0x50, 0x10)
    times.append((time.perf_counter_ns() - start) / {calls})
print(" ".join(str(t) for t in times))
"""

SIDES = {
    "smbus2, fake adapter": ("from smbus2 import SMBus\nbus = SMBus({bus})", True),
    "packet_command, fake adapter": (
        "from packet_command import SMBus\nbus = SMBus({bus})", True),
    "packet_command, sim:i2c:0": (
        "import packet_command\nsim = packet_command.Simulator(manual_clock=True)\n"
        "bus = sim.open('sim:i2c:0')", False),
    "packet_command, sim (PCF8584)": (
        "import packet_command\nsim = packet_command.Simulator(manual_clock=True)\n"
        "bus = sim.open('sim')", False),
}


def run(setup, fake):
    env = dict(os.environ, PYTHONPATH=str(module_dir), PYTHONDONTWRITEBYTECODE="1")
    if fake:
        sysfs = build / "bench" / "python-fake-sysfs"
        (sysfs / f"i2c-{BUS}").mkdir(parents=True, exist_ok=True)
        (sysfs / f"i2c-{BUS}" / "name").write_text("bench fake adapter\n")
        env.update(LD_PRELOAD=str(shim), PCMD_FAKE_I2C_BUS=str(BUS), PCMD_FAKE_I2C_SLAVES="50",
                   PCMD_FAKE_I2C_SYSFS=str(sysfs))
    text = LOOP.format(setup=setup.format(bus=BUS), calls=calls, rounds=rounds)
    done = subprocess.run(["/usr/bin/python3", "-c", text], env=env, capture_output=True,
                          text=True, check=False)
    if done.returncode != 0:
        raise SystemExit(f"failed: {setup!r}\n{done.stderr}")
    return [float(t) for t in done.stdout.split()]


results = {name: run(setup, fake) for name, (setup, fake) in SIDES.items()}
anchor = statistics.median(results["smbus2, fake adapter"])
print(f"read_byte_data, {calls} calls x {rounds} rounds, per call (min / median / max):")
for name, times in results.items():
    print(f"  {name:32} {min(times) / 1000:8.2f} {statistics.median(times) / 1000:8.2f} "
          f"{max(times) / 1000:8.2f} us")
for name in list(SIDES)[1:]:
    ours = statistics.median(results[name])
    ratio = ours / anchor
    print(f"goal|Python read_byte_data, {name} vs smbus2 on a fake adapter|warm|"
          f"{ours / 1000:.2f} us|{anchor / 1000:.2f} us|{ratio:.2f}|<= 1.00x|"
          f"{'met' if ratio <= 1.0 else 'NOT MET'}")
