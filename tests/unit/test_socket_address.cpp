// Unit tests of the socket address helpers: host and port splitting, the
// text forms, the route text forms and port lookup. Only numeric addresses
// and /etc/hosts' localhost are resolved, so no name server is asked.
#include "framework/applet.h"
#include "net/socket_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

// Holds one record from resolve_host_port and frees it at the end of the scope; free accepts the
// null of a refused text. A text that names no port gets 7. family(), port() and text() read
// through record, so a test first checks it for null or passes a text that is known to be good.
struct resolved {
    socket_address *record;
    explicit resolved(const char *text, int port = 7, int family = AF_UNSPEC)
        : record(resolve_host_port(text, port, family, RESOLVE_NUMERIC_HOST)) {}
    ~resolved() { free(record); }
    int family() const { return record->address.sa.sa_family; }
    int port() const
    {
        // The port lies in a different structure for each family and is stored in network byte
        // order. Whatever is not AF_INET is read as IPv6.
        return ntohs(family() == AF_INET ? record->address.in4.sin_port
                                         : record->address.in6.sin6_port);
    }
    std::string text(int flags) const
    {
        // The text is heap memory that the caller frees. A null is turned into "(null)", since a
        // std::string must not be built from a null pointer; a failure then shows as an ordinary
        // mismatch.
        char *t = socket_address_to_text(&record->address.sa, flags);
        std::string s = t ? t : "(null)";
        free(t);
        return s;
    }
};

// Clears message_sinks for one scope, for tests that provoke failures on purpose. The destructor
// restores the old value even when an ASSERT leaves the test early.
struct quiet {
    unsigned saved = message_sinks;
    // The initialiser of saved runs before this body, so the old value is kept before the zero is
    // written.
    quiet() { message_sinks = 0; }
    ~quiet() { message_sinks = saved; }
};

TEST(SocketAddress, HostAndPortSplitting)
{
    struct { const char *text; int family, port; } cases[] = {
        {"[fe80::1]:8080", AF_INET6, 8080},
        {"[fe80::1]", AF_INET6, 7},
        {"fe80::1", AF_INET6, 7},           // several colons: all host
        {"192.0.2.1:65535", AF_INET, 65535},
        {"192.0.2.1:0", AF_INET, 0},
        {"192.0.2.1", AF_INET, 7},
    };
    for (auto &c : cases) {
        resolved r(c.text);
        // ASSERT and not EXPECT: the checks below read through the record.
        ASSERT_NE(r.record, nullptr) << c.text;
        EXPECT_EQ(r.family(), c.family) << c.text;
        EXPECT_EQ(r.port(), c.port) << c.text;
        // 16 and 28 are the sizes of sockaddr_in and sockaddr_in6, so the length must follow the
        // family and not the size of the union.
        EXPECT_EQ(r.record->length, c.family == AF_INET ? 16u : 28u) << c.text;
    }
}

TEST(SocketAddress, MalformedTextsGiveNull)
{
    quiet q;
    // Each text breaks one rule, among them a colon with no digits after it, 65536 as the first
    // port that does not fit in 16 bits, and a name where a numeric host is demanded.
    const char *bad[] = {"[fe80::1]x", "[fe80::1", "192.0.2.1:", "192.0.2.1:65536",
                         "192.0.2.1:8x", "192.0.2.1:-1", "[::1]:", "", "no.such.host",
                         "192.0.2.300"};
    for (const char *text : bad) {
        resolved r(text);
        EXPECT_EQ(r.record, nullptr) << text;
    }
}

TEST(SocketAddress, FamilyIsHonoured)
{
    quiet q;
    resolved v6("192.0.2.1", 0, AF_INET6);
    EXPECT_EQ(v6.record, nullptr);
    resolved v4("::1", 0, AF_INET);
    EXPECT_EQ(v4.record, nullptr);
}

