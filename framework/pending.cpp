// framework/pending.cpp: placeholders for applets that are not built yet.
// Each is a weak symbol, so an applet's own file replaces it simply by
// defining the entry; this file shrinks as applets land.
#include "framework/applet.h"

int applet_not_available()
{
    report_error("applet not available yet");
    return 1;
}

#define PENDING(entry) \
    [[gnu::weak]] int entry(int, char **) { return applet_not_available(); }
PENDING(cat_main)
PENDING(chmod_main)
PENDING(chroot_main)
PENDING(cp_main)
PENDING(cut_main)
PENDING(date_main)
PENDING(dd_main)
PENDING(dmesg_main)
PENDING(echo_main)
PENDING(free_main)
PENDING(getopt_main)
PENDING(grep_main)
PENDING(gunzip_main)
PENDING(halt_main)
PENDING(hexdump_main)
PENDING(hostname_main)
PENDING(ifconfig_main)
PENDING(init_main)
PENDING(insmod_main)
PENDING(kill_main)
PENDING(ln_main)
PENDING(ls_main)
PENDING(lsmod_main)
PENDING(mkdir_main)
PENDING(mknod_main)
PENDING(mount_main)
PENDING(netstat_main)
PENDING(ping6_main)
PENDING(ping_main)
PENDING(ps_main)
PENDING(pwd_main)
PENDING(renice_main)
PENDING(rm_main)
PENDING(rmmod_main)
PENDING(route_main)
PENDING(sh_main)
PENDING(sleep_main)
PENDING(tar_main)
PENDING(test_main)
PENDING(tftp_main)
PENDING(top_main)
PENDING(umount_main)
PENDING(watchdog_main)
PENDING(wget_main)
