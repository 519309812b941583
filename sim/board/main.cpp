#include "board-host.hpp"

#include <iostream>

// velkorn-board-host STATE_DIR: the emulated board's host side, run by its
// systemd unit before the service (see board-host.hpp).
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: velkorn-board-host STATE_DIR\n";
        return 2;
    }
    try
    {
        sim::BoardHost host(argv[1], "unix:path=/run/dbus/system_bus_socket");
        return host.run();
    }
    catch (const std::exception& e)
    {
        std::cerr << "velkorn-board-host: " << e.what() << "\n";
        return 1;
    }
}
