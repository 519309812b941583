#include "private-bus.hpp"

#include <sys/prctl.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace test
{

PrivateBus::PrivateBus()
{
    char pattern[] = "/tmp/velkorn-bus.XXXXXX";
    if (mkdtemp(pattern) == nullptr)
    {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    dir = pattern;
    const std::string config = dir + "/bus.conf";
    std::ofstream(config)
        << "<busconfig><type>session</type>"
           "<listen>unix:path="
        << dir
        << "/socket</listen>"
           "<auth>EXTERNAL</auth>"
           "<policy context=\"default\"><allow send_destination=\"*\"/>"
           "<allow receive_sender=\"*\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
    {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    daemon = fork();
    if (daemon == 0)
    {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // dup2 onto itself would keep close-on-exec set.
        if (pipeFds[1] == 3)
        {
            fcntl(3, F_SETFD, 0);
        }
        else
        {
            dup2(pipeFds[1], 3);
        }
        int log = open((dir + "/daemon.log").c_str(),
                       O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        dup2(log, STDERR_FILENO);
        execlp("dbus-daemon", "dbus-daemon", "--nofork", "--nosyslog",
               "--print-address=3", ("--config-file=" + config).c_str(),
               nullptr);
        _exit(127);
    }
    close(pipeFds[1]);
    // The daemon prints its address once it listens.
    char buffer[512];
    ssize_t length = read(pipeFds[0], buffer, sizeof(buffer) - 1);
    close(pipeFds[0]);
    if (length <= 0)
    {
        throw std::runtime_error("dbus-daemon did not start");
    }
    busAddress.assign(buffer, static_cast<size_t>(length));
    while (!busAddress.empty() && busAddress.back() == '\n')
    {
        busAddress.pop_back();
    }
}

void PrivateBus::pause()
{
    kill(daemon, SIGSTOP);
}

void PrivateBus::resume()
{
    kill(daemon, SIGCONT);
}

PrivateBus::~PrivateBus()
{
    if (daemon > 0)
    {
        kill(daemon, SIGTERM);
        waitpid(daemon, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

} // namespace test
