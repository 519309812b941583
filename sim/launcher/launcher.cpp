#include "launcher.hpp"

#include "escape.hpp"
#include "lpc-registers.hpp"
#include "mounts.hpp"
#include "platform-filesystem.hpp"
#include "platform-paths.hpp"
#include "register-commands.hpp"
#include "state-dir.hpp"
#include "state-directory.hpp"

#include <sys/mount.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <signal.h>
#include <unistd.h>

namespace sim
{

namespace
{

// Generous: the whole platform is normally up in well under a second.
constexpr std::chrono::seconds startupDeadline(10);

constexpr std::array<const char*, 3> sanitizerVariables = {
    "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};

std::string inDir(const std::string& dir, std::string_view name)
{
    return dir + "/" + std::string(name);
}

// velkorn-simctl is built next to the launcher.
std::string controlToolPath()
{
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? "velkorn-simctl"
                 : (self.parent_path() / "velkorn-simctl").string();
}

} // namespace

Launcher::Launcher(LauncherOptions options) :
    options_(std::move(options)), dir_(prepareStateDirectory(options_.dir)),
    signals_(loop_, {SIGINT, SIGTERM}, [this](int) { shutdown(0); }),
    events_(inDir(dir_, state_dir::events))
{
    // A control client that goes away must not kill the launcher.
    ::signal(SIGPIPE, SIG_IGN);
    mounts::enterPrivateNamespace();
    auto journalRoot = inDir(dir_, state_dir::journalRoot);
    mounts::makeDirectories(journalRoot);
    setUpPlatformFilesystem(journalRoot);
    createDevices();
    startDeviceBinds();

    journald_ =
        std::make_unique<Journald>(loop_, inDir(dir_, state_dir::journaldLog),
                                   [this] { onComponentReady(); });
    watchComponent(journald_->process(), "journald");
    bus_ = std::make_unique<BusDaemon>(loop_, dir_, options_.policyDir,
                                       [this] { onComponentReady(); });
    watchComponent(bus_->process(), "dbus-daemon");

    startupTimer_ = loop_.addTimer(EventLoop::Clock::now() + startupDeadline,
                                   [this] { onStartupTimeout(); });
}

int Launcher::run()
{
    loop_.run();
    return exitCode_;
}

void Launcher::createDevices()
{
    for (const auto& name : options_.without)
    {
        if (std::none_of(lpcRegisterSpecs.begin(), lpcRegisterSpecs.end(),
                         [&](const auto& spec) { return spec.name == name; }))
        {
            throw std::runtime_error("--without: no device file " + name);
        }
    }
    RegisterMap registerMap;
    for (const auto& spec : lpcRegisterSpecs)
    {
        std::string name(spec.name);
        if (std::find(options_.without.begin(), options_.without.end(), name) !=
            options_.without.end())
        {
            continue;
        }
        auto attribute = std::make_unique<RegisterAttribute>(
            name, std::string(paths::lpcRegisters) + "/" + name, spec.rule,
            events_);
        registerMap.emplace(name, attribute.get());
        registers_.push_back(std::move(attribute));
    }
    addCommands(std::move(registerMap));

    std::vector<DeviceFile*> files;
    for (const auto& attribute : registers_)
    {
        mounts::createEmptyFile(attribute->productionPath());
        files.push_back(attribute.get());
    }
    mounts::makeDirectories(std::string(paths::fuseMount));
    fuse_ = std::make_unique<FuseServer>(loop_, std::string(paths::fuseMount),
                                         std::move(files));
}

void Launcher::addCommands(RegisterMap registerMap)
{
    commands_.add("status", [this](CommandTable::Args) { return status(); });
    commands_.add("service",
                  [this](CommandTable::Args args)
                  {
                      if (args.size() != 1 || args[0] != "start")
                      {
                          throw std::invalid_argument("usage: service start");
                      }
                      service_->start();
                      return "started " + service_->state() + "\n";
                  });
    commands_.add("reg", registerCommands(std::move(registerMap)));
}

void Launcher::startDeviceBinds()
{
    std::vector<std::pair<std::string, std::string>> binds;
    for (const auto& attribute : registers_)
    {
        binds.emplace_back(fuse_->pathOf(*attribute),
                           attribute->productionPath());
    }
    // Looking up a FUSE file blocks until this process answers, so the
    // binds run in a forked child while the loop serves the requests.
    binder_.emplace(ChildProcess::fork(
        [binds]
        {
            for (const auto& [source, target] : binds)
            {
                if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND,
                            nullptr) < 0)
                {
                    return 1;
                }
            }
            return 0;
        }));
    loop_.watch(binder_->pidFd(), POLLIN, [this](short) { onBindsDone(); });
}

void Launcher::watchComponent(const ChildProcess& process, std::string name)
{
    int fd = process.pidFd();
    componentFds_.push_back(fd);
    loop_.watch(fd, POLLIN,
                [this, fd, name = std::move(name)](short)
                {
                    loop_.unwatch(fd);
                    onComponentExit(name);
                });
}

