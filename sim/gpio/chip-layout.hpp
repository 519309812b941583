#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

// The virtual GPIO chips of the simulated platform. The service's lines sit
// among unrelated and unnamed ones, on two chips, so that a lookup by name
// has to scan like it does on the BMC.
namespace sim::gpio
{

enum class Direction
{
    input,
    output
};

struct LineLayout
{
    std::string_view name; // empty: an unnamed line
    // input: a wire only the host side sets; a request to drive it fails,
    // as with the BMC's eSPI virtual wires. output: a line the BMC drives.
    Direction direction;
    int initialLevel;
};

struct ChipLayout
{
    std::string_view name;
    std::string_view label;
    std::span<const LineLayout> lines;
};

// Dynamic major that the BMC's kernel gives the GPIO character devices.
inline constexpr unsigned chipMajor = 254;

inline constexpr std::array<LineLayout, 8> espiWires = {{
    {"VW_SLP_S3_N", Direction::input, 1},
    {"VW_SLP_S5_N", Direction::input, 1},
    {"", Direction::input, 0},
    // Active low: 1 while POST is still running.
    {"VW_FM_BIOS_POST_CMPLT_N", Direction::input, 1},
    {"VW_HOST_RST_ACK", Direction::input, 0},
    {"VW_DIMM_I3C_SWITCH", Direction::input, 0},
    {"VW_OOB_RST_WARN", Direction::input, 0},
    {"", Direction::input, 0},
}};

inline constexpr std::array<LineLayout, 8> bmcLines = {{
    {"BMC_READY", Direction::output, 1},
    {"FM_BMC_PWRBTN_OUT_N", Direction::output, 1},
    {"", Direction::input, 0},
    {"SEL_CPU0_I3C_DDR_SW", Direction::output, 0},
    {"SEL_CPU1_I3C_DDR_SW", Direction::output, 0},
    {"FP_ID_LED_N", Direction::output, 1},
    {"IRQ_BMC_CPU_NMI", Direction::output, 0},
    {"", Direction::input, 0},
}};

inline constexpr std::array<ChipLayout, 2> chips = {{
    {"gpiochip0", "aspeed-espi-vw", espiWires},
    {"gpiochip1", "1e780000.gpio", bmcLines},
}};

struct LineLocation
{
    size_t chip;
    unsigned offset;
    const LineLayout* layout;
};

// The named line `name`, wherever it is; nothing for an empty name.
constexpr std::optional<LineLocation> findLine(std::string_view name)
{
    for (size_t chip = 0; chip < chips.size(); ++chip)
    {
        const auto& lines = chips[chip].lines;
        for (unsigned offset = 0; offset < lines.size(); ++offset)
        {
            if (!name.empty() && lines[offset].name == name)
            {
                return LineLocation{chip, offset, &lines[offset]};
            }
        }
    }
    return std::nullopt;
}

} // namespace sim::gpio
