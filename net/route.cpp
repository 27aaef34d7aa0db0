// net/route.cpp: list the kernel's IPv4 and IPv6 routing tables, or add or
// delete one route with a single routing request.
#include "net/route_table.h"

#include "framework/applet.h"
#include "net/socket_address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <sys/ioctl.h>

namespace {
// Lists the kernel's routing tables or changes one route, depending on whether any words follow
// the options. A listing opens a /proc table, gives it a large buffer, parses it line by line and
// prints the routes that are up. A change walks the remaining words through next_route_option,
// fills one zeroed request structure and hands it to the kernel with an ioctl on a throwaway
// socket. IPv4 and IPv6 have separate code for both jobs, sharing the option parser and the flag
// letters. Errors end the program where they are found, so the helpers return only usable values.
enum : uint32_t { OPT_A = 1u << 0, OPT_n = 1u << 1, OPT_e = 1u << 2 };

// Route option codes; bit 0x10 means the word takes an argument.
enum : int {
    // The codes from ROUTE_REJECT up leave bit 0x10 clear, so they stand alone. A new option must
    // set or clear that bit to match, because next_route_option decides by it whether to consume a
    // second word.
    ROUTE_METRIC = 0x10, ROUTE_NETMASK = 0x11, ROUTE_GATEWAY = 0x12, ROUTE_MSS = 0x13,
    ROUTE_WINDOW = 0x14, ROUTE_IRTT = 0x15, ROUTE_DEVICE = 0x16, ROUTE_REJECT = 0x20,
    ROUTE_MODIFIED = 0x21, ROUTE_DYNAMIC = 0x22, ROUTE_REINSTATE = 0x23,
};
// Runs parallel to option_codes: the position of a word here is the index of its code there.
// Synonyms such as gw and gateway take one entry each, so a word added to one table needs an entry
// at the same place in the other.
constexpr char option_words[] =
    "metric\0netmask\0gw\0gateway\0mss\0window\0irtt\0dev\0device\0reject\0mod\0dyn\0"
    "reinstate\0";
constexpr int option_codes[] = {
    ROUTE_METRIC, ROUTE_NETMASK, ROUTE_GATEWAY, ROUTE_GATEWAY, ROUTE_MSS, ROUTE_WINDOW,
    ROUTE_IRTT, ROUTE_DEVICE, ROUTE_DEVICE, ROUTE_REJECT, ROUTE_MODIFIED, ROUTE_DYNAMIC,
    ROUTE_REINSTATE};
// The order matters: route_main turns index 0 into action 1 (add) and both later spellings into
// action 2 (delete).
constexpr char action_words[] = "add\0del\0delete\0";
// Spelled with '#' because route_main has already replaced the leading dash of -net and -host. The
// index plus one becomes the type in change_ipv4_route: 1 for a network, 2 for a host.
constexpr char target_type_words[] = "#net\0#host\0";
// Each letter belongs to the bit at the same index in flag_bits. The letter D occurs twice, for
// 0x10 and for 0x10000, so callers mask the flags to keep the meaning clear for their family.
constexpr char flag_letters[] = "GHRDMDAC";
constexpr unsigned flag_bits[] = {0x2, 0x4, 0x8, 0x10, 0x20, 0x10000, 0x40000, 0x1000000};

// What the route options gave so far: netmask, gateway and device may each
// come once, in either family.
struct route_words {
    // Stays null when no device was named; points into argv, so nothing has to be freed.
    const char *device;
    unsigned given;     // bit (code - ROUTE_NETMASK) for those three
};

// Moves *args past the option word and its argument; a word that is no
// option is the device when it comes last.
int next_route_option(char ***args, const char **argument, route_words *words)
{
    int i = word_index(option_words, **args);
    int code = ROUTE_DEVICE;
    if (i < 0) {
        // An unknown word is accepted only at the very end, so a misspelt option followed by its
        // argument gives the usage text instead of becoming a device name.
        if ((*args)[1])
            show_usage_and_exit();
        *argument = *(*args)++;
    } else {
        code = option_codes[i];
        ++*args;
        if (code & 0x10) {
            if (!**args)
                show_usage_and_exit();
            *argument = *(*args)++;
        }
    }
    if (code == ROUTE_NETMASK || code == ROUTE_GATEWAY || code == ROUTE_DEVICE) {
        // Netmask gets bit 0, gateway bit 1 and device bit 5. Synonyms share a code, so "gw A
        // gateway B" is caught as a repeat, and so is "dev eth0" followed by a bare trailing
        // device.
        unsigned bit = 1u << (code - ROUTE_NETMASK);
        if (words->given & bit)
            show_usage_and_exit();
        words->given |= bit;
    }
    if (code == ROUTE_DEVICE)
        words->device = *argument;
    return code;
}

// Shared by both listings for any table text that does not parse. It does not return, so callers
// may use the parsed values right after the check.
[[noreturn]] void bad_kernel_text()
{
    report_error_and_exit("fscanf");
}

// "0123456789abcdef..." (32 hex digits) to "0123:4567:...".
void ipv6_hex_to_text(const char *hex, char *out)
{
    // The copy below reads exactly 32 bytes, so the length must be settled first. Checking the
    // digits too means that inet_pton later gets well-formed groups.
    if (strlen(hex) != 32 || strspn(hex, "0123456789abcdefABCDEF") != 32)
        bad_kernel_text();
    // Writes 8 groups of 4 digits, 7 colons and the terminator, so out must hold 40 bytes.
    for (int i = 0; i < 8; ++i) {
        memcpy(out, hex + 4 * i, 4);
        out += 4;
        *out++ = i < 7 ? ':' : 0;
    }
}

// Takes the output of ipv6_hex_to_text and gives back the usual shortened form as a heap string
// that the caller frees. The flag value asks ipv6_address_to_text for digits, so no name lookup
// takes place.
char *ipv6_text_of_groups(const char *text)
{
    struct sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &in6.sin6_addr);
    return ipv6_address_to_text(reinterpret_cast<struct sockaddr *>(&in6), 0x0FFF);
}

