/*
 * Holds the platform's decisions as functions of their arguments, with no device or bus access.
 */
#include "platform-rules.hpp"

namespace power
{

bool isRunning(std::string_view hostState)
{
    return hostState.ends_with("Running");
}

} // namespace power

namespace core_bios
{

PollResult judge(uint8_t sioStatus, uint32_t& pollCount)
{
    if ((sioStatus & coreBiosDoneMask) != 0)
    {
        return PollResult::done;
    }
    // Counts only polls without the done bit; the one that reaches the limit already answers
    // timedOut.
    ++pollCount;
    return pollCount >= static_cast<uint32_t>(maxBiosBootWaitTimeSec)
               ? PollResult::timedOut
               : PollResult::notYet;
}

} // namespace core_bios

namespace dimm_i3c
{

Switch decide(int wire, bool i3cOnBMC)
{
    if (wire == 1)
    {
        return i3cOnBMC ? Switch::none : Switch::toBmc;
    }
    return i3cOnBMC ? Switch::toBios : Switch::none;
}

} // namespace dimm_i3c
