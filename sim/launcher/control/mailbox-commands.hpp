#pragma once

#include "control/command-handler.hpp"

// The handlers of "mbox ...": host writes, register dumps, the service's
// writes and faults.
namespace sim::control::mbox
{

Query hostWrite, hostWriteMany, signal, get, dump, serviceWrites, size,
    failNextRead, refuseWrites, takeWrites, refuseSizeRequest;

} // namespace sim::control::mbox
