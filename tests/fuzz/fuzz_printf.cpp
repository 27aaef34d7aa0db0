// Fuzz target: printf, test and echo as the shell runs them, on argument
// vectors cut from the input at NUL bytes. The first byte picks the
// builtin: an odd one test, one that is 2 modulo 4 echo, any other printf.
#include "framework/applet.h"
#include "framework/builtin_output.h"

#include <stddef.h>
#include <stdint.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FILE *null_output = fopen("/dev/null", "w");
    if (size < 1 || size > 4096 || !null_output)
        return 0;
    bool run_test = data[0] & 1;
    bool run_echo = !run_test && (data[0] & 2);
    char *copy = static_cast<char *>(malloc(size));
    memcpy(copy, data + 1, size - 1);
    copy[size - 1] = 0;
    char *argv[66];
    int argc = 0;
    argv[argc++] = const_cast<char *>(run_test ? "[" : run_echo ? "echo" : "printf");
    for (char *p = copy; p < copy + size - 1 && argc < 64; p += strlen(p) + 1)
        argv[argc++] = p;
    if (run_test)
        argv[argc++] = const_cast<char *>("]");
    argv[argc] = nullptr;
    message_sinks = 0;                  // the messages are not the point here
    builtin_output_stream = null_output;
    if (run_test)
        test_main(argc, argv);
    else if (run_echo)
        echo_main(argc, argv);
    else
        printf_main(argc, argv);
    builtin_output_stream = nullptr;
    free(copy);
    return 0;
}