TEST(SocketAddress, TextForms)
{
    resolved v4("192.0.2.1:80"), v6("[2001:db8::5]:8080");
    EXPECT_EQ(v4.text(ADDRESS_NUMERIC), "192.0.2.1:80");
    EXPECT_EQ(v4.text(ADDRESS_NUMERIC | ADDRESS_HOST_ONLY), "192.0.2.1");
    // The brackets belong to the form with a port, where they part the last group from the port
    // number. The host-only form below drops them.
    EXPECT_EQ(v6.text(ADDRESS_NUMERIC), "[2001:db8::5]:8080");
    EXPECT_EQ(v6.text(ADDRESS_NUMERIC | ADDRESS_HOST_ONLY), "2001:db8::5");
    char *t = address_to_numeric_host(&v6.record->address.sa);
    EXPECT_STREQ(t, "2001:db8::5");
    free(t);
    t = address_to_numeric_host_port(&v4.record->address.sa);
    EXPECT_STREQ(t, "192.0.2.1:80");
    free(t);
}

TEST(SocketAddress, SetPortOnlyForInternetFamilies)
{
    resolved v4("192.0.2.1");
    set_socket_address_port(v4.record, 513);
    EXPECT_EQ(v4.port(), 513);
    // Zeroed at the start, so a port written into a structure of a foreign family would show as a
    // nonzero sin_port.
    socket_address other{};
    other.address.sa.sa_family = AF_UNIX;
    set_socket_address_port(&other, 513);
    EXPECT_EQ(other.address.in4.sin_port, 0);
}

// Builds an IPv4 socket address from dotted text and returns its route text as a string. The mask
// goes through inet_pton too, so it is handed over in network byte order like the address.
std::string ipv4_text(const char *dotted, int flags, const char *mask)
{
    struct sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, dotted, &a.sin_addr);
    struct in_addr m;
    inet_pton(AF_INET, mask, &m);
    char *t = ipv4_address_to_text(reinterpret_cast<struct sockaddr *>(&a), flags, m.s_addr);
    std::string s = t ? t : "(null)";
    free(t);
    return s;
}

TEST(SocketAddress, RouteTextForms)
{
    // The zero address has three forms: "default" with ROUTE_TEXT_DEFAULT, "*" without flags, and
    // the plain digits once ROUTE_TEXT_NUMERIC is set, which wins over the default flag.
    EXPECT_EQ(ipv4_text("0.0.0.0", ROUTE_TEXT_DEFAULT, "0.0.0.0"), "default");
    EXPECT_EQ(ipv4_text("0.0.0.0", 0, "0.0.0.0"), "*");
    EXPECT_EQ(ipv4_text("0.0.0.0", ROUTE_TEXT_NUMERIC | ROUTE_TEXT_DEFAULT, "0.0.0.0"), "0.0.0.0");
    EXPECT_EQ(ipv4_text("198.51.100.7", 1, "255.255.255.0"), "198.51.100.7");
    // A network address is never looked up, and the answer is cached.
    EXPECT_EQ(ipv4_text("10.0.0.0", 0, "255.0.0.0"), "10.0.0.0");
    EXPECT_EQ(ipv4_text("10.0.0.0", 0, "255.0.0.0"), "10.0.0.0");
    // A host address is: /etc/hosts names 127.0.0.1.
    EXPECT_EQ(ipv4_text("127.0.0.1", 0, "255.0.0.0"), "localhost");
    EXPECT_EQ(ipv4_text("127.0.0.1", 0, "255.0.0.0"), "localhost");

    struct sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "2001:db8:0:0:0:0:0:1", &a6.sin6_addr);
    char *t = ipv6_address_to_text(reinterpret_cast<struct sockaddr *>(&a6), 0x0fff);
    EXPECT_STREQ(t, "2001:db8::1");
    free(t);
    a6.sin6_addr = in6addr_any;
    t = ipv6_address_to_text(reinterpret_cast<struct sockaddr *>(&a6), ROUTE_TEXT_DEFAULT);
    EXPECT_STREQ(t, "default");
    free(t);

    errno = 0;
    t = ipv6_address_to_text(reinterpret_cast<struct sockaddr *>(&a6), 1);
    EXPECT_STREQ(t, "::");
    free(t);
    struct sockaddr_in a4{};
    a4.sin_family = AF_INET;
    EXPECT_EQ(ipv6_address_to_text(reinterpret_cast<struct sockaddr *>(&a4), 1), nullptr);
    EXPECT_EQ(errno, EAFNOSUPPORT);
    // Clears the EAFNOSUPPORT left by the check above, which would otherwise satisfy the next one.
    errno = 0;
    EXPECT_EQ(ipv4_address_to_text(reinterpret_cast<struct sockaddr *>(&a6), 1, 0), nullptr);
    EXPECT_EQ(errno, EAFNOSUPPORT);
}

