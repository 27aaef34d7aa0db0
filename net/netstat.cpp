// net/netstat.cpp: list TCP, UDP, raw and UNIX-domain sockets from the
// kernel's tables, with their owners, or the IPv4 routing table.
#include "net/netstat.h"

#include "framework/applet.h"
#include "net/route_table.h"
#include "net/socket_address.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <netdb.h>

namespace {
// Owners of socket inodes, from the processes' descriptors.
struct owner_node {
    owner_node *next;
    unsigned long long inode;
    char owner[20];             // "PID/program", at most 19 characters
};
// An inode goes to the bucket of its remainder, so 12345 lands in 12345 % 211 = 107. owner_of and
// descriptor_action must apply the same rule, or lookups miss.
constexpr unsigned owner_buckets = 211;

// What the line handlers need beyond the line itself. netstat_configure sets the flags and the row
// format, and with -p scan_programs fills the owner table; both come before the first table is
// read, after which the handlers only look things up.
struct netstat_state {
    const char *row_format;
    unsigned show;
    int scan_state;             // 1 scan started, 2 a socket was found
    // The nodes stay allocated until the process ends, so owner_of may hand out pointers into
    // them.
    owner_node *owners[owner_buckets];
    bool with_programs;
};
constinit netstat_state netstat{};

// The bits follow the order of the letters in netstat_main's option string, l first and p last. A
// new letter needs its bit at the same position.
enum : uint32_t {
    OPT_l = 1u << 0, OPT_a = 1u << 1, OPT_e = 1u << 2, OPT_n = 1u << 3, OPT_t = 1u << 4,
    OPT_u = 1u << 5, OPT_w = 1u << 6, OPT_x = 1u << 7, OPT_r = 1u << 8, OPT_W = 1u << 9,
    OPT_p = 1u << 10,
};

// Words indexed by the kernel's state number, each ended by a null byte. State 0 takes the empty
// first word, so that 1 is ESTABLISHED, 10 (0A in the table) is LISTEN and 11, the last, is
// CLOSING.
constexpr char tcp_state_names[] =
    "\0ESTABLISHED\0SYN_SENT\0SYN_RECV\0FIN_WAIT1\0FIN_WAIT2\0TIME_WAIT\0CLOSE\0"
    "CLOSE_WAIT\0LAST_ACK\0LISTEN\0CLOSING\0";

// Steps over N terminated words to reach word N, counted from 0. Nothing stops it at the end of
// the list, so the caller must keep N within it.
const char *nth_word(const char *words, unsigned n)
{
    for (; n; --n)
        words += strlen(words) + 1;
    return words;
}

// The result points into the owner table and must not be freed. It is "-" when no process was
// found to hold the socket or no scan was made.
const char *owner_of(unsigned long long inode)
{
    for (owner_node *n = netstat.owners[inode % owner_buckets]; n; n = n->next)
        if (n->inode == inode)
            return n->owner;
    return "-";
}

// Field readers for the kernel's table lines: a number in BASE, at most
// MAX, after optional blanks. They leave P after the number.
bool number_field(const char **p, int base, unsigned long long max, unsigned long long *value)
{
    // Works on a copy, so a refused field leaves both P and VALUE as they were.
    const char *s = *p;
    while (*s == ' ' || *s == '\t')
        ++s;
    unsigned long long v = 0;
    const char *start = s;
    for (;; ++s) {
        int digit;
        // Setting bit 0x20 folds A-F to a-f, so 'B' and 'b' both give 11.
        if (*s >= '0' && *s <= '9')
            digit = *s - '0';
        else if (base == 16 && isxdigit(static_cast<unsigned char>(*s)))
            digit = (*s | 0x20) - 'a' + 10;
        else
            break;
        // Tested before multiplying, so V can't wrap even when MAX is the largest value. With base
        // 16 and MAX 0xffff the quotient is 0xfff: a V of 0xfff may take one more digit, 0x1000
        // may not. MAX must be at least 15, or the subtraction itself would wrap.
        if (v > (max - static_cast<unsigned>(digit)) / static_cast<unsigned>(base))
            return false;
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    }
    if (s == start)
        return false;
    *p = s;
    *value = v;
    return true;
}

// Steps over C only when it is the very next character; blanks are not skipped. On a line cut
// short the null byte doesn't match the callers' colon, so P never passes the end.
bool expect(const char **p, char c)
{
    if (**p != c)
        return false;
    ++*p;
    return true;
}

// "HEX:PORT" with an IPv4 address (up to 8 digits, the kernel's number in
// the machine's byte order) or an IPv6 one (four such 32-bit words).
bool address_field(const char **p, struct sockaddr_storage *address)
{
    const char *s = *p;
    while (*s == ' ' || *s == '\t')
        ++s;
    // The number of digits alone decides the address family, so they are counted before any is
    // converted.
    size_t digits = 0;
    while (isxdigit(static_cast<unsigned char>(s[digits])))
        ++digits;
    // Clears the fields the table doesn't give, such as an IPv6 scope.
    memset(address, 0, sizeof *address);
    char word[9];
    if (digits >= 1 && digits <= 8) {
        auto *in4 = reinterpret_cast<struct sockaddr_in *>(address);
        in4->sin_family = AF_INET;
        memcpy(word, s, digits);
        word[digits] = 0;
        in4->sin_addr.s_addr = static_cast<uint32_t>(strtoul(word, nullptr, 16));
    } else if (digits == 32) {
        auto *in6 = reinterpret_cast<struct sockaddr_in6 *>(address);
        in6->sin6_family = AF_INET6;
        for (int i = 0; i < 4; ++i) {
            memcpy(word, s + 8 * i, 8);
            word[8] = 0;
            // Each word is converted by itself: on a little-endian machine ::1 ends in 01000000,
            // stored as 00 00 00 01.
            uint32_t value = static_cast<uint32_t>(strtoul(word, nullptr, 16));
            memcpy(reinterpret_cast<char *>(&in6->sin6_addr) + 4 * i, &value, 4);
        }
    } else {
        return false;
    }
    s += digits;
    unsigned long long port;
    if (!expect(&s, ':') || !number_field(&s, 16, 0xffff, &port))
        return false;
    // The port lies at the same offset in both address structures, so the IPv4 view serves IPv6
    // too. Unlike the address it is printed in host order: 0016 is port 22, hence the htons.
    reinterpret_cast<struct sockaddr_in *>(address)->sin_port = htons(static_cast<uint16_t>(port));
    *p = s;
    return true;
}

bool is_zero_address(const struct sockaddr_storage *address)
{
    if (address->ss_family == AF_INET)
        return !reinterpret_cast<const struct sockaddr_in *>(address)->sin_addr.s_addr;
    if (address->ss_family == AF_INET6)
        return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const struct sockaddr_in6 *>(address)->sin6_addr);
    return false;
}

