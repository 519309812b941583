#pragma once

// Drives one sd-bus connection from the Asio event loop. Before every wait it
// asks sd-bus which events it needs and until when, waits for exactly those
// and that deadline, then processes until sd-bus is idle, as sd-bus asks of
// its callers: a loop that took one step per wake missed a signal that came
// right behind a reply. It processes in passes of a bounded number of steps,
// each posted behind the handlers already ready, so that a busy bus does not
// starve the loop's timers. Nothing is polled: while the bus is quiet, the
// loop sleeps.

#include <systemd/sd-bus.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <exception>
#include <memory>

namespace dbus
{

class BusLoop : public std::enable_shared_from_this<BusLoop>
{
  public:
    // Does not take a reference on `bus`; detach() before the bus goes away.
    BusLoop(boost::asio::io_context& io, sd_bus* bus);

    // Schedules one processing pass. Called after anything was queued on the
    // bus outside its own dispatch (a signal, a method call), so that the
    // outgoing queue and the call deadlines are taken into account. Passes
    // requested before it runs collapse into one; during a pass, where
    // handlers run, nothing is scheduled, since the pass arms for whatever
    // they queued when it ends.
    void kick();

    // Keeps an exception thrown by a handler that sd-bus called, to be
    // rethrown from the event loop once sd_bus_process has returned:
    // exceptions must not unwind through sd-bus's C frames.
    void defer(std::exception_ptr error);

    // Stops touching the bus; pending waits complete without effect.
    void detach();

  private:
    void process();
    void arm();
    void armDeadline();

    sd_bus* bus;
    boost::asio::posix::stream_descriptor socket;
    boost::asio::steady_timer deadline;
    uint64_t armedDeadline = UINT64_MAX;
    bool readArmed = false;
    bool writeArmed = false;
    bool passScheduled = false;
    // Inside sd_bus_process.
    bool processing = false;
    std::exception_ptr deferred;
};

} // namespace dbus
