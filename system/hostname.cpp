// system/hostname.cpp: hostname and dnsdomainname: show the host name,
// resolved forms of it, or set it.
#include "framework/applet.h"

#include <arpa/inet.h>
#include <sys/utsname.h>

namespace {
// Each bit follows the position of its letter in the option string in hostname_main, so the two
// must change together.
enum : uint32_t { OPT_d = 1u << 0, OPT_f = 1u << 1, OPT_i = 1u << 2, OPT_s = 1u << 3,
                  OPT_F = 1u << 4, OPT_v = 1u << 5 };

void set_host_name(const char *name)
{
    if (sethostname(name, strlen(name)))
        report_syserror_and_exit("sethostname");
}

void show_resolved(const char *name, uint32_t opts)
{
    struct hostent *host = gethostbyname(name);
    if (!host)
        report_resolver_error_and_exit("%s", name);
    const char *official = host->h_name;
    // The first dot splits the name: "a.b.c" gives "a" for -s and "b.c" for -d. Without a dot, -s
    // prints the whole name and -d prints nothing.
    const char *dot = strchr(official, '.');
    if (opts & OPT_f) {
        puts(official);
    } else if (opts & OPT_s) {
        printf("%.*s\n", static_cast<int>(dot ? dot - official : strlen(official)), official);
    } else if (opts & OPT_d) {
        if (dot)
            puts(dot + 1);
    } else {
        for (char **address = host->h_addr_list; *address; ++address) {
            // Sized for the longest IPv6 text, so an IPv4 address fits too.
            char text[INET6_ADDRSTRLEN];
            inet_ntop(host->h_addrtype, *address, text, sizeof text);
            printf("%s ", text);
        }
        putchar('\n');
    }
}
}  // namespace

int hostname_main(int, char **argv)
{
    const char *file = nullptr;
    uint32_t opts = parse_options(argv, "dfisF:v", &file);
    struct utsname names;
    uname(&names);
    const char *current = names.nodename[0] ? names.nodename : "?";
    // Run under a name starting with 'd', the applet drops the parsed options, -F included, and
    // only shows the domain.
    if (current_applet_name[0] == 'd')
        opts = OPT_d;
    // The showing options win over -F and an operand, so with one of them nothing is set.
    if (opts & (OPT_d | OPT_f | OPT_i | OPT_s)) {
        show_resolved(current, opts);
    } else if (opts & OPT_F) {
        cfg_reader *reader = cfg_open(file, must_fopen_read);
        char *tokens[1];
        // Each entry read sets the name at once, so the last one stays.
        while (cfg_read(reader, tokens, CFG_COLLAPSE | CFG_TRIM | cfg_counts(1, 1), "# \t"))
            set_host_name(tokens[0]);
        cfg_close(reader);
    } else if (argv[optind]) {
        set_host_name(argv[optind]);
    } else {
        puts(current);
    }
    return 0;
}
