#pragma once

// The one place that picks the libfuse API version.
#define FUSE_USE_VERSION 34
#include <fuse3/fuse_lowlevel.h>
