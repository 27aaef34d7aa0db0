// framework/checked.cpp: the must_ and try_ wrappers round C library and
// system calls.
#include "framework/checked.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "framework/fd_copy.h"
#include "framework/fd_io.h"
#include "framework/messages.h"
#include "framework/operands.h"

// Wraps library and system calls so that failures are handled in one place. The must_ functions
// report and end the process, so their callers use the result untested; the try_ functions report
// and hand the failure value back. The input openers build on these and take standard_input_name
// to mean the already open standard input.
void *must_malloc(size_t size)
{
    void *p = malloc(size);
    // malloc may return null for size 0 without having failed, so callers asking for 0 bytes can
    // still receive null.
    if (!p && size)
        report_error_and_exit("memory exhausted");
    return p;
}

void *must_zalloc(size_t size)
{
    void *p = must_malloc(size);
    if (p)
        memset(p, 0, size);
    return p;
}

void *must_realloc(void *pointer, size_t size)
{
    // The block may move, so only the returned pointer is valid afterwards. A size of 0 may free
    // the block and give null, which is not treated as a failure.
    void *p = realloc(pointer, size);
    if (!p && size)
        report_error_and_exit("memory exhausted");
    return p;
}

char *must_strdup(const char *text)
{
    // Null passes through as null, so an optional string can be copied without a test.
    if (!text)
        return nullptr;
    char *p = strdup(text);
    if (!p)
        report_error_and_exit("memory exhausted");
    return p;
}

char *must_strndup(const char *text, size_t n)
{
    // strnlen reads at most n bytes, so text needs no terminator within them. With "applet" and n
    // = 3, length is 3 and 4 bytes are allocated for "app".
    size_t length = strnlen(text, n);
    char *p = static_cast<char *>(must_malloc(length + 1));
    memcpy(p, text, length);
    p[length] = 0;
    return p;
}

char *must_asprintf(const char *format, ...)
{
    char *result;
    va_list args;
    va_start(args, format);
    // vasprintf allocates the string, which the caller then owns; result is meaningful only when r
    // is not negative.
    int r = vasprintf(&result, format, args);
    va_end(args);
    if (r < 0)
        report_error_and_exit("memory exhausted");
    return result;
}

void *try_malloc(size_t size)
{
    void *p = malloc(size);
    if (!p && size)
        report_error("memory exhausted");
    return p;
}

void must_setenv(const char *name, const char *value)
{
    // The final 1 replaces a value that is already set.
    if (setenv(name, value, 1))
        report_error_and_exit("memory exhausted");
}

int must_open_mode(const char *path, int flags, mode_t mode)
{
    int fd = open(path, flags, mode);
    if (fd < 0)
        report_syserror_and_exit("can't open '%s'", path);
    return fd;
}

int must_open(const char *path, int flags)
{
    // The mode matters only when flags let open create the file, and the umask then reduces it.
    return must_open_mode(path, flags, 0666);
}

int try_open_mode(const char *path, int flags, mode_t mode)
{
    int fd = open(path, flags, mode);
    if (fd < 0)
        report_syserror("can't open '%s'", path);
    return fd;
}

int try_open(const char *path, int flags)
{
    return try_open_mode(path, flags, 0666);
}

FILE *must_fopen(const char *path, const char *mode)
{
    FILE *f = fopen(path, mode);
    if (!f)
        report_syserror_and_exit("can't open '%s'", path);
    return f;
}

FILE *must_fopen_read(const char *path)
{
    return must_fopen(path, "r");
}

// Reports nothing: the caller must test for null and decide whether a missing file matters.
FILE *fopen_read(const char *path)
{
    return fopen(path, "r");
}

FILE *try_fopen(const char *path, const char *mode)
{
    FILE *f = fopen(path, mode);
    if (!f)
        report_syserror("%s", path);
    return f;
}

int open_input_fd(const char *path)
{
    // The descriptor is 0 itself, not a duplicate, so a caller that closes the result closes
    // standard input.
    if (!strcmp(path, standard_input_name))
        return 0;
    return try_open(path, O_RDONLY);
}

FILE *open_input_stream(const char *path)
{
    if (!strcmp(path, standard_input_name))
        return stdin;
    return try_fopen(path, "r");
}

FILE *must_open_input_stream(const char *path)
{
    FILE *f = open_input_stream(path);
    // try_fopen has already printed the reason, so only the exit remains.
    if (!f)
        fatal_exit();
    return f;
}

DIR *must_opendir(const char *path)
{
    DIR *d = opendir(path);
    if (!d)
        report_syserror_and_exit("can't open '%s'", path);
    return d;
}

DIR *try_opendir(const char *path)
{
    DIR *d = opendir(path);
    if (!d)
        report_syserror("can't open '%s'", path);
    return d;
}

void must_stat(const char *path, struct stat *buffer)
{
    if (stat(path, buffer))
        report_syserror_and_exit("can't stat '%s'", path);
}

void must_chdir(const char *path)
{
    if (chdir(path))
        report_syserror_and_exit("chdir(%s)", path);
}

void must_chroot(const char *path)
{
    // chroot leaves the working directory where it was; a caller that wants to be inside the new
    // root must also change directory.
    if (chroot(path))
        report_syserror_and_exit("can't change root directory to %s", path);
}

void must_unlink(const char *path)
{
    if (unlink(path))
        report_syserror_and_exit("can't remove file '%s'", path);
}

