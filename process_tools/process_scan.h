// process_tools/process_scan.h: the /proc process table scanner, the user-name
// cache, the display text of a command line and the search by program name.
#pragma once

#include <dirent.h>
#include <stddef.h>
#include <stdint.h>

// What the caller wants filled; each group of bits costs one /proc file.
enum : uint32_t {
    SCAN_PID = 0x1,
    SCAN_PPID = 0x2,
    SCAN_PGID = 0x4,
    SCAN_SID = 0x8,
    SCAN_OWNER = 0x10,          // stat() of /proc/PID/
    SCAN_COMM = 0x20,
    SCAN_ARGV0 = 0x80,          // first argument of /proc/PID/cmdline
    SCAN_EXE = 0x100,
    SCAN_STATE = 0x200,
    SCAN_VSZ = 0x400,
    SCAN_RSS = 0x800,
    SCAN_STIME = 0x1000,
    SCAN_UTIME = 0x2000,
    SCAN_TTY = 0x4000,
    SCAN_SMAPS = 0x8000,
    SCAN_ARGV_ALL = 0x10000,    // the whole NUL-separated vector
    SCAN_START_TIME = 0x40000,
    // Every field that comes from /proc/PID/stat.
    SCAN_STAT_FIELDS = SCAN_PPID | SCAN_PGID | SCAN_SID | SCAN_COMM | SCAN_STATE
                       | SCAN_VSZ | SCAN_RSS | SCAN_STIME | SCAN_UTIME | SCAN_TTY
                       | SCAN_START_TIME,
};
static_assert(SCAN_STAT_FIELDS == 0x47E2E);

struct process_record {
    DIR *directory;
    uint8_t page_shift;
    uint8_t page_to_kib_shift;
    uint16_t argument_length;
    char *arguments;
    char *executable;
    // Cleared before each process, from here to the end.
    uint32_t vsz, rss;
    uint32_t stime, utime;
    uint32_t start_time;
    uint32_t pid, ppid, pgid, sid;
    uint32_t uid, gid;
    uint32_t tty_major, tty_minor;
    uint32_t mapped_writable, mapped_readonly;
    uint32_t shared_clean, shared_dirty, private_clean, private_dirty;
    uint32_t stack;
    char state[4];
    char comm[16];
};

// Null starts a scan; returns the record filled for the next process, or
// null (everything released) when /proc is exhausted.
process_record *scan_processes(process_record *record, uint32_t mask);

// The parsers behind the scanner, kept apart so that they can be fed any text.
// TEXT is NUL-terminated and may be changed; false: not a stat line.
bool parse_process_stat(process_record *record, char *text);
void add_smaps_line(process_record *record, char *line);

// BUFFER holds SIZE + 1 bytes; the text fits in SIZE characters.
void read_command_text(char *buffer, size_t size, unsigned pid, const char *comm);

// The name lives in the cache: valid until the next call or clear.
const char *user_name_of(uint32_t uid);
void clear_name_caches();

// Process ids whose program is NAME, ended by 0; the caller frees the array.
uint32_t *pids_of_program(const char *name);
