/*
 * The floor of the bus benchmarks: the least a server needs to answer what
 * velkorn answers, written against plain sd-bus on its own sd-event loop.
 * Same object paths, interfaces, property types and vtable flags as the
 * service (every property emits changes; the writable byte is privileged,
 * so sd-bus asks the bus for a Set's caller), under its own bus name. Like
 * the service, it claims the name first, then publishes and announces its
 * objects, one per mailbox register: `floor-server [REGISTERS]`, 1 unless
 * given. SIGTERM or SIGINT ends it.
 */

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* const floorName = "xyz.openbmc_project.VelkornFloor";
static const char* const rootPath = "/xyz/openbmc_project/misc";
static const char* const statePath = "/xyz/openbmc_project/misc/platform_state";
static const char* const stateInterface = "xyz.openbmc_project.State.Host.Misc";
static const char* const mailboxPathFormat =
    "/xyz/openbmc_project/misc/mailbox/%zu";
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

/* Room for the path of any register a size_t can number. */
typedef struct
{
    char text[64];
} MailboxPath;

static MailboxPath mailboxPath(size_t reg)
{
    MailboxPath path;
    snprintf(path.text, sizeof(path.text), mailboxPathFormat, reg);
    return path;
}

/* Claims the name, publishes and announces the objects, then serves until
 * SIGTERM or SIGINT. Returns 0, or a negative errno with *step naming what
 * failed. */
static int serve(sd_event* event, sd_bus* bus, uint8_t* mailbox,
                 size_t registers, const char** step)
{
    static struct PlatformState state;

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
    for (size_t reg = 0; r >= 0 && reg < registers; ++reg)
    {
        r = sd_bus_add_object_vtable(bus, NULL, mailboxPath(reg).text,
                                     mailboxInterface, mailboxVtable,
                                     &mailbox[reg]);
    }
    if (r < 0)
    {
        return r;
    }
    *step = "announce the objects";
    r = sd_bus_emit_interfaces_added(bus, statePath, stateInterface, NULL);
    for (size_t reg = 0; r >= 0 && reg < registers; ++reg)
    {
        r = sd_bus_emit_interfaces_added(bus, mailboxPath(reg).text,
                                         mailboxInterface, NULL);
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

int main(int argc, char** argv)
{
    sd_event* event = NULL;
    sd_bus* bus = NULL;
    sigset_t stopSignals;
    const char* step = "sd_event_default";
    size_t registers = argc > 1 ? strtoul(argv[1], NULL, 10) : 1;
    uint8_t* mailbox = calloc(registers, 1);

    if (registers == 0 || mailbox == NULL)
    {
        fprintf(stderr, "usage: floor-server [REGISTERS], at least 1\n");
        free(mailbox);
        return 2;
    }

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
        r = serve(event, bus, mailbox, registers, &step);
    }
    sd_bus_flush_close_unref(bus);
    sd_event_unref(event);
    free(mailbox);
    if (r < 0)
    {
        fprintf(stderr, "floor-server: %s: %s\n", step, strerror(-r));
        return 1;
    }
    return 0;
}
