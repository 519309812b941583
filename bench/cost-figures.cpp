#include "cost-figures.hpp"

#include "process-usage.hpp"

#include <array>
#include <thread>

namespace bench
{
namespace
{

constexpr std::chrono::seconds pollStartDeadline(30);

// Each process's usage in each of `slices` equal slices of `window`.
std::vector<std::vector<CpuUsage>> usageBySlice(const std::vector<pid_t>& pids,
                                                std::chrono::seconds window,
                                                unsigned slices)
{
    std::vector<std::vector<CpuUsage>> usage(pids.size());
    auto slice = std::chrono::duration_cast<Clock::duration>(window) / slices;
    for (unsigned i = 0; i < slices; ++i)
    {
        std::vector<CpuUsage> before;
        before.reserve(pids.size());
        for (pid_t pid : pids)
        {
            before.push_back(readCpuUsage(pid));
        }
        std::this_thread::sleep_for(slice);
        for (size_t p = 0; p < pids.size(); ++p)
        {
            usage[p].push_back(readCpuUsage(pids[p]) - before[p]);
        }
    }
    return usage;
}

template <typename Measure>
std::vector<double> each(const std::vector<CpuUsage>& slices, Measure measure)
{
    std::vector<double> values;
    values.reserve(slices.size());
    for (const auto& usage : slices)
    {
        values.push_back(measure(usage));
    }
    return values;
}

double voluntary(const CpuUsage& usage)
{
    return static_cast<double>(usage.voluntarySwitches);
}
double cpu(const CpuUsage& usage)
{
    return usage.cpuMs;
}
double run(const CpuUsage& usage)
{
    return usage.runMs;
}

// "total (least–most per slice)".
std::string totalAndSlices(const std::vector<double>& slices, int decimals)
{
    double total = 0;
    for (double value : slices)
    {
        total += value;
    }
    auto spread = summarize(slices);
    return formatNumber(total, decimals) + " (" +
           formatNumber(spread.low, decimals) + "–" +
           formatNumber(spread.high, decimals) + ")";
}

struct PollScenario
{
    const char* label;
    std::vector<std::vector<std::string>> commands;
    // The polls that must have been seen before the window opens.
    std::vector<const char*> awaitedReads;
};

constexpr const char* sioRead = "read sio_status";
constexpr const char* dimmRead = "gpio read VW_DIMM_I3C_SWITCH ";
constexpr const char* postRead = "gpio read VW_FM_BIOS_POST_CMPLT_N ";

const std::array<PollScenario, 2> pollScenarios = {{
    {"Host on, SIO bit clear (core-BIOS and DIMM-wire polls)",
     {{"host", "state", "Running"}},
     {sioRead, dimmRead}},
    {"Host on, core BIOS done (POST-wire and DIMM-wire polls)",
     {{"reg", "sio_status", "set", "1"}},
     {postRead, dimmRead}},
}};

double countPerSecond(const std::vector<std::string>& events, size_t from,
                      size_t to, const char* prefix,
                      std::chrono::seconds window)
{
    size_t count = 0;
    for (size_t i = from; i < to; ++i)
    {
        count += events[i].starts_with(prefix) ? 1 : 0;
    }
    return static_cast<double>(count) / static_cast<double>(window.count());
}

} // namespace

std::vector<Row> idleFigures(Session& session, const Settings& settings)
{
    auto usage = usageBySlice({session.servicePid(), session.floorPid()},
                              settings.idleWindow, settings.idleSlices);
    std::string window =
        std::to_string(settings.idleWindow.count()) + " s (least–most per " +
        std::to_string(settings.idleWindow.count() / settings.idleSlices) +
        "-s slice)";
    auto row = [&](const std::string& what, double (*measure)(const CpuUsage&),
                   int decimals) -> Row
    {
        return {"Idle, host off: " + what + " in " + window,
                totalAndSlices(each(usage[0], measure), decimals),
                totalAndSlices(each(usage[1], measure), decimals)};
    };
    return {row("wakeups (voluntary context switches)", voluntary, 0),
            row("CPU ms, utime+stime", cpu, 0),
            row("CPU ms, schedstat run time", run, 2)};
}

std::vector<Row> pollFigures(Session& session, const Settings& settings)
{
    auto& platform = session.platform();
    std::vector<Row> rows;
    for (const auto& scenario : pollScenarios)
    {
        size_t from = platform.events().size();
        for (const auto& command : scenario.commands)
        {
            platform.ctl(command);
        }
        for (const char* read : scenario.awaitedReads)
        {
            platform.waitEvent([read](std::string_view event)
                               { return event.starts_with(read); },
                               pollStartDeadline, from);
        }
        size_t windowStart = platform.events().size();
        auto usage = usageBySlice({session.servicePid()}, settings.pollWindow,
                                  settings.pollSlices)[0];
        const auto& events = platform.events();
        size_t windowEnd = events.size();

        auto perSecond = [&](double (*measure)(const CpuUsage&))
        {
            auto slice = static_cast<double>(settings.pollWindow.count()) /
                         settings.pollSlices;
            std::vector<double> rates;
            for (double value : each(usage, measure))
            {
                rates.push_back(value / slice);
            }
            return summarize(rates);
        };
        std::string label = scenario.label;
        rows.push_back(
            {label + ": wakeups/s", formatSummary(perSecond(voluntary), 1)});
        rows.push_back({label + ": CPU ms/s, utime+stime",
                        formatSummary(perSecond(cpu), 1)});
        rows.push_back({label + ": CPU ms/s, schedstat run time",
                        formatSummary(perSecond(run), 2)});
        std::string seen;
        for (const char* read : {sioRead, postRead, dimmRead})
        {
            seen += (seen.empty() ? "" : " / ") +
                    formatNumber(countPerSecond(events, windowStart, windowEnd,
                                                read, settings.pollWindow),
                                 1);
        }
        rows.push_back({label + ": reads/s seen (SIO register / POST wire / "
                                "DIMM wire)",
                        seen});
    }
    return rows;
}

} // namespace bench
