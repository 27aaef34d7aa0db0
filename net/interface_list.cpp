// net/interface_list.cpp: gathers interfaces from /proc/net/dev and the
// configuration request, merges them by name and prints each in the fixed
// layout that monitoring scripts parse.
#include "net/interface_list.h"

#include "framework/applet.h"
#include "net/socket_address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>

// Builds a sorted list of interface records and prints one block of lines for each. Names enter
// the list from the statistics file and the configuration request; ioctl calls then fill in flags,
// addresses and hardware details, and printing comes last because it reads nothing but the record
// and the IPv6 table. The list, the flag that marks the statistics as read and the IPv6 table are
// file-level state that lasts as long as the process and has no locking. Text from the kernel goes
// first through a strict hand-written scanner, then through sscanf if the scanner refuses it.
bool show_all_interfaces;

namespace {

// Doubly linked list in ascending byte order of name, so eth10 comes before eth2. Head and tail
// are both null while it is empty. Records are not freed or moved, so pointers to them stay valid.
struct listing_state {
    interface_record *head, *tail;
    bool statistics_loaded;
};
constinit listing_state listing{};

// The longest title, "Point-to-Point Protocol", has 23 characters and fills its array together
// with the terminator; a longer title needs a larger array.
struct hardware_type {
    char title[24];
    int16_t type;
    uint8_t address_length;
    uint8_t text;               // 0 none, 1 Ethernet colons, 2 sixteen dashed bytes
    bool suppress_zero;
};
// The last entry is the fallback for unknown types.
constexpr hardware_type hardware_types[] = {
    {"Local Loopback", 772, 0, 0, false},
    {"Ethernet", 1, 6, 1, false},
    {"Point-to-Point Protocol", 512, 0, 0, false},
    {"IPv6-in-IPv4", 776, 0, 2, true},
    {"UNSPEC", -1, 0, 2, false},
};

// The flags are printed in table order, which is not bit order: SLAVE comes before MASTER. Sorting
// the rows would change the output. The longest name, POINTOPOINT, takes all 12 bytes with its
// terminator.
constexpr struct { char name[12]; uint16_t bit; } flag_names[] = {
    {"UP", 0x1}, {"BROADCAST", 0x2}, {"DEBUG", 0x4}, {"LOOPBACK", 0x8},
    {"POINTOPOINT", 0x10}, {"NOTRAILERS", 0x20}, {"RUNNING", 0x40}, {"NOARP", 0x80},
    {"PROMISC", 0x100}, {"ALLMULTI", 0x200}, {"SLAVE", 0x800}, {"MASTER", 0x400},
    {"MULTICAST", 0x1000},
};

// Indexed by the port number from the interface map. print_interface checks the index against a
// literal 7, so a new row here needs that bound changed too.
constexpr char media_names[][10] = {
    "unknown", "10base2", "10baseT", "AUI", "100baseT", "100baseTX", "100baseFX"};

// Returns the record for the name, inserting a zeroed one in sorted position if there is none, so
// reading the same name from several sources yields one record. Only the first IFNAMSIZ bytes of
// the name count.
interface_record *find_or_add_interface(const char *name)
{
    // strncpy pads a short name with zeros, so the full IFNAMSIZ bytes can be copied into the
    // record below.
    char key[IFNAMSIZ + 1] = {};
    strncpy(key, name, IFNAMSIZ);
    // /proc/net/dev lists in creation order, which is mostly sorted: search
    // from the end.
    interface_record *after = listing.tail;
    while (after) {
        int order = strncmp(after->name, key, IFNAMSIZ);
        if (!order)
            return after;
        // The first smaller name is the insertion point. With eth0 and wlan0 listed, lo passes
        // wlan0, stops at eth0 and goes in between. If no name is smaller, the loop ends with null
        // and the new record becomes the head.
        if (order < 0)
            break;
        after = after->previous;
    }
    auto *record = static_cast<interface_record *>(must_zalloc(sizeof(interface_record)));
    memcpy(record->name, key, IFNAMSIZ);
    record->previous = after;
    // The new record's own links are set before its neighbours are changed, because after->next is
    // still needed to find the successor.
    record->next = after ? after->next : listing.head;
    if (record->next)
        record->next->previous = record;
    else
        listing.tail = record;
    if (after)
        after->next = record;
    else
        listing.head = record;
    return record;
}

// Adds every name the interface-configuration request reports: aliases such
// as eth0:1 appear only there.
int read_interface_names_by_request()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        report_syserror("error: no inet socket available");
        return -1;
    }
    struct ifconf configuration{};
    int size = 30 * static_cast<int>(sizeof(struct ifreq));
    char *buffer = nullptr;
    // The request gives no sign that the list was cut short except a full buffer. The loop
    // therefore grows the buffer until some space is left over: room for 30 entries, then 40, then
    // 50.
    for (;;) {
        buffer = static_cast<char *>(must_realloc(buffer, static_cast<size_t>(size)));
        // Both fields are set again on each pass: the kernel overwrites the length with the number
        // of bytes it used, and the reallocation may have moved the buffer.
        configuration.ifc_len = size;
        configuration.ifc_buf = buffer;
        if (try_ioctl(fd, SIOCGIFCONF, &configuration, "SIOCGIFCONF") < 0) {
            close(fd);
            free(buffer);
            return -1;
        }
        if (configuration.ifc_len < size)
            break;
        size += 10 * static_cast<int>(sizeof(struct ifreq));
    }
    for (int offset = 0; offset + static_cast<int>(sizeof(struct ifreq)) <= configuration.ifc_len;
         offset += static_cast<int>(sizeof(struct ifreq))) {
        struct ifreq entry;
        // Working on a copy lets the name be terminated without touching the buffer.
        memcpy(&entry, buffer + offset, sizeof entry);
        entry.ifr_name[IFNAMSIZ - 1] = 0;
        find_or_add_interface(entry.ifr_name);
    }
    close(fd);
    free(buffer);
    return 0;
}