// Builds "host:port" in memory that the caller must free. A failed name lookup falls back to the
// numeric address, and a failure of that to "?".
char *address_text(const struct sockaddr_storage *address, const char *protocol)
{
    const struct sockaddr *sa = reinterpret_cast<const struct sockaddr *>(address);
    // The wildcard address has no name to look up: asking the name server
    // for it costs a time-out per row where none answers.
    bool numeric = (netstat.show & SHOW_NUMERIC) || is_zero_address(address);
    char *host = numeric ? nullptr : address_to_host_name(sa);
    if (!host)
        host = address_to_numeric_host(sa);
    unsigned port = ntohs(reinterpret_cast<const struct sockaddr_in *>(address)->sin_port);
    char port_text[16];
    if (!port) {
        strcpy(port_text, "*");
    } else {
        snprintf(port_text, sizeof port_text, "%u", port);
        if (!(netstat.show & SHOW_NUMERIC)) {
            // The lookup wants the port in network order. The number already in port_text stays
            // when no service is known for this protocol.
            struct servent *service = getservbyport(htons(static_cast<uint16_t>(port)), protocol);
            if (service)
                copy_bounded(port_text, service->s_name, sizeof port_text);
        }
    }
    char *text = must_asprintf("%s:%s", host ? host : "?", port_text);
    free(host);
    return text;
}

