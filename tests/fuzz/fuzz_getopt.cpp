// tests/fuzz/fuzz_getopt.cpp: the getopt applet run in-process on a
// script's option string and words, cut from the input at NUL bytes (the
// option string first). The first byte picks the form and getopt's own
// options: bit 0 the compatible form (GETOPT_COMPATIBLE set), bit 1
// POSIXLY_CORRECT, bits 2-5 -q, -Q, -u and -s csh, bit 6 -n. The
// normalised words go to /dev/null; complaints are off, so the target
// stays quiet. Each run ends through exit(), which here returns to the
// target.
#include "framework/applet.h"
#include "exit_to_target.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = [] {
        int null_fd = open("/dev/null", O_WRONLY);
        return null_fd >= 0 && dup2(null_fd, 1) == 1;
    }();
    if (!quiet || size < 1 || size > 4096)
        return 0;
    uint8_t flags = data[0];
    char *copy = static_cast<char *>(malloc(size));
    memcpy(copy, data + 1, size - 1);
    copy[size - 1] = 0;
    char *optstring = copy;
    char *words = copy + strlen(copy) + 1;

    char *argv[80];
    int argc = 0;
    auto add = [&](const char *word) { argv[argc++] = const_cast<char *>(word); };
    add("getopt");
    if (flags & 1) {
        setenv("GETOPT_COMPATIBLE", "", 1);
        add(optstring);
    } else {
        unsetenv("GETOPT_COMPATIBLE");
        if (flags & 4)
            add("-q");
        if (flags & 8)
            add("-Q");
        if (flags & 16)
            add("-u");
        if (flags & 32) {
            add("-s");
            add("csh");
        }
        if (flags & 64) {
            add("-n");
            add("prog");
        }
        add("-o");
        add(optstring);
        add("--");
    }
    if (flags & 2)
        setenv("POSIXLY_CORRECT", "", 1);
    else
        unsetenv("POSIXLY_CORRECT");
    for (char *p = words; p < copy + size - 1 && argc < 78; p += strlen(p) + 1)
        add(p);
    argv[argc] = nullptr;

    message_sinks = 0;
    opterr = 0;
    optind = 0;
    armed = true;
    if (!setjmp(escape))
        getopt_main(argc, argv);
    armed = false;
    // The scan ends inside the vector, however it was reordered.
    if (optind < 0 || optind > argc)
        __builtin_trap();
    clearerr(stdout);
    free(copy);
    return 0;
}