// The value is in network byte order. Building a sockaddr_in and copying it over avoids writing to
// the generic sockaddr through a pointer of another type.
void set_ipv4(struct sockaddr *field, uint32_t value)
{
    struct sockaddr_in in4{};
    in4.sin_family = AF_INET;
    in4.sin_addr.s_addr = value;
    memcpy(field, &in4, sizeof in4);
}

void resolve_ipv4_or_die(const char *text, struct sockaddr_in *address)
{
    if (ipv4_text_to_address(text, address) < 0)
        report_error_and_exit("resolving %s", text);
}

// The kernel keeps the metric in a signed 16-bit field (stored value + 1)
// and the initial round trip in an unsigned one: refuse what they cannot hold.
unsigned long irtt_ticks(const char *text)
{
    long hz = sysconf(_SC_CLK_TCK);
    // Converts units of 10 ms to clock ticks. With 100 ticks a second the factor is 1 and the
    // limit 65535; with 1000 it is 10 and the limit 6553, whose product 65530 still fits 16 bits.
    // Below 100 ticks, or when sysconf fails, the factor is 0 and so is the result.
    unsigned long per = hz > 0 ? static_cast<unsigned long>(hz) / 100 : 0;
    unsigned long n = must_parse_uint_range(text, 0, per ? 65535 / per : 4294967295u);
    return n * per;
}

