/*
 * Writes each operation to two logs, while text() and clear() touch only the operations file, so
 * clearing leaves earlier entries in the events log.
 */
#include "operation-log.hpp"

#include "state-dir.hpp"
#include "state-files.hpp"

namespace sim::gpio
{

OperationLog::OperationLog(const std::string& stateDir) :
    gpioDir(stateDir + "/" + std::string(state_dir::gpioDir)),
    operationsPath(stateDir + "/" + std::string(state_dir::gpioOperations)),
    eventsPath(stateDir + "/" + std::string(state_dir::events))
{
}

void OperationLog::append(std::string_view operation) const
{
    files::makeDirectory(gpioDir);
    files::appendLine(operationsPath, operation, true);
    files::appendLine(eventsPath, "gpio " + std::string(operation), false);
}

std::string OperationLog::text() const
{
    // A log not yet written reads as empty text.
    return files::read(operationsPath).value_or("");
}

void OperationLog::clear() const
{
    files::replace(operationsPath, "");
}

} // namespace sim::gpio
