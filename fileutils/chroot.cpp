// fileutils/chroot.cpp: change the root directory and run a command there.
#include "framework/applet.h"

int chroot_main(int argc, char **argv)
{
    if (argc < 2)
        show_usage_and_exit();
    must_chroot(argv[1]);
    // chroot() leaves the working directory where it was, so without this step relative paths
    // would still resolve outside the new root.
    must_chdir("/");
    char **command = argv + 2;
    char *shell_command[3];
    if (!*command) {
        const char *shell = getenv("SHELL");
        shell_command[0] = const_cast<char *>(shell ? shell : "/bin/sh");
        shell_command[1] = const_cast<char *>("-i");
        shell_command[2] = nullptr;
        command = shell_command;
    }
    // Looks the command up inside the new root and returns only on failure, so the report needs no
    // test.
    execvp(command[0], command);
    report_syserror_and_exit("can't execute '%s'", command[0]);
}
