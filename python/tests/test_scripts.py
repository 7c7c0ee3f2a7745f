"""Scripts run from Python on the simulator, as the command line's run runs them."""
import pytest

import packet_command as pc


def write(tmp_path, text, name="steps.pcs"):
    path = tmp_path / name
    path.write_text(text)
    return str(path)


def test_a_script_runs_step_by_step_on_the_simulators_clock(sim, tmp_path):
    path = write(tmp_path, "write A0 10 55\nread A0 10 expect 55\nwait 250ms\nread 40 10 expect EF\n")
    with sim.open("sim") as bus:
        result = bus.run_script(path)
        assert result.passed and bool(result)
        assert (result.steps_run, result.steps_passed, result.steps_failed) == (4, 4, 0)
        assert [s.passed for s in result.steps] == [True] * 4
        assert result.steps[1].read == b"\x55"
        assert result.steps[0].place == path + ":1:1"
        # The wait and the pause after the write passed on the manual clock.
        assert sim.time >= 0.270
        assert sim.slave(0x50)[0x10] == 0x55
        assert any(row.line.startswith("A0 = 0x50 W  10+ 55+") for row in bus.log)


def test_a_failing_step_stops_the_run_unless_keep_going(sim, tmp_path):
    path = write(tmp_path, "read A0 10 expect 99\nwrite 40 00 01\n")
    with sim.open("sim:i2c:0") as bus:
        stopped = bus.run_script(path)
        assert not stopped.passed and stopped.steps_run == 1
        assert stopped.first_failure == path + ":1:1"
        assert "expected 99" in stopped.steps[0].detail
        went_on = bus.run_script(path, keep_going=True)
        assert went_on.steps_run == 2 and went_on.steps_failed == 1
        assert sim.slave(0x20)[0x00] == 0x01


def test_a_fault_fails_the_step(sim, tmp_path):
    path = write(tmp_path, "write 40 10 01 02\n")
    sim.faults["noAckFromByte"] = 2
    with sim.open("sim") as bus:
        result = bus.run_script(path)
        assert not result.passed
        assert "no acknowledge" in result.steps[0].line


def test_a_script_with_errors_sends_nothing(sim, tmp_path):
    path = write(tmp_path, "write A0 10 55\nwrite ZZ 00\n")
    with sim.open("sim") as bus:
        sim.clear_trace()
        with pytest.raises(pc.ScriptError, match="(?s):2:7: .*nothing was sent") as raised:
            bus.run_script(path)
        assert isinstance(raised.value, ValueError)
        assert sim.wire_text == ""


def test_the_safety_rules_are_checked_before_the_run(sim, tmp_path):
    path = write(tmp_path, "write A0 10 55\n")
    with sim.open("sim:i2c:1") as bus:
        with pytest.raises(pc.ScriptError):
            bus.run_script(path)
        assert bus.run_script(path, force=True).passed
