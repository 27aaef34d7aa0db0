// fileutils/mkdir.cpp: make directories, with parents and an exact mode.
#include "framework/applet.h"

namespace {
// Bits follow the order of the letters in the "m:p" string given to parse_options, so change both
// together.
enum : uint32_t { OPT_m = 1u << 0, OPT_p = 1u << 1 };
}  // namespace

int mkdir_main(int, char **argv)
{
    const char *mode_text = nullptr;
    uint32_t opts = parse_options(argv, "m:p", &mode_text);
    long mode = -1;                 // none: the umask applies
    if (opts & OPT_m) {
        mode_t value = 0777;
        if (!parse_mode(mode_text, &value))
            report_error_and_exit("invalid mode '%s'", mode_text);
        mode = value;
    }
    char **names = argv + optind;
    if (!*names)
        show_usage_and_exit();
    int status = 0;
    // A failed name sets the status to 1 without ending the loop: "mkdir a b" still tries b after
    // a fails.
    for (; *names; ++names)
        if (make_dir(*names, mode, (opts & OPT_p) ? MAKE_DIR_PARENTS : 0) < 0)
            status = 1;
    return status;
}
