// fileutils/cp.cpp: copy files and directory trees.
#include "fileutils/copy_engine.h"

#include "framework/applet.h"

namespace {
// Bit n is the n-th letter of "pdRfilsLarPHv".
enum : uint32_t {
    OPT_p = 1u << 0, OPT_d = 1u << 1, OPT_R = 1u << 2, OPT_f = 1u << 3,
    OPT_i = 1u << 4, OPT_l = 1u << 5, OPT_s = 1u << 6, OPT_L = 1u << 7,
    OPT_a = 1u << 8, OPT_r = 1u << 9, OPT_P = 1u << 10, OPT_H = 1u << 11,
    OPT_v = 1u << 12,
};
constexpr bool same_bit(uint32_t option, uint32_t flag) { return option == flag; }
static_assert(same_bit(OPT_p, COPY_PRESERVE) && same_bit(OPT_R, COPY_RECURSIVE) &&
              same_bit(OPT_f, COPY_FORCE) && same_bit(OPT_i, COPY_INTERACTIVE) &&
              same_bit(OPT_l, COPY_HARDLINK) && same_bit(OPT_s, COPY_SYMLINK),
              "the option bits are the copy flags");
}  // namespace

int cp_main(int, char **argv)
{
    option_rules = "-2:l--s:s--l:Pd:rRd:Rd:apdR:HL";
    uint32_t opts = parse_options(argv, "pdRfilsLarPHv");
    // Bit 2 turns from "-d given" into "follow links"; -L wins over -d.
    uint32_t flags = opts ^ OPT_d;
    if (opts & OPT_L)
        flags |= COPY_DEREFERENCE;
    flags &= COPY_PRESERVE | COPY_DEREFERENCE | COPY_RECURSIVE | COPY_FORCE |
             COPY_INTERACTIVE | COPY_HARDLINK | COPY_SYMLINK;

    char **sources = argv + optind;
    int count = 0;
    while (sources[count])
        ++count;
    const char *destination = sources[--count];
    // An empty name is no file; joined with a source's name it would make
    // an absolute path and copy to the root directory instead.
    if (!*destination) {
        errno = ENOENT;
        report_syserror("cannot stat '%s'", destination);
        return 1;
    }

    if (count == 1) {
        struct stat source_status, destination_status;
        stat_result source_kind = stat_kind(sources[0], &source_status,
                                            flags & COPY_DEREFERENCE ? stat : lstat);
        stat_result destination_kind = stat_kind(destination, &destination_status, stat);
        if (source_kind == STAT_FAILED || destination_kind == STAT_FAILED)
            return 1;
        if ((source_kind != STAT_DIRECTORY && destination_kind != STAT_DIRECTORY) ||
            ((flags & COPY_RECURSIVE) && source_kind == STAT_DIRECTORY &&
             destination_kind == STAT_MISSING))
            return copy_path(sources[0], destination, flags) < 0;
    }

    int status = 0;
    for (int i = 0; i < count; ++i) {
        char *name = last_path_component_strip(sources[i]);
        char *target = join_path(destination, name);
        if (copy_path(sources[i], target, flags) < 0)
            status = 1;
        free(target);
    }
    return status;
}
