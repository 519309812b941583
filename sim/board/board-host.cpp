#include "board-host.hpp"

#include "control/command-dispatch.hpp"
#include "devices/lpc-registers.hpp"
#include "devices/register-value.hpp"
#include "escape.hpp"
#include "host/host-state-value.hpp"
#include "platform/mounts.hpp"
#include "platform/platform-paths.hpp"
#include "saved-host.hpp"
#include "state-dir.hpp"

#include <sys/mount.h>
#include <systemd/sd-daemon.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>

namespace sim
{

namespace
{

// As the simulated platform starts them by default.
constexpr std::size_t mailboxRegisters = 16;
constexpr bool mailboxSignalsAtOpen = true;
// In the state directory: the host as the last run left it.
constexpr std::string_view savedHostFile = "host";
// PLTRST_N as the eSPI device samples it: high once the host is out of
// reset, so while it runs.
constexpr char platformOutOfReset = '1';

// Returns its argument so that the directory is made within stateDir's own initialiser, before
// later members put files in it.
const std::string& madeDirectory(const std::string& dir)
{
    mounts::makeDirectories(dir, 0700);
    return dir;
}

std::vector<std::unique_ptr<RegisterAttribute>> makeRegisters(EventLog& events)
{
    std::vector<std::unique_ptr<RegisterAttribute>> registers;
    for (const auto& layout : lpcRegisterLayouts)
    {
        std::string name(layout.name);
        // Held by pointer, so the raw pointers given to the FUSE server, the host model and the
        // commands stay valid when the vector grows or is moved.
        registers.push_back(std::make_unique<RegisterAttribute>(
            name, std::string(paths::lpcRegisters) + "/" + name, layout.rule,
            events));
    }
    return registers;
}

RegisterAttribute*
named(const std::vector<std::unique_ptr<RegisterAttribute>>& registers,
      std::string_view name)
{
    for (const auto& attribute : registers)
    {
        if (attribute->name() == name)
        {
            return attribute.get();
        }
    }
    return nullptr;
}

} // namespace

BoardHost::BoardHost(const std::string& dir, const std::string& busAddress,
                     bool withFloorMailbox) :
    stateDir(madeDirectory(dir)),
    signals(loop, {SIGINT, SIGTERM}, [this](int) { loop.stop(); }),
    events(state_dir::pathIn(stateDir, state_dir::events)),
    registers(makeRegisters(events)), espi(events),
    mailbox(mailboxRegisters, mailboxSignalsAtOpen, events),
    floorMailbox(withFloorMailbox
                     ? MailboxDevice::makeFloorMailbox(
                           mailboxRegisters, mailboxSignalsAtOpen, events)
                     : nullptr),
    registerFiles(mountRegisterFiles()), mailboxFiles(mountMailboxFiles()),
    mailboxBind(loop, *mailboxFiles,
                [this](int status) { onMailboxBound(status); }),
    espiDevice(loop, std::string(EspiDevice::fileName), espi,
               [this] { onDeviceReady(); }),
    hostState(loop, events, busAddress, true),
    hostModel(loop, hostState, events,
              HostDevices{&espi, named(registers, "sio_status"),
                          named(registers, "sio29_status"), &mailbox,
                          std::nullopt}),
    control(loop, state_dir::pathIn(stateDir, state_dir::control),
            [this](const std::vector<std::string>& args,
                   const control::Respond& respond)
            { control::runCommand(commands, args, respond); })
{
    // A control client that goes away must not end the board's host.
    ::signal(SIGPIPE, SIG_IGN);
    hostState.reconnectWhenLost();
    hostState.onTransition([this](host_state::Transition transition)
                           { hostModel.request(transition); });
    addCommandTargets();
    // Before the devices are announced ready: the service finds the host
    // as it was.
    restoreHost();
    hostState.onStateChange([this] { saveHost(); });
}

int BoardHost::run()
{
    loop.run();
    saveHost();
    return exitCode;
}

// The kernel has no such attributes: a tmpfs over the LPC controller's
// sysfs directory holds their directory, and the FUSE mount fills it.
std::unique_ptr<FuseServer> BoardHost::mountRegisterFiles()
{
    const std::filesystem::path directory(paths::lpcRegisters);
    // The tmpfs goes up only when the directory is missing, because mounting it hides whatever the
    // parent directory held.
    if (!std::filesystem::is_directory(directory))
    {
        mounts::mountTmpfs(directory.parent_path(), "mode=0755");
        mounts::makeDirectories(directory);
    }
    std::vector<DeviceFile*> files;
    files.reserve(registers.size());
    for (const auto& attribute : registers)
    {
        files.push_back(attribute.get());
    }
    return std::make_unique<FuseServer>(loop, directory.string(),
                                        std::move(files));
}

std::unique_ptr<FuseServer> BoardHost::mountMailboxFiles()
{
    const std::string mountPoint = state_dir::pathIn(stateDir, "devices");
    mounts::makeDirectories(mountPoint);
    std::vector<DeviceFile*> files{&mailbox};
    if (floorMailbox)
    {
        files.push_back(floorMailbox.get());
    }
    for (const auto* file : files)
    {
        // A bind left by an earlier run would lead to its ended mount.
        ::umount2(file->productionPath().c_str(), MNT_DETACH);
        mounts::createEmptyFile(file->productionPath());
    }
    return std::make_unique<FuseServer>(loop, mountPoint, std::move(files));
}

// The board's host side has no GPIO lines, journald or service runs of its
// own: the board's are real.
void BoardHost::addCommandTargets()
{
    for (const auto& attribute : registers)
    {
        commands.registers.emplace(attribute->name(), attribute.get());
    }
    commands.status = [this] { return status(); };
    commands.espi = &espi;
    commands.mailbox = &mailbox;
    commands.hostState = &hostState;
    commands.hostModel = &hostModel;
}

void BoardHost::onMailboxBound(int status)
{
    if (status != 0)
    {
        std::cerr << "velkorn-board-host: binding the mailbox failed ("
                  << describeWaitStatus(status) << ")\n";
        // run() returns this once the loop has ended, so the failed bind becomes the process's
        // exit status.
        exitCode = 1;
        loop.stop();
        return;
    }
    onDeviceReady();
}

// systemd starts the service once both devices exist: its DeviceAllow= is
// resolved to device numbers as its unit starts.
void BoardHost::onDeviceReady()
{
    // The two callbacks may come in either order. A failed bind returns before it gets here, so
    // the count then stays above 0 and readiness is not announced.
    if (--devicesPending == 0)
    {
        events.add("ready");
        // Does nothing when NOTIFY_SOCKET is not set, as when the program is started by hand.
        sd_notify(0, "READY=1");
    }
}

void BoardHost::restoreHost()
{
    std::optional<SavedHost> saved;
    try
    {
        saved = readSavedHost(state_dir::pathIn(stateDir, savedHostFile));
    }
    catch (const std::exception& e)
    {
        std::cerr << "velkorn-board-host: " << e.what()
                  << "; the host starts off\n";
    }
    if (!saved)
    {
        return;
    }
    for (const auto& [name, value] : saved->registers)
    {
        if (auto* attribute = named(registers, name))
        {
            attribute->set(value);
        }
    }
    std::vector<MailboxRegisters::HostWrite> writes;
    for (std::size_t reg = 0;
         reg < std::min(saved->mailbox.size(), mailbox.registers().size());
         ++reg)
    {
        writes.emplace_back(reg, saved->mailbox[reg]);
    }
    mailbox.hostWrite(writes);
    hostState.restore(saved->hostState, saved->requested);
    // The model knows no walk half done: one that was under way starts
    // again from its beginning. A host taken up running holds its platform
    // reset released, as the model left it (the new device's wire starts
    // undriven, 'U'), and writes the mailbox again only from its next boot.
    if (saved->hostState == host_state::expandHostState("Running"))
    {
        espi.drive(platformOutOfReset);
    }
    else if (saved->hostState ==
             host_state::expandHostState("TransitioningToRunning"))
    {
        hostModel.request(host_state::Transition::on);
    }
    else if (saved->hostState ==
             host_state::expandHostState("TransitioningToOff"))
    {
        hostModel.request(host_state::Transition::off);
    }
}

void BoardHost::saveHost()
{
    SavedHost saved;
    saved.hostState = hostState.currentState();
    saved.requested =
        host_state::parseTransitionValue(hostState.requestedTransition())
            .value_or(host_state::Transition::off);
    for (const auto& attribute : registers)
    {
        // A text pinned by a fault is no value of the host's.
        if (auto value = parseRegisterValue(attribute->readText()))
        {
            saved.registers.emplace(attribute->name(), *value);
        }
    }
    saved.mailbox = mailbox.registers().bytes();
    try
    {
        writeSavedHost(state_dir::pathIn(stateDir, savedHostFile), saved);
    }
    catch (const std::exception& e)
    {
        std::cerr << "velkorn-board-host: keeping the host's state: "
                  << e.what() << "\n";
    }
}

std::string BoardHost::status() const
{
    std::string out = "dir " + stateDir + "\n";
    out += "host-state " + hostState.describe() + "\n";
    out += "host-model " + hostModel.describe() + "\n";
    out += std::string("espi ") + (espi.isOpen() ? "open" : "closed") + "\n";
    for (const auto& attribute : registers)
    {
        out += "reg " + attribute->name() + " " +
               escape(attribute->readText()) + "\n";
    }
    if (floorMailbox)
    {
        out += "floor-mailbox " + floorMailbox->productionPath() + "\n";
    }
    return out;
}

} // namespace sim
