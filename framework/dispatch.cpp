// framework/dispatch.cpp: from the name the binary runs under (or, under its
// own name, from the first argument) to a started applet; the applet listing.
#include "framework/dispatch.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "framework/applet_table.h"
#include "framework/checked.h"
#include "framework/messages.h"
#include "framework/paths.h"
#include "framework/usage.h"
#include "version.h"

uid_t startup_real_uid;

namespace {
[[noreturn]] void print_applet_list()
{
    dup2(1, 2);
    printf("%s multi-call binary\n\n"
           "Usage: varnelt [function] [arguments]...\n"
           "   or: function [arguments]...\n\n"
           "\tVarnelt is a multi-call binary that combines many common Unix\n"
           "\tutilities into a single executable.  Most people will create a\n"
           "\tlink to varnelt for each function they wish to use and Varnelt\n"
           "\twill act like whatever it was invoked as!\n\n"
           "Currently defined functions:\n",
           version_banner);
    // The tab counts as 6 columns, so no line of names reaches column 79.
    unsigned col = 0;
    for (int i = 0; i < applet_count; ++i) {
        const char *name = applet_name(i);
        unsigned length = strlen(name);
        if (col < 79 - (length + 2)) {
            fputs(col ? ", " : "\t", stdout);
            if (!col)
                col = 6;
        } else {
            fputs(",\n\t", stdout);
            col = 6;
        }
        fputs(name, stdout);
        col += length + 2;
    }
    fputs("\n\n", stdout);
    exit(0);
}

[[noreturn]] void applet_not_found()
{
    put_stderr(current_applet_name);
    put_stderr(": applet not found\n");
    fatal_exit();
}
}  // namespace

void start_applet(int number, char **argv)
{
    int argc = 0;
    while (argv[argc])
        ++argc;
    fatal_exit_code = 1;
    current_applet_name = applet_name(number);
    if (argc == 2 && !strcmp(argv[1], "--help") && strcmp(current_applet_name, "test"))
        show_usage_and_exit();
    if (startup_real_uid != 0) {
        switch (applet_privilege(number)) {
        case PRIV_DROP:
            must_setgid(getgid());
            must_setuid(startup_real_uid);
            break;
        case PRIV_REQUIRE_ROOT:
            if (geteuid() != 0)
                report_error_and_exit("must be suid to work properly");
            break;
        default:
            break;
        }
    }
    exit(applet_entry_of(number)(argc, argv));
}

// Under the program's own name the next argument names the applet, again and
// again ("varnelt varnelt ls" works too); only a first name that is neither
// an applet nor the program's own returns to the caller.
void dispatch_name(const char *name, char **argv)
{
    for (bool first = true;; first = false) {
        int number = lookup_applet(name);
        if (number >= 0)
            start_applet(number, argv);
        if (strncmp(name, "varnelt", 7)) {
            if (first)
                return;
            applet_not_found();
        }
        if (!argv[1])
            print_applet_list();
        if (!strcmp(argv[1], "--help")) {
            if (!argv[2])
                print_applet_list();
            // Rewrite "varnelt --help NAME" in place as "NAME --help".
            argv[0] = argv[2];
            argv[2] = nullptr;
        } else {
            ++argv;
        }
        name = last_path_component_keep_root(argv[0]);
        current_applet_name = name;
    }
}

int main_dispatch(int, char **argv)
{
    current_applet_name = "varnelt";
    const char *name = argv[0] ? argv[0] : "";
    if (*name == '-')
        ++name;
    const char *slash = strrchr(name, '/');
    current_applet_name = slash ? slash + 1 : name;
    startup_real_uid = getuid();
    dispatch_name(current_applet_name, argv);
    applet_not_found();
}
