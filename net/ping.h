// net/ping.h: the echo reply parser of ping, apart so that it can be fuzzed.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum : int { REPLY_IGNORED = 0, REPLY_ECHO = 1, REPLY_OTHER_TYPE = 2 };

struct echo_reply {
    unsigned icmp_length;       // bytes of the ICMP message
    uint8_t type;
    bool has_send_time;
    uint32_t send_time;         // low 32 bits of the monotonic microseconds
    uint16_t sequence;
    int ttl;                    // IPv4 only; the caller fills the IPv6 hop limit
};

// PACKET is an IPv4 datagram (with its IP header) or, with `ipv6`, an ICMPv6
// message. Replies shorter than the data we sent, other identifiers and our
// own requests are ignored; nothing is read past `length`.
int parse_echo_reply(const unsigned char *packet, size_t length, bool ipv6,
                     unsigned data_length, uint16_t identifier, echo_reply *reply);
// The name of an ICMP or ICMPv6 type for the warning line.
const char *icmp_type_name(bool ipv6, unsigned type);