// With a target, reading stops at that interface's line; with null it covers the whole table.
// Returns 0 on success and -1 on failure. If the file cannot be opened, the names from the
// configuration request are used and the records carry no counters.
int read_interface_statistics(const char *target)
{
    if (listing.statistics_loaded)
        return 0;
    // Only a full read counts as loaded. A read for one target may stop early, so it must not keep
    // a later full read from happening. The mark is taken back below if reading fails.
    if (!target)
        listing.statistics_loaded = true;
    FILE *f = try_fopen("/proc/net/dev", "r");
    if (!f)
        return read_interface_names_by_request();
    // Few reads of a long table; the buffer is taken when first needed.
    constexpr size_t buffer_size = 64 * 1024;
    // Static because the stream uses this memory until fclose, and so that later calls can use it
    // again. Two streams must not be open on it at once.
    static constinit char *buffer = nullptr;
    if (!buffer)
        buffer = static_cast<char *>(must_malloc(buffer_size));
    // setvbuf has to come before the first read from the stream.
    setvbuf(f, buffer, _IOFBF, buffer_size);
    char line[512];
    int version = 0;
    // The table starts with two header lines. The second overwrites the first in the buffer and
    // names the columns, which decides the version.
    if (fgets(line, sizeof line, f) && fgets(line, sizeof line, f))
        version = proc_net_dev_version(line);
    while (fgets(line, sizeof line, f)) {
        char *name;
        interface_statistics statistics;
        if (!parse_proc_net_dev_line(line, version, &name, &statistics))
            continue;
        // The name points into the line buffer, so it has to be copied into a record before the
        // next fgets.
        interface_record *record = find_or_add_interface(name);
        record->statistics = statistics;
        record->has_statistics = true;
        if (target && !strcmp(target, name))
            break;
    }
    // fgets returns null both at the end of the file and on an error; ferror tells them apart.
    if (ferror(f)) {
        report_syserror("/proc/net/dev");
        listing.statistics_loaded = false;
        fclose(f);
        return -1;
    }
    fclose(f);
    return 0;
}

// A zeroed request with the interface name filled in. It copies a fixed IFNAMSIZ bytes, so the
// argument must be a full name array such as the one in a record, not a short string.
struct request {
    struct ifreq r;
    explicit request(const char *name) : r{} { memcpy(r.ifr_name, name, IFNAMSIZ); }
};

