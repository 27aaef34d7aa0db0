// fileutils/getopt.cpp: parse a script's options and print them back in a
// normalised, quoted form the script can eval.
#include "framework/applet.h"

#include <ctype.h>

namespace {
struct getopt_state {
    bool unquoted;
    bool csh;
};
constinit getopt_state getopt_applet{};

enum : uint32_t {
    OPT_o = 1u << 0, OPT_n = 1u << 1, OPT_q = 1u << 2, OPT_Q = 1u << 3,
    OPT_s = 1u << 4, OPT_T = 1u << 5, OPT_u = 1u << 6,
};

constexpr char sh_shells[] = "bash\0sh\0";
constexpr char csh_shells[] = "tcsh\0csh\0";

// Prints " " and TEXT as the selected shell reads it back as one word.
void print_word(const char *text)
{
    putchar(' ');
    if (getopt_applet.unquoted) {
        fputs(text, stdout);
        return;
    }
    const char *specials = getopt_applet.csh ? "'!\n \t\v\f\r" : "'";
    putchar('\'');
    for (;;) {
        size_t plain = strcspn(text, specials);
        fwrite(text, 1, plain, stdout);
        text += plain;
        char c = *text++;
        if (!c)
            break;
        if (c == '\n')
            fputs("\\n", stdout);
        else
            printf("'\\%c'", c);     // closes the quote, escapes c, reopens
    }
    putchar('\'');
}

// Runs the option scanner over ARGV as the script's option string
// describes and prints the result; returns 1 if the scanner reported an error.
int normalise(int argc, char **argv, const char *optstring, bool quiet, bool silent)
{
    int status = 0;
    optind = 0;
    if (quiet)
        opterr = 0;
    int c;
    while ((c = next_option(argc, argv, optstring)) != -1) {
        if (c == '?' || c == ':') {
            status = 1;
            continue;
        }
        if (silent)
            continue;
        if (c == 1) {
            print_word(optarg);
            continue;
        }
        printf(" -%c", c);
        const char *letter = strchr(optstring, c);
        if (letter && letter[1] == ':')
            print_word(optarg ? optarg : "");
    }
    if (!silent) {
        fputs(" --", stdout);
        for (; optind < argc; ++optind)
            print_word(argv[optind]);
        putchar('\n');
    }
    return status;
}
}  // namespace

int getopt_main(int argc, char **argv)
{
    getopt_applet = {};
    bool compatible = getenv("GETOPT_COMPATIBLE") != nullptr;
    if (argc == 1) {
        if (!compatible)
            report_error_and_exit("missing optstring argument");
        puts(" --");
        flush_stdout_and_exit(0);
    }
    if (compatible || argv[1][0] != '-') {
        const char *optstring = argv[1] + strspn(argv[1], "-+");
        getopt_applet.unquoted = true;
        argv[1] = argv[0];
        flush_stdout_and_exit(normalise(argc - 1, argv + 1, optstring, false, false));
    }

    const char *optstring = nullptr, *name = argv[0], *shell = nullptr;
    uint32_t opts = parse_options(argv, "+o:n:qQs:Tu", &optstring, &name, &shell);
    if (opts & OPT_s) {
        if (word_index(csh_shells, shell) >= 0)
            getopt_applet.csh = true;
        else if (word_index(sh_shells, shell) < 0)
            report_error("unknown shell '%s', assuming bash", shell);
    }
    if (opts & OPT_T)
        return 4;
    getopt_applet.unquoted = opts & OPT_u;
    if (!optstring) {
        if (!argv[optind])
            report_error_and_exit("missing optstring argument");
        optstring = argv[optind++];
    }
    // The slot before the operands becomes argument 0 of the parsed vector.
    char **parsed = argv + optind - 1;
    parsed[0] = const_cast<char *>(name);
    flush_stdout_and_exit(normalise(argc - optind + 1, parsed, optstring, opts & OPT_q, opts & OPT_Q));
}
