/*
 * Parses the command line, runs the launcher and turns the outcome into an exit status: 2 for
 * wrong usage, 1 for other failures, 0 after help, else what run() returns. Help comes before the
 * root check, so it works for ordinary users.
 */
#include "launcher-options.hpp"
#include "launcher.hpp"

#include <iostream>
#include <unistd.h>

int main(int argc, char** argv)
{
    try
    {
        auto options = sim::parseLauncherOptions(
            std::vector<std::string>(argv + 1, argv + argc),
            VELKORN_SERVICE_PATH);
        if (options.help)
        {
            std::cout << sim::launcherUsage;
            return 0;
        }
        if (::geteuid() != 0)
        {
            std::cerr << "velkorn-sim: needs root (mount namespace, "
                         "/dev/fuse)\n";
            return 1;
        }
        // Built inside the try block, so set-up failures are reported below.
        sim::Launcher launcher(std::move(options));
        return launcher.run();
    }
    catch (const sim::UsageError& e)
    {
        std::cerr << "velkorn-sim: " << e.what() << "\n" << sim::launcherUsage;
        return 2;
    }
    catch (const std::exception& e)
    {
        std::cerr << "velkorn-sim: " << e.what() << "\n";
        return 1;
    }
}
