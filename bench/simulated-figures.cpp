/*
 * Runs the whole series of figures for a simulated platform and gathers them in one Figures value.
 * The figures that need running servers share one Session, in a fixed order; memory and binary
 * sizes need only the settings. Each step runs through measure, whose result is combined into the
 * complete flag.
 */
#include "binary-figures.hpp"
#include "cost-figures.hpp"
#include "figure-runs.hpp"
#include "idle-figures.hpp"
#include "latency-figures.hpp"
#include "memory-figures.hpp"
#include "poll-interval-figures.hpp"
#include "round-trip-figures.hpp"
#include "session.hpp"
#include "startup-figures.hpp"

#include <memory>

namespace bench
{
namespace
{

constexpr size_t defaultMailboxRegisters = 16;

} // namespace

Figures simulatedFigures(const Settings& settings)
{
    Figures figures;
    // A reference into the returned value, so each update below lands in the result.
    bool& complete = figures.complete;
    {
        // This block ends the session before the memory figures, so its servers are not still
        // running beside them.
        std::unique_ptr<Session> session;
        // &= does not short-circuit: later steps run even after one has failed, and a single false
        // stays false to the end.
        complete &=
            measure("starting the platform",
                    [&]
                    {
                        session = std::make_unique<Session>(
                            defaultMailboxRegisters, settings.serviceBinary);
                    });
        // The pointer stays empty if the Session constructor throws; the figures that need it are
        // then skipped.
        if (session)
        {
            // The host stays off until the polls, which are last.
            complete &= measure(
                "start-up",
                [&] { figures.startup = startupFigures(*session, settings); });
            complete &= measure(
                "round trips", [&]
                { append(figures.bus, roundTripFigures(*session, settings)); });
            complete &= measure(
                "change latency", [&]
                { append(figures.bus, latencyFigures(*session, settings)); });
            complete &= measure(
                "idle cost",
                [&] { append(figures.cost, idleFigures(*session, settings)); });
            complete &= measure(
                "polling cost",
                [&] { append(figures.cost, pollFigures(*session, settings)); });
            complete &=
                measure("poll interval under load",
                        [&] {
                            append(figures.cost,
                                   pollIntervalFigures(*session, settings));
                        });
        }
    }
    complete &=
        measure("memory", [&] { figures.memory = memoryFigures(settings); });
    complete &= measure("binary sizes",
                        [&] { figures.binaries = binaryFigures(settings); });
    return figures;
}

} // namespace bench
