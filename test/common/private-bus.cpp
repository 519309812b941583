#include "private-bus.hpp"

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace test
{

namespace
{

std::string makeDirectory()
{
    char pattern[] = "/tmp/velkorn-bus.XXXXXX";
    if (mkdtemp(pattern) == nullptr)
    {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    // Open to every user, like a system bus's socket directory: tests
    // connect as users other than root too.
    if (chmod(pattern, 0755) != 0)
    {
        throw std::system_error(errno, std::generic_category(), "chmod");
    }
    return pattern;
}

// Starts a dbus-daemon listening in `dir` and waits until it prints the
// address it listens on into `address`.
sim::ChildProcess startDaemon(const std::string& dir, std::string& address)
{
    const std::string config = dir + "/bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type>"
                             "<listen>unix:path="
                          << dir
                          << "/socket</listen>"
                             "<auth>EXTERNAL</auth>"
                             "<policy context=\"default\"><allow user=\"*\"/>"
                             "<allow send_destination=\"*\"/>"
                             "<allow receive_sender=\"*\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
    {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    sim::UniqueFd addressRead(pipeFds[0]);
    sim::UniqueFd addressWrite(pipeFds[1]);
    sim::UniqueFd log(open((dir + "/daemon.log").c_str(),
                           O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    sim::SpawnRequest request;
    request.argv = {"dbus-daemon", "--nofork", "--nosyslog",
                    "--print-address=3", "--config-file=" + config};
    request.env = sim::environmentWith({});
    request.stderrFd = log.get();
    request.passFds = {{addressWrite.get(), 3}};
    sim::ChildProcess daemon = sim::ChildProcess::spawn(request);
    addressWrite.reset();
    // The daemon prints its address once it listens.
    char buffer[512];
    ssize_t length = read(addressRead.get(), buffer, sizeof(buffer) - 1);
    if (length <= 0)
    {
        throw std::runtime_error("dbus-daemon did not start");
    }
    address.assign(buffer, static_cast<size_t>(length));
    while (!address.empty() && address.back() == '\n')
    {
        address.pop_back();
    }
    return daemon;
}

} // namespace

PrivateBus::PrivateBus() :
    dir(makeDirectory()), daemon(startDaemon(dir, busAddress))
{
}

void PrivateBus::pause()
{
    daemon.signal(SIGSTOP);
}

void PrivateBus::resume()
{
    daemon.signal(SIGCONT);
}

PrivateBus::~PrivateBus()
{
    // Gone before its directory goes: an exiting daemon unlinks its socket,
    // and a removal racing with that gives up and leaves the directory.
    // A paused daemon takes SIGTERM only once resumed, so a grace and then
    // SIGKILL.
    try
    {
        daemon.stop(std::chrono::seconds(5));
    }
    catch (const std::exception& e)
    {
        std::cerr << "stopping the test's dbus-daemon: " << e.what() << "\n";
    }
    std::error_code error;
    std::filesystem::remove_all(dir, error);
    if (error)
    {
        std::cerr << "removing " << dir << ": " << error.message() << "\n";
    }
}

} // namespace test
