#pragma once

// The decisions of the platform-state manager, free of bus, loop and I/O.

#include <cstdint>
#include <string_view>

namespace power
{

// The host counts as on exactly when its state ends in "Running".
bool isRunning(std::string_view hostState);

} // namespace power

namespace core_bios
{

constexpr uint8_t coreBiosDoneMask = 0x01;
constexpr int maxBiosBootWaitTimeSec = 600;

enum class PollResult
{
    done,     // bit 0 set
    timedOut, // the poll window is used up: counts as done
    notYet,   // poll again
};

// Judges one poll of the SIO status register while the host is on; counts
// the poll in `pollCount` unless the bit was seen.
PollResult judge(uint8_t sioStatus, uint32_t& pollCount);

} // namespace core_bios

namespace dimm_i3c
{

enum class Switch
{
    none,
    toBmc,
    toBios,
};

// Where the DIMM I3C buses must go after the wire read `wire`, given the
// side they were last switched to; only a change of side drives the lines.
Switch decide(int wire, bool i3cOnBMC);

} // namespace dimm_i3c
