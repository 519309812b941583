/*
 * The floor of the bus benchmarks: the least a server needs to answer what
 * velkorn answers, written against plain sd-bus on its own sd-event loop.
 * Same object paths, interfaces, property types and vtable flags as the
 * service (every property emits changes; the writable byte is privileged,
 * so sd-bus asks the bus for a Set's caller), under its own bus name. Like
 * the service, it claims the name first, then publishes and announces its
 * objects, one per mailbox register:
 * `floor-server [--mailbox-device PATH] [REGISTERS]`, 1 register unless
 * given. Without a device a Set that changes a register only stores the
 * byte. With one, opened once at start as the service opens the mailbox,
 * it also writes the byte at the register's offset and sends the journal
 * record the service sends for it: the service's Set at the least it can
 * cost. SIGTERM or SIGINT ends it.
 */

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <systemd/sd-journal.h>

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <inttypes.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char* const floorName = "xyz.openbmc_project.VelkornFloor";
static const char* const rootPath = "/xyz/openbmc_project/misc";
static const char* const statePath = "/xyz/openbmc_project/misc/platform_state";
static const char* const stateInterface = "xyz.openbmc_project.State.Host.Misc";
static const char* const mailboxPathFormat =
    "/xyz/openbmc_project/misc/mailbox/%zu";
static const char* const mailboxInterface = "xyz.openbmc_project.Misc.Mailbox";

/* The mailbox device that Sets write, if given: its descriptor, and the
 * stored byte of register 0, from which a register's number follows. */
static int mailboxFd = -1;
static const uint8_t* firstRegister;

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

/* The TRANSACTION_ID the service gives the records of one bus request:
 * derived from the call's sender and serial (the service hashes the same
 * text with std::hash, FNV-1a here). */
static uint64_t transactionIdOf(sd_bus_message* call)
{
    const char* sender = sd_bus_message_get_sender(call);
    uint64_t cookie = 0;
    char key[256];
    uint64_t hash = 14695981039346656037ULL;
    sd_bus_message_get_cookie(call, &cookie);
    snprintf(key, sizeof(key), "%s:%" PRIu64, sender != NULL ? sender : "",
             cookie);
    for (const char* c = key; *c != '\0'; ++c)
    {
        hash = (hash ^ (unsigned char)*c) * 1099511628211ULL;
    }
    return hash;
}

/* Writes the register as the service does, with the service's record of
 * the outcome (its fields, its words, its priorities). Returns 0, or
 * -EINVAL for a write that did not take the byte, which the service
 * answers with InvalidArgs. */
static int writeRegister(sd_bus* bus, const uint8_t* stored, uint8_t value)
{
    int reg = (int)(stored - firstRegister);
    uint64_t transaction = transactionIdOf(sd_bus_get_current_message(bus));
    if (pwrite(mailboxFd, &value, 1, (off_t)reg) == 1)
    {
        sd_journal_send("MESSAGE=Write to Mailbox success", "PRIORITY=6",
                        "TRANSACTION_ID=%" PRIu64, transaction, "REGISTER=%d",
                        reg, "VALUE=0x%X", (unsigned)value, NULL);
        return 0;
    }
    sd_journal_send("MESSAGE=Error writing to Mailbox", "PRIORITY=3",
                    "TRANSACTION_ID=%" PRIu64, transaction, "REGISTER=%d", reg,
                    "VALUE=0x%x", (unsigned)value, NULL);
    return -EINVAL;
}

/* Stores the byte, after writing it to the mailbox device if there is one;
 * a change is announced, as the service does. */
static int setByte(sd_bus* bus, const char* path, const char* interface,
                   const char* property, sd_bus_message* value, void* userdata,
                   sd_bus_error* error)
{
    uint8_t* stored = userdata;
    uint8_t requested = 0;
    int r = sd_bus_message_read_basic(value, 'y', &requested);
    if (r < 0)
    {
        return r;
    }
    if (requested == *stored)
    {
        return 0;
    }
    if (mailboxFd >= 0 && writeRegister(bus, stored, requested) < 0)
    {
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, NULL);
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

/* The command line: the mailbox device's path (left NULL without one) and
 * the number of registers. Returns 0, or -1 when it is misused. */
static int parseArguments(int argc, char** argv, const char** device,
                          size_t* registers)
{
    static const struct option options[] = {
        {"mailbox-device", required_argument, NULL, 'm'}, {NULL, 0, NULL, 0}};
    int option = 0;
    while ((option = getopt_long(argc, argv, "", options, NULL)) != -1)
    {
        if (option != 'm')
        {
            return -1;
        }
        *device = optarg;
    }
    if (argc - optind > 1)
    {
        return -1;
    }
    *registers = optind < argc ? strtoul(argv[optind], NULL, 10) : 1;
    return *registers == 0 ? -1 : 0;
}

int main(int argc, char** argv)
{
    sd_event* event = NULL;
    sd_bus* bus = NULL;
    sigset_t stopSignals;
    const char* step = "sd_event_default";
    const char* device = NULL;
    size_t registers = 0;
    uint8_t* mailbox = NULL;

    if (parseArguments(argc, argv, &device, &registers) == 0)
    {
        mailbox = calloc(registers, 1);
    }
    if (mailbox == NULL)
    {
        fprintf(stderr, "usage: floor-server [--mailbox-device PATH] "
                        "[REGISTERS], at least 1\n");
        return 2;
    }
    firstRegister = mailbox;
    if (device != NULL)
    {
        /* As the service opens the mailbox. */
        mailboxFd = open(device, O_RDWR | O_NONBLOCK | O_SYNC | O_CLOEXEC);
        if (mailboxFd < 0)
        {
            fprintf(stderr, "floor-server: open %s: %s\n", device,
                    strerror(errno));
            free(mailbox);
            return 1;
        }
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
    if (mailboxFd >= 0)
    {
        close(mailboxFd);
    }
    free(mailbox);
    if (r < 0)
    {
        fprintf(stderr, "floor-server: %s: %s\n", step, strerror(-r));
        return 1;
    }
    return 0;
}