bool handle_internet(netstat_table table, const char *line)
{
    const char *p = line;
    unsigned long long slot, state, send_queue, receive_queue, ignored, uid, inode;
    struct sockaddr_storage local, remote;
    // The calls follow the kernel's columns: slot, local and remote address, state, send and
    // receive queue, timer and its expiry, retransmissions, owner's user ID. Fields are found by
    // position alone, so those that aren't shown must still be read.
    if (!number_field(&p, 10, ~0ull, &slot) || !expect(&p, ':') || !address_field(&p, &local)
        || !address_field(&p, &remote) || !number_field(&p, 16, 0xffffffffu, &state)
        || !number_field(&p, 16, ~0ull, &send_queue) || !expect(&p, ':')
        || !number_field(&p, 16, ~0ull, &receive_queue) || !number_field(&p, 16, ~0ull, &ignored)
        || !expect(&p, ':') || !number_field(&p, 16, ~0ull, &ignored)
        || !number_field(&p, 16, ~0ull, &ignored) || !number_field(&p, 10, 0xffffffffu, &uid))
        return false;
    while (*p == ' ')
        ++p;
    if (*p == '-')
        ++p;                    // the timeout may be negative
    if (!number_field(&p, 10, ~0ull, &ignored) || !number_field(&p, 10, ~0ull, &inode))
        return false;

    // A TCP socket without a peer has remote port 0, as in a listener's 00000000:0000. UDP and raw
    // sockets are judged by the remote address instead.
    bool connected = table == TABLE_TCP
        ? reinterpret_cast<struct sockaddr_in *>(&remote)->sin_port != 0
        : !is_zero_address(&remote);
    // A row that the flags hide is still a valid line, so the result is true and read_table
    // doesn't report it.
    if (!(netstat.show & (connected ? SHOW_CONNECTED : SHOW_LISTENING)))
        return true;

    const char *protocol = table == TABLE_TCP ? "tcp" : table == TABLE_UDP ? "udp" : "raw";
    char state_number[16];
    const char *state_text;
    // The bound keeps nth_word inside its list, since the field itself may hold any 32-bit number.
    // UDP's state 7 is the ordinary unconnected one and leaves the column blank.
    if (table == TABLE_TCP)
        state_text = state <= 11 ? nth_word(tcp_state_names, static_cast<unsigned>(state)) : "UNKNOWN";
    else if (table == TABLE_UDP)
        state_text = state == 1 ? "ESTABLISHED" : state == 7 ? "" : "UNKNOWN";
    else {
        snprintf(state_number, sizeof state_number, "%llu", state);
        state_text = state_number;
    }
    // Made after the filter, so that hidden rows cost no name lookup.
    char *local_text = address_text(&local, protocol);
    char *remote_text = address_text(&remote, protocol);
    // The receive queue is printed first, although the kernel's line has the send queue first.
    printf(netstat.row_format, protocol, static_cast<long long>(receive_queue),
           static_cast<long long>(send_queue), local_text, remote_text, state_text);
    if (netstat.with_programs)
        printf("%.20s", owner_of(inode));
    putchar('\n');
    free(local_text);
    free(remote_text);
    return true;
}

