#include "control-client.hpp"
#include "control-protocol.hpp"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace
{

constexpr const char* usage =
    R"(usage: velkorn-simctl [--dir DIR] COMMAND...

Drives a running velkorn-sim platform. DIR is the platform's state directory
(default: $VELKORN_SIM_DIR). Exits 0 on success; on failure prints the reason
on stderr and exits 1.

Commands:
  status                     platform directory, bus address, daemons, the
                             service's state and every register's read text
  service start              start the service (after --no-service, or once
                             it has exited)

  reg NAME get               the text a read returns now, escaped (\n, \\,
                             \xHH)
  reg NAME set N             set the value (0..255); ends a pinned text
  reg NAME text STRING       pin the raw text reads return (C escapes such as
                             \n and \x41 accepted) until the next 'set';
                             writes are still taken and logged
  reg NAME refuse-reads on|off
                             make reads fail with EIO (each logged)
  reg NAME refuse-writes on|off
                             make writes fail with EIO (still logged)
  reg NAME writes            every write so far, one escaped write per line

Registers (NAME): sio_status (a write of 1 clears bit 0), sio29_status
(a write of a decimal 0..255 stores it).

  gpio set LINE 0|1          set a line's level (what reads return; for a
                             select line, as if something else drove it)
  gpio get LINE              the line's level now: 0 or 1
  gpio absent LINE           the line loses its name: no lookup finds it
  gpio present LINE          ... and has it again
  gpio hold LINE [CONSUMER]  another consumer (default "simctl") holds the
                             line: requests fail with EBUSY
  gpio release LINE          ... and lets it go
  gpio log                   every operation on the lines so far, one per line
                             (also in the events log after "gpio ")

GPIO lines (LINE): VW_FM_BIOS_POST_CMPLT_N and VW_DIMM_I3C_SWITCH (inputs
on gpiochip0, set only from here), SEL_CPU0_I3C_DDR_SW and
SEL_CPU1_I3C_DDR_SW (outputs on gpiochip1; they keep the level the service
drives), and unrelated lines around them.

  mbox host-write REG VALUE  the host changes one mailbox register (decimal
                             VALUE 0..255): the device becomes readable
  mbox host-write-many REG=VALUE...
                             several registers, one snapshot
  mbox signal                the host signals without changing a register
  mbox get REG               one register's value
  mbox dump                  every register, one "REG VALUE" line each
  mbox writes                the service's writes in order, "REG VALUE" (with
                             " refused" when refused)
  mbox size                  the register count (--mailbox-size)
  mbox fault eio|short|eof   the next read fails with EIO, delivers half the
                             registers asked for, or returns 0; signals so
                             that it happens
  mbox fault refuse-writes on [eio|eacces] | off
                             make writes fail with EIO (default) or EACCES
  mbox fault size-request on|off
                             make the size request (0x8004A300) fail with
                             EIO; set before 'service start' to hit the
                             service's first one

  espi send BYTES            queue bytes (C escapes: 1, 0, \x01, 11) on
                             /dev/espi-pltrstn, in order; a '1' is a
                             platform reset
  espi close                 close the platform's end: readers get what is
                             queued, then EOF; the next 'service start'
                             opens it again
  espi fault eio             the next read fails with EIO, whatever is
                             queued; a reader that waits gets it at once

  journal stop               stop journald and remove its sockets: senders
                             get ENOENT
  journal start              start journald again on the same journal
                             directory; returns once it accepts records
  journal pause              journald stops reading (SIGSTOP): its sockets'
                             queues fill and blocking senders block
  journal resume             journald reads again (SIGCONT)

  host state VALUE           set CurrentHostState and send PropertiesChanged
                             (also when unchanged); VALUE is Off, Running,
                             TransitioningToRunning, TransitioningToOff,
                             Quiesced, DiagnosticMode, Standby, a full value
                             with dots, or ""
  host absent | present      release or claim xyz.openbmc_project.State.Host
                             (--without host-state starts absent)
  host get-fails on|off      Get and GetAll of CurrentHostState answer
                             org.freedesktop.DBus.Error.Failed
  host reply-type wrong|right
                             Get and GetAll answer CurrentHostState as an
                             int32 variant (a failing Get wins)
  host signal-other          PropertiesChanged carrying only
                             RequestedHostTransition
  host signal-mixed VALUE    set the state; its PropertiesChanged carries an
                             int32 RebootAttemptsLeft before CurrentHostState
  host spoof VALUE           the same PropertiesChanged as 'host state', sent
                             by another peer that owns no name; the state
                             stays
)";

struct Invocation
{
    std::string dir;
    std::vector<std::string> command;
};

Invocation parseArguments(int argc, char** argv)
{
    Invocation invocation;
    if (const char* fromEnvironment = std::getenv("VELKORN_SIM_DIR"))
    {
        invocation.dir = fromEnvironment;
    }
    int i = 1;
    if (i + 1 < argc && std::string(argv[i]) == "--dir")
    {
        invocation.dir = argv[i + 1];
        i += 2;
    }
    invocation.command.assign(argv + i, argv + argc);
    return invocation;
}

} // namespace

int main(int argc, char** argv)
{
    auto invocation = parseArguments(argc, argv);
    if (!invocation.command.empty() && invocation.command[0] == "--help")
    {
        std::cout << usage;
        return 0;
    }
    if (invocation.command.empty())
    {
        std::cerr << usage;
        return 2;
    }
    if (invocation.dir.empty())
    {
        std::cerr << "velkorn-simctl: give --dir DIR or set VELKORN_SIM_DIR\n";
        return 2;
    }
    try
    {
        auto reply = sim::control::decodeReply(sim::control::readReply(
            sim::control::sendRequest(invocation.dir, invocation.command)));
        (reply.ok ? std::cout : std::cerr) << reply.output;
        return reply.ok ? 0 : 1;
    }
    catch (const std::exception& e)
    {
        std::cerr << "velkorn-simctl: " << e.what() << "\n";
        return 1;
    }
}
