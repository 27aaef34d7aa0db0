/* init.c: process 1 of a tests/vm/run guest.
 *
 * Mounts /proc, /sys, /dev (devtmpfs), /dev/pts and /tmp, brings lo up,
 * loads the modules listed in /etc/vm/load (one path a line), then runs the
 * command in /etc/vm/cmd (arguments separated by NUL bytes) in /test with
 * the console as its terminal, reaps every child until that command ends,
 * prints the result line "<<vm exit=N>>" or "<<vm signal=N>>" and powers
 * the machine off. Built by tests/vm/run with gcc -static.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

static void mount_one(const char *type, const char *dir, const char *data)
{
    mkdir(dir, 0755);
    if (mount(type, dir, type, 0, data) != 0)
        fprintf(stderr, "init: mount %s on %s: %s\n", type, dir, strerror(errno));
}

static void loopback_up(void)
{
    struct ifreq ifr;
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return;
    memset(&ifr, 0, sizeof ifr);
    strcpy(ifr.ifr_name, "lo");
    if (ioctl(s, SIOCGIFFLAGS, &ifr) == 0) {
        ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
        ioctl(s, SIOCSIFFLAGS, &ifr);
    }
    close(s);
}

static char *slurp(const char *path, size_t *length)
{
    int fd = open(path, O_RDONLY);
    size_t size = 65536, used = 0;
    char *buffer;
    ssize_t r;
    if (fd < 0)
        return NULL;
    buffer = malloc(size + 1);
    while (buffer && (r = read(fd, buffer + used, size - used)) > 0) {
        used += r;
        if (used == size)
            buffer = realloc(buffer, (size *= 2) + 1);
    }
    close(fd);
    if (!buffer)
        return NULL;
    buffer[used] = 0;
    *length = used;
    return buffer;
}

static void load_modules(void)
{
    size_t length, image_length;
    char *list = slurp("/etc/vm/load", &length), *line, *save;
    if (!list)
        return;
    for (line = strtok_r(list, "\n", &save); line; line = strtok_r(NULL, "\n", &save)) {
        char *image = slurp(line, &image_length);
        if (!image || syscall(SYS_init_module, image, image_length, "") != 0)
            fprintf(stderr, "init: cannot load %s: %s\n", line, strerror(errno));
        free(image);
    }
    free(list);
}

int main(void)
{
    size_t length, at, argc = 0;
    char *command, *argv[256];
    int status = 0;
    pid_t child, done;

    mount_one("proc", "/proc", NULL);
    mount_one("sysfs", "/sys", NULL);
    mount_one("devtmpfs", "/dev", NULL);
    mount_one("devpts", "/dev/pts", "ptmxmode=0666");
    mount_one("tmpfs", "/tmp", NULL);
    loopback_up();
    load_modules();

    command = slurp("/etc/vm/cmd", &length);
    if (!command || !length) {
        fprintf(stderr, "init: no /etc/vm/cmd\n");
        reboot(RB_POWER_OFF);
    }
    for (at = 0; at < length && argc < 255; at += strlen(command + at) + 1)
        argv[argc++] = command + at;
    argv[argc] = NULL;
    setenv("PATH", "/bin:/sbin:/usr/bin:/usr/sbin", 1);
    setenv("HOME", "/", 1);
    setenv("LC_ALL", "C", 1);
    child = fork();
    if (child == 0) {
        setsid();
        if (chdir("/test") != 0 && chdir("/") != 0)
            _exit(127);
        execv(argv[0], argv);
        fprintf(stderr, "init: cannot run %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    while ((done = wait(&status)) != child)
        if (done < 0 && errno == ECHILD)
            break;
    sync();
    if (WIFSIGNALED(status))
        printf("\n<<vm signal=%d>>\n", WTERMSIG(status));
    else
        printf("\n<<vm exit=%d>>\n", WEXITSTATUS(status));
    fflush(stdout);
    reboot(RB_POWER_OFF);
    return 0;
}
