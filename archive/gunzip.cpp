// archive/gunzip.cpp: gunzip and zcat, and the driver that maps operands to
// input and output files around an unpacker.
#include "framework/applet.h"

#include <sys/time.h>

#include "archive/inflate.h"

namespace {
// Unpacks the gzip files named on the command line, or standard input, one operand after another.
// gunzip_main parses the options and hands unpack_files two functions, one that names the output
// and one that decodes. For a named file, unpack_one opens input and output, runs the decoder
// between them, then removes the operand on success or the partial output on failure. The global
// state holds the options and the unfinished output's name, which an exit handler deletes if the
// process ends midway.
struct gunzip_state {
    uint32_t options;
    // The output file being written, removed at exit should a fatal error
    // (a short read, memory exhausted) strike before the operand is finished.
    const char *pending_output;
};
constinit gunzip_state gunzip{};

// The bits follow the order of the letters in the option string "cfvdtn" in gunzip_main, so the
// two must change together.
enum : uint32_t { OPT_c = 1u << 0, OPT_f = 1u << 1, OPT_v = 1u << 2, OPT_d = 1u << 3,
                  OPT_t = 1u << 4, OPT_n = 1u << 5 };

using output_name_function = char *(*)(const char *operand);
using unpacker_function = long long (*)(int in_fd, int out_fd, uint32_t *mtime);

void remove_pending_output()
{
    if (gunzip.pending_output)
        unlink(gunzip.pending_output);
}

// NAME.gz -> NAME, NAME.tgz -> NAME.tar, anything else -> none.
char *gzip_output_name(const char *operand)
{
    // The last dot counts, so "a.tar.gz" gives "a.tar". The result is heap memory that unpack_one
    // frees.
    const char *dot = strrchr(operand, '.');
    if (dot && !strcmp(dot + 1, "gz"))
        return must_strndup(operand, dot - operand);
    if (dot && !strcmp(dot + 1, "tgz"))
        return must_asprintf("%.*s.tar", static_cast<int>(dot - operand), operand);
    return nullptr;
}

long long unpack_gzip(int in_fd, int out_fd, uint32_t *mtime)
{
    unsigned char magic[2];
    // inflate_gzip_stream expects the magic to be consumed already. Fewer than two bytes ends the
    // whole run, while a wrong magic fails just this operand.
    if (read_all(in_fd, magic, 2) != 2)
        report_error_and_exit("short read");
    if (magic[0] != 0x1f || magic[1] != 0x8b) {
        report_error("invalid magic");
        return -1;
    }
    long long n = inflate_gzip_stream(in_fd, out_fd, mtime);
    if (n < 0)
        report_error("error inflating");
    return n;
}

void check_not_terminal(int fd)
{
    if (!(gunzip.options & OPT_f) && isatty(fd))
        report_error_and_exit("compressed data not read from terminal, use -f to force it");
}

// One operand; false when it failed.
bool unpack_one(const char *operand, output_name_function output_name, unpacker_function unpacker)
{
    bool standard_input = !strcmp(operand, standard_input_name);
    int in_fd = 0;
    struct stat st;
    if (!standard_input) {
        if (stat(operand, &st) < 0) {
            report_syserror("%s", operand);
            return false;
        }
        in_fd = try_open(operand, O_RDONLY);
        if (in_fd < 0)
            return false;
    }
    bool ok;
    if (gunzip.options & (OPT_c | OPT_t)) {
        int out_fd = 1;
        if (gunzip.options & OPT_t)
            out_fd = try_open("/dev/null", O_WRONLY);
        ok = out_fd >= 0;
        if (ok) {
            check_not_terminal(in_fd);
            ok = unpacker(in_fd, out_fd, nullptr) >= 0;
        }
        if (out_fd > 1)
            close(out_fd);
    } else if (standard_input) {
        check_not_terminal(in_fd);
        ok = unpacker(in_fd, 1, nullptr) >= 0;
    } else {
        char *name = output_name(operand);
        ok = false;
        if (!name) {
            report_error("%s: unknown suffix - ignored", operand);
        } else {
            // Done before the output is created, so that an exit here leaves no empty file behind.
            check_not_terminal(in_fd);
            if (gunzip.options & OPT_f)
                unlink(name);
            // O_EXCL makes the open fail if the name exists; -f gets past that by unlinking it
            // first.
            int out_fd = try_open_mode(name, O_WRONLY | O_CREAT | O_EXCL, st.st_mode & 07777);
            if (out_fd >= 0) {
                gunzip.pending_output = name;
                uint32_t mtime = 0;
                ok = unpacker(in_fd, out_fd, &mtime) >= 0;
                close(out_fd);
                if (ok) {
                    // Zero means that the gzip header holds no time. The times are set after the
                    // last write, which would otherwise change them again.
                    if (mtime) {
                        struct timeval times[2] = {{static_cast<time_t>(mtime), 0},
                                                   {static_cast<time_t>(mtime), 0}};
                        utimes(name, times);
                    }
                    // Cleared before must_unlink, so that the finished output survives if failing
                    // to remove the operand ends the process, and before name is freed.
                    gunzip.pending_output = nullptr;
                    must_unlink(operand);
                } else {
                    gunzip.pending_output = nullptr;
                    must_unlink(name);
                }
            }
            free(name);
        }
    }
    if (in_fd > 0)
        close(in_fd);
    return ok;
}

int unpack_files(char **operands, output_name_function output_name, unpacker_function unpacker)
{
    int status = 0;
    for (; *operands; ++operands)
        if (!unpack_one(*operands, output_name, unpacker))
            status = 1;
    return status;
}
}  // namespace

int gunzip_main(int, char **argv)
{
    gunzip = {};
    atexit(remove_pending_output);
    gunzip.options = parse_options(argv, "cfvdtn");
    // The second letter tells zcat from gunzip, and zcat acts like gunzip -c.
    if (current_applet_name[0] && current_applet_name[1] == 'c')
        gunzip.options |= OPT_c;
    return unpack_files(input_operands(argv + optind), gzip_output_name, unpack_gzip);
}