// Fills the record from a series of ioctl calls on a socket the caller owns. Only the flags
// request can fail the whole call, since it shows whether the interface exists; the later ones
// fall back to a default or leave the field as it was. Each query gets a fresh request, because
// the results share one union and a reply overwrites the previous one.
int fetch_interface_details(interface_record *record, int fd)
{
    request flags(record->name);
    if (ioctl(fd, SIOCGIFFLAGS, &flags.r) < 0) {
        // Saved at once, since later calls may change errno.
        int error = errno;
        // A name of IFNAMSIZ bytes has no terminator in the record, so it is printed from a copy
        // one byte longer.
        char name[IFNAMSIZ + 1] = {};
        memcpy(name, record->name, IFNAMSIZ);
        report_error("%s: error fetching interface information: %s", name,
                     error == ENODEV ? "Device not found" : strerror(error));
        return -1;
    }
    // The field in the request is a signed short; the cast keeps a set top bit from spreading when
    // the flags are widened.
    record->flags = static_cast<uint16_t>(flags.r.ifr_flags);

    request hardware(record->name);
    if (ioctl(fd, SIOCGIFHWADDR, &hardware.r) >= 0) {
        // Clearing all 32 bytes first matters because 8 are copied but the dashed form prints 16;
        // the rest then show as 00.
        memset(record->hardware_address, 0, sizeof record->hardware_address);
        memcpy(record->hardware_address, hardware.r.ifr_hwaddr.sa_data, 8);
        record->hardware_type = hardware.r.ifr_hwaddr.sa_family;
    }
    request metric(record->name);
    record->metric = ioctl(fd, SIOCGIFMETRIC, &metric.r) >= 0 ? metric.r.ifr_metric : 0;
    request mtu(record->name);
    record->mtu = ioctl(fd, SIOCGIFMTU, &mtu.r) >= 0 ? mtu.r.ifr_mtu : 0;
    request map(record->name);
    if (ioctl(fd, SIOCGIFMAP, &map.r) >= 0) {
        record->map.memory_start = static_cast<uint32_t>(map.r.ifr_map.mem_start);
        record->map.memory_end = static_cast<uint32_t>(map.r.ifr_map.mem_end);
        record->map.base_address = map.r.ifr_map.base_addr;
        record->map.interrupt = map.r.ifr_map.irq;
        record->map.dma = map.r.ifr_map.dma;
        record->map.port = map.r.ifr_map.port;
    } else {
        memset(&record->map, 0, sizeof record->map);
    }
    request queue(record->name);
    // -1 stands for unknown because 0 is a valid queue length; print_interface leaves the field
    // out when it sees -1.
    record->tx_queue_length = ioctl(fd, SIOCGIFTXQLEN, &queue.r) >= 0 ? queue.r.ifr_qlen : -1;

    request address(record->name);
    address.r.ifr_addr.sa_family = AF_INET;
    record->has_address = ioctl(fd, SIOCGIFADDR, &address.r) >= 0;
    if (record->has_address) {
        record->address = address.r.ifr_addr;
        request other(record->name);
        // A zeroed address has family 0, which address_text shows as "[NONE SET]", so a failed
        // request below needs no flag of its own. The broadcast address and the netmask work the
        // same way.
        memset(&record->destination, 0, sizeof record->destination);
        if (ioctl(fd, SIOCGIFDSTADDR, &other.r) >= 0)
            record->destination = other.r.ifr_dstaddr;
        other = request(record->name);
        memset(&record->broadcast, 0, sizeof record->broadcast);
        if (ioctl(fd, SIOCGIFBRDADDR, &other.r) >= 0)
            record->broadcast = other.r.ifr_broadaddr;
        other = request(record->name);
        memset(&record->netmask, 0, sizeof record->netmask);
        if (ioctl(fd, SIOCGIFNETMASK, &other.r) >= 0)
            record->netmask = other.r.ifr_netmask;
    }
    return 0;
}

// For a single interface: opens and closes its own socket. The full listing shares one socket
// across all records through the other overload.
int fetch_interface_details(interface_record *record)
{
    int fd = must_socket(AF_INET, SOCK_DGRAM, 0);
    int r = fetch_interface_details(record, fd);
    close(fd);
    return r;
}