// Works like handle_internet, but the leading number is hexadecimal here, as are all fields up to
// the inode.
bool handle_unix(const char *line)
{
    const char *p = line;
    unsigned long long slot, references, protocol, flags, type, state, inode;
    if (!number_field(&p, 16, ~0ull, &slot) || !expect(&p, ':')
        || !number_field(&p, 16, ~0ull, &references) || !number_field(&p, 16, ~0ull, &protocol)
        || !number_field(&p, 16, ~0ull, &flags) || !number_field(&p, 16, 0xffffffffu, &type)
        || !number_field(&p, 16, 0xffffffffu, &state) || !number_field(&p, 10, ~0ull, &inode))
        return false;
    // Stops at the line feed, so a socket without a path prints an empty one.
    while (isspace(static_cast<unsigned char>(*p)) && *p != '\n')
        ++p;
    // Only needed when one kind is hidden. A socket counts as listening when it is in state 1 with
    // flag 0x10000, the one shown as ACC; anything else counts as connected.
    if ((netstat.show & (SHOW_CONNECTED | SHOW_LISTENING)) != (SHOW_CONNECTED | SHOW_LISTENING)) {
        bool listening = state == 1 && (flags & 0x10000);
        if (!(netstat.show & (listening ? SHOW_LISTENING : SHOW_CONNECTED)))
            return true;
    }
    // At its longest the text is "[ ACC W N ]", 11 characters, which fits the array and just fills
    // its column.
    char flags_text[16] = "[ ";
    if (flags & 0x10000)
        strcat(flags_text, "ACC ");
    if (flags & 0x20000)
        strcat(flags_text, "W ");
    if (flags & 0x40000)
        strcat(flags_text, "N ");
    strcat(flags_text, "]");
    static constexpr char type_names[] = "UNKNOWN\0STREAM\0DGRAM\0RAW\0RDM\0SEQPACKET\0";
    // A type above 5 takes word 0, UNKNOWN, instead of running past the list.
    const char *type_text = nth_word(type_names, type <= 5 ? static_cast<unsigned>(type) : 0);
    const char *state_text;
    switch (state) {
    case 0: state_text = "FREE"; break;
    case 1: state_text = (flags & 0x10000) ? "LISTENING" : ""; break;
    case 2: state_text = "CONNECTING"; break;
    case 3: state_text = "CONNECTED"; break;
    case 4: state_text = "DISCONNECTING"; break;
    default: state_text = "UNKNOWN"; break;
    }
    printf("%-5s %-6lld %-11s %-10s %-13s %6llu ", protocol ? "??" : "unix",
           static_cast<long long>(references), flags_text, type_text, state_text, inode);
    // Padded to the width of the heading, because the path follows in the same row.
    if (netstat.with_programs)
        printf("%-20s", owner_of(inode));
    // The path as the kernel wrote it, up to the line's end, in visible form.
    for (; *p && *p != '\n'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        // Adding 64 gives the usual caret letter: escape, 27, becomes ^[ since 91 is '['.
        if (c < 0x20) {
            putchar('^');
            putchar(c + 64);
        } else if (c == 0x7f) {
            fputs("^?", stdout);
        } else if (c == 0x9b) {
            fputs("^{", stdout);
        } else {
            putchar(c);
        }
    }
    putchar('\n');
    return true;
}

// A table that can't be opened is passed over, and the caller goes on with the next one.
void read_table(const char *path, netstat_table table)
{
    FILE *f = open_input_stream(path);
    if (!f)
        return;
    // The kernel writes the whole table again up to each read's offset:
    // few large reads keep that cheap for big tables. One buffer, taken
    // when the first table is read, serves them all.
    constexpr size_t buffer_size = 128 * 1024;
    static constinit char *buffer = nullptr;
    if (!buffer)
        buffer = static_cast<char *>(must_malloc(buffer_size));
    // Must come before the first read. Sharing the buffer works because each stream is closed
    // before the next table is opened.
    setvbuf(f, buffer, _IOFBF, buffer_size);
    char *line = nullptr;
    size_t size = 0;
    int number = 0;
    while (getline(&line, &size, f) > 0) {
        // The first line holds the column headings. It is still counted, so that reported numbers
        // match the kernel's table.
        if (++number == 1)
            continue;
        if (!netstat_handle_line(table, line))
            report_error("%s: bogus data on line %d", path, number);
    }
    free(line);
    fclose(f);
}

