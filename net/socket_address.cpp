// net/socket_address.cpp: resolving host and port texts, the text forms of
// socket addresses, and socket set-up for the network applets.
#include "net/socket_address.h"

#include "framework/applet.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>

namespace {
// Reverse lookups of route and interface addresses, newest first; scripts
// list the same gateways over and over, so every answer is kept.
struct ipv4_name_entry {
    // New entries go in at the head and none is ever removed, so a pointer to an entry stays
    // valid.
    ipv4_name_entry *next;
    struct sockaddr_in address;
    int kind;                   // 0 network address (digits), 1 host (looked up)
    char text[];
};
// Filled only by ipv4_address_to_text, which hands out copies of the text, so a caller freeing its
// result does not harm the list.
constinit ipv4_name_entry *ipv4_names = nullptr;

// Called after the message has been printed: ends the program with RESOLVE_FATAL, and otherwise
// returns the null that the resolver passes on to its caller.
socket_address *resolve_failed(int flags)
{
    if (flags & RESOLVE_FATAL)
        fatal_exit();
    return nullptr;
}

// Returns a heap string that the caller frees. The buffer fits the longest dotted address, so the
// conversion cannot run out of room.
char *dotted_quad(const struct sockaddr_in *address)
{
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    return must_strdup(text);
}
}  // namespace

socket_address *resolve_host_port(const char *text, int port, int family, int flags)
{
    // Accepts "host", "host:80", "::1" and "[::1]:80". The port parameter counts only when the
    // text has none of its own. The result is a heap record that belongs to the caller.
    const char *host_start = text, *host_end;
    const char *port_text = nullptr;
    if (*text == '[') {
        ++host_start;
        host_end = strchr(host_start, ']');
        // After the closing bracket only the end of the text or a colon may follow, so "[::1]80"
        // is refused.
        if (!host_end || (host_end[1] && host_end[1] != ':')) {
            report_error("bad address '%s'", text);
            return resolve_failed(flags);
        }
        if (host_end[1] == ':')
            port_text = host_end + 2;
    } else {
        const char *colon = strchr(text, ':');
        // Exactly one colon separates a host from a port. Two or more mean a bare IPv6 address,
        // which is taken whole; giving it a port requires the brackets.
        if (colon && !strchr(colon + 1, ':')) {
            host_end = colon;
            port_text = colon + 1;
        } else {
            host_end = text + strlen(text);
        }
    }
    size_t host_length = static_cast<size_t>(host_end - host_start);
    char *host = static_cast<char *>(must_malloc(host_length + 1));
    copy_bounded(host, host_start, host_length + 1);

    if (port_text) {
        // The parser reports failure through errno, so the caller's value is saved around the call
        // and restored on both paths. The explicit limit refuses numbers such as 70000 that would
        // not fit a port.
        int saved = errno;
        unsigned long value = parse_uint_errno(port_text, nullptr, 10);
        bool bad = errno || value > 65535;
        errno = saved;
        if (bad) {
            free(host);
            report_error("bad port spec '%s'", text);
            return resolve_failed(flags);
        }
        port = static_cast<int>(value);
    }

    struct addrinfo hints{};
    hints.ai_family = family;
    // Naming one socket type keeps getaddrinfo from listing the same address once for each type.
    // The records also serve other kinds of socket, since only the address is kept.
    hints.ai_socktype = SOCK_STREAM;
    // With AI_NUMERICHOST a host name fails at once instead of causing a lookup.
    hints.ai_flags = (flags & RESOLVE_NUMERIC_HOST) ? AI_NUMERICHOST : 0;
    struct addrinfo *results = nullptr;
    int error = getaddrinfo(host, nullptr, &hints, &results);
    free(host);
    if (error || !results) {
        if (results)
            freeaddrinfo(results);
        report_error("bad address '%s'", text);
        return resolve_failed(flags);
    }
    // IPv4 first whatever the resolver's order: the device's peers speak it.
    const struct addrinfo *chosen = results;
    for (const struct addrinfo *r = results; r; r = r->ai_next) {
        if (r->ai_family == AF_INET) {
            chosen = r;
            break;
        }
    }
    size_t size = chosen->ai_addrlen + 4;
    if (size < sizeof(socket_address))
        size = sizeof(socket_address);          // callers may read the whole union
    socket_address *record = static_cast<socket_address *>(must_zalloc(size));
    record->length = chosen->ai_addrlen;
    memcpy(&record->address, chosen->ai_addr, chosen->ai_addrlen);
    // The chosen entry lies inside this list, so it may be freed only after the address has been
    // copied.
    freeaddrinfo(results);
    // Must follow the copy: getaddrinfo was given no service, so the copied address has port 0 and
    // would overwrite one set earlier.
    set_socket_address_port(record, port);
    return record;
}