// The text form of an address in the listing; the buffer is reused.
const char *address_text(const struct sockaddr *address)
{
    // The next call overwrites this, so each result must be printed before another address is
    // formatted. That is why print_interface has a separate fprintf for each address.
    static char text[64];
    if (address->sa_family == 0 || address->sa_family == 0xFFFF)
        return "[NONE SET]";
    char *t = nullptr;
    if (address->sa_family == AF_INET) {
        t = ipv4_address_to_text(address, ADDRESS_NUMERIC, htonl(0xffffff00));
    } else {
        // Unsigned bytes, so that 0xFF prints as FF and is not sign-extended. The 14 bytes take 41
        // characters and the fixed ending 6 more, 48 with the terminator, which fits the 64-byte
        // buffer.
        const unsigned char *data = reinterpret_cast<const unsigned char *>(address->sa_data);
        char *p = text;
        for (int i = 0; i < 14; ++i)
            p += sprintf(p, i ? "-%02X" : "%02X", data[i]);
        // The two bytes after the data field are outside a struct sockaddr.
        strcpy(p, "-00-00");
        return text;
    }
    copy_bounded(text, t ? t : "", sizeof text);
    free(t);
    return text;
}

const char *family_name(int family)
{
    return family == AF_INET ? "inet" : family == AF_INET6 ? "inet6" : "unspec";
}

const hardware_type &hardware_type_of(uint16_t type)
{
    for (const hardware_type &h : hardware_types)
        if (h.type == static_cast<int16_t>(type))
            return h;
    return hardware_types[sizeof hardware_types / sizeof *hardware_types - 1];
}

// Called after "R" or "T": the counter reads "RX bytes:1536 (1.5 KiB)".
void format_byte_count(FILE *out, unsigned long long bytes, const char *trailer)
{
    static constexpr char units[][3] = {"", "Ki", "Mi", "Gi", "Ti"};
    unsigned long long value = bytes;
    unsigned fraction = 0, unit = 0;
    // Each step divides by 1024 and keeps one decimal of the remainder, cut and not rounded. For
    // 1536 the remainder is 512, 512 * 10 / 1024 gives 5, and the value becomes 1: "1.5 Ki".
    // 1048575 gives "1023.9 Ki". The unit stops at Ti, so larger values simply have more digits.
    while (unit < 4 && value > 1023) {
        fraction = static_cast<unsigned>(((value & 1023) * 10) / 1024);
        value >>= 10;
        ++unit;
    }
    fprintf(out, "X bytes:%llu (%llu.%u %sB)%s", bytes, value, fraction, units[unit], trailer);
}

// /proc/net/if_inet6, read once for the whole listing: printing it again for
// each of many interfaces would cost a pass over the file per interface.
struct inet6_table {
    inet6_entry *entries;
    size_t count;
    bool loaded;
};
constinit inet6_table inet6{};

// Must run once only: the capacity is local and would start from 0 again while the count kept its
// old value. show_interface guards this with the loaded flag.
void load_inet6_table()
{
    // Set before opening the file, so a system without it is not asked again for each interface;
    // the table then stays empty.
    inet6.loaded = true;
    FILE *f = fopen("/proc/net/if_inet6", "r");
    if (!f)
        return;
    char line[256];
    size_t capacity = 0;
    inet6_entry entry;
    // Reading ends at the first line that does not parse; the entries stored up to there are kept.
    while (fgets(line, sizeof line, f) && parse_if_inet6_line(line, &entry)) {
        // Room grows from 16 entries to 32, 64 and so on. The first pass hands must_realloc a null
        // pointer, as count and capacity are both 0.
        if (inet6.count == capacity) {
            capacity = capacity ? capacity * 2 : 16;
            inet6.entries = static_cast<inet6_entry *>(
                must_realloc(inet6.entries, capacity * sizeof(inet6_entry)));
        }
        inet6.entries[inet6.count++] = entry;
    }
    fclose(f);
}

void print_inet6_lines(FILE *out, const char *name, const inet6_entry *entries, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const inet6_entry &entry = entries[i];
        if (strcmp(entry.device, name))
            continue;
        struct sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        // The parsers do not check that the address consists of hex digits; inet_pton does, and an
        // entry it refuses is left out.
        if (inet_pton(AF_INET6, entry.address, &in6.sin6_addr) != 1)
            continue;
        char *text = ipv6_address_to_text(reinterpret_cast<struct sockaddr *>(&in6), 1);
        fprintf(out, "          inet6 addr: %s/%d Scope:%s\n", text, entry.prefix_length,
                ipv6_scope_name(entry.scope));
        free(text);
    }
}

}  // namespace

