#pragma once

#include "command-table.hpp"
#include "mailbox-device.hpp"

namespace sim
{

// The "mbox ..." group: host writes, register dumps, the service's writes
// and faults. `device` is null when the platform runs without a mailbox.
CommandTable::Handler mailboxCommands(MailboxDevice* device);

} // namespace sim
