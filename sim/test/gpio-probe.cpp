// Test helper run with the GPIO preload: drives libgpiod through its C++
// bindings, which make the same library calls as the service, and runs the
// steps given as arguments, printing one line per step. Requested lines stay
// requested until `release` or the end.
//
//   find LINE                   "CHIP OFFSET" or "none"
//   info LINE                   "DIRECTION free" or "DIRECTION used CONSUMER"
//   request LINE in|out=V WHO   request as input, or as output at level V,
//                               for consumer WHO: "ok" or "ERRNO"
//   get LINE                    the value through the request: "V" or "ERRNO"
//   set LINE V                  drive V through the request: "ok" or "ERRNO"
//   release LINE                give the request up: "ok"
//   await LINE V                read through the request until it gives V,
//                               10 s at most: "V" or "timeout"
//
// ERRNO is the error's name (EBUSY); a line no lookup finds is "none".
// Exits 2 on misuse.

#include <gpiod.hpp>

#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace
{

class Probe
{
  public:
    // Runs the step at the front of `args`; returns how many words it took.
    size_t step(std::span<char* const> args);

  private:
    std::string find(const std::string& name);
    std::string info(const std::string& name);
    std::string request(const std::string& name, const std::string& how,
                        const std::string& consumer);
    std::string get(const std::string& name);
    std::string set(const std::string& name, const std::string& level);
    std::string release(const std::string& name);
    std::string await(const std::string& name, const std::string& level);

    std::map<std::string, gpiod::line> requested;
};

struct UsageError
{
};

std::string errorName(const std::system_error& e)
{
    const char* name = ::strerrorname_np(e.code().value());
    return name ? name : std::to_string(e.code().value());
}

size_t Probe::step(std::span<char* const> args)
{
    const std::map<std::string, size_t, std::less<>> arity = {
        {"find", 2}, {"info", 2},    {"request", 4}, {"get", 2},
        {"set", 3},  {"release", 2}, {"await", 3}};
    auto known = arity.find(std::string_view(args[0]));
    if (known == arity.end() || args.size() < known->second)
    {
        throw UsageError();
    }
    const std::string command = args[0];
    const std::string line = args[1];
    std::string result;
    try
    {
        if (command == "find")
        {
            result = find(line);
        }
        else if (command == "info")
        {
            result = info(line);
        }
        else if (command == "request")
        {
            result = request(line, args[2], args[3]);
        }
        else if (command == "get")
        {
            result = get(line);
        }
        else if (command == "set")
        {
            result = set(line, args[2]);
        }
        else if (command == "await")
        {
            result = await(line, args[2]);
        }
        else
        {
            result = release(line);
        }
    }
    catch (const std::system_error& e)
    {
        result = errorName(e);
    }
    std::cout << result << std::endl;
    return known->second;
}

std::string Probe::find(const std::string& name)
{
    auto line = gpiod::find_line(name);
    if (!line)
    {
        return "none";
    }
    return line.get_chip().name() + " " + std::to_string(line.offset());
}

std::string Probe::info(const std::string& name)
{
    auto line = gpiod::find_line(name);
    if (!line)
    {
        return "none";
    }
    std::string direction =
        line.direction() == gpiod::line::DIRECTION_OUTPUT ? "output" : "input";
    if (!line.is_used())
    {
        return direction + " free";
    }
    return direction + " used " + line.consumer();
}

std::string Probe::request(const std::string& name, const std::string& how,
                           const std::string& consumer)
{
    auto line = gpiod::find_line(name);
    if (!line)
    {
        return "none";
    }
    if (how == "in")
    {
        line.request({consumer, gpiod::line_request::DIRECTION_INPUT, 0});
    }
    else if (how.starts_with("out="))
    {
        line.request({consumer, gpiod::line_request::DIRECTION_OUTPUT, 0},
                     std::stoi(how.substr(4)));
    }
    else
    {
        throw UsageError();
    }
    requested.insert_or_assign(name, line);
    return "ok";
}

std::string Probe::get(const std::string& name)
{
    return std::to_string(requested.at(name).get_value());
}

std::string Probe::set(const std::string& name, const std::string& level)
{
    requested.at(name).set_value(std::stoi(level));
    return "ok";
}

std::string Probe::release(const std::string& name)
{
    requested.at(name).release();
    requested.erase(name);
    return "ok";
}

// Lines have no events here, so this polls, as a client of the level would.
std::string Probe::await(const std::string& name, const std::string& level)
{
    using namespace std::chrono_literals;
    const auto& line = requested.at(name);
    const int wanted = std::stoi(level);
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(10ms))
    {
        if (line.get_value() == wanted)
        {
            return level;
        }
    }
    return "timeout";
}

} // namespace

int main(int argc, char** argv)
{
    Probe probe;
    std::span<char* const> args(argv + 1, static_cast<size_t>(argc - 1));
    try
    {
        while (!args.empty())
        {
            args = args.subspan(probe.step(args));
        }
    }
    catch (const UsageError&)
    {
        std::cerr << "gpio-probe: bad step; see the comment at the top\n";
        return 2;
    }
    catch (const std::out_of_range&)
    {
        std::cerr << "gpio-probe: get, set or release of a line not "
                     "requested\n";
        return 2;
    }
    return 0;
}