// The first line, the IPv4 and IPv6 addresses, flags, counters and device resources are written in
// that order, with the optional parts left out when the record lacks them.
void print_interface(FILE *out, const interface_record *record, const inet6_entry *inet6,
                     size_t inet6_count)
{
    char name[IFNAMSIZ + 1] = {};
    memcpy(name, record->name, IFNAMSIZ);
    const hardware_type &hw = hardware_type_of(record->hardware_type);
    // The name is padded or cut to 9 columns to keep the layout fixed, so a longer one shows only
    // its first 9 characters. The IPv6 lines are still matched by the full name.
    fprintf(out, "%-9.9s Link encap:%s  ", name, hw.title);
    if (hw.text) {
        bool all_zero = true;
        // With an address length of 0 the loop does not run and all_zero stays true. Type 776,
        // which suppresses zero addresses, therefore prints none, while the fallback type prints
        // its 16 bytes even when they are all zero.
        for (unsigned i = 0; i < hw.address_length; ++i)
            all_zero &= !record->hardware_address[i];
        if (!all_zero || !hw.suppress_zero) {
            const unsigned char *a = record->hardware_address;
            if (hw.text == 1) {
                fprintf(out, "HWaddr %02X:%02X:%02X:%02X:%02X:%02X  ", a[0], a[1], a[2], a[3], a[4],
                       a[5]);
            } else {
                fprintf(out, "HWaddr ");
                for (int i = 0; i < 16; ++i)
                    fprintf(out, i ? "-%02X" : "%02X", a[i]);
                fprintf(out, "  ");
            }
        }
    }
    if (record->flags & IFF_PORTSEL) {
        fprintf(out, "Media:%s", record->map.port < 7 ? media_names[record->map.port] : "unknown");
        if (record->flags & IFF_AUTOMEDIA)
            fprintf(out, "(auto)");
    }
    fputc('\n', out);

    if (record->has_address) {
        fprintf(out, "          %s addr:%s ", family_name(record->address.sa_family),
               address_text(&record->address));
        if (record->flags & IFF_POINTOPOINT)
            fprintf(out, " P-t-P:%s ", address_text(&record->destination));
        if (record->flags & IFF_BROADCAST)
            fprintf(out, " Bcast:%s ", address_text(&record->broadcast));
        fprintf(out, " Mask:%s\n", address_text(&record->netmask));
    }
    print_inet6_lines(out, name, inet6, inet6_count);

    fprintf(out, "          ");
    // Tests the whole word: flags with only bits missing from the table print neither a name nor
    // this marker.
    if (!record->flags)
        fprintf(out, "[NO FLAGS] ");
    for (const auto &f : flag_names)
        if (record->flags & f.bit)
            fprintf(out, "%s ", f.name);
    // A metric of 0, which also stands for a failed request, is shown as 1.
    fprintf(out, " MTU:%d  Metric:%d\n", record->mtu, record->metric ? record->metric : 1);

    // False for names that came only from the configuration request, such as aliases; they get no
    // counter lines, not lines of zeros.
    if (record->has_statistics) {
        const interface_statistics &s = record->statistics;
        bool compressed = record->hardware_type == 257 || record->hardware_type == 259;
        fprintf(out, "          RX packets:%llu errors:%lu dropped:%lu overruns:%lu frame:%lu\n",
               s.rx_packets, static_cast<unsigned long>(s.rx_errors),
               static_cast<unsigned long>(s.rx_dropped),
               static_cast<unsigned long>(s.rx_fifo_errors),
               static_cast<unsigned long>(s.rx_frame_errors));
        if (compressed)
            fprintf(out, "             compressed:%lu\n", static_cast<unsigned long>(s.rx_compressed));
        fprintf(out, "          TX packets:%llu errors:%lu dropped:%lu overruns:%lu carrier:%lu\n",
               s.tx_packets, static_cast<unsigned long>(s.tx_errors),
               static_cast<unsigned long>(s.tx_dropped),
               static_cast<unsigned long>(s.tx_fifo_errors),
               static_cast<unsigned long>(s.tx_carrier_errors));
        fprintf(out, "          collisions:%lu ", static_cast<unsigned long>(s.collisions));
        if (compressed)
            fprintf(out, "compressed:%lu ", static_cast<unsigned long>(s.tx_compressed));
        if (record->tx_queue_length != -1)
            fprintf(out, "txqueuelen:%d ", record->tx_queue_length);
        // The R here and the T in the first trailer supply the letter that format_byte_count
        // leaves off, giving "RX bytes:1536 (1.5 KiB)  TX bytes:0 (0.0 B)" on one line.
        fprintf(out, "\n          R");
        format_byte_count(out, s.rx_bytes, "  T");
        format_byte_count(out, s.tx_bytes, "\n");
    }

    if (record->map.interrupt || record->map.memory_start || record->map.base_address
        || record->map.dma) {
        fprintf(out, "          ");
        if (record->map.interrupt)
            fprintf(out, "Interrupt:%d ", record->map.interrupt);
        if (record->map.base_address >= 0x100)
            fprintf(out, "Base address:0x%lx ", static_cast<unsigned long>(record->map.base_address));
        if (record->map.memory_start)
            fprintf(out, "Memory:%lx-%lx ", static_cast<unsigned long>(record->map.memory_start),
                   static_cast<unsigned long>(record->map.memory_end));
        if (record->map.dma)
            fprintf(out, "DMA chan:%x ", record->map.dma);
        fputc('\n', out);
    }
    // An empty line ends each block.
    fputc('\n', out);
}

