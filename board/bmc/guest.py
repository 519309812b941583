"""What the tests ask of the guest through its shell: the service's
properties, the board's host side (velkorn-simctl), waits for a condition
and a watch on the bus's signals, each with a deadline."""

import json
import shlex

from .lines import Timeout

BUS_NAME = "xyz.openbmc_project.Velkorn"
MISC = "/xyz/openbmc_project/misc"
PLATFORM_STATE = f"{MISC}/platform_state"
PLATFORM_INTERFACE = "xyz.openbmc_project.State.Host.Misc"
MAILBOX_INTERFACE = "xyz.openbmc_project.Misc.Mailbox"
# Where velkorn-board-host keeps its control socket and events.
HOST_SIDE = "/run/velkorn-board"
HOST_SIDE_UNIT = "velkorn-board-host.service"
HOST_STATE_NAME = "xyz.openbmc_project.State.Host"
HOST_STATE_PATH = "/xyz/openbmc_project/state/host0"
RUNNING = "xyz.openbmc_project.State.Host.HostState.Running"
PLATFORM_PROPERTIES = ("ESpiPlatformReset", "CoreBiosDone", "PostComplete", "dimmI3cSwitch")

# What every manager publishes as soon as it starts; platform_state comes
# once the service has the eSPI sample and the SIO register.
OBJECTS = (["/", "/xyz", "/xyz/openbmc_project", MISC, f"{MISC}/bios_update_handshake",
            f"{MISC}/mailbox"]
           + [f"{MISC}/mailbox/{r}" for r in range(16)])

# Seconds: the service polls its devices and wires about once a second; an
# emulated CPU under a low priority can take many times that.
DEADLINE = 90


def mailbox(register):
    return f"{MISC}/mailbox/{register}"


def get_property_command(path, interface, *names):
    """busctl's Get of each of NAMES, which prints one value a line."""
    return f"busctl get-property {BUS_NAME} {path} {interface} {' '.join(names)}"


def get_property(shell, path, interface, name):
    """The property's value as busctl prints it, e.g. "b true"."""
    return shell.check(get_property_command(path, interface, name))


def simctl(shell, *args):
    """The output of a command to the board's host side, which must succeed."""
    words = " ".join(shlex.quote(str(a)) for a in args)
    return shell.check(f"velkorn-simctl --dir {HOST_SIDE} {words}")


def wait_until(shell, condition, what, timeout=DEADLINE):
    """Waits until the shell command CONDITION succeeds in the guest,
    trying it again every 0.2 s, for at most TIMEOUT seconds. Returns the
    guest's clock (seconds since the epoch) once it did."""
    status, output = shell.run(
        f"until {condition}; do sleep 0.2; done; date +%s.%N", timeout=timeout)
    if status != 0:
        raise Timeout(f"not within {timeout} s: {what}\n{output}")
    return float(output.splitlines()[-1])


def clock_before(shell, command):
    """Runs COMMAND, which must succeed, in the guest; the guest's clock
    just before it began."""
    return float(shell.check(f"date +%s.%N; {command} >/dev/null").splitlines()[0])


def journal_cursor(shell):
    """The journal's cursor now, quoted for the guest's shell: what
    `journalctl --after-cursor` shows came later."""
    return shlex.quote(shell.check("journalctl -n0 --show-cursor --no-pager "
                                   "| sed -n 's/^-- cursor: //p'"))


def main_pid(shell, unit):
    return shell.check(f"systemctl show -P MainPID {unit}")


def serving_condition(objects):
    """A shell condition: the service serves exactly OBJECTS, no more, no
    fewer."""
    listed = " ".join(sorted(objects))
    return (f'[ "$(busctl tree --list {BUS_NAME} 2>/dev/null | LC_ALL=C sort | xargs)" '
            f'= {shlex.quote(listed)} ]')


def platform_values(shell):
    """{property: value as busctl prints it} of platform_state."""
    read = get_property_command(PLATFORM_STATE, PLATFORM_INTERFACE, *PLATFORM_PROPERTIES)
    return dict(zip(PLATFORM_PROPERTIES, shell.check(read).splitlines()))


def host_state_condition(state):
    """A shell condition: the host state service answers CurrentHostState
    STATE."""
    read = (f"busctl get-property {HOST_STATE_NAME} {HOST_STATE_PATH} {HOST_STATE_NAME} "
            "CurrentHostState")
    answer = f's "{state}"'
    return f'[ "$({read} 2>&1)" = {shlex.quote(answer)} ]'


def wait_for_properties(shell, path, interface, values, timeout=DEADLINE):
    """Waits until each property of VALUES ({name: value}) reads its value
    (as busctl prints it)."""
    read = get_property_command(path, interface, *values)
    expected = "\n".join(values.values())
    wait_until(shell, f'[ "$({read} 2>&1)" = {shlex.quote(expected)} ]',
               f"{path} {values}", timeout)


def wait_for_property(shell, path, interface, name, value, timeout=DEADLINE):
    """Waits until the property reads VALUE (as busctl prints it)."""
    wait_for_properties(shell, path, interface, {name: value}, timeout)


def power_on_host(shell):
    """The host running and the service knowing it: platform_state
    published, the core BIOS done. A host running already stays as it is."""
    simctl(shell, "host", "transition", "On")
    wait_for_property(shell, PLATFORM_STATE, PLATFORM_INTERFACE, "CoreBiosDone", "b true")


class SignalWatch:
    """busctl monitor in the guest, from start() until stop(), writing each
    signal that MATCH (a bus match rule) lets through as one JSON line."""

    def __init__(self, shell, match, name="watch"):
        self._shell = shell
        self._match = match
        self._out = f"/tmp/{name}.json"
        self._err = f"/tmp/{name}.err"
        self._pid = f"/tmp/{name}.pid"

    def __enter__(self):
        self._shell.check(
            f"busctl --json=short monitor --match {shlex.quote(self._match)} "
            f">{self._out} 2>{self._err} & echo $! >{self._pid}")
        # busctl says so once its match is in place on the bus.
        wait_until(self._shell, f"grep -q 'Monitoring bus message stream' {self._err}",
                   "busctl monitor ready")
        return self

    def __exit__(self, *exc):
        self._shell.run(f"kill $(cat {self._pid})")

    def wait_for(self, pattern, timeout=DEADLINE):
        """The signals seen once one of them contains PATTERN (a fixed
        string of its JSON), each decoded."""
        wait_until(self._shell, f"grep -qF {shlex.quote(pattern)} {self._out}",
                   f"a signal with {pattern}", timeout)
        text = self._shell.check(f"cat {self._out}")
        return [json.loads(line) for line in text.splitlines() if line.startswith("{")]
