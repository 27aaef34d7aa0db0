// fileutils/chmod.cpp: change the permission bits of files, optionally of trees.
#include "framework/applet.h"

#include <sys/stat.h>

namespace {
enum : uint32_t { OPT_R = 1u << 0 };

// Runs for files and directories alike. A symbolic link named on the command
// line is followed; one met inside a tree is left alone, so a recursive
// change never reaches outside the tree it was given.
int chmod_action(const char *path, struct stat *status, void *data, int depth)
{
    const char *mode_text = static_cast<const char *>(data);
    struct stat followed;
    if (depth == 0) {
        if (stat(path, &followed) < 0) {
            report_syserror("%s", path);
            return 0;
        }
        status = &followed;
    } else if (S_ISLNK(status->st_mode)) {
        return 1;
    }
    mode_t mode = status->st_mode;      // type bits kept: "X" looks at them
    if (!parse_mode(mode_text, &mode))
        report_error_and_exit("invalid mode: %s", mode_text);
    if (chmod(path, mode & 07777) < 0) {
        report_syserror("%s", path);
        return 0;
    }
    return 1;
}
}  // namespace

int chmod_main(int, char **argv)
{
    // A mode such as "-w" would be taken for options: hide its "-" from the
    // parser for the while, skipping what really are options ("-R", "--").
    char *hidden = nullptr;
    for (char **arg = argv + 1; *arg && (*arg)[0] == '-'; ++arg) {
        char second = (*arg)[1];
        if (second == 0 || second == '-' || second == 'R')
            continue;
        hidden = *arg;
        hidden[0] = 'a';
        break;
    }
    option_rules = "-2";
    uint32_t opts = parse_options(argv, "R");
    if (hidden)
        hidden[0] = '-';
    char **operands = argv + optind;
    char *mode_text = *operands++;
    int flags = (opts & OPT_R) ? WALK_RECURSE : 0;
    int status = 0;
    for (; *operands; ++operands)
        if (!walk_directory_tree(*operands, flags, chmod_action, chmod_action, mode_text, 0))
            status = 1;
    return status;
}