namespace {
// The kernel's own lines, read without sscanf, which is most of the cost of
// listing hundreds of interfaces. Only text where sscanf could not read
// anything else is taken: plain digit runs short enough that no conversion
// can overflow, each ended by white space. Anything else goes to sscanf.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Reads one number and moves the position past it. On failure neither the position nor the output
// changes. Leading white space is optional, because the first counter may follow the colon
// directly. A sign, an empty field or a digit run that stops at another character is refused.
template <typename T> bool scan_decimal(const char **p, unsigned max_digits, T *out)
{
    const char *q = *p;
    while (is_space(*q))
        ++q;
    unsigned long long v = 0;
    unsigned n = 0;
    for (; *q >= '0' && *q <= '9'; ++q, ++n)
        v = v * 10 + static_cast<unsigned>(*q - '0');
    // The length is checked after the loop, so an overlong run may have wrapped in v; unsigned
    // wrapping is defined, and the value is dropped here.
    if (!n || n > max_digits || (*q && !is_space(*q)))
        return false;
    *out = static_cast<T>(v);
    *p = q;
    return true;
}

// 20 digits could pass 2^64, 10 could pass 2^32.
bool scan_version2_counters(const char *p, interface_statistics *statistics)
{
    interface_statistics &s = *statistics;
    s = {};
    // The order is that of the columns in the file, and && keeps the reads in sequence. If a later
    // column fails, the earlier ones are already stored, so the caller has to clear the structure
    // before trying sscanf.
    return scan_decimal(&p, 19, &s.rx_bytes) && scan_decimal(&p, 19, &s.rx_packets)
           && scan_decimal(&p, 9, &s.rx_errors) && scan_decimal(&p, 9, &s.rx_dropped)
           && scan_decimal(&p, 9, &s.rx_fifo_errors) && scan_decimal(&p, 9, &s.rx_frame_errors)
           && scan_decimal(&p, 9, &s.rx_compressed) && scan_decimal(&p, 9, &s.rx_multicast)
           && scan_decimal(&p, 19, &s.tx_bytes) && scan_decimal(&p, 19, &s.tx_packets)
           && scan_decimal(&p, 9, &s.tx_errors) && scan_decimal(&p, 9, &s.tx_dropped)
           && scan_decimal(&p, 9, &s.tx_fifo_errors) && scan_decimal(&p, 9, &s.collisions)
           && scan_decimal(&p, 9, &s.tx_carrier_errors) && scan_decimal(&p, 9, &s.tx_compressed);
}

// Like scan_decimal, but white space before the number is required: otherwise a 33rd character
// joined to the address would be taken as the start of the index. A 0x prefix stops at the x and
// is left to sscanf.
bool scan_hex(const char **p, unsigned max_digits, unsigned *out)
{
    const char *q = *p;
    if (!is_space(*q))
        return false;
    while (is_space(*q))
        ++q;
    unsigned v = 0, n = 0;
    for (int d; (d = hex_value(*q)) >= 0; ++q, ++n)
        v = v << 4 | static_cast<unsigned>(d);
    if (!n || n > max_digits || (*q && !is_space(*q)))
        return false;
    *out = v;
    *p = q;
    return true;
}

// "%4s" x 8 over 32 characters without white space, then the numbers and the
// name as the kernel prints them.
bool scan_if_inet6_line(const char *line, inet6_entry *entry)
{
    // The test for the terminator comes first and ends the loop, so a line shorter than 32
    // characters is not read past its end.
    for (int i = 0; i < 32; ++i)
        if (!line[i] || is_space(line[i]))
            return false;
    const char *p = line + 32;
    // The index and the flags are read only to check the form of the line; they are not stored.
    unsigned index, prefix, scope, flags;
    if (!scan_hex(&p, 8, &index) || !scan_hex(&p, 2, &prefix) || !scan_hex(&p, 2, &scope)
        || !scan_hex(&p, 2, &flags) || !is_space(*p))
        return false;
    while (is_space(*p))
        ++p;
    size_t n = 0;
    while (p[n] && !is_space(p[n]))
        ++n;
    // 20 characters and the terminator fill the device array. A longer name goes to sscanf, which
    // cuts it at 20.
    if (!n || n > 20)
        return false;
    memcpy(entry->device, p, n);
    entry->device[n] = 0;
    entry->prefix_length = prefix;
    entry->scope = scope;
    char *a = entry->address;
    // Turns fe80 followed by 28 digits into fe80:0000: and so on. Eight groups of 4, 7 colons and
    // the terminator make exactly the 40 bytes of the address field. The entry is written only
    // once the whole line has passed.
    for (int i = 0; i < 8; ++i) {
        memcpy(a, line + 4 * i, 4);
        a += 4;
        *a++ = i < 7 ? ':' : 0;
    }
    return true;
}
}  // namespace