// Records the owner, passed as DATA, of the socket behind one descriptor link. Links that can't be
// read or aren't sockets are passed over, and the result is 1 in each case.
int descriptor_action(const char *path, struct stat *, void *data, int)
{
    char *target = readlink_alloc(path);
    if (!target)
        return 1;
    // Inodes are unsigned and pass 2^31 on a long-running system: a signed
    // long (32 bits on the device) would lose those sockets' owners.
    unsigned long long inode = 0;
    bool found = false;
    char *end;
    // For "socket:[12345]" the number starts at offset 8. The closing bracket may make the parser
    // set EINVAL, which is accepted only if the bracket is what stopped it; the other form ends
    // with the number itself.
    if (!strncmp(target, "socket:[", 8)) {
        unsigned long long value = parse_ull_errno(target + 8, &end, 0);
        found = (!errno || errno == EINVAL) && *end == ']';
        inode = value;
    } else if (!strncmp(target, "[0000]:", 7)) {
        unsigned long long value = parse_ull_errno(target + 7, nullptr, 0);
        found = !errno;
        inode = value;
    }
    free(target);
    if (!found)
        return 1;
    // Set even for an inode already known, because scan_programs only asks whether some socket
    // could be seen.
    netstat.scan_state = 2;
    // LINK ends at the null pointer that closes the chain, so an empty bucket needs no special
    // case. A socket shared by several processes keeps the first owner found.
    owner_node **link = &netstat.owners[inode % owner_buckets];
    for (; *link; link = &(*link)->next)
        if ((*link)->inode == inode)
            return 1;
    owner_node *node = static_cast<owner_node *>(must_zalloc(sizeof(owner_node)));
    node->inode = inode;
    copy_bounded(node->owner, static_cast<const char *>(data), sizeof node->owner);
    *link = node;
    return 1;
}

// Visits the entries of /proc and collects the sockets of each process. It returns 1 for /proc
// itself, 2 for an entry that is done with or has vanished, and 0 for a process that couldn't be
// read.
int process_action(const char *path, struct stat *, void *, int depth)
{
    if (depth == 0)
        return 1;
    const char *pid = last_path_component(path);
    if (!isdigit(static_cast<unsigned char>(*pid)))
        return 2;
    char command[512];
    char *cmdline = join_path(path, "cmdline");
    ssize_t n = read_file_head(cmdline, command, sizeof command - 1);
    free(cmdline);
    if (n < 0)
        return errno == ENOENT || errno == ESRCH ? 2 : 0;   // gone meanwhile
    // The arguments in cmdline are separated by null bytes, so the text ends after the program's
    // own name: process 812 with "/usr/sbin/sshd" and "-D" becomes "812/sshd".
    command[n] = 0;
    char *owner = must_asprintf("%s/%s", pid, last_path_component(command));
    char *fd_directory = join_path(path, "fd");
    int walked = walk_directory_tree(fd_directory, WALK_RECURSE | WALK_QUIET, descriptor_action,
                                     nullptr, owner, 0);
    // errno is read before the frees, which might change it. A process that ended during the walk
    // is no failure.
    bool vanished = !walked && errno == ENOENT;
    free(fd_directory);
    free(owner);
    return walked || vanished ? 2 : 0;
}

void scan_programs()
{
    netstat.scan_state = 1;
    // When the walk fails although a socket was found, some processes were readable, so the list
    // is only incomplete. Otherwise the owner column would hold nothing but "-".
    if (!walk_directory_tree("/proc", WALK_RECURSE | WALK_QUIET, nullptr, process_action, nullptr, 0))
        report_error(netstat.scan_state == 2 ? "showing only processes with your user ID"
                                             : "can't scan /proc - are you root?");
}

const char *qualifier()
{
    unsigned both = SHOW_CONNECTED | SHOW_LISTENING;
    if ((netstat.show & both) == both)
        return "(servers and established)";
    return (netstat.show & SHOW_LISTENING) ? "(only servers)" : "(w/o servers)";
}
}  // namespace

