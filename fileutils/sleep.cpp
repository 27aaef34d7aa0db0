// fileutils/sleep.cpp: wait a whole number of seconds.
#include "framework/applet.h"

int sleep_main(int, char **argv)
{
    if (!argv[1])
        show_usage_and_exit();
    // Further operands are accepted and ignored.
    sleep(static_cast<unsigned>(must_parse_uint_any(argv[1])));
    return 0;
}
