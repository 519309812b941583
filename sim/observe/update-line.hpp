#pragma once

#include "update.hpp"

#include <string>
#include <string_view>

// The plain text of updates, as `velkorn-simctl watch` prints them and the
// live view shows them.
namespace sim::observe
{

// "HH:MM:SS.mmm", local time.
std::string clockText(Clock::time_point time);
// true/false, a decimal number, or a string in quotes (escaped).
std::string valueText(const BusValue& value);
// "emerg" .. "debug"; the number itself when it is none of them.
std::string priorityName(int priority);
// The last word of a dotted value ("...HostState.Running": "Running"), or
// "unknown" for "".
std::string shortHostState(std::string_view state);
// MESSAGE quoted (escaped), then the record's other fields, FIELD=value.
std::string journalText(const JournalEntry& entry);
// A journal record as the live view and `velkorn-simctl journal` list it:
// the time, the priority's name padded to line the messages up, then its
// text, e.g.
//   12:00:01.240 info    "Switch CPU{CPU_ID} dimm I3C to BMC" CPU_ID=0
std::string journalRecordLine(Clock::time_point time,
                              const JournalEntry& entry);

// One line without a newline: the time, then what changed, e.g.
//   12:00:01.234 bus platform_state CoreBiosDone true
//   12:00:01.240 journal 6 "Switch CPU{CPU_ID} dimm I3C to BMC" CPU_ID=0
//   12:00:01.250 gpio SEL_CPU0_I3C_DDR_SW 1
//   12:00:01.260 host CurrentHostState Running
std::string updateLine(const Update& update);

} // namespace sim::observe
