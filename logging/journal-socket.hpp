#pragma once

// journald's native protocol, spoken by the layer itself rather than
// through sd_journal_sendv: libsystemd reports a send to a journal socket
// that is not there as success, which left the layer to look the socket
// file up before and after every record. Here every failure to deliver is
// the send's own error.

#include <span>
#include <string>

namespace logging
{

// Sends one record of "NAME=VALUE" fields, with SYSLOG_IDENTIFIER added
// as libsystemd adds it, to /run/systemd/journal/socket, connected to it
// once and again after a send is refused, so that a restarted journald is
// found again without a lookup of the path at every record. Blocks while
// journald's queue is full. A record too large for one datagram goes as a
// sealed memfd. False when it could not be delivered (no journal socket,
// nobody behind it, any other error).
bool sendToJournal(std::span<const std::string> fields);

} // namespace logging
