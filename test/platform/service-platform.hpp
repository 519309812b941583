#pragma once

// The service running on a simulated platform, with a bus client and the
// names the tests look for.

#include "bus-client.hpp"
#include "platform.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace test
{

namespace velkorn
{
constexpr const char* service = "xyz.openbmc_project.Velkorn";
constexpr const char* rootPath = "/xyz/openbmc_project/misc";
constexpr const char* rootInterface = "xyz.openbmc_project.Velkorn";
constexpr const char* handshakePath =
    "/xyz/openbmc_project/misc/bios_update_handshake";
constexpr const char* handshakeInterface = "xyz.openbmc_project.Misc.Seamless";
constexpr const char* handshakeProperty = "BiosUpdateHandshakeStatus";
constexpr const char* lpcRegisters =
    "/sys/devices/platform/ahb/ahb:apb/1e789000.lpc/1e789000.lpc:regs/";
} // namespace velkorn

using namespace std::chrono_literals;

class ServicePlatform
{
  public:
    explicit ServicePlatform(const sim::PlatformOptions& options = {});

    // The record whose MESSAGE is `message`, waiting for it if need be.
    sim::JournalRecord waitRecord(std::string_view message,
                                  std::chrono::milliseconds deadline = 10s);
    // Waits until `count` records with MESSAGE `message` are in.
    void waitRecords(std::string_view message, size_t count,
                     std::chrono::milliseconds deadline = 10s);
    // The service's records with MESSAGE `message`, so far.
    std::vector<sim::JournalRecord> records(std::string_view message);

    // Waits until `name` has an owner on the bus; returns it.
    std::string waitForOwner(const std::string& name,
                             std::chrono::milliseconds deadline = 10s);

    // The writes a register attribute has received, in order.
    std::vector<std::string> registerWrites(const std::string& name);

    sim::Platform platform;
    sim::BusClient bus;
};

// The field names of a record, leaving out the journal's trusted fields
// (those beginning with an underscore) and libsystemd's program name.
std::vector<std::string> ownFieldNames(const sim::JournalRecord& record);

} // namespace test
