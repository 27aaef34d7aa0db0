// archive/tar_header.h: the archive reader: the ustar header record, the
// buffered input and the member headers read from it.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

// A ustar header: the first 500 bytes of a 512-byte block. Numbers are octal
// text (the size may also be base 256, marked by its first byte's top bit).
struct tar_record {
    unsigned char name[100];
    unsigned char mode[8];
    unsigned char uid[8];
    unsigned char gid[8];
    unsigned char size[12];
    unsigned char mtime[12];
    unsigned char checksum[8];
    unsigned char typeflag;
    unsigned char linkname[100];
    unsigned char magic[6];
    unsigned char version[2];
    unsigned char uname[32];
    unsigned char gname[32];
    unsigned char devmajor[8];
    unsigned char devminor[8];
    unsigned char prefix[155];
};
static_assert(sizeof(tar_record) == 500, "a ustar header is 500 bytes");
static_assert(offsetof(tar_record, typeflag) == 156 && offsetof(tar_record, magic) == 257
                  && offsetof(tar_record, prefix) == 345,
              "the fields stand where ustar puts them");

inline constexpr unsigned tar_block_size = 512;
union tar_block {
    tar_record header;
    unsigned char bytes[tar_block_size];
};

// What tar_read_header found: a member, nothing yet, the end, or an error.
enum tar_result : int {
    TAR_MEMBER = 1,        // a member header is ready
    TAR_CONTINUE = 0,      // nothing to do, read on
    TAR_END = 2,
    TAR_E_SHORT_READ = -1,
    TAR_E_SEEK = -2,
    TAR_E_MAGIC = -3,
    TAR_E_CHECKSUM = -4,
    TAR_E_NUMBER = -5,
    TAR_E_OCTAL = -6,
    TAR_E_TYPEFLAG = -7,
    TAR_E_DOTDOT = -8,
};

struct tar_member {
    char *name;
    char *link_target;
    uint32_t size;
    unsigned long uid, gid;
    mode_t mode;
    time_t mtime;
    unsigned dev_major, dev_minor;
};

struct tar_reader {
    int fd;
    bool seekable;
    bool quiet;                    // no warnings (fuzzing)
    bool strip_slash;              // extraction: no absolute names
    bool warned_slash;
    unsigned char *buffer;         // tar_input_buffer_size bytes
    unsigned pos, end;
    uint32_t offset;               // bytes consumed, modulo 2^32
    bool end_marker;
    char *long_name, *long_link;
    tar_member member;
    // Details of the last error.
    int error_number;
    unsigned char error_typeflag;
    char error_text[9];
};

inline constexpr unsigned tar_input_buffer_size = 65536;

size_t tar_input_read(tar_reader *r, void *destination, size_t n);
// The seek operation: forward over n bytes; 0 or an error code.
int tar_input_skip(tar_reader *r, uint64_t n);
// Copies exactly n bytes of member data to fd; fatal "short read" when the
// archive ends first.
void tar_copy_member_data(tar_reader *r, int fd, uint32_t n);
// A name that climbs out of the target directory.
bool tar_has_dotdot_component(const char *name);
// Reads the next member header into r->member.
tar_result tar_read_header(tar_reader *r);
// Every member in turn: ACTION consumes the member's data (exactly its
// size) and answers 0 or an error code. Returns 0 at the end of the archive,
// or the first error code.
using tar_member_action = int (*)(tar_reader *r, void *data);
int tar_read_archive(tar_reader *r, tar_member_action action, void *data);
