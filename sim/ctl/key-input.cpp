#include "key-input.hpp"

#include <array>
#include <cerrno>
#include <unistd.h>

namespace sim::ctl
{

KeyInput::KeyInput(EventLoop& eventLoop, int input,
                   std::function<void(char)> keyHandler) :
    loop(eventLoop),
    fd(input), handler(std::move(keyHandler))
{
    loop.watch(fd, POLLIN, [this](short) { onReadable(); });
}

KeyInput::~KeyInput()
{
    stopReading();
}

void KeyInput::onReadable()
{
    std::array<char, 64> keys{};
    ssize_t size = ::read(fd, keys.data(), keys.size());
    if (size < 0 && (errno == EINTR || errno == EAGAIN))
    {
        return;
    }
    // The end of the input, or a terminal that went away: a watch on it
    // would only report that again and again.
    if (size <= 0)
    {
        stopReading();
        return;
    }
    for (ssize_t i = 0; i < size; ++i)
    {
        handler(keys[static_cast<size_t>(i)]);
    }
}

void KeyInput::stopReading()
{
    if (reading)
    {
        loop.unwatch(fd);
        reading = false;
    }
}

} // namespace sim::ctl