void change_ipv4_route(int action, char **args)
{
    struct rtentry route{};
    // A miss of -1 becomes type 0, which means that neither -net nor -host was given and the
    // target itself decides.
    int type = word_index(target_type_words, *args) + 1;
    if (type)
        ++args;
    char *target = *args++;
    // route_main checked for one word after the action, but that may have been -net or -host,
    // leaving no target.
    if (!target)
        show_usage_and_exit();
    bool has_netmask = false;
    const char *netmask_text = nullptr;
    uint32_t netmask = 0;
    // Cuts the prefix length off in place, so that target holds just the address for the lookup
    // below.
    if (char *slash = strchr(target, '/')) {
        *slash = 0;
        unsigned bits = static_cast<unsigned>(must_parse_uint_range(slash + 1, 0, 32));
        // A shift by 32 would be undefined, hence the separate case for /0. For /24 the shift
        // gives 0xFFFFFF00, which htonl puts in network order like the address it is compared
        // with.
        netmask = bits ? htonl(~0u << (32 - bits)) : 0;
        has_netmask = true;
    }
    struct sockaddr_in destination;
    int found = ipv4_text_to_address(target, &destination);
    if (found < 0)
        report_error_and_exit("resolving %s", target);
    memcpy(&route.rt_dst, &destination, sizeof destination);
    bool network = type ? type == 1 : found == 1;
    unsigned flags = network ? RTF_UP : RTF_UP | RTF_HOST;

    route_words words{};
    while (*args) {
        const char *argument = nullptr;
        switch (next_route_option(&args, &argument, &words)) {
        case ROUTE_METRIC:
            route.rt_metric = static_cast<short>(must_parse_uint_range(argument, 0, 32766) + 1);
            break;
        case ROUTE_NETMASK: {
            // Catches a netmask word after a target that already carried a /prefix; two netmask
            // words are caught by next_route_option.
            if (has_netmask)
                show_usage_and_exit();
            struct sockaddr_in mask;
            resolve_ipv4_or_die(argument, &mask);
            netmask = mask.sin_addr.s_addr;
            netmask_text = argument;
            has_netmask = true;
            break;
        }
        case ROUTE_GATEWAY: {
            struct sockaddr_in gateway;
            int r = ipv4_text_to_address(argument, &gateway);
            if (r < 0)
                report_error_and_exit("resolving %s", argument);
            // The result 1 means the word "default", which stands for a network and cannot be a
            // next hop.
            if (r == 1)
                report_error_and_exit("gateway %s is a NETWORK", argument);
            memcpy(&route.rt_gateway, &gateway, sizeof gateway);
            flags |= RTF_GATEWAY;
            break;
        }
        case ROUTE_MSS:
            route.rt_mtu = must_parse_uint_range(argument, 64, 32768);
            flags |= RTF_MSS;
            break;
        case ROUTE_WINDOW:
            route.rt_window = must_parse_uint_range(argument, 128, 2147483647);
            flags |= RTF_WINDOW;
            break;
        case ROUTE_IRTT:
            route.rt_irtt = static_cast<unsigned short>(irtt_ticks(argument));
            flags |= RTF_IRTT;
            break;
        case ROUTE_DEVICE: break;
        case ROUTE_REJECT: flags |= RTF_REJECT; break;
        case ROUTE_MODIFIED: flags |= RTF_MODIFIED; break;
        case ROUTE_DYNAMIC: flags |= RTF_DYNAMIC; break;
        case ROUTE_REINSTATE: flags |= RTF_REINSTATE; break;
        }
    }
    const char *device = words.device;
    // A reject route needs no real interface, so the loopback one stands in when none is named.
    if ((flags & RTF_REJECT) && !device)
        device = "lo";
    // These checks wait until all options are read, because the mask may come from the target or
    // from a later word.
    if (has_netmask) {
        if (flags & RTF_HOST)
            report_error_and_exit("netmask %.8x and host route conflict", ntohl(netmask));
        uint32_t inverse = ~ntohl(netmask);
        if (inverse & (inverse + 1))
            report_error_and_exit("bogus netmask %s", netmask_text);
        if (destination.sin_addr.s_addr & ~netmask)
            report_error_and_exit("netmask and route address conflict");
    }
    // A host route matches one address exactly, so its mask is all ones; the check above has
    // already refused one given by the user.
    if (flags & RTF_HOST)
        netmask = 0xffffffff;
    set_ipv4(&route.rt_genmask, netmask);
    route.rt_flags = static_cast<unsigned short>(flags);
    route.rt_dev = const_cast<char *>(device);

    // The socket carries no traffic; it is only the handle that the routing ioctl needs.
    int fd = must_socket(AF_INET, SOCK_DGRAM, 0);
    const char *request_name = action == 1 ? "SIOCADDRT" : "SIOCDELRT";
    // The kernel cuts a device name to 15 bytes, which may name another
    // interface: a longer name names none.
    if (device && strlen(device) >= IFNAMSIZ) {
        errno = ENODEV;
        report_syserror_and_exit("%s", request_name);
    }
    must_ioctl(fd, action == 1 ? SIOCADDRT : SIOCDELRT, &route, request_name);
    close(fd);
}

