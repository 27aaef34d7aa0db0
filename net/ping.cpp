// net/ping.cpp: ping and ping6, ICMP echo requests once a second over a raw
// socket, a line per reply and the statistics at the end.
#include "net/ping.h"

#include "framework/applet.h"
#include "net/socket_address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>

namespace {
// The bits follow the order of the letters in ping_main's option string, from q to 6, and must
// change together with it.
enum : uint32_t {
    OPT_q = 1u << 0, OPT_v = 1u << 1, OPT_c = 1u << 2, OPT_s = 1u << 3, OPT_w = 1u << 4,
    OPT_W = 1u << 5, OPT_I = 1u << 6, OPT_4 = 1u << 7, OPT_6 = 1u << 8,
};

// The one state that all steps share. ping_main fills in the options and addresses,
// send_echo_request counts and marks what goes out, handle_echo_reply counts what comes back, and
// finish_ping prints the totals.
struct ping_state {
    int fd;
    uint32_t interface_index;
    // Set when -I names an interface; an address given there goes to source instead, so at most
    // one of the two is set.
    const char *interface_name;
    socket_address *source;
    // Bytes after the 8-byte ICMP header.
    unsigned data_length;
    unsigned count;
    // transmitted is also the next sequence number, so numbering starts at 0. received leaves
    // duplicates out.
    unsigned transmitted, received, duplicates;
    uint16_t identifier;
    // Microseconds. minimum starts at the largest 32-bit value, which finish_ping takes to mean
    // that no reply carried a time.
    uint32_t minimum, maximum;
    uint64_t sum;
    // Seconds, as elapsed goes up with each request and these are sent one second apart.
    unsigned deadline, timeout, elapsed;
    const char *host_name;
    char *address_text;
    union {
        struct sockaddr sa;
        struct sockaddr_in in4;
        struct sockaddr_in6 in6;
    } destination;
    bool ipv6, quiet;
    // One bit for each of the last 1024 sequence numbers, set once a reply has come. Number 1027
    // uses bit 3 of byte 0, the same as number 3.
    unsigned char seen[128];
    unsigned char *packet;      // the request being built, data length + 12 bytes
    // The signal handlers only record; the loop acts on what they left.
    volatile sig_atomic_t interrupted, alarm_rang;
    // Makes the next alarm end the loop instead of sending another request.
    bool finish_on_alarm;
};
constinit ping_state ping{};

void record_interrupt(int)
{
    ping.interrupted = 1;
}

void record_alarm(int)
{
    ping.alarm_rang = 1;
}

// Writes byte by byte, so neither the machine's byte order nor the alignment of P matters. Bits
// above the low 16 are dropped.
void put_be16(unsigned char *p, unsigned v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

unsigned get_be16(const unsigned char *p)
{
    return static_cast<unsigned>(p[0] << 8 | p[1]);
}

// Adds the data as big-endian 16-bit words, an odd last byte counting as the high half of a word,
// and returns the complement for put_be16 to store. For the largest packet built here, 65543
// bytes, the sum still fits in 32 bits.
uint16_t internet_checksum(const unsigned char *p, size_t n)
{
    uint32_t sum = 0;
    for (; n > 1; p += 2, n -= 2)
        sum += get_be16(p);
    if (n)
        sum += static_cast<uint32_t>(*p << 8);
    // One fold may carry again: 0x1ffff gives 0x10000, and only the second round gives 1.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

[[noreturn]] void finish_ping()
{
    signal(SIGINT, SIG_IGN);
    printf("\n--- %s ping statistics ---\n", ping.host_name);
    printf("%lu packets transmitted, ", static_cast<unsigned long>(ping.transmitted));
    printf("%lu packets received, ", static_cast<unsigned long>(ping.received));
    if (ping.duplicates)
        printf("%lu duplicates, ", static_cast<unsigned long>(ping.duplicates));
    // Whole percent, rounded down: 3 sent and 2 received is 100 / 3 = 33. With nothing sent the
    // division is avoided.
    unsigned loss = ping.transmitted
                        ? (ping.transmitted - ping.received) * 100u / ping.transmitted
                        : 0;
    printf("%lu%% packet loss\n", static_cast<unsigned long>(loss));
    // A minimum that was set means at least one reply was counted, so the divisor below can't be
    // 0. Duplicates are part of the sum and hence of the divisor.
    if (ping.minimum != 4294967295u) {
        uint32_t average = static_cast<uint32_t>(
            ping.sum / (static_cast<uint64_t>(ping.received) + ping.duplicates));
        // Microseconds shown as milliseconds: 12345 prints as 12.345.
        printf("round-trip min/avg/max = %u.%03u/%u.%03u/%u.%03u ms\n", ping.minimum / 1000,
               ping.minimum % 1000, average / 1000, average % 1000, ping.maximum / 1000,
               ping.maximum % 1000);
    }
    // With a deadline, too few replies for -c also count as failure. Without -c the count is 0 and
    // only a total lack of replies does.
    bool failed = !ping.received || (ping.deadline && ping.received < ping.count);
    flush_stdout_and_exit(failed ? 1 : 0);
}

void send_echo_request()
{
    unsigned char *p = ping.packet;
    // The time stamp below fills bytes 8 to 11 even if the data is shorter, which is why the
    // buffer has 4 bytes more than are sent. With no data only the 8 header bytes go out. Clearing
    // also zeroes the checksum field, as its computation requires.
    memset(p, 0, ping.data_length + 12);
    p[0] = ping.ipv6 ? ICMP6_ECHO_REQUEST : 8;
    put_be16(p + 4, ping.identifier);
    uint16_t sequence = static_cast<uint16_t>(ping.transmitted);
    put_be16(p + 6, sequence);
    // The low 32 bits wrap after about 71 minutes, but the unsigned subtraction in
    // handle_echo_reply still gives the right difference.
    uint32_t now = static_cast<uint32_t>(monotonic_usec());
    put_be16(p + 8, now >> 16);
    put_be16(p + 10, now & 0xffff);
    size_t length = 8 + ping.data_length;
    // Computed last, over the finished packet. For IPv6 the field stays 0 and the kernel fills it
    // in.
    if (!ping.ipv6)
        put_be16(p + 2, internet_checksum(p, length));
    // The bit may still be set from the request 1024 numbers earlier; left so, the first reply to
    // this one would pass for a duplicate.
    ping.seen[(sequence % 1024) >> 3] &= static_cast<unsigned char>(~(1u << (sequence & 7)));
    ++ping.transmitted;
    if (static_cast<size_t>(must_sendto(ping.fd, p, length, &ping.destination.sa,
                                        sizeof(struct sockaddr_in6))) != length)
        report_error_and_exit("write error");

    // The last request of a plain -c run: the next alarm is to end the waiting, not to send. With
    // a deadline as well, sending goes on until enough replies have come or the time is up.
    if (ping.count && !ping.deadline && ping.transmitted >= ping.count) {
        ping.finish_on_alarm = true;
        unsigned wait = ping.timeout;
        if (ping.received) {
            // Dividing by 524288 gives about twice the longest round trip in whole seconds:
            // 3000000 microseconds give 5. A result of 0 is raised to 1, because alarm(0) would
            // set no alarm and the loop would wait forever.
            wait = ping.maximum >> 19;
            if (wait < 1)
                wait = 1;
        }
        if (!wait)
            ping.alarm_rang = 1;    // -W 0: nothing to wait for
        else
            alarm(wait);
    } else {
        // With -w 5 the fifth request sets the flag, and the alarm one second after it ends the
        // run.
        if (ping.deadline && ++ping.elapsed >= ping.deadline)
            ping.finish_on_alarm = true;
        alarm(1);
    }
}

// Microseconds between the kernel's receipt of a datagram (its wall-clock
// stamp) and now, so that the round trip leaves out how long this process
// took to wake up; 0 without a stamp.
uint32_t time_since_arrival(struct msghdr *message)
{
    for (struct cmsghdr *c = CMSG_FIRSTHDR(message); c; c = CMSG_NXTHDR(message, c)) {
        // The hop limit may arrive in the same list, so messages of other kinds are skipped, as
        // are those too short for a stamp.
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS
            || c->cmsg_len < CMSG_LEN(sizeof(struct timespec)))
            continue;
        struct timespec stamp, now;
        memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        clock_gettime(CLOCK_REALTIME, &now);
        int64_t us = (static_cast<int64_t>(now.tv_sec) - stamp.tv_sec) * 1000000
                     + (now.tv_nsec - stamp.tv_nsec) / 1000;
        // The wall clock may be set while a datagram waits. A delay that is negative or reaches a
        // second is therefore not used.
        return us > 0 && us < 1000000 ? static_cast<uint32_t>(us) : 0;
    }
    return 0;
}

// Takes one matching reply into the statistics and prints its row. Duplicates enter the times too,
// but not the count of received replies.
void handle_echo_reply(const echo_reply &reply, const char *sender, uint32_t since_arrival)
{
    // Counted first and taken back below if the reply proves to be a duplicate.
    ++ping.received;
    uint32_t round_trip = 0;
    if (reply.has_send_time) {
        // The monotonic clock measures; the kernel's stamp only trims off the
        // wake-up delay, never more than the whole trip.
        round_trip = static_cast<uint32_t>(monotonic_usec()) - reply.send_time;
        if (since_arrival < round_trip)
            round_trip -= since_arrival;
        ping.sum += round_trip;
        if (round_trip < ping.minimum)
            ping.minimum = round_trip;
        if (round_trip > ping.maximum)
            ping.maximum = round_trip;
    }
    unsigned bit = reply.sequence % 1024;
    // send_echo_request cleared this bit, so finding it set means a reply to the same number was
    // already handled.
    bool duplicate = ping.seen[bit >> 3] & (1u << (bit & 7));
    if (duplicate) {
        ++ping.duplicates;
        --ping.received;
    } else {
        ping.seen[bit >> 3] |= static_cast<unsigned char>(1u << (bit & 7));
    }
    if (ping.quiet)
        return;
    printf("%d bytes from %s: seq=%u ttl=%d", reply.icmp_length, sender, reply.sequence,
           reply.ttl);
    if (reply.has_send_time)
        printf(" time=%u.%03u ms", round_trip / 1000, round_trip % 1000);
    if (duplicate)
        printf(" (DUP!)");
    putchar('\n');
    // Shows each reply at once even when the output goes to a pipe.
    fflush(stdout);
}

// A source address is set for multicast as well as bound, since the interface for multicast is
// chosen by an option of its own.
void set_up_ipv4_socket()
{
    ping.fd = create_raw_icmp_socket();
    if (ping.source) {
        if (setsockopt(ping.fd, IPPROTO_IP, IP_MULTICAST_IF, &ping.source->address,
                       ping.source->length))
            report_syserror_and_exit("can't set multicast source interface");
        must_bind(ping.fd, &ping.source->address.sa, ping.source->length);
    } else if (ping.interface_name) {
        bind_socket_to_interface(ping.fd, ping.interface_name);
    }
}

void set_up_ipv6_socket(bool all_types)
{
    ping.fd = create_raw_icmpv6_socket();
    if (ping.source)
        must_bind(ping.fd, &ping.source->address.sa, ping.source->length);
    else if (ping.interface_name)
        bind_socket_to_interface(ping.fd, ping.interface_name);
    // The kernel drops the types that are filtered out before they reach receive_loop, so its
    // warnings about other ICMPv6 types need ALL_TYPES, which -v sets.
    struct icmp6_filter filter;
    if (all_types) {
        ICMP6_FILTER_SETPASSALL(&filter);
    } else {
        ICMP6_FILTER_SETBLOCKALL(&filter);
        ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
    }
    if (setsockopt(ping.fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter))
        report_syserror_and_exit("setsockopt(ICMP6_FILTER)");
}

void set_up_common_options()
{
    enable_broadcast(ping.fd);
    int on = 1;
    // The result isn't checked: without stamps time_since_arrival gives 0 and the round trip just
    // includes the wake-up delay.
    setsockopt(ping.fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    // Room for several replies to queue up: 56 data bytes ask for 7280.
    int size = static_cast<int>(ping.data_length * 2 + 7168);
    setsockopt(ping.fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (ping.ipv6) {
        // The checksum lies 2 bytes into the ICMPv6 header, where send_echo_request leaves zeros.
        int offset = 2, on = 1;
        setsockopt(ping.fd, IPPROTO_IPV6, IPV6_CHECKSUM, &offset, sizeof offset);
        setsockopt(ping.fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
        // A link-local destination is ambiguous without its interface.
        if (ping.interface_index)
            ping.destination.in6.sin6_scope_id = ping.interface_index;
    }
}

// Receives until a count of replies is reached; the alarm and the interrupt
// are acted on between datagrams, never inside the handlers.
void receive_loop()
{
    // Beyond the data a reply needs 8 bytes of ICMP header and, for IPv4, an IP header of at most
    // 60.
    size_t size = ping.data_length + 136;
    unsigned char *buffer = static_cast<unsigned char *>(must_malloc(size));
    sigset_t blocked, waiting;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGALRM);
    sigaddset(&blocked, SIGINT);
    // Both signals stay blocked except inside ppoll. Otherwise one arriving between the tests of
    // the flags and the wait would be noticed only after the next datagram.
    sigprocmask(SIG_BLOCK, &blocked, &waiting);
    // Removed from the wait mask explicitly, in case the caller started this process with them
    // blocked.
    sigdelset(&waiting, SIGALRM);
    sigdelset(&waiting, SIGINT);
    struct sigaction action{};
    action.sa_handler = record_interrupt;
    sigaction(SIGINT, &action, nullptr);
    action.sa_handler = record_alarm;
    sigaction(SIGALRM, &action, nullptr);
    // Sent only after the handlers are installed, because it starts the alarm that drives the
    // loop.
    send_echo_request();

    for (;;) {
        if (ping.interrupted)
            return;
        if (ping.alarm_rang) {
            ping.alarm_rang = 0;
            if (ping.finish_on_alarm)
                return;
            // Goes back to the top afterwards, since sending may itself set alarm_rang when there
            // is nothing to wait for.
            send_echo_request();
            continue;
        }
        struct pollfd p = {ping.fd, POLLIN, 0};
        if (ppoll(&p, 1, nullptr, &waiting) <= 0)
            continue;               // a signal: seen at the top
        struct sockaddr_in6 from;
        socklen_t from_length = sizeof from;
        char control[128];      // hop limit and receive time stamp
        struct iovec io = {buffer, size};
        struct msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = from_length;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // Doesn't block even if the datagram is gone after all: with the signals blocked, a wait
        // here would hold up the next request.
        ssize_t n = recvmsg(ping.fd, &message, MSG_DONTWAIT);
        if (n < 0) {
            if (errno != EINTR && errno != EAGAIN)
                report_syserror("recvfrom");
            continue;
        }
        echo_reply reply;
        int kind = parse_echo_reply(buffer, static_cast<size_t>(n), ping.ipv6, ping.data_length,
                                    ping.identifier, &reply);
        if (kind == REPLY_OTHER_TYPE) {
            report_error("warning: got ICMP %d (%s)", reply.type,
                         icmp_type_name(ping.ipv6, reply.type));
            continue;
        }
        if (kind != REPLY_ECHO)
            continue;
        char sender[INET6_ADDRSTRLEN];
        if (ping.ipv6) {
            // An IPv6 raw socket delivers no IP header, so the hop limit comes from the control
            // data; -1 remains when the kernel sent none.
            reply.ttl = -1;
            for (struct cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
                if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT
                    && c->cmsg_len >= CMSG_LEN(sizeof(int)))
                    memcpy(&reply.ttl, CMSG_DATA(c), sizeof(int));
            inet_ntop(AF_INET6, &from.sin6_addr, sender, sizeof sender);
        } else {
            inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in *>(&from)->sin_addr, sender,
                      sizeof sender);
        }
        handle_echo_reply(reply, sender, time_since_arrival(&message));
        // Duplicates don't bring the end nearer, as they aren't in received.
        if (ping.count && ping.received >= ping.count)
            return;
    }
}

// The resolver reads files and the environment: do it with the caller's
// rights, keeping root only to open the raw socket.
void drop_effective_root()
{
    // Only the effective ID changes. The saved one keeps root, which is what lets
    // regain_effective_root take it back.
    if (geteuid() != getuid() && seteuid(getuid()))
        report_syserror_and_exit("seteuid");
}

void regain_effective_root()
{
    uid_t saved, real, effective;
    // The saved ID differs from the effective one only after a drop, so for an ordinary caller
    // nothing happens.
    if (!getresuid(&real, &effective, &saved) && saved != effective && seteuid(saved))
        report_syserror_and_exit("seteuid");
}
}  // namespace

// Checks one datagram and fills in REPLY. The type is valid for REPLY_OTHER_TYPE too, as
// receive_loop reports it; after REPLY_IGNORED the fields may be unset.
int parse_echo_reply(const unsigned char *packet, size_t length, bool ipv6,
                     unsigned data_length, uint16_t identifier, echo_reply *reply)
{
    if (length < static_cast<size_t>(data_length) + 8)
        return REPLY_IGNORED;
    const unsigned char *icmp = packet;
    size_t icmp_length = length;
    reply->ttl = -1;
    if (!ipv6) {
        // An IPv4 raw socket delivers the IP header as well. Its low four bits give the length in
        // 32-bit words, normally 5 for 20 bytes; the test below also covers the reads at offset 8
        // and of the ICMP header.
        size_t header = static_cast<size_t>(packet[0] & 0x0f) * 4;
        if (header < 20 || header + 8 > length)
            return REPLY_IGNORED;
        icmp = packet + header;
        icmp_length = length - header;
        reply->ttl = packet[8];
    }
    // A raw socket sees the replies to other processes as well; the identifier picks out this
    // one's.
    if (get_be16(icmp + 4) != identifier)
        return REPLY_IGNORED;
    reply->type = icmp[0];
    reply->icmp_length = static_cast<unsigned>(icmp_length);
    reply->sequence = static_cast<uint16_t>(get_be16(icmp + 6));
    // The stamp takes the first 4 data bytes. With -s 2 the message has only 10 bytes, so no time
    // is shown.
    reply->has_send_time = icmp_length >= 12;
    reply->send_time = reply->has_send_time
                           ? static_cast<uint32_t>(get_be16(icmp + 8)) << 16 | get_be16(icmp + 10)
                           : 0;
    unsigned echo_reply_type = ipv6 ? ICMP6_ECHO_REPLY : 0;
    unsigned echo_request_type = ipv6 ? ICMP6_ECHO_REQUEST : 8;
    if (reply->type == echo_reply_type)
        return REPLY_ECHO;
    // Pinging this very machine delivers the requests too, and they aren't worth a warning.
    if (reply->type == echo_request_type)
        return REPLY_IGNORED;
    return REPLY_OTHER_TYPE;
}

// The two protocols number their types separately: 3 is an unreachable destination in ICMP but an
// exceeded time in ICMPv6.
const char *icmp_type_name(bool ipv6, unsigned type)
{
    if (ipv6) {
        switch (type) {
        case 1: return "Destination Unreachable";
        case 2: return "Packet too big";
        case 3: return "Time Exceeded";
        case 4: return "Parameter Problem";
        case 128: return "Echo Request";
        case 129: return "Echo Reply";
        case 130: return "Listener Query";
        case 131: return "Listener Report";
        case 132: return "Listener Reduction";
        default: return "unknown ICMP type";
        }
    }
    switch (type) {
    case 0: return "Echo Reply";
    case 3: return "Destination Unreachable";
    case 4: return "Source Quench";
    case 5: return "Redirect (change route)";
    case 8: return "Echo Request";
    case 11: return "Time Exceeded";
    case 12: return "Parameter Problem";
    case 13: return "Timestamp Request";
    case 14: return "Timestamp Reply";
    case 15: return "Information Request";
    case 16: return "Information Reply";
    case 17: return "Address Mask Request";
    case 18: return "Address Mask Reply";
    default: return "unknown ICMP type";
    }
}

int ping_main(int, char **argv)
{
    drop_effective_root();
    const char *size_text = nullptr, *interface = nullptr;
    int count = 0, deadline = 0, timeout = 10;
    option_rules = "=1:q--v:v--q:c+:w+:W+";
    uint32_t opts = parse_options(argv, "qvc:s:w:W:I:46", &count, &size_text, &deadline,
                                  &timeout, &interface);
    ping.fd = -1;
    ping.quiet = opts & OPT_q;
    ping.count = static_cast<unsigned>(count);
    ping.deadline = static_cast<unsigned>(deadline);
    ping.timeout = static_cast<unsigned>(timeout);
    ping.data_length = size_text ? must_parse_uint16(size_text) : 56;
    ping.minimum = 4294967295u;
    if (interface) {
        // Not every C library refuses a name longer than the kernel keeps.
        ping.interface_index = strlen(interface) < IFNAMSIZ ? if_nametoindex(interface) : 0;
        if (ping.interface_index)
            ping.interface_name = interface;
        else
            ping.source = resolve_numeric_host_or_die(interface, 0);
    }
    // The header field has 16 bits, so only the low half of a longer process ID is used.
    ping.identifier = static_cast<uint16_t>(getpid());
    ping.host_name = argv[optind];
    int family = (opts & OPT_6) ? AF_INET6 : (opts & OPT_4) ? AF_INET : AF_UNSPEC;
    socket_address *target = resolve_host_in_family_or_die(ping.host_name, 0, family);
    memcpy(&ping.destination, &target->address, target->length);
    ping.ipv6 = target->address.sa.sa_family == AF_INET6;
    // A source address of the other family can't be bound to the socket, so it is dropped and the
    // kernel chooses one.
    if (ping.source && ping.source->address.sa.sa_family != target->address.sa.sa_family) {
        free(ping.source);
        ping.source = nullptr;
    }
    ping.address_text = address_to_numeric_host(&target->address.sa);
    printf("PING %s (%s)", ping.host_name, ping.address_text ? ping.address_text : "");
    if (ping.source) {
        char *source_text = address_to_numeric_host(&ping.source->address.sa);
        printf(" from %s", source_text ? source_text : "");
        free(source_text);
    }
    printf(": %d data bytes\n", ping.data_length);

    ping.packet = static_cast<unsigned char *>(must_malloc(ping.data_length + 12));
    // Comes after all name lookups and just before the raw socket is created, which needs the
    // privilege.
    regain_effective_root();
    if (ping.ipv6)
        set_up_ipv6_socket(opts & OPT_v);
    else
        set_up_ipv4_socket();
    set_up_common_options();
    receive_loop();
    finish_ping();
}

int ping6_main(int argc, char **argv)
{
    // Room for the program name, -6, the argc - 1 arguments and the closing null pointer, argc + 2
    // in all.
    char **arguments = static_cast<char **>(must_malloc((static_cast<size_t>(argc) + 2) *
                                                        sizeof(char *)));
    arguments[0] = argv[0];
    arguments[1] = const_cast<char *>("-6");
    // Starting at argv + 1, argc pointers take in the null that ends the list, which the option
    // parser needs. "ping6 host" becomes "ping6 -6 host".
    memcpy(arguments + 2, argv + 1, static_cast<size_t>(argc) * sizeof(char *));
    return ping_main(argc + 1, arguments);
}