int proc_net_dev_version(const char *header)
{
    // Tested first, because a header with the compressed column can contain "bytes" as well.
    if (strstr(header, "compressed"))
        return 2;
    return strstr(header, "bytes") ? 1 : 0;
}

// Cuts the name out of the line by writing a terminator over the colon, then reads the counters
// after it. Once a name is found the result is true even if counters are missing; those stay 0.
bool parse_proc_net_dev_line(char *line, int version, char **name,
                             interface_statistics *statistics, bool scanf_only)
{
    char *start = skip_blanks(line);
    char *colon = start;
    while (*colon && *colon != ':' && *colon != ' ' && *colon != '\t' && *colon != '\n')
        ++colon;
    // A line without "name:" has no interface to give its numbers to.
    if (*colon != ':' || colon == start || colon - start >= IFNAMSIZ)
        return false;
    *colon = 0;
    *name = start;
    const char *numbers = colon + 1;
    interface_statistics &s = *statistics;
    if (!scanf_only && version == 2 && scan_version2_counters(numbers, &s))
        return true;
    // Removes whatever the hand-written scan stored before it gave up.
    s = {};
    int skip;
    switch (version) {
    case 2:
        sscanf(numbers, "%llu%llu%u%u%u%u%u%u%llu%llu%u%u%u%u%u%u", &s.rx_bytes, &s.rx_packets,
               &s.rx_errors, &s.rx_dropped, &s.rx_fifo_errors, &s.rx_frame_errors,
               &s.rx_compressed, &s.rx_multicast, &s.tx_bytes, &s.tx_packets, &s.tx_errors,
               &s.tx_dropped, &s.tx_fifo_errors, &s.collisions, &s.tx_carrier_errors,
               &s.tx_compressed);
        break;
    case 1:
        // %n consumes no input, so each one holds the place of a column this version lacks and the
        // remaining conversions stay lined up with their fields. The compressed and multicast
        // counters remain 0; version 0 leaves the byte counts at 0 the same way.
        sscanf(numbers, "%llu%llu%u%u%u%u%n%n%llu%llu%u%u%u%u%u", &s.rx_bytes, &s.rx_packets,
               &s.rx_errors, &s.rx_dropped, &s.rx_fifo_errors, &s.rx_frame_errors, &skip, &skip,
               &s.tx_bytes, &s.tx_packets, &s.tx_errors, &s.tx_dropped, &s.tx_fifo_errors,
               &s.collisions, &s.tx_carrier_errors);
        break;
    default:
        sscanf(numbers, "%n%llu%u%u%u%u%n%n%n%llu%u%u%u%u%u", &skip, &s.rx_packets, &s.rx_errors,
               &s.rx_dropped, &s.rx_fifo_errors, &s.rx_frame_errors, &skip, &skip, &skip,
               &s.tx_packets, &s.tx_errors, &s.tx_dropped, &s.tx_fifo_errors, &s.collisions,
               &s.tx_carrier_errors);
        break;
    }
    return true;
}