void change_ipv6_route(int action, char **args)
{
    struct in6_rtmsg route{};
    char *target = *args++;
    if (!target)
        show_usage_and_exit();
    // "default" keeps prefix 0 and the all-zero address from the zeroed request, and skips the
    // resolver. Any other target without a slash is a single host with prefix 128.
    unsigned prefix = 0;
    if (strcmp(target, "default")) {
        prefix = 128;
        if (char *slash = strchr(target, '/')) {
            *slash = 0;
            prefix = static_cast<unsigned>(must_parse_uint_range(slash + 1, 0, 128));
        }
        struct sockaddr_in6 destination;
        if (ipv6_text_to_address(target, &destination) < 0)
            report_error_and_exit("resolving %s", target);
        route.rtmsg_dst = destination.sin6_addr;
    }
    route.rtmsg_dst_len = static_cast<uint16_t>(prefix);
    // Writing /128 and leaving the prefix out give the same host route, because only the number is
    // tested.
    route.rtmsg_flags = prefix == 128 ? RTF_UP | RTF_HOST : RTF_UP;
    // The default metric, which a metric option replaces. Unlike the IPv4 request, the value is
    // stored as given, without adding one.
    route.rtmsg_metric = 1;

    route_words words{};
    while (*args) {
        const char *argument = nullptr;
        switch (next_route_option(&args, &argument, &words)) {
        case ROUTE_METRIC:
            route.rtmsg_metric = static_cast<uint32_t>(must_parse_uint_any(argument));
            break;
        case ROUTE_GATEWAY: {
            struct sockaddr_in6 gateway;
            if (ipv6_text_to_address(argument, &gateway) < 0)
                report_error_and_exit("resolving %s", argument);
            route.rtmsg_gateway = gateway.sin6_addr;
            route.rtmsg_flags |= RTF_GATEWAY;
            break;
        }
        case ROUTE_DEVICE: break;
        case ROUTE_MODIFIED: route.rtmsg_flags |= RTF_MODIFIED; break;
        case ROUTE_DYNAMIC: route.rtmsg_flags |= RTF_DYNAMIC; break;
        // Netmask, mss, window, irtt, reject and reinstate are recognised by the shared parser but
        // have no IPv6 handling here, so they end in the usage text.
        default: show_usage_and_exit();
        }
    }

    const char *device = words.device;
    int fd = must_socket(AF_INET6, SOCK_DGRAM, 0);
    // The IPv6 request names its interface by index, not by name, so the index is looked up on the
    // same socket first. Without a device the index stays 0.
    if (device) {
        struct ifreq request{};
        copy_ifname(request.ifr_name, device);
        if (strlen(device) >= IFNAMSIZ)
            request.ifr_name[0] = 0;    // no interface has a longer name
        must_ioctl(fd, SIOCGIFINDEX, &request, "SIOGIFINDEX");
        route.rtmsg_ifindex = request.ifr_ifindex;
    }
    if (action == 1)
        must_ioctl(fd, SIOCADDRT, &route, "SIOCADDRT");
    else
        must_ioctl(fd, SIOCDELRT, &route, "SIOCDELRT");
    close(fd);
}
}  // namespace

namespace {
// A field of a /proc/net/route line, as scanf's %s, %lx and %d read it.
struct route_cursor {
    // The read position, which word and number move past what they consumed; the calls must
    // therefore follow the order of the columns.
    const char *p;
    void skip() { while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p; }
    // Stores at most size - 1 bytes and the terminator. The rest of a longer word is left in place
    // for the next read. Returns false when only white space or the end of the line remained.
    bool word(char *out, size_t size)
    {
        skip();
        size_t n = 0;
        while (*p && !strchr(" \t\n\r\v\f", *p) && n + 1 < size)
            out[n++] = *p++;
        out[n] = 0;
        return n;
    }
    // Fails only when no digits are found, and leaves p on the first character after the number. A
    // value too large for the type is not treated as a failure.
    template <typename T> bool number(T *out, int base)
    {
        skip();
        char *end;
        errno = 0;
        unsigned long long v = base == 16 ? strtoull(p, &end, 16)
                                          : static_cast<unsigned long long>(strtoll(p, &end, 10));
        if (end == p)
            return false;
        p = end;
        *out = static_cast<T>(v);
        return true;
    }
};
}  // namespace

bool parse_ipv4_route_line(const char *line, char *name, unsigned long *destination,
                           unsigned long *gateway, unsigned *flags, int *references, int *use,
                           int *metric, unsigned long *mask, int *mss, int *window, int *irtt)
{
    route_cursor c{line};
    // The number reads set errno to 0, so the caller's value is put back at the end.
    int saved = errno;
    // The chain follows the column order of the line and stops at the first bad field. After a
    // false result the later outputs are unset and must not be used. The name buffer must hold 64
    // bytes.
    bool ok = c.word(name, 64) && c.number(destination, 16) && c.number(gateway, 16)
              && c.number(flags, 16) && c.number(references, 10) && c.number(use, 10)
              && c.number(metric, 10) && c.number(mask, 16) && c.number(mss, 10)
              && c.number(window, 10) && c.number(irtt, 10);
    errno = saved;
    return ok;
}

