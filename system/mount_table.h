// system/mount_table.h: the mount-table reader shared by mount and umount,
// type filters, absolute paths and umount's list of current mounts.
#pragma once

#include <mntent.h>
#include <stdint.h>
#include <stdio.h>

// A reader over /etc/fstab or /proc/mounts. Lines go into a caller's
// buffer of fixed size; a line that does not fit is refused whole (with a
// message), never parsed in pieces.
struct mount_table_reader {
    FILE *stream;
    const char *name;
    unsigned line_number;
    unsigned refused;       // lines skipped as too long or malformed
};

// Opens PATH; null (errno set) when it cannot be opened.
mount_table_reader *mount_table_open(const char *path);
// Fills ENTRY with pointers into BUFFER; false at end of file. Octal escapes
// (\040 and the like) are decoded; missing type and options are null.
bool mount_table_read(mount_table_reader *reader, struct mntent *entry, char *buffer, int size);
void mount_table_close(mount_table_reader *reader);

// TYPE against a comma list; a leading "no" negates the whole list.
// No filter matches everything.
bool type_matches(const char *type, const char *filter);

// PATH made absolute against the current directory and simplified:
// no repeated slashes, no "." or ".." elements, no trailing slash.
char *absolute_path(const char *path);

// umount's view of /proc/mounts: most recent mount first.
struct mount_node {
    char *directory;
    char *device;
    mount_node *next;
};
mount_node *read_mount_list(const char *type_filter);

// Mount options. Two high bits of the flag word are ours: they only make
// "-a" skip an entry and never reach the kernel.
constexpr uint32_t MOUNT_NOAUTO = 0x20000000, MOUNT_SWAP = 0x40000000,
                   MOUNT_OWN_BITS = MOUNT_NOAUTO | MOUNT_SWAP;
// The option text into flags, starting from MS_SILENT; words not in the
// option table go, in order, into *DATA when DATA is given (null if none).
uint32_t parse_mount_options(const char *text, char **data);
// Adds each word of ADDITION to *TEXT (allocated or null) unless present.
void merge_options(char **text, const char *addition);
// LENGTH bytes of WORD are one whole comma-separated element of LIST.
bool has_word(const char *list, const char *word, size_t length);
// "-O" filter: each word must be among OPTIONS, each "noWORD" absent.
bool options_match(const char *options, const char *filter);
