// net/socket_address.h: host and port text to socket addresses and back, and
// the socket set-up shared by the network applets.
#pragma once

#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>

// A resolved address. The block holds at least `length` + 4 bytes; the caller
// owns it and releases it with free().
struct socket_address {
    uint32_t length;            // 16 for IPv4, 28 for IPv6
    union {
        struct sockaddr sa;
        struct sockaddr_in in4;
        struct sockaddr_in6 in6;
    } address;
};

// resolve_host_port flags. RESOLVE_FATAL ends the process on failure instead
// of returning null; RESOLVE_NUMERIC_HOST refuses names (no resolver query).
enum : int { RESOLVE_FATAL = 0x1, RESOLVE_NUMERIC_HOST = 0x2 };

// TEXT, "HOST:PORT" or "[HOST]:PORT" to an address; `port` (host order) is
// used when the text names none. Messages: "bad address '%s'", "bad port
// spec '%s'".
socket_address *resolve_host_port(const char *text, int port, int family, int flags);
socket_address *resolve_host_or_die(const char *text, int port);
socket_address *resolve_numeric_host_or_die(const char *text, int port);
socket_address *resolve_host_in_family_or_die(const char *text, int port, int family);
void set_socket_address_port(socket_address *record, int port);
// A number (0..65535) or a service name; `default_port` otherwise. Host order.
uint16_t lookup_port(const char *name, const char *protocol, uint16_t default_port);

// Text forms of a socket address: new heap strings, or null when the reverse
// conversion fails. ADDRESS_NUMERIC never asks the resolver for a name;
// ADDRESS_HOST_ONLY leaves out the port.
enum : int { ADDRESS_NUMERIC = 0x1, ADDRESS_HOST_ONLY = 0x2 };
char *socket_address_to_text(const struct sockaddr *address, int flags);
char *address_to_numeric_host_port(const struct sockaddr *address);   // "1.2.3.4:80", "[::1]:80"
char *address_to_numeric_host(const struct sockaddr *address);        // "1.2.3.4", "::1"
char *address_to_host_name(const struct sockaddr *address);           // reverse lookup

// The route and interface listing forms. Flags: any of ROUTE_TEXT_NUMERIC
// shows digits; ROUTE_TEXT_DEFAULT names 0.0.0.0 "default" (else "*");
// ROUTE_TEXT_NETWORK_NAMES looks up network addresses too. A host address
// (bits outside `netmask`, network order) is looked up by name; lookups are
// cached for the life of the process. Null with EAFNOSUPPORT for another
// family.
enum : int {
    ROUTE_TEXT_NUMERIC = 0x0fff,
    ROUTE_TEXT_NETWORK_NAMES = 0x4000,
    ROUTE_TEXT_DEFAULT = 0x8000,
};
char *ipv4_address_to_text(const struct sockaddr *address, int flags, uint32_t netmask);
char *ipv6_address_to_text(const struct sockaddr *address, int flags);
// 0, or -1 after "getaddrinfo: %s: %d".
int ipv6_text_to_address(const char *text, struct sockaddr_in6 *address);
// 1 for "default" (0.0.0.0), 0 for an address or a resolved name, -1 unknown.
int ipv4_text_to_address(const char *text, struct sockaddr_in *address);

// Raw ICMP sockets; the set-user-ID identity is given up as soon as one exists.
int create_raw_icmp_socket();
int create_raw_icmpv6_socket();
void connect_or_die(int fd, const struct sockaddr *address, socklen_t length);
int connect_stream_to(const socket_address *record);
void enable_broadcast(int fd);
void enable_address_reuse(int fd);
// Reports "can't bind to interface %s" on failure and returns the result.
int bind_socket_to_interface(int fd, const char *name);
