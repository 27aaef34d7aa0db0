// framework/checked.h: the checked wrappers round C library and system
// calls: must_ ends the applet with a fixed message, try_ reports and
// returns the failure.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <dirent.h>
#include <regex.h>
#include <netdb.h>

// Allocation.
void *must_malloc(size_t size);
// cfg_open relies on the zero fill: its first cfg_read frees a line pointer that must be null, and
// line numbers must start at 0.
void *must_zalloc(size_t size);
// A null pointer starts a new block, which is how slurp_fd and read_text begin their buffers.
void *must_realloc(void *pointer, size_t size);
char *must_strdup(const char *text);
char *must_strndup(const char *text, size_t n);
// The attribute makes the compiler check the arguments against the format; join_path hands the
// resulting text on to its caller to free.
[[gnu::format(printf, 1, 2)]] char *must_asprintf(const char *format, ...);
void *try_malloc(size_t size);
void must_setenv(const char *name, const char *value);

// Files and directories.
int must_open(const char *path, int flags);
int must_open_mode(const char *path, int flags, mode_t mode);
int try_open(const char *path, int flags);
int try_open_mode(const char *path, int flags, mode_t mode);
FILE *must_fopen(const char *path, const char *mode);
FILE *must_fopen_read(const char *path);
// This and the other openers that take just a path have the signature cfg_open expects for its
// opener argument.
FILE *fopen_read(const char *path);
FILE *try_fopen(const char *path, const char *mode);
int open_input_fd(const char *path);
FILE *open_input_stream(const char *path);
FILE *must_open_input_stream(const char *path);
DIR *must_opendir(const char *path);
DIR *try_opendir(const char *path);
void must_stat(const char *path, struct stat *buffer);
void must_chdir(const char *path);
void must_chroot(const char *path);
void must_unlink(const char *path);
off_t must_lseek(int fd, off_t offset, int whence);
void must_dup2(int old_fd, int new_fd);
void must_move_fd(int from, int to);

// Identity, processes, sockets, devices.
void must_setuid(uid_t uid);
void must_setgid(gid_t gid);
// As with fork, 0 means the child and a positive value the parent; detach ends the parent on that
// test.
pid_t must_fork();
int must_socket(int domain, int type, int protocol);
void must_bind(int socket, const struct sockaddr *address, socklen_t length);
ssize_t must_sendto(int socket, const void *buffer, size_t length,
                    const struct sockaddr *address, socklen_t address_length);
int must_ioctl(int fd, unsigned long request, void *argument, const char *text);
[[gnu::format(printf, 4, 5)]] int must_ioctl_fmt(int fd, unsigned long request,
                                                 void *argument, const char *format, ...);
// text is a plain string here and in must_ioctl, while must_ioctl_fmt builds its message from a
// checked printf format.
int try_ioctl(int fd, unsigned long request, void *argument, const char *text);

// Exact transfers.
void must_write_all(int fd, const void *buffer, size_t n);
void must_write_string(int fd, const char *text);
void must_read_exact(int fd, void *buffer, size_t n);
// The return type has no spare value for end of file, so a caller has nothing to test.
unsigned char must_read_byte(int fd);
void must_copy_fd_count(int from, int to, long long n);
void copy_stream_to_stdout(FILE *stream);
[[noreturn]] void flush_stdout_and_exit(int status);

// Regular expressions and the resolver.
void must_regcomp(regex_t *compiled, const char *pattern, int flags);
struct hostent *must_gethostbyname(const char *name);
