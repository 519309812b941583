/*
 * Brings up the simulated platform in stages, runs the service on it and takes it down in order.
 * The constructor prepares directories, mounts and device files, then starts the device binds,
 * journald and the bus. Each of these reports from the event loop, and when the pending count
 * reaches zero onReady creates the service and the control socket. Signals, a failed component,
 * the startup timeout and an ended demo view all lead to shutdown(), which acts once. It stops the
 * demo, then the service, then the daemons and the loop.
 */
#include "launcher.hpp"

#include "control/command-dispatch.hpp"
#include "control/gpio-commands.hpp"
#include "devices/lpc-registers.hpp"
#include "escape.hpp"
#include "platform/mounts.hpp"
#include "platform/platform-filesystem.hpp"
#include "platform/platform-paths.hpp"
#include "preload-environment.hpp"
#include "state-dir.hpp"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace sim
{

namespace
{

// Generous: the whole platform is normally up in well under a second.
constexpr std::chrono::seconds startupDeadline(10);
// The --without name that is not a device file.
constexpr std::string_view hostStateName = "host-state";

// A line's name as the kernel's line info holds it, its end included.
constexpr std::size_t gpioNameSize = 32;

// Serves both as the service's PATH and as the search path given to preloadEnvironment, so both
// look for a bare command name in the same directories.
constexpr const char* serviceSearchPath =
    "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Copied from the launcher's own environment when set, since serviceEnvironment() builds its list
// from nothing.
constexpr std::array<const char*, 3> sanitizerVariables = {
    "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};

// The names that --without and --device-path take for devices. The floor mailbox is not among
// them, and host-state is accepted apart, by --without alone.
bool isDeviceFile(std::string_view name)
{
    return name == EspiDevice::fileName || name == MailboxDevice::fileName ||
           std::any_of(lpcRegisterLayouts.begin(), lpcRegisterLayouts.end(),
                       [&](const auto& layout) { return layout.name == name; });
}

} // namespace

Launcher::Launcher(LauncherOptions launchOptions) :
    options(std::move(launchOptions)),
    signals(loop, {SIGINT, SIGTERM, SIGHUP}, [this](int) { shutdown(0); }),
    stateDir(options.dir, options.keep),
    events(state_dir::pathIn(stateDir.path(), state_dir::events))
{
    // A control client that goes away must not kill the launcher.
    ::signal(SIGPIPE, SIG_IGN);
    // Mounts made from here on are seen by this process and its children but not by the host, so
    // this precedes the steps that mount.
    mounts::enterPrivateNamespace();
    auto journalRoot =
        state_dir::pathIn(stateDir.path(), state_dir::journalRoot);
    mounts::makeDirectories(journalRoot);
    setUpPlatformFilesystem(journalRoot);
    createDevices();
    control::resetGpioState(stateDir.path());
    presentLineNames();
    // Comes after createDevices(), which sets the fuse server that is dereferenced here.
    startDeviceBinds();

    journald = std::make_unique<Journald>(
        loop, state_dir::pathIn(stateDir.path(), state_dir::journaldLog),
        [this] { onComponentReady(); },
        [this] { onComponentExit("journald"); });
    commands.journald = journald.get();
    commands.events = &events;
    bus = std::make_unique<BusDaemon>(loop, stateDir.path(), options.policyDir,
                                      [this] { onBusReady(); });
    watchComponent(bus->process(), "dbus-daemon");

    // One deadline covers all components together, counted from this point and not from each one's
    // start.
    startupTimer = loop.addTimer(EventLoop::Clock::now() + startupDeadline,
                                 [this] { onStartupTimeout(); });
}

int Launcher::run()
{
    // The loop's callbacks run from here on, when the constructor is through. That is why
    // shutdown() can use journald without a null test even if a signal comes at once.
    loop.run();
    return exitCode;
}

bool Launcher::leftOut(std::string_view name) const
{
    return std::find(options.without.begin(), options.without.end(), name) !=
           options.without.end();
}

// Where the device file `name` is bound: `reference`, unless --device-path
// puts it elsewhere, below the platform's own /dev or sysfs.
std::string Launcher::pathOf(std::string_view name,
                             const std::string& reference) const
{
    std::string path = reference;
    for (const auto& [file, elsewhere] : options.devicePaths)
    {
        // There is no break, so when a name is given twice the last --device-path wins.
        if (file == name)
        {
            path = elsewhere;
        }
    }
    // The slash is part of each prefix, so "/devices/x" fails. "/dev/../etc/x" fails on its "/../"
    // and "/dev/" on the trailing slash. The reference path goes through the same test.
    const bool inPlatform =
        path.starts_with("/dev/") ||
        path.starts_with(std::string(paths::sysPlatform) + "/");
    if (!inPlatform || path.find("/../") != std::string::npos ||
        path.ends_with('/'))
    {
        throw std::runtime_error("--device-path: " + path +
                                 " is not below /dev or " +
                                 std::string(paths::sysPlatform));
    }
    return path;
}

// Null when left out.
RegisterAttribute* Launcher::registerNamed(std::string_view name) const
{
    auto it = std::find_if(registers.begin(), registers.end(),
                           [&](const auto& attribute)
                           { return attribute->name() == name; });
    return it == registers.end() ? nullptr : it->get();
}

void Launcher::createDevices()
{
    // Names are checked before any device is made, so a misspelled one stops the launcher instead
    // of being ignored.
    for (const auto& name : options.without)
    {
        if (!isDeviceFile(name) && name != hostStateName)
        {
            throw std::runtime_error("--without: no device file " + name);
        }
    }
    for (const auto& [name, path] : options.devicePaths)
    {
        if (!isDeviceFile(name))
        {
            throw std::runtime_error("--device-path: no device file " + name);
        }
    }
    control::RegisterMap registerMap;
    for (const auto& layout : lpcRegisterLayouts)
    {
        std::string name(layout.name);
        if (leftOut(name))
        {
            continue;
        }
        auto attribute = std::make_unique<RegisterAttribute>(
            name, pathOf(name, std::string(paths::lpcRegisters) + "/" + name),
            layout.rule, events);
        // The map borrows the pointer and registers owns the attribute. Moving the unique_ptr or
        // growing the vector does not move the attribute itself, so the pointer stays valid.
        registerMap.emplace(name, attribute.get());
        registers.push_back(std::move(attribute));
    }
    if (!leftOut(EspiDevice::fileName))
    {
        // The flag is the opposite of the quiet option: by default it is true and an open reports
        // the current sample.
        espi = std::make_unique<EspiDevice>(
            events, !options.espiQuietOpen,
            pathOf(EspiDevice::fileName, std::string(paths::espiDevice)));
    }
    if (!leftOut(MailboxDevice::fileName))
    {
        mailbox = std::make_unique<MailboxDevice>(
            options.mailboxSize, !options.mailboxQuietOpen, events,
            pathOf(MailboxDevice::fileName, std::string(paths::mailboxDevice)));
    }
    if (options.floorMailbox)
    {
        floorMailbox = MailboxDevice::makeFloorMailbox(
            options.mailboxSize, !options.mailboxQuietOpen, events);
    }
    // Must follow the creation of the devices, because it copies their raw pointers; one that was
    // left out is copied as null.
    addCommandTargets(std::move(registerMap));

    std::vector<DeviceFile*> files;
    // The 3 makes room for the eSPI device, the mailbox and the floor mailbox.
    files.reserve(registers.size() + 3);
    for (const auto& attribute : registers)
    {
        files.push_back(attribute.get());
    }
    if (espi)
    {
        files.push_back(espi.get());
    }
    if (mailbox)
    {
        files.push_back(mailbox.get());
    }
    if (floorMailbox)
    {
        files.push_back(floorMailbox.get());
    }
    // A file can be bind-mounted only onto a file that exists, so each device gets an empty one at
    // its path before the binds start.
    for (const auto* file : files)
    {
        mounts::makeDirectories(
            std::filesystem::path(file->productionPath()).parent_path());
        mounts::createEmptyFile(file->productionPath());
    }
    mounts::makeDirectories(std::string(paths::fuseMount));
    // The list holds borrowed pointers; the devices stay owned by this object's members and must
    // live as long as the server uses them.
    fuse = std::make_unique<FuseServer>(loop, std::string(paths::fuseMount),
                                        std::move(files));
}

// Fills in what is known before the loop runs. The host state and model follow in onBusReady and
// the service commands in onReady.
void Launcher::addCommandTargets(control::RegisterMap registerMap)
{
    commands.status = [this] { return status(); };
    commands.registers = std::move(registerMap);
    commands.gpio.emplace(gpio::LineState(stateDir.path()),
                          gpio::OperationLog(stateDir.path()));
    commands.espi = espi.get();
    commands.mailbox = mailbox.get();
}

// Checked here, not by the option parser: the chips know their lines.
void Launcher::presentLineNames() const
{
    const gpio::LineState lines(stateDir.path());
    for (const auto& [line, name] : options.lineNames)
    {
        auto location = gpio::findLine(line);
        if (!location)
        {
            throw std::runtime_error("--line-name: no simulated line " + line);
        }
        // The ending zero byte takes one of the 32 places, so 31 bytes is the longest name
        // accepted.
        if (name.size() >= gpioNameSize || name.find('/') != std::string::npos)
        {
            throw std::runtime_error("--line-name: not a line name: " + name);
        }
        lines.rename(*location->layout, name);
    }
}

void Launcher::startDeviceBinds()
{
    binds = std::make_unique<DeviceBinds>(
        loop, *fuse, [this](int status) { onBindsDone(status); });
}

void Launcher::watchComponent(const ChildProcess& process, std::string name)
{
    int fd = process.pidFd();
    // Kept so that finishShutdown() can end the watch before it stops the process on purpose.
    componentFds.push_back(fd);
    // A pidfd becomes readable when its process ends, so POLLIN here means that the component has
    // exited.
    loop.watch(fd, POLLIN,
               [this, fd, name = std::move(name)](short)
               {
                   // The pidfd of an ended process stays readable; without this the callback would
                   // run again on every turn of the loop.
                   loop.unwatch(fd);
                   onComponentExit(name);
               });
}

void Launcher::onBindsDone(int status)
{
    if (status != 0)
    {
        std::cerr << "velkorn-sim: binding the device files failed ("
                  << describeWaitStatus(status) << ")\n";
        shutdown(1);
        return;
    }
    onComponentReady();
}

void Launcher::onBusReady()
{
    // This runs as a callback, so a failure is turned into a shutdown with exit code 1 instead of
    // an exception passing through the loop.
    try
    {
        // The object is made even with --without host-state, because the model needs it; the last
        // argument carries that choice.
        hostState = std::make_unique<HostStateService>(
            loop, events, bus->address(), !leftOut(hostStateName));
        // Devices that were left out reach the model as null pointers.
        hostModel = std::make_unique<HostModel>(
            loop, *hostState, events,
            HostDevices{espi.get(), registerNamed("sio_status"),
                        registerNamed("sio29_status"), mailbox.get(),
                        gpio::LineState(stateDir.path())});
        hostState->onTransition([this](host_state::Transition transition)
                                { hostModel->request(transition); });
    }
    catch (const std::exception& e)
    {
        std::cerr << "velkorn-sim: the host state service: " << e.what()
                  << "\n";
        shutdown(1);
        return;
    }
    commands.hostState = hostState.get();
    commands.hostModel = hostModel.get();
    onComponentReady();
}

void Launcher::onComponentReady()
{
    // journald, the bus and the binds each count down once, in whatever order they finish, and the
    // last one starts the rest. After a shutdown has begun the count still falls, but nothing is
    // started.
    if (--componentsPending == 0 && !stopping)
    {
        onReady();
    }
}

void Launcher::onReady()
{
    // Set at construction; a timeout or a shutdown clears it, and both
    // keep this from running.
    if (startupTimer)
    {
        loop.cancelTimer(*startupTimer);
        startupTimer.reset();
    }
    service = std::make_unique<Service>(
        loop, events,
        [this]
        {
            // The wrapper's words go first: "valgrind -q" and the command "velkorn" give "valgrind
            // -q velkorn". An empty wrapper leaves the command as it is.
            auto command = options.serviceWrapper;
            command.insert(command.end(), options.serviceCommand.begin(),
                           options.serviceCommand.end());
            return command;
        }(),
        serviceEnvironment(),
        state_dir::pathIn(stateDir.path(), state_dir::serviceStderr));
    // The commands get startServiceRun, so a failed start reaches them as an exception;
    // startService, which catches it, is for the automatic start.
    commands.service.emplace(
        *service, [this] { startServiceRun(); }, [this] { return stopping; });
    // Opened after the command targets are filled, so that a client cannot run a command against a
    // half-built set.
    control = std::make_unique<ControlServer>(
        loop, state_dir::pathIn(stateDir.path(), state_dir::control),
        [this](const std::vector<std::string>& args,
               const control::Respond& respond)
        { control::runCommand(commands, args, respond); });
    events.add("ready");
    // With a demo the terminal belongs to its view. Otherwise endl flushes these lines, as a
    // script reading them through a pipe would have to wait for a full buffer.
    if (!options.demo)
    {
        // The directory first, alone on its line, for scripts.
        std::cout << stateDir.path() << "\nbus " << bus->address() << "\nready"
                  << std::endl;
    }
    if (options.startService)
    {
        startService();
    }
    if (options.demo)
    {
        startDemo();
    }
}

void Launcher::startDemo()
{
    demo = std::make_unique<Demo>(
        loop, commands,
        Demo::Platform{stateDir.path(), stateDir.removedAtEnd(),
                       bus->address()},
        [this](int status)
        {
            std::cerr << "velkorn-sim: the view ended ("
                      << describeWaitStatus(status) << ")\n";
            shutdown(1);
        });
    try
    {
        demo->start();
    }
    catch (const std::exception& e)
    {
        std::cerr << "velkorn-sim: the live view: " << e.what() << '\n';
        // demo is already set here, so shutdown() also goes through demo->stop() for a view whose
        // start failed.
        shutdown(1);
    }
}

void Launcher::startService()
{
    // A service that cannot start is reported, but the platform stays up, so that "service start"
    // can try again.
    try
    {
        startServiceRun();
    }
    catch (const std::exception& e)
    {
        events.add("service-failed " + escape(e.what()));
        std::cerr << "velkorn-sim: " << e.what() << '\n';
    }
}

// Each run starts with a working eSPI device.
void Launcher::startServiceRun()
{
    if (espi)
    {
        espi->reopenIfClosed();
    }
    service->start();
}

void Launcher::onStartupTimeout()
{
    // The timer has fired, so it is forgotten first; otherwise shutdown() would try to cancel it.
    startupTimer.reset();
    std::cerr << "velkorn-sim: the platform did not come up within "
              << startupDeadline.count() << " s\n";
    shutdown(1);
}

void Launcher::onComponentExit(const std::string& name)
{
    std::cerr << "velkorn-sim: " << name << " exited unexpectedly; "
              << (stateDir.removedAtEnd() ? "give --keep to keep" : "see")
              << " the logs in " << stateDir.path() << "\n";
    shutdown(1);
}

void Launcher::shutdown(int status)
{
    // The first caller decides the exit code: after a timeout has set 1, a Ctrl-C during the stop
    // does not turn it into 0.
    if (stopping)
    {
        return;
    }
    stopping = true;
    exitCode = status;
    // A service blocked on a paused journald's full socket would otherwise
    // take its whole grace to stop.
    if (journald->paused())
    {
        journald->resume();
    }
    if (startupTimer)
    {
        loop.cancelTimer(*startupTimer);
        startupTimer.reset();
    }
    // The view gives the terminal back before anything else stops.
    if (demo)
    {
        // Stopping goes on in the callback, so the return below keeps stopService() from being
        // called twice.
        demo->stop([this] { stopService(); });
        return;
    }
    stopService();
}

void Launcher::stopService()
{
    // Null when the shutdown comes before onReady(), for example at the startup timeout.
    if (service)
    {
        service->stop([this] { finishShutdown(); });
    }
    else
    {
        finishShutdown();
    }
}

void Launcher::finishShutdown()
{
    // Control goes first, so that no command arrives while its targets are being taken down.
    control.reset();
    hostState.reset();
    // Ends the watches before the bus is stopped; its exit would otherwise be reported as
    // unexpected.
    for (int fd : componentFds)
    {
        loop.unwatch(fd);
    }
    bus->stop();
    journald->stop();
    // Makes run() return with the exit code that shutdown() stored.
    loop.stop();
}

// Uses bus, service, hostState and hostModel without a null test. They are set before onReady()
// opens the control socket, and finishShutdown() closes that socket before it drops hostState.
std::string Launcher::status() const
{
    std::string out = "dir " + stateDir.path() + "\n";
    out += "launcher " + std::to_string(::getpid()) + "\n";
    out += "bus " + bus->address() + "\n";
    out += "journald " + journaldState() + "\n";
    out += "dbus-daemon " + std::to_string(bus->process().pid()) + "\n";
    out += "service " + service->state() + "\n";
    out += "service-status " + escape(service->status()) + "\n";
    out += "host-state " + hostState->describe() + "\n";
    out += "host-model " + hostModel->describe() + "\n";
    // A device that was left out has no line at all, rather than an empty one.
    if (espi)
    {
        out +=
            std::string("espi ") + (espi->isOpen() ? "open" : "closed") + "\n";
    }
    for (const auto& attribute : registers)
    {
        out += "reg " + attribute->name() + " " +
               escape(attribute->readText()) + "\n";
    }
    if (floorMailbox)
    {
        out += "floor-mailbox " + floorMailbox->productionPath() + "\n";
    }
    for (const auto& [name, path] : options.devicePaths)
    {
        out.append("device-path ").append(name).append(" ").append(path);
        out += '\n';
    }
    for (const auto& [line, name] : options.lineNames)
    {
        out.append("gpio-name ").append(line).append(" ").append(name);
        out += '\n';
    }
    return out;
}

// "PID", "PID paused" or "stopped".
std::string Launcher::journaldState() const
{
    auto pid = journald->pid();
    if (!pid)
    {
        return "stopped";
    }
    return std::to_string(*pid) + (journald->paused() ? " paused" : "");
}

// Needs the bus address, so it is called from onReady() and not from the constructor.
std::vector<std::string> Launcher::serviceEnvironment() const
{
    std::vector<std::string> env = {
        std::string("PATH=") + serviceSearchPath,
        "DBUS_SYSTEM_BUS_ADDRESS=" + bus->address(),
        // Without it libsystemd may choose the user bus from the cgroup.
        "DBUS_STARTER_BUS_TYPE=system"};
    // LD_PRELOAD also passes through a wrapper such as valgrind.
    auto preload = gpio::preloadEnvironment(
        stateDir.path(), options.serviceCommand.front(), serviceSearchPath);
    // The lookup is given the service's own program: serviceCommand does not hold the wrapper's
    // words.
    env.insert(env.end(), preload.begin(), preload.end());
    for (const char* name : sanitizerVariables)
    {
        // A variable that is not set is left out, not passed on as empty.
        if (const char* value = std::getenv(name))
        {
            env.push_back(std::string(name) + "=" + value);
        }
    }
    return env;
}

} // namespace sim
