/* tests/runner_launcher.c: stands in for the binary under test when it runs
 * under an emulator (see tests/conftest.py): execs EMULATOR -0 ARGV0 BINARY
 * ARGS..., so that whatever starts it, under any name and from any working
 * directory, starts the binary under that name. Built by conftest with
 * -DEMULATOR="..." -DBINARY="..." (and -DEXTRA="..." for one more emulator
 * argument). */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    char **args = calloc(argc + 6, sizeof *args);
    int n = 0;
    if (!args)
        return 127;
    args[n++] = EMULATOR;
#ifdef EXTRA
    args[n++] = EXTRA;
#endif
    args[n++] = "-0";
    args[n++] = argv[0];
    args[n++] = BINARY;
    for (int i = 1; i < argc; ++i)
        args[n++] = argv[i];
    execv(EMULATOR, args);
    perror(EMULATOR);
    return 127;
}
