#pragma once

#include "connection.hpp"
#include "gpio-lines.hpp"
#include "host-state.hpp"
#include "interface.hpp"
#include "match.hpp"
#include "name-owner.hpp"
#include "object-server.hpp"
#include "platform-config.hpp"
#include "register-file.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <cstdint>
#include <memory>

// Publishes the host's boot progress on "/xyz/openbmc_project/misc/
// platform_state": eSPI platform reset, core BIOS done (from the SIO status
// register), POST complete and the DIMM I3C switch (two eSPI virtual wires),
// following the host's power state.
//
// Lives until the event loop has stopped. Only a construction that fails
// part-way can leave operations behind; their completions check
// `lifetime` first.
class PlatformState
{
  public:
    // Throws when the eSPI device or the SIO status register cannot be
    // opened or the host state subscription cannot be made; nothing of the
    // object reaches the bus then.
    PlatformState(boost::asio::io_context& ioService, dbus::ObjectServer& srv,
                  std::shared_ptr<dbus::Connection>& connection,
                  platform_config::Config config);

    PlatformState(const PlatformState&) = delete;
    PlatformState& operator=(const PlatformState&) = delete;

    static constexpr size_t eSpiMessageSize = 1;

  private:
    // eSPI platform reset
    void eSpiInit();
    void asyncReadeSpi();
    void onESpiRead(const boost::system::error_code& ec, size_t length);

    // host power
    void setupPowerMatch();
    bool isPowerOn();
    void onHostState(const boost::system::error_code& ec,
                     const host_state::StateValue& state);
    void onHostStateChanged(dbus::Message& message);

    // core BIOS done
    void sioStatusInit();
    uint8_t sioStatusRead();
    void sioStatusClear();
    void detectCoreBiosDone();
    void restartPollTimer();
    void onPollTimer();

    // POST complete
    void triggerPostComplete();
    void initializePostComplete();
    void readPOSTComplete();

    // DIMM I3C switch
    void triggerDimmI3cSwitch();
    void readDimmI3cSwitch();

    void checkAndRegisterPltState();

    // Runs `handler()` when `timer` expires `pollIntervalSec` from now,
    // unless the wait is cancelled; any other error ends the service
    // through the channel abort naming `channel`.
    template <typename Handler>
    void armPoll(boost::asio::steady_timer& timer, const char* channel,
                 Handler handler);

    // The nodes, register and lines it uses, and where the host state
    // service is.
    const platform_config::Config wiring;
    // Its lines, each remembered where it was last found.
    gpio_lines::NamedLine postCompleteWire;
    gpio_lines::NamedLine dimmSwitchWire;
    std::vector<gpio_lines::NamedLine> selectLines;
    boost::asio::io_context& io;
    dbus::ObjectServer& server;
    std::shared_ptr<dbus::Connection> conn;
    std::shared_ptr<dbus::Interface> pltStateIface;
    boost::asio::steady_timer pollTimer;
    boost::asio::steady_timer vwPollTimer;
    boost::asio::steady_timer vwDimmPollTimer;
    bool coreBiosDone = false;
    bool eSpiReset = false;
    bool postComplete = false;
    bool dimmI3cSwitch = false;
    bool i3cOnBMC = false;
    bool coreBiosDoneInitialized = false;
    bool eSpiPlatformResetInitialized = false;
    bool powerStatusOn = false;
    // A host-state change has arrived; it re-evaluates the DIMM switch,
    // which the start-up query's answer then leaves alone.
    bool hostStateSignalled = false;
    // The descriptor's number; eSpiDev owns it and closes it.
    int eSpiFd = -1;
    uint32_t pollCount = 0;
    // The SIO status register.
    RegisterFile deviceFile;
    // Declared before the stream that reads into it.
    std::array<uint8_t, eSpiMessageSize> eSpiBuffer{};
    std::unique_ptr<boost::asio::posix::stream_descriptor> eSpiDev;
    std::unique_ptr<dbus::NameOwner> hostStateOwner;
    std::unique_ptr<dbus::Match> powerMatch;
    // Released first: completions of operations abandoned by a failed
    // construction see it gone and do nothing.
    std::shared_ptr<bool> lifetime = std::make_shared<bool>(true);
};
