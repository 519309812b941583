#pragma once

#include "event-loop.hpp"

#include <functional>

namespace sim::ctl
{

// Hands the keys typed on a terminal to `handler`, one byte at a time, from
// the loop (a terminal taken over by TerminalScreen delivers each key as it
// is typed). Stops reading at the end of the input.
class KeyInput
{
  public:
    KeyInput(EventLoop& loop, int fd, std::function<void(char key)> handler);
    ~KeyInput();
    KeyInput(const KeyInput&) = delete;
    KeyInput& operator=(const KeyInput&) = delete;

  private:
    void onReadable();
    void stopReading();

    EventLoop& loop;
    int fd; // not owned
    std::function<void(char)> handler;
    bool reading = true;
};

} // namespace sim::ctl