// Must run before netstat_handle_line, whose internet rows print through this format. Both formats
// take the same arguments in the same order; their widths must match the headings in netstat_main.
void netstat_configure(unsigned show, bool wide)
{
    netstat.show = show;
    netstat.row_format = wide ? "%s   %6lld %6lld %-51s %-51s %-12s"
                              : "%s   %6lld %6lld %-23s %-23s %-12s";
}

bool netstat_handle_line(netstat_table table, const char *line)
{
    return table == TABLE_UNIX ? handle_unix(line) : handle_internet(table, line);
}

int netstat_main(int, char **argv)
{
    uint32_t opts = parse_options(argv, "laentuwxrWp");
    unsigned show = SHOW_CONNECTED | SHOW_TCP | SHOW_UDP | SHOW_RAW | SHOW_UNIX;
    // -l replaces connected sockets with listening ones, while -a, handled after it, shows both
    // even when -l is given too.
    if (opts & OPT_l)
        show = (show & ~SHOW_CONNECTED) | SHOW_LISTENING;
    if (opts & OPT_a)
        show |= SHOW_CONNECTED | SHOW_LISTENING;
    if (opts & OPT_n)
        show |= SHOW_NUMERIC;
    // Naming a protocol turns the default of all four into just those named: -t -u leaves 0x10 |
    // 0x20.
    if (opts & (OPT_t | OPT_u | OPT_w | OPT_x)) {
        show &= ~(SHOW_TCP | SHOW_UDP | SHOW_RAW | SHOW_UNIX);
        if (opts & OPT_t) show |= SHOW_TCP;
        if (opts & OPT_u) show |= SHOW_UDP;
        if (opts & OPT_w) show |= SHOW_RAW;
        if (opts & OPT_x) show |= SHOW_UNIX;
    }
    bool wide = opts & OPT_W;
    netstat_configure(show, wide);

    if (opts & OPT_r) {
        print_ipv4_routes((show & SHOW_NUMERIC) ? ROUTE_TEXT_NUMERIC : 0, !(opts & OPT_e));
        flush_stdout_and_exit(0);
    }
    constexpr size_t output_size = 64 * 1024;     // tables of thousands of sockets
    // Must come before anything is written to stdout. The buffer is never freed, as stdout uses it
    // until the exit.
    setvbuf(stdout, static_cast<char *>(must_malloc(output_size)), _IOFBF, output_size);
    // Keeps the services database open between the getservbyport calls, instead of opening it
    // again for each row.
    if (!(show & SHOW_NUMERIC))
        setservent(1);
    netstat.with_programs = opts & OPT_p;
    // Done before any table is read, so that the rows find their owners already recorded.
    if (netstat.with_programs)
        scan_programs();
    const char *programs = netstat.with_programs ? "PID/Program name    " : "";
    if (show & (SHOW_TCP | SHOW_UDP | SHOW_RAW)) {
        printf("Active Internet connections %s", qualifier());
        printf(wide ? "\nProto Recv-Q Send-Q %-51s %-51s State       "
                    : "\nProto Recv-Q Send-Q %-23s %-23s State       ",
               "Local Address", "Foreign Address");
        printf("%s\n", programs);
        if (show & SHOW_TCP) {
            // The IPv4 and IPv6 tables share a handler, since address_field tells them apart by
            // length.
            read_table("/proc/net/tcp", TABLE_TCP);
            read_table("/proc/net/tcp6", TABLE_TCP);
        }
        if (show & SHOW_UDP) {
            read_table("/proc/net/udp", TABLE_UDP);
            read_table("/proc/net/udp6", TABLE_UDP);
        }
        if (show & SHOW_RAW) {
            read_table("/proc/net/raw", TABLE_RAW);
            read_table("/proc/net/raw6", TABLE_RAW);
        }
    }
    if (show & SHOW_UNIX) {
        printf("Active UNIX domain sockets %s", qualifier());
        printf("\nProto RefCnt Flags       Type       State         I-Node %sPath\n", programs);
        read_table("/proc/net/unix", TABLE_UNIX);
    }
    flush_stdout_and_exit(0);
}