void route_flags_text(char *out, unsigned flags)
{
    *out++ = 'U';
    // Flags 0x7 masked with 0x3E leave 0x6, which gives "UGH". With every bit set the text is 9
    // letters and the terminator, so out needs at least 10 bytes.
    for (int i = 0; flag_letters[i]; ++i)
        if (flags & flag_bits[i])
            *out++ = flag_letters[i];
    *out = 0;
}

void print_ipv4_routes_from(FILE *f, int numeric_flags, bool extended)
{
    printf("Kernel IP routing table\n"
           "Destination     Gateway         Genmask         Flags %s Iface\n",
           extended ? "  MSS Window  irtt" : "Metric Ref    Use");
    char line[512];
    // The first line holds the kernel's column titles and is dropped. A table without even that
    // line counts as an error, not as an empty one.
    if (!fgets(line, sizeof line, f))
        bad_kernel_text();
    while (fgets(line, sizeof line, f)) {
        char name[64];
        unsigned long destination, gateway, mask;
        unsigned flags;
        int references, use, metric, mss, window, irtt;
        if (!*skip_blanks(line) || *skip_blanks(line) == '\n')
            continue;
        if (!parse_ipv4_route_line(line, name, &destination, &gateway, &flags, &references,
                                   &use, &metric, &mask, &mss, &window, &irtt))
            bad_kernel_text();
        if (!(flags & RTF_UP))
            continue;
        char flags_text[12];
        // The mask 0x3E admits the letters G, H, R, D and M and keeps the higher bits, which have
        // letters of their own, out of the IPv4 column.
        route_flags_text(flags_text, flags & 0x3E);
        // A reject route shows '!' in place of the U, so a rejected host reads "!H".
        if (flags & RTF_REJECT)
            flags_text[0] = '!';
        // The kernel prints the 32-bit values in the host's byte order.
        uint32_t mask32 = static_cast<uint32_t>(mask);
        struct sockaddr_in address{};
        address.sin_family = AF_INET;
        // The value goes in without htonl. On a little-endian machine the text 0100A8C0 becomes
        // the bytes C0 A8 00 01 in memory, which is 192.168.0.1.
        address.sin_addr.s_addr = static_cast<uint32_t>(destination);
        // With names allowed, a zero destination prints as "default" and a zero gateway as "*";
        // with numeric_flags set both print as 0.0.0.0. The mask tells the converter whether the
        // destination is a network, which stays in digits, or a host to look up.
        char *destination_text = ipv4_address_to_text(
            reinterpret_cast<struct sockaddr *>(&address), numeric_flags | ROUTE_TEXT_DEFAULT,
            mask32);
        address.sin_addr.s_addr = static_cast<uint32_t>(gateway);
        // A gateway is a host even when its bits outside the mask are all zero, so this flag asks
        // for the name lookup regardless of the mask.
        char *gateway_text = ipv4_address_to_text(reinterpret_cast<struct sockaddr *>(&address),
                                                  numeric_flags | ROUTE_TEXT_NETWORK_NAMES,
                                                  mask32);
        address.sin_addr.s_addr = mask32;
        char *mask_text = ipv4_address_to_text(reinterpret_cast<struct sockaddr *>(&address),
                                               ROUTE_TEXT_NUMERIC, mask32);
        // Long host names are cut to 15 characters to keep the columns straight; a dotted address
        // always fits.
        printf("%-15.15s %-15.15s %-16s%-6s", destination_text, gateway_text, mask_text,
               flags_text);
        if (extended)
            printf("%5d %-5d %6d %s\n", mss, window, irtt, name);
        else
            printf("%-6d %-2d %7d %s\n", metric, references, use, name);
        free(destination_text);
        free(gateway_text);
        free(mask_text);
    }
}

// The kernel regenerates a /proc table from its start for every read: read
// it in few large pieces rather than stdio's default 1 KiB ones.
void read_in_large_pieces(FILE *f)
{
    // Kept for the life of the process and reused by later calls, so a stream must be closed
    // before the next one is given the buffer. Call this before the first read of the stream, as
    // setvbuf requires.
    static char *buffer;
    constexpr size_t size = 128 * 1024;
    if (!buffer)
        buffer = static_cast<char *>(must_malloc(size));
    setvbuf(f, buffer, _IOFBF, size);
}