socket_address *resolve_host_or_die(const char *text, int port)
{
    return resolve_host_port(text, port, AF_UNSPEC, RESOLVE_FATAL);
}

socket_address *resolve_numeric_host_or_die(const char *text, int port)
{
    return resolve_host_port(text, port, AF_UNSPEC, RESOLVE_FATAL | RESOLVE_NUMERIC_HOST);
}

socket_address *resolve_host_in_family_or_die(const char *text, int port, int family)
{
    return resolve_host_port(text, port, family, RESOLVE_FATAL);
}

void set_socket_address_port(socket_address *record, int port)
{
    // Addresses of other families are left as they are, without an error.
    if (record->address.sa.sa_family == AF_INET)
        record->address.in4.sin_port = htons(static_cast<uint16_t>(port));
    else if (record->address.sa.sa_family == AF_INET6)
        record->address.in6.sin6_port = htons(static_cast<uint16_t>(port));
}

uint16_t lookup_port(const char *name, const char *protocol, uint16_t default_port)
{
    if (!name)
        return default_port;
    int saved = errno;
    uint16_t port = default_port;
    unsigned long value = parse_uint_errno(name, nullptr, 10);
    // Digits from 0 to 65535 are used directly. Anything else, 70000 included, is looked up as a
    // service name, and an unknown name quietly gives the default port.
    if (!errno && value <= 65535) {
        port = static_cast<uint16_t>(value);
    } else if (struct servent *service = getservbyname(name, protocol)) {
        // The services database returns the port in network order, while the callers of this
        // function get host order.
        port = ntohs(static_cast<uint16_t>(service->s_port));
    }
    errno = saved;
    return port;
}

char *socket_address_to_text(const struct sockaddr *address, int flags)
{
    char host[128], service[16];
    // Any family other than AF_INET is treated as IPv6, so callers pass only these two.
    socklen_t length = address->sa_family == AF_INET ? sizeof(struct sockaddr_in)
                                                     : sizeof(struct sockaddr_in6);
    bool host_only = flags & ADDRESS_HOST_ONLY;
    // The port is always printed in digits. Without ADDRESS_NUMERIC the host is looked up, and
    // getnameinfo falls back to digits when it has no name. A failure returns null; other results
    // are heap strings for the caller to free.
    int ni_flags = NI_NUMERICSERV | ((flags & ADDRESS_NUMERIC) ? NI_NUMERICHOST : 0);
    if (getnameinfo(address, length, host, sizeof host, host_only ? nullptr : service,
                    host_only ? 0 : sizeof service, ni_flags))
        return nullptr;
    if (host_only)
        return must_strdup(host);
    // Brackets are needed only when the host text has colons itself: ::1 becomes "[::1]:80", while
    // a looked-up name becomes "localhost:80".
    if (address->sa_family == AF_INET6 && strchr(host, ':'))
        return must_asprintf("[%s]:%s", host, service);
    return must_asprintf("%s:%s", host, service);
}

