// net/ifconfig.cpp: show interfaces, or change one interface's addresses,
// masks, numbers, hardware address and flags, one ioctl request per word.
#include "framework/applet.h"
#include "net/interface_list.h"
#include "net/socket_address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>

namespace {
// Spellings a keyword allows (the form mask, the control word's top 6 bits).
enum : unsigned {
    // Each action has a bit for the plain word and one for the word after a dash. FORM_PLAIN and
    // FORM_DASH gather the bits of one spelling, so masking a keyword's bits with them leaves the
    // action to take, or 0 if that spelling is not allowed.
    FORM_PLAIN_CLEARS = 0x01, FORM_DASH_CLEARS = 0x02, FORM_PLAIN_SETS = 0x04,
    FORM_DASH_SETS = 0x08, FORM_PLAIN_ARGUMENT = 0x10, FORM_DASH_ARGUMENT = 0x20,
    FORM_SETS = 0x0C, FORM_ARGUMENT = 0x30, FORM_PLAIN = 0x15, FORM_DASH = 0x2A,
};
// What the argument is and what follows it (the control word's low 10 bits).
enum : unsigned {
    // ARG_ADDRESS with ARG_IP is an IP address, ARG_ADDRESS alone a hardware address, and neither
    // a number.
    ARG_IP = 0x001, ARG_ADDRESS = 0x002, ARG_REQUIRED = 0x010, ARG_NETMASK = 0x020,
    ARG_SET_FLAG = 0x040, ARG_ALIAS_KEEPS_FLAGS = 0x080, ARG_HOST_ADDRESS = 0x100,
    ARG_PLUS = 0x200,
};

// One row of the command language; a new word needs only a row here if its argument is of a kind
// already handled.
struct keyword {
    char name[12];
    // Form bits shifted left by 10, plus argument bits. For "broadcast", 0x4A53 holds form 0x12,
    // so the plain word takes an argument and the dashed one clears the flag; the low part, 0x253,
    // asks for a required IP address that may be "+" and then sets the flag.
    uint16_t control;
    uint16_t flag;
    uint16_t request;           // 0: none
    // Used only in error messages.
    char request_name[11];      // printed after "SIOC"
};

// Searched in order; the last entry takes any other word as an address.
constexpr keyword keywords[] = {
    {"metric", 0x4010, 0, SIOCSIFMETRIC, "SIFMETRIC"},
    {"mtu", 0x4010, 0, SIOCSIFMTU, "SIFMTU"},
    {"txqueuelen", 0x4010, 0, SIOCSIFTXQLEN, "SIFTXQLEN"},
    {"dstaddr", 0x4013, 0, SIOCSIFDSTADDR, "SIFDSTADDR"},
    {"netmask", 0x4033, 0, SIOCSIFNETMASK, "SIFNETMASK"},
    {"broadcast", 0x4A53, IFF_BROADCAST, SIOCSIFBRDADDR, "SIFBRDADDR"},
    {"hw", 0x4012, 0, SIOCSIFHWADDR, "SIFHWADDR"},
    {"pointopoint", 0x4853, IFF_POINTOPOINT, SIOCSIFDSTADDR, "SIFDSTADDR"},
    {"add", 0x4043, 0, SIOCSIFADDR, "SIFADDR"},
    {"del", 0x4043, 0, SIOCDIFADDR, "DIFADDR"},
    {"arp", 0x2400, IFF_NOARP, 0, ""},
    {"trailers", 0x2400, IFF_NOTRAILERS, 0, ""},
    {"promisc", 0x1800, IFF_PROMISC, 0, ""},
    {"multicast", 0x1800, IFF_MULTICAST, 0, ""},
    {"allmulti", 0x1800, IFF_ALLMULTI, 0, ""},
    {"dynamic", 0x1800, IFF_DYNAMIC, 0, ""},
    {"up", 0x1000, IFF_UP | IFF_RUNNING, 0, ""},
    {"down", 0x0400, IFF_UP, 0, ""},
    {"", 0x01C3, IFF_UP | IFF_RUNNING, SIOCSIFADDR, "SIFADDR"},
};
// Counts the catch-all entry too, so searches for a named keyword stop one short.
constexpr size_t keyword_count = sizeof keywords / sizeof *keywords;

// The kernel's IPv6 interface-address request.
struct in6_interface_request {
    // The struct goes to the kernel as raw bytes, so field order and widths must stay.
    struct in6_addr address;
    uint32_t prefix_length;
    int32_t index;
};

// State shared by the words of one command line, since "broadcast +" depends on words before it.
struct ifconfig_state {
    int fd;
    // Holds just the interface name. Each request works on a copy, because the other ifreq fields
    // share a union and one call's result would spill into the next.
    struct ifreq request;
    unsigned given;             // ARG_HOST_ADDRESS | ARG_NETMASK seen so far
    uint32_t address, netmask;  // remembered, network order
};
constinit ifconfig_state ifc{};

void flag_step(uint16_t flag, bool set)
{
    // Reads the current flags first so that only the named bits change.
    struct ifreq flags = ifc.request;
    must_ioctl(ifc.fd, SIOCGIFFLAGS, &flags, "SIOCGIFFLAGS");
    if (set)
        flags.ifr_flags = static_cast<short>(flags.ifr_flags | flag);
    else
        flags.ifr_flags = static_cast<short>(flags.ifr_flags & ~flag);
    must_ioctl(ifc.fd, SIOCSIFFLAGS, &flags, "SIOCSIFFLAGS");
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // Setting bit 0x20 turns 'A'-'F' into lower case: 'F' becomes 'f' and gives 15. A NUL gives
    // -1, which keeps the address parser from passing the end of its text.
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Six bytes of one or two hex digits, each optionally after a ':'; a byte of
// one digit must be followed by ':' or the end.
bool parse_ethernet_address(const char *text, unsigned char *out)
{
    const char *p = text;
    // "0:1b:2:3:4:5" gives 00 1b 02 03 04 05, and twelve digits without colons work as well. The
    // output may be partly written when parsing fails.
    for (int i = 0; i < 6; ++i) {
        if (i && *p == ':')
            ++p;
        int high = hex_digit(*p);
        if (high < 0)
            return false;
        ++p;
        int low = hex_digit(*p);
        if (low < 0) {
            if (*p && *p != ':')
                return false;
            out[i] = static_cast<unsigned char>(high);
        } else {
            ++p;
            out[i] = static_cast<unsigned char>(high << 4 | low);
        }
    }
    // Anything left after the sixth byte makes the address invalid.
    return !*p;
}

bool alias_name_ends_in_dash()
{
    // True for a name such as "eth0:1-": an alias, marked by the colon, with a final dash. The
    // caller then leaves the interface flags alone.
    const char *name = ifc.request.ifr_name;
    size_t length = strnlen(name, IFNAMSIZ);
    return memchr(name, ':', length) && length && name[length - 1] == '-';
}

// An IPv6 address goes in its own request on an IPv6 socket.
void apply_ipv6_address(const keyword &k, const struct sockaddr_in6 *address, unsigned prefix)
{
    int fd6 = must_socket(AF_INET6, SOCK_DGRAM, 0);
    // The IPv6 request names the interface by index, so the name is turned into one first.
    struct ifreq index = ifc.request;
    must_ioctl(fd6, SIOCGIFINDEX, &index, "SIOGIFINDEX");
    in6_interface_request r{};
    r.address = address->sin6_addr;
    // 0 when the address was typed without "/N".
    r.prefix_length = prefix;
    r.index = index.ifr_ifindex;
    must_ioctl_fmt(fd6, k.request, &r, "SIOC%s", k.request_name);
    close(fd6);
}
}  // namespace

// Lists interfaces when at most one name is given; otherwise takes the words after the name from
// left to right. Each word is looked up, its argument converted and its request sent before the
// next is read, so changes already made stay in force if a later word is wrong.
int ifconfig_main(int, char **argv)
{
    ++argv;
    if (*argv && !strcmp(*argv, "-a")) {
        show_all_interfaces = true;
        ++argv;
    }
    // With no name, null is passed on to the listing.
    if (!argv[0] || !argv[1])
        return list_interfaces(argv[0]);

    // The kernel keeps 15 bytes of a name; a longer one would silently name
    // another interface.
    if (strlen(argv[0]) >= IFNAMSIZ)
        report_error_and_exit("%s: error fetching interface information: Device not found",
                              argv[0]);
    copy_ifname(ifc.request.ifr_name, *argv++);
    ifc.fd = must_socket(AF_INET, SOCK_DGRAM, 0);

    while (*argv) {
        const char *typed = *argv++;
    next_word:
        // The typed word is kept with its dash, for messages and for use as an address.
        const char *word = typed;
        unsigned form = FORM_PLAIN;
        if (*word == '-') {
            ++word;
            form = FORM_DASH;
        }
        size_t i = 0;
        // Stops at the last entry when nothing matches, which makes the word itself the address.
        while (i < keyword_count - 1 && strcmp(keywords[i].name, word))
            ++i;
        const keyword &k = keywords[i];
        unsigned arguments = k.control & 0x3ff;
        const char *argument;
        if (i < keyword_count - 1) {
            // "-arp" has form 0x2A and the control word gives 0x09, leaving 0x08: set IFF_NOARP.
            // Plain "arp" leaves 0x01 and clears it. "-mtu" leaves 0 and is refused.
            form &= k.control >> 10;
            if (!form)
                report_error_and_exit("bad: '%s'", typed);
            if (!(form & FORM_ARGUMENT)) {
                flag_step(k.flag, form & FORM_SETS);
                continue;
            }
            // The mask may be given once, and an earlier address with "/N" already counts.
            if ((arguments & ARG_NETMASK) && (ifc.given & ARG_NETMASK))
                show_usage_and_exit();
            argument = *argv;
            if (!argument) {
                // Among the keywords, only "add" and "del" may stand last without an argument;
                // their flag is 0, so the flag step changes no bits.
                if (arguments & ARG_REQUIRED)
                    show_usage_and_exit();
                if (arguments & ARG_SET_FLAG)
                    flag_step(k.flag, true);
                continue;
            }
            ++argv;
        } else {
            argument = typed;
        }
        // Recorded for a later "broadcast +", which needs both the address and the mask.
        ifc.given |= arguments & (ARG_HOST_ADDRESS | ARG_NETMASK);

        struct ifreq r = ifc.request;
        // Metric, MTU and queue length are all ints in the same ifreq union, so one store serves
        // the three requests.
        if (!(arguments & ARG_ADDRESS)) {
            // A number; every base the C library reads (1500, 0x5dc, 02734).
            r.ifr_mtu = static_cast<int>(must_parse_uint(argument, 0, 0, 4294967295u, nullptr));
        } else if (!(arguments & ARG_IP)) {
            const char *address = *argv;
            // The hardware type comes first and may be shortened, as in "hw eth
            // 00:11:22:33:44:55"; the address is the word after it.
            if (word_prefix_index("ether\0", argument) != 0 || !address)
                show_usage_and_exit();
            ++argv;
            r.ifr_hwaddr.sa_family = ARPHRD_ETHER;
            if (!parse_ethernet_address(address,
                                        reinterpret_cast<unsigned char *>(r.ifr_hwaddr.sa_data)))
                report_error_and_exit("invalid hw-addr %s", address);
        } else {
            // The copy is cut at the slash, while the argument stays whole for the second reading
            // of the prefix.
            char *text = must_strdup(argument);
            unsigned prefix = 0;
            bool has_prefix = false;
            if (char *slash = strchr(text, '/')) {
                *slash = 0;
                // Up to 128 because the family is not known yet; an IPv4 prefix is held to 32
                // further down.
                prefix = static_cast<unsigned>(must_parse_uint_range(slash + 1, 0, 128));
                has_prefix = true;
            }
            struct sockaddr_in in4{};
            in4.sin_family = AF_INET;
            // "inet" is a filler: the next word is handled as if it had been typed in its place.
            if (!strcmp(text, "inet")) {
                free(text);
                if (!*argv)
                    return 0;
                typed = *argv++;
                goto next_word;
            }
            if (!strcmp(text, "default")) {
                // 0.0.0.0
            } else if (!strcmp(text, "+") && (arguments & ARG_PLUS)
                       && (ifc.given & (ARG_HOST_ADDRESS | ARG_NETMASK))
                                  == (ARG_HOST_ADDRESS | ARG_NETMASK)) {
                in4.sin_addr.s_addr = (ifc.address & ifc.netmask) | ~ifc.netmask;
            } else {
                socket_address *resolved = resolve_host_or_die(text, 0);
                // An IPv6 address is complete with its own request, so the mask and flag steps are
                // passed over.
                if (resolved->address.sa.sa_family == AF_INET6) {
                    apply_ipv6_address(k, &resolved->address.in6, prefix);
                    free(resolved);
                    free(text);
                    continue;
                }
                in4 = resolved->address.in4;
                free(resolved);
            }
            // An IPv4 "/N" means the netmask as well.
            uint32_t prefix_mask = 0;
            if (has_prefix && (arguments & ARG_HOST_ADDRESS)) {
                unsigned bits = static_cast<unsigned>(must_parse_uint_range(
                    strchr(argument, '/') + 1, 0, 32));
                // /24 gives 255.255.255.0. /0 is a case of its own because shifting a 32-bit value
                // by 32 is undefined.
                prefix_mask = bits ? htonl(~0u << (32 - bits)) : 0;
                // Remembered as if "netmask" had been typed.
                ifc.netmask = prefix_mask;
                ifc.given |= ARG_NETMASK;
            }
            free(text);
            if (arguments & ARG_HOST_ADDRESS)
                ifc.address = in4.sin_addr.s_addr;
            if (arguments & ARG_NETMASK)
                ifc.netmask = in4.sin_addr.s_addr;
            memcpy(&r.ifr_addr, &in4, sizeof in4);
            must_ioctl_fmt(ifc.fd, k.request, &r, "SIOC%s", k.request_name);
            // The mask must follow the address, because Linux picks a default mask when an address
            // is set.
            if (has_prefix && (arguments & ARG_HOST_ADDRESS)) {
                struct ifreq mask = ifc.request;
                struct sockaddr_in m{};
                m.sin_family = AF_INET;
                m.sin_addr.s_addr = prefix_mask;
                memcpy(&mask.ifr_netmask, &m, sizeof m);
                must_ioctl(ifc.fd, SIOCSIFNETMASK, &mask, "SIOCSIFNETMASK");
            }
            if ((arguments & ARG_ALIAS_KEEPS_FLAGS) && alias_name_ends_in_dash())
                continue;
            // Setting a plain address also brings the interface up, since that entry's flags are
            // IFF_UP and IFF_RUNNING.
            if (arguments & ARG_SET_FLAG)
                flag_step(k.flag, true);
            continue;
        }
        // Only numbers and hardware addresses get here; IP addresses were sent above.
        must_ioctl_fmt(ifc.fd, k.request, &r, "SIOC%s", k.request_name);
        if ((arguments & ARG_ALIAS_KEEPS_FLAGS) && alias_name_ends_in_dash())
            continue;
        if (arguments & ARG_SET_FLAG)
            flag_step(k.flag, true);
    }
    return 0;
}
