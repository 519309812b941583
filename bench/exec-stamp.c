/*
 * exec-stamp PROGRAM [ARG...]: prints "exec-stamp NANOSECONDS" (the
 * CLOCK_MONOTONIC time) on stdout, then becomes PROGRAM. It marks the moment
 * a program under measurement starts, for the start-up figures; as a
 * service wrapper the line arrives in the platform's events file.
 */

#include <stdio.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    struct timespec now;
    if (argc < 2)
    {
        fputs("usage: exec-stamp PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    clock_gettime(CLOCK_MONOTONIC, &now);
    printf("exec-stamp %lld\n",
           (long long)now.tv_sec * 1000000000LL + (long long)now.tv_nsec);
    fflush(stdout);
    execv(argv[1], argv + 1);
    perror("exec-stamp: execv");
    return 127;
}
