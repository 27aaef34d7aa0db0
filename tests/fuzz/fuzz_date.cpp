// tests/fuzz/fuzz_date.cpp: date run in-process on a date text and formats
// cut from the input at NUL bytes: the text for -d, then the output format,
// then the input format for -D. The first byte's bits add -u, -D and the
// output format. The text always goes through -d, so the clock is never set.
#include "framework/applet.h"
#include "exit_to_target.h"


// Formats and the -I text the applet builds are left to its exit to free.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = [] {
        int null_fd = open("/dev/null", O_WRONLY);
        return null_fd >= 0 && dup2(null_fd, 1) == 1;
    }();
    if (!quiet || size < 1 || size > 4096)
        return 0;
    uint8_t flags = data[0];
    char *copy = static_cast<char *>(malloc(size + 2));
    memcpy(copy, data + 1, size - 1);
    copy[size - 1] = copy[size] = copy[size + 1] = 0;
    char *text = copy;
    char *format = text + strlen(text) + 1;
    char *input_format = format + strlen(format) + 1;
    if (input_format > copy + size)
        input_format = copy + size;
    // The output format keeps a leading "+" of its own room.
    char *plus_format = static_cast<char *>(malloc(strlen(format) + 2));
    plus_format[0] = '+';
    strcpy(plus_format + 1, format);

    char *argv[10];
    int argc = 0;
    argv[argc++] = const_cast<char *>("date");
    if (flags & 1)
        argv[argc++] = const_cast<char *>("-u");
    if (flags & 2) {
        argv[argc++] = const_cast<char *>("-D");
        argv[argc++] = input_format;
    }
    argv[argc++] = const_cast<char *>("-d");
    argv[argc++] = text;
    if (flags & 4)
        argv[argc++] = plus_format;
    argv[argc] = nullptr;

    message_sinks = 0;
    armed = true;
    if (!setjmp(escape))
        date_main(argc, argv);
    armed = false;
    clearerr(stdout);
    free(plus_format);
    free(copy);
    return 0;
}
