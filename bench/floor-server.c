/*
 * The floor of the bus benchmarks: the least a server needs to answer what
 * velkorn answers, written against plain sd-bus on its own sd-event loop.
 * Same object paths, interfaces, property types and vtable flags as the
 * service (every property emits changes; the writable byte is privileged,
 * so sd-bus asks the bus for a Set's caller), under its own bus name. Like
 * the service, it claims the name first, then publishes and announces its
 * objects. SIGTERM or SIGINT ends it.
 */

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static const char* const floorName = "xyz.openbmc_project.VelkornFloor";
static const char* const rootPath = "/xyz/openbmc_project/misc";
static const char* const statePath = "/xyz/openbmc_project/misc/platform_state";
static const char* const stateInterface = "xyz.openbmc_project.State.Host.Misc";
static const char* const mailboxPath = "/xyz/openbmc_project/misc/mailbox/0";
static const char* const mailboxInterface = "xyz.openbmc_project.Misc.Mailbox";

struct PlatformState
{
    int eSpiPlatformReset;
    int coreBiosDone;
    int postComplete;
    int dimmI3cSwitch;
};

static int getBoolean(sd_bus* bus, const char* path, const char* interface,
                      const char* property, sd_bus_message* reply,
                      void* userdata, sd_bus_error* error)
{
    (void)bus;
    (void)path;
    (void)interface;
    (void)property;
    (void)error;
    return sd_bus_message_append_basic(reply, 'b', userdata);
}

static int getByte(sd_bus* bus, const char* path, const char* interface,
                   const char* property, sd_bus_message* reply, void* userdata,
                   sd_bus_error* error)
{
    (void)bus;
    (void)path;
    (void)interface;
    (void)property;
    (void)error;
    return sd_bus_message_append_basic(reply, 'y', userdata);
}

/* Stores the byte; a change is announced, as the service does. */
static int setByte(sd_bus* bus, const char* path, const char* interface,
                   const char* property, sd_bus_message* value, void* userdata,
                   sd_bus_error* error)
{
    uint8_t* stored = userdata;
    uint8_t requested = 0;
    (void)error;
    int r = sd_bus_message_read_basic(value, 'y', &requested);
    if (r < 0)
    {
        return r;
    }
    if (requested == *stored)
    {
        return 0;
    }
    *stored = requested;
    r = sd_bus_emit_properties_changed(bus, path, interface, property, NULL);
    return r < 0 ? r : 0;
}

static const sd_bus_vtable stateVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("ESpiPlatformReset", "b", getBoolean,
                    offsetof(struct PlatformState, eSpiPlatformReset),
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("CoreBiosDone", "b", getBoolean,
                    offsetof(struct PlatformState, coreBiosDone),
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("PostComplete", "b", getBoolean,
                    offsetof(struct PlatformState, postComplete),
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("dimmI3cSwitch", "b", getBoolean,
                    offsetof(struct PlatformState, dimmI3cSwitch),
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_VTABLE_END};

static const sd_bus_vtable mailboxVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_WRITABLE_PROPERTY("Value", "y", getByte, setByte, 0,
                             SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_VTABLE_END};

/* Claims the name, publishes and announces the objects, then serves until
 * SIGTERM or SIGINT. Returns 0, or a negative errno with *step naming what
 * failed. */
static int serve(sd_event* event, sd_bus* bus, const char** step)
{
    static struct PlatformState state;
    static uint8_t mailboxValue;

    *step = "sd_event_add_signal";
    int r = sd_event_add_signal(event, NULL, SIGTERM, NULL, NULL);
    if (r >= 0)
    {
        r = sd_event_add_signal(event, NULL, SIGINT, NULL, NULL);
    }
    if (r < 0)
    {
        return r;
    }
    *step = "sd_bus_request_name";
    r = sd_bus_request_name(bus, floorName, 0);
    if (r < 0)
    {
        return r;
    }
    *step = "publish the objects";
    r = sd_bus_add_object_manager(bus, NULL, rootPath);
    if (r >= 0)
    {
        r = sd_bus_add_object_vtable(bus, NULL, statePath, stateInterface,
                                     stateVtable, &state);
    }
    if (r >= 0)
    {
        r = sd_bus_add_object_vtable(bus, NULL, mailboxPath, mailboxInterface,
                                     mailboxVtable, &mailboxValue);
    }
    if (r < 0)
    {
        return r;
    }
    *step = "announce the objects";
    r = sd_bus_emit_interfaces_added(bus, statePath, stateInterface, NULL);
    if (r >= 0)
    {
        r = sd_bus_emit_interfaces_added(bus, mailboxPath, mailboxInterface,
                                         NULL);
    }
    if (r < 0)
    {
        return r;
    }
    *step = "sd_bus_attach_event";
    r = sd_bus_attach_event(bus, event, SD_EVENT_PRIORITY_NORMAL);
    if (r < 0)
    {
        return r;
    }
    *step = "sd_event_loop";
    return sd_event_loop(event);
}

int main(void)
{
    sd_event* event = NULL;
    sd_bus* bus = NULL;
    sigset_t stopSignals;
    const char* step = "sd_event_default";

    /* sd-event takes the signals through a signalfd; a NULL handler ends
     * the loop. */
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, NULL);

    int r = sd_event_default(&event);
    if (r >= 0)
    {
        step = "sd_bus_open";
        r = sd_bus_open(&bus);
    }
    if (r >= 0)
    {
        r = serve(event, bus, &step);
    }
    sd_bus_flush_close_unref(bus);
    sd_event_unref(event);
    if (r < 0)
    {
        fprintf(stderr, "floor-server: %s: %s\n", step, strerror(-r));
        return 1;
    }
    return 0;
}
