#pragma once

// A broken promise of the code under test: libFuzzer reports the abort as a
// crash and keeps the input.

#include <cstdio>
#include <cstdlib>

namespace fuzz
{

inline void require(bool holds, const char* promise)
{
    if (!holds)
    {
        std::fprintf(stderr, "broken: %s\n", promise);
        std::abort();
    }
}

} // namespace fuzz