bool parse_if_inet6_line(const char *line, inet6_entry *entry, bool scanf_only)
{
    if (!scanf_only && scan_if_inet6_line(line, entry))
        return true;
    char group[8][5];
    unsigned index, flags;
    // 13 is the 8 address groups, the 4 numbers and the device name. On a smaller count the entry
    // may be partly filled, so it must not be used after a false return.
    if (sscanf(line, "%4s%4s%4s%4s%4s%4s%4s%4s %08x %02x %02x %02x %20s", group[0], group[1],
               group[2], group[3], group[4], group[5], group[6], group[7], &index,
               &entry->prefix_length, &entry->scope, &flags, entry->device) != 13)
        return false;
    snprintf(entry->address, sizeof entry->address, "%s:%s:%s:%s:%s:%s:%s:%s", group[0],
             group[1], group[2], group[3], group[4], group[5], group[6], group[7]);
    return true;
}

const char *ipv6_scope_name(unsigned scope)
{
    // Only the high four bits select the name: 0x20 and 0x25 are both "Link", while a combination
    // such as 0x30 is "Unknown".
    switch (scope & 0xF0) {
    case 0x00: return "Global";
    case 0x10: return "Host";
    case 0x20: return "Link";
    case 0x40: return "Site";
    case 0x80: return "Compat";
    default: return "Unknown";
    }
}

namespace {
// Loads the IPv6 table at the first interface actually shown, so a listing that prints nothing
// does not read it.
void show_interface(const interface_record *record)
{
    if (!inet6.loaded)
        load_inet6_table();
    print_interface(stdout, record, inet6.entries, inet6.count);
}
}  // namespace

// A named interface is shown whether it is up or down; without a name, those that are down appear
// only when show_all_interfaces is set. Returns 0 on success and 1 on failure.
int list_interfaces(const char *name)
{
    if (name) {
        // The result is not checked, because the counters are optional here: the ioctl calls below
        // decide whether the interface exists.
        read_interface_statistics(name);
        // A name the kernel cannot hold names no interface: never let the
        // request's cut copy answer for another one.
        if (strlen(name) >= IFNAMSIZ) {
            report_error("%s: error fetching interface information: Device not found", name);
            return 1;
        }
        // Creates a record when the statistics file did not list the name, as with an alias; the
        // flags request then confirms or rejects it.
        interface_record *record = find_or_add_interface(name);
        if (fetch_interface_details(record) < 0)
            return 1;
        show_interface(record);
        return 0;
    }
    if (!listing.head) {
        int r = read_interface_statistics(nullptr);
        // Runs after the statistics, adding names the file did not have; names already listed keep
        // their records and counters.
        if (r == 0)
            r = read_interface_names_by_request();
        if (r < 0)
            return 1;
    }
    int fd = must_socket(AF_INET, SOCK_DGRAM, 0);
    for (interface_record *record = listing.head; record; record = record->next) {
        // The first interface that cannot be queried ends the listing with status 1; blocks
        // already printed stay in the output.
        if (fetch_interface_details(record, fd) < 0) {
            close(fd);
            return 1;
        }
        if ((record->flags & IFF_UP) || show_all_interfaces)
            show_interface(record);
    }
    close(fd);
    return 0;
}
