#pragma once

// The memory of both servers once started: private (anonymous), RSS and PSS,
// each read once a server has stopped spending CPU time after its start.

#include "report-table.hpp"
#include "servers.hpp"
#include "summary.hpp"

#include <array>
#include <cstddef>
#include <vector>

namespace bench
{

struct MemorySummary
{
    Summary anonymous;
    Summary rss;
    Summary pss;
};

struct MemoryPoint
{
    size_t registers;
    MemorySummary service;
    MemorySummary floor;
};

// One figure of a summary, named, so that each is reported alike.
struct Measure
{
    const char* label;
    const char* unitLabel;
    Summary MemorySummary::*figure;
};

inline constexpr std::array<Measure, 3> memoryMeasures{{
    {"private (anonymous) KiB", "private (anonymous) bytes",
     &MemorySummary::anonymous},
    {"RSS KiB", "RSS bytes", &MemorySummary::rss},
    {"PSS KiB", "PSS bytes", &MemorySummary::pss},
}};

// Both servers, serving `registers` mailbox registers, read after each of
// `starts` starts (the running ones first, then restarts).
MemoryPoint measureMemory(Servers& servers, size_t registers, unsigned starts);

// "Memory once started, N mailbox registers: ..." for each measure.
std::vector<Row> memoryRows(const MemoryPoint& point);

} // namespace bench