off_t must_lseek(int fd, off_t offset, int whence)
{
    off_t r = lseek(fd, offset, whence);
    if (r == static_cast<off_t>(-1)) {
        // Only with SEEK_SET is the offset an absolute position; otherwise it is relative and may
        // be negative, so it is left out of the message.
        if (whence == SEEK_SET)
            // off_t is 64 bits even where long is 32.
            report_syserror_and_exit("lseek(%llu)", static_cast<unsigned long long>(offset));
        report_syserror_and_exit("lseek");
    }
    return r;
}

void must_dup2(int old_fd, int new_fd)
{
    if (dup2(old_fd, new_fd) != new_fd)
        report_syserror_and_exit("can't duplicate file descriptor");
}

void must_move_fd(int from, int to)
{
    // Without this test the close below would shut the very descriptor the caller asked for.
    if (from == to)
        return;
    must_dup2(from, to);
    close(from);
}

void must_setuid(uid_t uid)
{
    if (setuid(uid))
        report_syserror_and_exit("setuid");
}

void must_setgid(gid_t gid)
{
    // When giving up root, call this before must_setuid: once the user ID has changed, the process
    // may no longer change its group.
    if (setgid(gid))
        report_syserror_and_exit("setgid");
}

pid_t must_fork()
{
    // Returns in both processes: 0 in the child, the child's ID in the parent.
    pid_t pid = fork();
    if (pid < 0)
        report_syserror_and_exit("fork");
    return pid;
}

int must_socket(int domain, int type, int protocol)
{
    int fd = socket(domain, type, protocol);
    if (fd < 0)
        report_syserror_and_exit("socket");
    return fd;
}

void must_bind(int socket, const struct sockaddr *address, socklen_t length)
{
    if (bind(socket, address, length))
        report_syserror_and_exit("bind");
}

ssize_t must_sendto(int socket, const void *buffer, size_t length,
                    const struct sockaddr *address, socklen_t address_length)
{
    ssize_t r = sendto(socket, buffer, length, 0, address, address_length);
    if (r < 0)
        report_syserror_and_exit("sendto");
    return r;
}

int must_ioctl(int fd, unsigned long request, void *argument, const char *text)
{
    int r = ioctl(fd, request, argument);
    // Only negative results are failures; some requests return a useful positive value, which is
    // passed on.
    if (r < 0)
        report_syserror_and_exit("%s", text);
    return r;
}

int must_ioctl_fmt(int fd, unsigned long request, void *argument, const char *format, ...)
{
    int r = ioctl(fd, request, argument);
    if (r < 0) {
        // The error text is fetched first, because later calls may change errno.
        const char *suffix = strerror(errno);
        va_list args;
        va_start(args, format);
        message_write(format, args, suffix);
        va_end(args);
        fatal_exit();
    }
    return r;
}

int try_ioctl(int fd, unsigned long request, void *argument, const char *text)
{
    int r = ioctl(fd, request, argument);
    if (r < 0)
        report_syserror("%s", text);
    return r;
}

void must_write_all(int fd, const void *buffer, size_t n)
{
    // Both an error result and a partial count differ from n, so 7 bytes written out of 10 ends
    // the process. With n = 0 the descriptor is not touched.
    if (n && write_all(fd, buffer, n) != static_cast<ssize_t>(n))
        report_error_and_exit("short write");
}

void must_write_string(int fd, const char *text)
{
    must_write_all(fd, text, strlen(text));
}

void must_read_exact(int fd, void *buffer, size_t n)
{
    // Input that ends early counts as a failure too, not just a read error.
    if (n && read_all(fd, buffer, n) != static_cast<ssize_t>(n))
        report_error_and_exit("short read");
}

unsigned char must_read_byte(int fd)
{
    unsigned char byte;
    must_read_exact(fd, &byte, 1);
    return byte;
}

void must_copy_fd_count(int from, int to, long long n)
{
    long long r = copy_fd_count(from, to, n);
    // -1 has to be tested first, since it also differs from n and would be reported as a short
    // read.
    if (r == -1)
        fatal_exit();
    if (r != n)
        report_error_and_exit("short read");
}

void copy_stream_to_stdout(FILE *stream)
{
    // The copy writes straight to descriptor 1, so text still buffered in stdout must go out first
    // or it would appear after the copied data.
    fflush(stdout);
    // Reading by descriptor bypasses the stream's buffer: bytes already buffered by earlier reads
    // would be skipped. The stream is closed here, so the caller must not use it again.
    long long r = copy_fd_until_eof(fileno(stream), 1);
    fclose(stream);
    if (r == -1)
        fatal_exit();
}

void flush_stdout_and_exit(int status)
{
    if (fflush(stdout))
        report_syserror_and_exit("standard output");
    // A large write that failed earlier leaves nothing buffered for the
    // flush to fail on, only the stream's error flag.
    if (ferror(stdout)) {
        // The flag does not record a cause and errno may be stale by now, so a general I/O error
        // is set for the message.
        errno = EIO;
        report_syserror_and_exit("standard output");
    }
    exit(status);
}

void must_regcomp(regex_t *compiled, const char *pattern, int flags)
{
    int r = regcomp(compiled, pattern, flags);
    if (r) {
        // With no buffer, regerror only returns the size it needs, terminator included; the second
        // call fills in the text.
        size_t size = regerror(r, compiled, nullptr, 0);
        char *text = static_cast<char *>(must_malloc(size));
        regerror(r, compiled, text, size);
        report_error_and_exit("bad regex '%s': %s", pattern, text);
    }
}

struct hostent *must_gethostbyname(const char *name)
{
    struct hostent *h = gethostbyname(name);
    // The resolver reports failures through h_errno rather than errno, hence the separate
    // reporting function. The result is static storage that a later lookup may overwrite.
    if (!h)
        report_resolver_error_and_exit("%s", name);
    return h;
}
