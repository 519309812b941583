/*
 * Answers the ioctls of simulated GPIO chips and of the line handles requested from them,
 * returning 0 or an errno value. The layout in `chips` is fixed; `state` has the levels and
 * directions, and `placeholders` knows which handle holds which line. requestLines() checks a
 * request, applies it and creates the handle that getValues() and setValues() later work on.
 * Levels are kept and logged as they are on the line, and turned into the caller's view only at
 * the ioctl boundary.
 */
#include "chip-device.hpp"

#include "escape.hpp"

#include <linux/gpio.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

namespace sim::gpio
{

namespace
{

// A request with a bit outside this set gets EINVAL. A flag added here also needs a word in
// flagWords(), or the log will not show it.
constexpr unsigned long knownRequestFlags =
    GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_OUTPUT |
    GPIOHANDLE_REQUEST_ACTIVE_LOW | GPIOHANDLE_REQUEST_OPEN_DRAIN |
    GPIOHANDLE_REQUEST_OPEN_SOURCE | GPIOHANDLE_REQUEST_BIAS_PULL_UP |
    GPIOHANDLE_REQUEST_BIAS_PULL_DOWN | GPIOHANDLE_REQUEST_BIAS_DISABLE;

// Does not check the offset. lineInfo() and requestLines() turn down one that is out of range
// before they call this, and the handles requestLines() creates carry only offsets that passed.
const LineLayout& layoutOf(size_t chip, unsigned offset)
{
    return chips[chip].lines[offset];
}

// The line as the operations log names it.
std::string lineLabel(size_t chip, unsigned offset)
{
    // A line without a name in the layout is logged by its chip's name and offset, such as NAME:5
    // for offset 5.
    const auto& name = layoutOf(chip, offset).name;
    if (!name.empty())
    {
        return std::string(name);
    }
    return std::string(chips[chip].name) + ":" + std::to_string(offset);
}

// One word in the operations log, whatever the label contains.
std::string consumerWord(const std::string& consumer)
{
    // The log separates its fields with spaces, so one left inside a consumer label would shift
    // the fields after it.
    std::string word;
    for (char c : escape(consumer))
    {
        word += c == ' ' ? std::string("\\x20") : std::string(1, c);
    }
    return word;
}

// Cuts the name to size - 1 bytes, so that the zeroed last byte always ends it. Clearing the whole
// array also removes what the caller had left in it.
template <size_t size>
void copyName(char (&target)[size], std::string_view name)
{
    std::memset(target, 0, size);
    std::memcpy(target, name.data(), std::min(name.size(), size - 1));
}

// The request flags besides the direction, as words after the direction in
// the operations log, so that a test sees every flag a request carried.
std::string flagWords(unsigned long flags)
{
    // The order here is the order in the log. Each word brings its own leading space, so the
    // result can be appended directly to the direction.
    static constexpr std::pair<unsigned long, const char*> words[] = {
        {GPIOHANDLE_REQUEST_ACTIVE_LOW, " active-low"},
        {GPIOHANDLE_REQUEST_OPEN_DRAIN, " open-drain"},
        {GPIOHANDLE_REQUEST_OPEN_SOURCE, " open-source"},
        {GPIOHANDLE_REQUEST_BIAS_PULL_UP, " pull-up"},
        {GPIOHANDLE_REQUEST_BIAS_PULL_DOWN, " pull-down"},
        {GPIOHANDLE_REQUEST_BIAS_DISABLE, " bias-disable"},
    };
    std::string text;
    for (const auto& [flag, word] : words)
    {
        if (flags & flag)
        {
            text += word;
        }
    }
    return text;
}

// A level seen through an active-low request, either way.
int throughActiveLow(int value, bool activeLow)
{
    // Any nonzero value counts as 1. With activeLow, 1 becomes 0 and 0 becomes 1; without it, 5
    // becomes 1. The same function serves reading and writing because inverting twice gives the
    // level back.
    return (value != 0) != activeLow ? 1 : 0;
}

} // namespace

ChipDevice::ChipDevice(PlaceholderTable& placeholderTable,
                       const LineState& lineState,
                       const OperationLog& operationLog) :
    placeholders(placeholderTable),
    state(lineState), log(operationLog)
{
}

int ChipDevice::ioctl(const Placeholder& what, unsigned long request,
                      void* argument)
{
    if (const auto* chip = std::get_if<ChipFd>(&what))
    {
        return chipIoctl(*chip, request, argument);
    }
    // Whatever is not a ChipFd has to be a LineHandle here; std::get throws for anything else.
    return handleIoctl(std::get<LineHandle>(what), request, argument);
}

// Only logs, one entry for each line: the levels and directions that the handle set stay as they
// are.
void ChipDevice::release(const LineHandle& handle) const
{
    for (unsigned offset : handle.offsets)
    {
        log.append("release " + lineLabel(handle.chip, offset));
    }
}

// Line events and line-info watches are not modelled; the kernel answers
// requests it does not know with EINVAL as well.
int ChipDevice::chipIoctl(const ChipFd& chip, unsigned long request,
                          void* argument)
{
    switch (request)
    {
    case GPIO_GET_CHIPINFO_IOCTL:
    {
        auto* info = static_cast<gpiochip_info*>(argument);
        copyName(info->name, chips[chip.chip].name);
        copyName(info->label, chips[chip.chip].label);
        info->lines = static_cast<__u32>(chips[chip.chip].lines.size());
        return 0;
    }
    case GPIO_GET_LINEINFO_IOCTL:
        return lineInfo(chip.chip, argument);
    case GPIO_GET_LINEHANDLE_IOCTL:
        return requestLines(chip.chip, argument);
    default:
        return EINVAL;
    }
}

int ChipDevice::handleIoctl(const LineHandle& handle, unsigned long request,
                            void* argument) const
{
    switch (request)
    {
    case GPIOHANDLE_GET_LINE_VALUES_IOCTL:
        return getValues(handle, argument);
    case GPIOHANDLE_SET_LINE_VALUES_IOCTL:
        return setValues(handle, argument);
    default:
        return EINVAL;
    }
}

int ChipDevice::lineInfo(size_t chip, void* argument) const
{
    auto* info = static_cast<gpioline_info*>(argument);
    // The struct is both input and output: the offset is read from it, and the other fields are
    // then filled in.
    unsigned offset = info->line_offset;
    if (offset >= chips[chip].lines.size())
    {
        return EINVAL;
    }
    const auto& layout = layoutOf(chip, offset);
    // An absent line is still answered with success, but with an empty name.
    copyName(info->name,
             state.absent(layout) ? "" : state.presentedName(layout));
    copyName(info->consumer, "");
    info->flags =
        state.direction(layout) == Direction::output ? GPIOLINE_FLAG_IS_OUT : 0;
    // A handle from requestLines() comes first, and its flags replace those set above, because
    // direction and active-low are then the handle's. A holder known only to `state` keeps the
    // line's own direction and just adds the in-use flag.
    if (const auto* handle = placeholders.holderOf(chip, offset))
    {
        copyName(info->consumer, handle->consumer);
        info->flags = GPIOLINE_FLAG_KERNEL;
        info->flags |=
            handle->direction == Direction::output ? GPIOLINE_FLAG_IS_OUT : 0;
        info->flags |= handle->activeLow ? GPIOLINE_FLAG_ACTIVE_LOW : 0;
    }
    else if (auto holder = state.holder(layout))
    {
        copyName(info->consumer, *holder);
        info->flags |= GPIOLINE_FLAG_KERNEL;
    }
    return 0;
}

int ChipDevice::requestLines(size_t chip, void* argument)
{
    auto* request = static_cast<gpiohandle_request*>(argument);
    const auto flags = static_cast<unsigned long>(request->flags);
    const bool output = flags & GPIOHANDLE_REQUEST_OUTPUT;
    const bool input = flags & GPIOHANDLE_REQUEST_INPUT;
    // The count has to be checked before the span below is made over the request's fixed array.
    // Naming no direction is allowed; naming both is not.
    if (request->lines == 0 || request->lines > GPIOHANDLES_MAX ||
        (flags & ~knownRequestFlags) || (input && output))
    {
        return EINVAL;
    }
    std::span<const __u32> offsets(request->lineoffsets, request->lines);
    // Comes before the first layoutOf() call, which would index past the chip's lines. Such a
    // request is not logged.
    if (std::ranges::any_of(offsets, [&](__u32 offset)
                            { return offset >= chips[chip].lines.size(); }))
    {
        return EINVAL;
    }
    // An empty label is shown as "?", as the kernel does.
    std::string consumer(
        request->consumer_label,
        ::strnlen(request->consumer_label, sizeof(request->consumer_label)));
    if (consumer.empty())
    {
        consumer = "?";
    }
    // This pass only checks, and lines are changed in a second one, so a request refused at its
    // last line leaves the earlier ones untouched.
    for (size_t i = 0; i < offsets.size(); ++i)
    {
        unsigned offset = offsets[i];
        auto before = offsets.begin() + static_cast<std::ptrdiff_t>(i);
        // Looks only at the offsets before this one: for 4, 7, 4 the third entry finds the first
        // and the request is refused with EBUSY.
        bool twice = std::find(offsets.begin(), before, offset) != before;
        if (twice || placeholders.holderOf(chip, offset) ||
            state.holder(layoutOf(chip, offset)))
        {
            return refuse(chip, offset, consumer, EBUSY);
        }
        // Virtual wires have no output driver; gpiolib fails with EIO.
        if (output && layoutOf(chip, offset).direction == Direction::input)
        {
            return refuse(chip, offset, consumer, EIO);
        }
    }

    const bool activeLow = flags & GPIOHANDLE_REQUEST_ACTIVE_LOW;
    // A request with neither direction leaves each line as it is; the
    // handle takes the first line's.
    const Direction direction =
        output  ? Direction::output
        : input ? Direction::input
                : state.direction(layoutOf(chip, offsets.front()));
    // The direction stored here decides later whether setValues() is allowed, also for a request
    // that named none.
    LineHandle handle{
        chip, {offsets.begin(), offsets.end()}, direction, activeLow, consumer};
    for (size_t i = 0; i < offsets.size(); ++i)
    {
        const auto& layout = layoutOf(chip, offsets[i]);
        auto operation = "request " + lineLabel(chip, offsets[i]) + " " +
                         consumerWord(consumer);
        if (output)
        {
            // Default values come in the caller's view: with active-low, a default of 1 puts the
            // line at 0 and is logged as "output 0".
            int level = throughActiveLow(request->default_values[i], activeLow);
            state.setDirection(layout, Direction::output);
            state.setLevel(layout, level);
            operation += " output " + std::to_string(level);
        }
        else if (input)
        {
            state.setDirection(layout, Direction::input);
            operation += " input";
        }
        else
        {
            operation += " as-is";
        }
        operation += flagWords(flags);
        log.append(operation);
    }
    // Handle fds are close-on-exec, as the kernel makes them.
    request->fd =
        placeholders.create("gpio-linehandle", true, std::move(handle));
    return 0;
}

// Logs the refusal and hands the error back for the caller to return. Any error but EBUSY is
// logged as EIO, so a third kind would need its own word.
int ChipDevice::refuse(size_t chip, unsigned offset,
                       const std::string& consumer, int error) const
{
    log.append("refused " + lineLabel(chip, offset) + " " +
               consumerWord(consumer) + " " +
               (error == EBUSY ? "EBUSY" : "EIO"));
    return error;
}

int ChipDevice::getValues(const LineHandle& handle, void* argument) const
{
    auto* data = static_cast<gpiohandle_data*>(argument);
    for (size_t i = 0; i < handle.offsets.size(); ++i)
    {
        unsigned offset = handle.offsets[i];
        int level = state.level(layoutOf(handle.chip, offset));
        // The caller gets its own view while the log gets the line's level: a line at 0 read
        // through an active-low handle returns 1 and logs 0.
        data->values[i] =
            static_cast<__u8>(throughActiveLow(level, handle.activeLow));
        log.append("read " + lineLabel(handle.chip, offset) + " " +
                   std::to_string(level));
    }
    return 0;
}

int ChipDevice::setValues(const LineHandle& handle, void* argument) const
{
    // Checked before anything is written, so a refused call changes no line and logs nothing.
    if (handle.direction != Direction::output)
    {
        return EPERM;
    }
    const auto* data = static_cast<const gpiohandle_data*>(argument);
    for (size_t i = 0; i < handle.offsets.size(); ++i)
    {
        unsigned offset = handle.offsets[i];
        // Values are matched to lines by position, in the order in which the request listed the
        // offsets.
        int level = throughActiveLow(data->values[i], handle.activeLow);
        state.setLevel(layoutOf(handle.chip, offset), level);
        log.append("set " + lineLabel(handle.chip, offset) + " " +
                   std::to_string(level));
    }
    return 0;
}

} // namespace sim::gpio