void Launcher::onBindsDone()
{
    loop_.unwatch(binder_->pidFd());
    int status = binder_->reap();
    binder_.reset();
    if (status != 0)
    {
        std::cerr << "velkorn-sim: binding the device files failed ("
                  << describeWaitStatus(status) << ")\n";
        shutdown(1);
        return;
    }
    onComponentReady();
}

void Launcher::onComponentReady()
{
    if (--componentsPending_ == 0 && !stopping_)
    {
        onReady();
    }
}

void Launcher::onReady()
{
    loop_.cancelTimer(*startupTimer_);
    startupTimer_.reset();
    service_ = std::make_unique<Service>(
        loop_, events_,
        [this]
        {
            auto command = options_.serviceWrapper;
            command.insert(command.end(), options_.serviceCommand.begin(),
                           options_.serviceCommand.end());
            return command;
        }(),
        serviceEnvironment(), inDir(dir_, state_dir::serviceStderr));
    control_ = std::make_unique<ControlServer>(
        loop_, inDir(dir_, state_dir::control),
        [this](const std::vector<std::string>& args)
        { return commands_.run(args); });
    events_.add("ready");
    if (options_.demo)
    {
        printDemoBanner();
        service_->observeEvents([](std::string_view event)
                                { std::cout << event << std::endl; });
        follower_ = std::make_unique<JournalFollower>(
            loop_, inDir(dir_, state_dir::journalDirectory),
            [this](pid_t pid)
            {
                const auto& pids = service_->pids();
                return std::find(pids.begin(), pids.end(), pid) != pids.end();
            },
            std::cout);
    }
    else
    {
        std::cout << dir_ << std::endl;
    }
    if (options_.startService)
    {
        startService();
    }
}

void Launcher::startService()
{
    try
    {
        service_->start();
    }
    catch (const std::exception& e)
    {
        events_.add("service-failed " + escape(e.what()));
        std::cerr << "velkorn-sim: " << e.what() << '\n';
    }
}

void Launcher::onStartupTimeout()
{
    startupTimer_.reset();
    std::cerr << "velkorn-sim: the platform did not come up within "
              << startupDeadline.count() << " s\n";
    shutdown(1);
}

void Launcher::onComponentExit(const std::string& name)
{
    std::cerr << "velkorn-sim: " << name << " exited unexpectedly; see " << dir_
              << "\n";
    shutdown(1);
}

void Launcher::shutdown(int exitCode)
{
    if (stopping_)
    {
        return;
    }
    stopping_ = true;
    exitCode_ = exitCode;
    if (startupTimer_)
    {
        loop_.cancelTimer(*startupTimer_);
        startupTimer_.reset();
    }
    if (service_)
    {
        service_->stop([this] { finishShutdown(); });
    }
    else
    {
        finishShutdown();
    }
}

void Launcher::finishShutdown()
{
    follower_.reset();
    control_.reset();
    for (int fd : componentFds_)
    {
        loop_.unwatch(fd);
    }
    bus_->stop();
    journald_->stop();
    loop_.stop();
}

void Launcher::printDemoBanner() const
{
    const auto& address = bus_->address();
    std::cout << "velkorn-sim: platform ready in " << dir_ << "\n"
              << "  bus:  " << address << "\n"
              << "  export DBUS_SYSTEM_BUS_ADDRESS=" << address << "\n"
              << "  busctl --address=" << address
              << " tree xyz.openbmc_project.Velkorn\n"
              << "  busctl --address=" << address
              << " introspect xyz.openbmc_project.Velkorn"
                 " /xyz/openbmc_project/misc\n"
              << "  " << controlToolPath() << " --dir " << dir_
              << " status   (--help lists every command)\n"
              << "Following the service's journal and stdout; Ctrl-C stops "
                 "everything.\n"
              << std::endl;
}

std::string Launcher::status() const
{
    std::string out = "dir " + dir_ + "\n";
    out += "launcher " + std::to_string(::getpid()) + "\n";
    out += "bus " + bus_->address() + "\n";
    out += "journald " + std::to_string(journald_->process().pid()) + "\n";
    out += "dbus-daemon " + std::to_string(bus_->process().pid()) + "\n";
    out += "service " + service_->state() + "\n";
    for (const auto& attribute : registers_)
    {
        out += "reg " + attribute->name() + " " +
               escape(attribute->readText()) + "\n";
    }
    return out;
}

std::vector<std::string> Launcher::serviceEnvironment() const
{
    std::vector<std::string> env = {
        "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
        "DBUS_SYSTEM_BUS_ADDRESS=" + bus_->address(),
        // Without it libsystemd may choose the user bus from the cgroup.
        "DBUS_STARTER_BUS_TYPE=system"};
    for (const char* name : sanitizerVariables)
    {
        if (const char* value = std::getenv(name))
        {
            env.push_back(std::string(name) + "=" + value);
        }
    }
    return env;
}

} // namespace sim