void print_ipv4_routes(int numeric_flags, bool extended)
{
    FILE *f = must_fopen_read("/proc/net/route");
    read_in_large_pieces(f);
    print_ipv4_routes_from(f, numeric_flags, extended);
    fclose(f);
}

void print_ipv6_routes_from(FILE *f)
{
    printf("Kernel IPv6 routing table\n%-44s%-40sFlags Metric Ref    Use Iface\n",
           "Destination", "Next Hop");
    for (;;) {
        char destination[33], next_hop[33], name[32];
        unsigned prefix, source_prefix, metric, references, use, flags;
        // The numbers are hexadecimal, so a prefix of 40 means 64. The source address is skipped
        // with %*s and does not count, which leaves 9 results. The widths are one less than the
        // arrays, and the trailing newline eats white space so that the next call meets the end of
        // file cleanly.
        int n = fscanf(f, "%32s%x%*s%x%32s%x%x%x%x%31s\n", destination, &prefix, &source_prefix,
                       next_hop, &metric, &references, &use, &flags, name);
        if (n != 9) {
            // Only a clean end between lines finishes the listing; a read error or a line cut
            // short is reported.
            if (n == EOF && feof(f))
                break;
            bad_kernel_text();
        }
        char destination_groups[40], next_hop_groups[40];
        // Both addresses are checked before the flags are looked at, so malformed text stops the
        // listing even on a route that would not be shown.
        ipv6_hex_to_text(destination, destination_groups);
        ipv6_hex_to_text(next_hop, next_hop_groups);
        if (!(flags & RTF_UP))
            continue;
        char *destination_text = ipv6_text_of_groups(destination_groups);
        char *next_hop_text = ipv6_text_of_groups(next_hop_groups);
        char flags_text[12];
        // The mask lets through G, H, the second D (0x10000), A and C, leaving out the bits that
        // the IPv4 listing prints as R, the first D and M.
        route_flags_text(flags_text, flags & 0x1050006);
        char with_prefix[128];
        snprintf(with_prefix, sizeof with_prefix, "%s/%d", destination_text,
                 static_cast<int>(prefix));
        printf("%-43s %-39s %-5s %-6d %-2d %7d %-8s\n", with_prefix, next_hop_text, flags_text,
               static_cast<int>(metric), static_cast<int>(references), static_cast<int>(use),
               name);
        free(destination_text);
        free(next_hop_text);
    }
}

void print_ipv6_routes()
{
    FILE *f = must_fopen_read("/proc/net/ipv6_route");
    read_in_large_pieces(f);
    print_ipv6_routes_from(f);
    fclose(f);
}

int route_main(int, char **argv)
{
    // The option parser would read -net as the letters n, e and t. Changing the dash to '#' in
    // place makes it an ordinary word, which target_type_words then matches.
    for (char **a = argv + 1; *a; ++a)
        if (!strcmp(*a, "-net") || !strcmp(*a, "-host"))
            **a = '#';
    const char *family = "inet";
    option_rules = nullptr;
    uint32_t opts = parse_options(argv, "A:ne", &family);
    bool ipv6 = false;
    if (opts & OPT_A) {
        if (!strcmp(family, "inet6"))
            ipv6 = true;
        else if (strcmp(family, "inet"))
            show_usage_and_exit();
    }
    char **args = argv + optind;
    if (!*args) {
        // A table of thousands of lines; set before anything is printed, so
        // here rather than in the listing other applets share. From the
        // heap, so that the buffer is in no other applet's process.
        constexpr size_t output_size = 64 * 1024;
        setvbuf(stdout, static_cast<char *>(must_malloc(output_size)), _IOFBF, output_size);
        if (ipv6)
            print_ipv6_routes();
        else
            print_ipv4_routes((opts & OPT_n) ? ROUTE_TEXT_NUMERIC : 0, opts & OPT_e);
        flush_stdout_and_exit(0);
    }
    int action = word_index(action_words, *args);
    // Insisting on a word after the action means that both change functions start with at least
    // one argument.
    if (action < 0 || !args[1])
        show_usage_and_exit();
    // Folds "del" and "delete" into one action: 1 adds, 2 deletes.
    action = action ? 2 : 1;
    if (ipv6)
        change_ipv6_route(action, args + 1);
    else
        change_ipv4_route(action, args + 1);
    return 0;
}
