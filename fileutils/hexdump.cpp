// fileutils/hexdump.cpp: display file contents in hexadecimal, decimal,
// octal or characters, or under user format strings.
#include "framework/applet.h"

#include "fileutils/dump_format.h"

namespace {
struct hexdump_state {
    dumper *d;
};
constinit hexdump_state hexdump{};

// The one-letter display options, each an offset line and a body format.
constexpr char format_letters[] = "bcdox";
constexpr const char *format_bodies[] = {
    "\"%07.7_ax \" 16/1 \"%03o \" \"\\n\"",
    "\"%07.7_ax \" 16/1 \"%3_c \" \"\\n\"",
    "\"%07.7_ax \" 8/2 \"  %05u \" \"\\n\"",
    "\"%07.7_ax \" 8/2 \" %06o \" \"\\n\"",
    "\"%07.7_ax \" 8/2 \"   %04x \" \"\\n\"",
};
constexpr char offset_format[] = "\"%07.7_Ax\\n\"";
constexpr char default_body[] = "\"%07.7_ax \" 8/2 \"%04x \" \"\\n\"";
constexpr const char *canonical_formats[] = {
    "\"%08.8_Ax\\n\"",
    "\"%08.8_ax  \" 8/1 \"%02x \" \"  \" 8/1 \"%02x \" ",
    "\"  |\" 16/1 \"%_p\" \"|\\n\"",
};

// Every line of FILE is a format, after its leading blanks; empty lines and
// comments ('#') are passed over.
void add_format_file(const char *path)
{
    FILE *f = must_fopen_read(path);
    while (char *line = read_line(f)) {
        char *text = skip_blanks(line);
        if (*text && *text != '#')
            dump_add_format(hexdump.d, text);
        free(line);
    }
    // A file that opens but cannot be read (a directory) is no empty list.
    if (ferror(f))
        report_syserror_and_exit("%s", path);
    fclose(f);
}
}  // namespace

int hexdump_main(int argc, char **argv)
{
    hexdump.d = dump_new();
    // The scanner's complaints name argv[0]; they begin with the applet's
    // name like every other message, whatever path started it.
    char *program = argv[0];
    argv[0] = const_cast<char *>(current_applet_name);
    int c;
    while ((c = next_option(argc, argv, "bcdoxCe:f:n:s:v")) > 0) {
        if (const char *letter = strchr(format_letters, c)) {
            dump_add_format(hexdump.d, offset_format);
            dump_add_format(hexdump.d, format_bodies[letter - format_letters]);
            continue;
        }
        switch (c) {
        case 'C':
            for (const char *format : canonical_formats)
                dump_add_format(hexdump.d, format);
            break;
        case 'e':
            dump_add_format(hexdump.d, optarg);
            break;
        case 'f':
            add_format_file(optarg);
            break;
        case 'n':
            dump_set_length(hexdump.d, must_parse_nonneg_int(optarg));
            break;
        case 's':
            dump_set_skip(hexdump.d, static_cast<uint32_t>(
                must_parse_uint_range_suffix(optarg, 0, 2147483647, dump_offset_suffixes)));
            break;
        case 'v':
            dump_show_all(hexdump.d);
            break;
        default:
            show_usage_and_exit();
        }
    }
    argv[0] = program;
    if (!dump_format_count(hexdump.d)) {
        dump_add_format(hexdump.d, offset_format);
        dump_add_format(hexdump.d, default_body);
    }
    int status = dump_run(hexdump.d, argv + optind);
    flush_stdout_and_exit(status);
}