char *address_to_numeric_host_port(const struct sockaddr *address)
{
    return socket_address_to_text(address, ADDRESS_NUMERIC);
}

char *address_to_numeric_host(const struct sockaddr *address)
{
    return socket_address_to_text(address, ADDRESS_NUMERIC | ADDRESS_HOST_ONLY);
}

char *address_to_host_name(const struct sockaddr *address)
{
    return socket_address_to_text(address, ADDRESS_HOST_ONLY);
}

char *ipv4_address_to_text(const struct sockaddr *address, int flags, uint32_t netmask)
{
    if (address->sa_family != AF_INET) {
        errno = EAFNOSUPPORT;
        return nullptr;
    }
    struct sockaddr_in in4;
    memcpy(&in4, address, sizeof in4);
    uint32_t value = in4.sin_addr.s_addr;
    // Zero gets a word only when names are allowed; with ROUTE_TEXT_NUMERIC it goes on to the next
    // test and prints as 0.0.0.0.
    if (!value && !(flags & ROUTE_TEXT_NUMERIC))
        return must_strdup((flags & ROUTE_TEXT_DEFAULT) ? "default" : "*");
    if (flags & ROUTE_TEXT_NUMERIC)
        return dotted_quad(&in4);

    int kind = (value & ~netmask) || (flags & ROUTE_TEXT_NETWORK_NAMES) ? 1 : 0;
    // The kind is part of the key, because one address may be a network in one row and a gateway
    // in another, with different texts.
    for (ipv4_name_entry *e = ipv4_names; e; e = e->next)
        if (e->address.sin_addr.s_addr == value && e->kind == kind)
            return must_strdup(e->text);

    char name[NI_MAXHOST];
    const char *text = nullptr;
    char *digits = dotted_quad(&in4);
    if (kind) {
        struct sockaddr_in query{};
        query.sin_family = AF_INET;
        query.sin_addr.s_addr = value;
        // NI_NAMEREQD makes a missing name an error, so the digits made above are used instead.
        // That answer is stored as well, which spares a second wait for an address that has no
        // name.
        if (!getnameinfo(reinterpret_cast<struct sockaddr *>(&query), sizeof query, name,
                         sizeof name, nullptr, 0, NI_NAMEREQD))
            text = name;
    }
    if (!text)
        text = digits;
    size_t length = strlen(text);
    ipv4_name_entry *entry =
        static_cast<ipv4_name_entry *>(must_malloc(sizeof(ipv4_name_entry) + length + 1));
    entry->address = in4;
    entry->kind = kind;
    memcpy(entry->text, text, length + 1);
    entry->next = ipv4_names;
    ipv4_names = entry;
    // Only now, since text may point at digits until it has been copied into the entry.
    free(digits);
    return must_strdup(entry->text);
}

