// fileutils/mknod.cpp: make device nodes and FIFOs.
#include "framework/applet.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {
// The "m:" handling: the mode starts at 0666; a given mode is used exactly.
// A mode that does not parse ends the applet rather than leave the node
// with wider permissions than were asked for.
mode_t mode_option(char **argv)
{
    const char *text = nullptr;
    parse_options(argv, "m:", &text);
    mode_t mode = 0666;
    if (text) {
        if (!parse_mode(text, &mode))
            report_error_and_exit("invalid mode '%s'", text);
        umask(0);
    }
    return mode;
}
}  // namespace

int mknod_main(int argc, char **argv)
{
    mode_t mode = mode_option(argv);
    char **operands = argv + optind;
    int count = argc - optind;
    if (count < 2)
        show_usage_and_exit();
    mode_t type;
    switch (operands[1][0]) {
    case 'p': type = S_IFIFO; break;
    case 'c': case 'u': type = S_IFCHR; break;
    case 'b': type = S_IFBLK; break;
    default: show_usage_and_exit();
    }
    dev_t device = 0;
    if (count != (type == S_IFIFO ? 2 : 4))
        show_usage_and_exit();
    if (type != S_IFIFO) {
        unsigned long major_number = must_parse_uint_range(operands[2], 0, 4095);
        unsigned long minor_number = must_parse_uint_range(operands[3], 0, 1048575);
        device = makedev(static_cast<unsigned>(major_number), static_cast<unsigned>(minor_number));
    }
    if (mknod(operands[0], mode | type, device) < 0)
        report_syserror_and_exit("%s", operands[0]);
    return 0;
}
