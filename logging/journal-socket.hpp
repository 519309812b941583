#pragma once

// The connection to journald's native socket. libsystemd's sender blocks
// while journald's queue is full, which would freeze the event loop behind a
// stalled journald; this one waits a little once, then drops records until
// journald takes one again.

#include <sys/uio.h>

#include <span>

namespace logging::journal
{

// Sends one record; `fields` are "KEY=VALUE" texts, as for sd_journal_sendv.
// Failures are not reported: logging must never be the reason the service
// stops or stalls.
void sendv(std::span<const iovec> fields) noexcept;

} // namespace logging::journal