char *ipv6_address_to_text(const struct sockaddr *address, int flags)
{
    if (address->sa_family != AF_INET6) {
        errno = EAFNOSUPPORT;
        return nullptr;
    }
    struct sockaddr_in6 in6;
    memcpy(&in6, address, sizeof in6);
    // Any of the low 15 bits asks for digits, which needs no resolver. Only without them can the
    // unspecified address become a word or a name be looked up.
    if (flags & 0x7fff) {
        char text[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        return must_strdup(text);
    }
    if (IN6_IS_ADDR_UNSPECIFIED(&in6.sin6_addr))
        return must_strdup((flags & ROUTE_TEXT_DEFAULT) ? "default" : "*");
    char host[128];
    if (getnameinfo(reinterpret_cast<struct sockaddr *>(&in6), sizeof in6, host, sizeof host,
                    nullptr, 0, 0)) {
        report_error("getnameinfo failed");
        return nullptr;
    }
    return must_strdup(host);
}

// Returns 0, or -1 after printing the resolver's error; ipv4_text_to_address leaves its message to
// the caller.
int ipv6_text_to_address(const char *text, struct sockaddr_in6 *address)
{
    struct addrinfo hints{};
    hints.ai_family = AF_INET6;
    struct addrinfo *results = nullptr;
    int error = getaddrinfo(text, nullptr, &hints, &results);
    if (error || !results) {
        if (results)
            freeaddrinfo(results);
        report_error("getaddrinfo: %s: %d", text, error);
        return -1;
    }
    // The family hint restricts the results to IPv6, so the first one is a full sockaddr_in6.
    memcpy(address, results->ai_addr, sizeof *address);
    freeaddrinfo(results);
    return 0;
}

// Returns 1 for "default" with a zero address, 0 for an address or a resolved name, and -1 on
// failure. Callers rely on telling 1 from 0, so a test for nonzero would not mean failure.
int ipv4_text_to_address(const char *text, struct sockaddr_in *address)
{
    memset(address, 0, sizeof *address);
    address->sin_family = AF_INET;
    if (!strcmp(text, "default"))
        return 1;
    // Numeric text is tried first and never reaches the resolver. Short forms count as well:
    // inet_aton reads "10.1" as 10.0.0.1.
    if (inet_aton(text, &address->sin_addr))
        return 0;
    struct addrinfo hints{};
    hints.ai_family = AF_INET;
    struct addrinfo *results = nullptr;
    if (getaddrinfo(text, nullptr, &hints, &results) || !results) {
        if (results)
            freeaddrinfo(results);
        return -1;
    }
    // Only the address is taken; the family is already set and the port stays 0.
    address->sin_addr = reinterpret_cast<struct sockaddr_in *>(results->ai_addr)->sin_addr;
    freeaddrinfo(results);
    return 0;
}

namespace {
// The order is essential: opening a raw socket needs the privilege that is given up right after. A
// set-user-ID program must finish its other privileged work before calling this.
int create_raw_socket(int family, int protocol)
{
    int fd = socket(family, SOCK_RAW, protocol);
    if (fd < 0) {
        if (errno == EPERM)
            report_error_and_exit("permission denied. (are you root?)");
        report_syserror_and_exit("can't create raw socket");
    }
    // The socket was the only reason to be set-user-ID.
    must_setuid(getuid());
    return fd;
}
}  // namespace

int create_raw_icmp_socket()
{
    return create_raw_socket(AF_INET, IPPROTO_ICMP);
}

int create_raw_icmpv6_socket()
{
    return create_raw_socket(AF_INET6, IPPROTO_ICMPV6);
}

// Returns only when connected. The descriptor is not closed on failure because the program ends.
void connect_or_die(int fd, const struct sockaddr *address, socklen_t length)
{
    if (!connect(fd, address, length))
        return;
    if (address->sa_family == AF_INET) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<const struct sockaddr_in *>(address)->sin_addr,
                  text, sizeof text);
        report_syserror_and_exit("%s (%s)", "cannot connect to remote host", text);
    }
    report_syserror_and_exit("cannot connect to remote host");
}

// The socket takes its family from the record, so IPv4 and IPv6 peers work alike. The caller owns
// the returned descriptor.
int connect_stream_to(const socket_address *record)
{
    int fd = must_socket(record->address.sa.sa_family, SOCK_STREAM, 0);
    connect_or_die(fd, &record->address.sa, record->length);
    return fd;
}

void enable_broadcast(int fd)
{
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
}

// Has to be called before bind to have an effect on it.
void enable_address_reuse(int fd)
{
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

int bind_socket_to_interface(int fd, const char *name)
{
    struct ifreq request{};
    copy_ifname(request.ifr_name, name);
    // Makes sure that the name ends inside the field before the kernel reads it.
    request.ifr_name[IFNAMSIZ - 1] = 0;
    int r = setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, &request, sizeof request);
    // The failure is reported here but is not fatal; the nonzero result lets the caller decide
    // whether to go on.
    if (r)
        report_syserror("can't bind to interface %s", name);
    return r;
}
