/* The ASPEED LPC mailbox driver's interface, as the service uses it. */
#pragma once

#include <linux/ioctl.h>
#include <linux/types.h>

/* NOLINTNEXTLINE(readability-identifier-naming): the kernel's name */
struct aspeed_mbox_ioctl_data
{
    __u32 data; /* filled with the number of mailbox registers */
};

#define ASPEED_MBOX_BASE 0xA3
#define ASPEED_MBOX_SIZE                                                       \
    _IOR(ASPEED_MBOX_BASE, 0, struct aspeed_mbox_ioctl_data)