TEST(SocketAddress, TextToAddress)
{
    struct sockaddr_in a;
    // The result tells three cases apart: 1 for the word "default", 0 for an address and -1 for a
    // failure.
    EXPECT_EQ(ipv4_text_to_address("default", &a), 1);
    EXPECT_EQ(a.sin_addr.s_addr, 0u);
    EXPECT_EQ(ipv4_text_to_address("198.51.100.9", &a), 0);
    EXPECT_EQ(a.sin_addr.s_addr, htonl(0xc6336409));
    EXPECT_EQ(ipv4_text_to_address("localhost", &a), 0);
    EXPECT_EQ(a.sin_addr.s_addr, htonl(0x7f000001));
    quiet q;
    struct sockaddr_in6 a6;
    EXPECT_EQ(ipv6_text_to_address("2001:db8::2", &a6), 0);
    EXPECT_EQ(a6.sin6_family, AF_INET6);
    EXPECT_EQ(a6.sin6_addr.s6_addr[15], 2);
    EXPECT_EQ(ipv6_text_to_address("2001:db8::g", &a6), -1);
}

TEST(SocketAddress, LookupPort)
{
    // A value set beforehand must survive the failed lookups below, which fall back to the default
    // 5.
    errno = 1234;
    EXPECT_EQ(lookup_port("69", "udp", 5), 69);
    EXPECT_EQ(lookup_port(nullptr, "udp", 5), 5);
    EXPECT_EQ(lookup_port("65536", "udp", 5), 5);
    EXPECT_EQ(lookup_port("no-such-service", "udp", 5), 5);
    EXPECT_EQ(errno, 1234);
    // Whether tftp is known depends on the machine's services database, so the expected port is
    // chosen at run time.
    bool known = getservbyname("tftp", "udp") != nullptr;
    EXPECT_EQ(lookup_port("tftp", "udp", 5), known ? 69 : 5);
}

}  // namespace

namespace {

TEST(SocketAddress, ConnectStreamAndSocketOptions)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    enable_address_reuse(listener);
    // Starts at 0, so a getsockopt that fails cannot pass for an option that is set.
    int on = 0;
    socklen_t length = sizeof on;
    getsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, &length);
    EXPECT_EQ(on, 1);
    struct sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, so the kernel picks a free one. getsockname below reads
    // it back for the target text.
    ASSERT_EQ(bind(listener, reinterpret_cast<struct sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    length = sizeof a;
    getsockname(listener, reinterpret_cast<struct sockaddr *>(&a), &length);
    char text[32];
    snprintf(text, sizeof text, "127.0.0.1:%u", ntohs(a.sin_port));
    resolved target(text);
    ASSERT_NE(target.record, nullptr);
    // No accept is needed: the kernel completes the connection from the listen queue.
    int fd = connect_stream_to(target.record);
    EXPECT_GE(fd, 0);
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    enable_broadcast(udp);
    on = 0;
    length = sizeof on;
    getsockopt(udp, SOL_SOCKET, SO_BROADCAST, &on, &length);
    EXPECT_EQ(on, 1);
    quiet q;
    EXPECT_NE(bind_socket_to_interface(udp, "no-such-if0"), 0);
    close(udp);
    close(fd);
    close(listener);
}

}  // namespace
