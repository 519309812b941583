#pragma once

#include "control/command-table.hpp"
#include "devices/mailbox-device.hpp"

namespace sim
{

// The "mbox ..." group: host writes, register dumps, the service's writes
// and faults. `device` is null when the platform runs without a mailbox.
CommandTable::Handler mailboxCommands(MailboxDevice* device);

} // namespace sim
