// tests/fuzz/fuzz_echo_reply.cpp: ping's reply parser on arbitrary packets.
// The first byte picks IPv6 (top bit) and the data length we "sent" (low
// bits); the next two are our identifier; the rest is the packet, in a
// buffer of exactly its size so that a read past its end is caught.
#include "net/ping.h"

#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    bool ipv6 = data[0] & 0x80;
    unsigned data_length = data[0] & 0x7f;
    uint16_t identifier = static_cast<uint16_t>(data[1] << 8 | data[2]);
    size_t length = size - 3;
    unsigned char *packet = static_cast<unsigned char *>(malloc(length ? length : 1));
    memcpy(packet, data + 3, length);
    echo_reply reply;
    int kind = parse_echo_reply(packet, length, ipv6, data_length, identifier, &reply);
    if (kind != REPLY_IGNORED) {
        // What is taken for a reply fits in the packet and has a whole header;
        // an ICMPv6 one is at least as long as what we sent.
        if (reply.icmp_length > length || reply.icmp_length < 8
            || (ipv6 && reply.icmp_length < 8 + data_length))
            __builtin_trap();
        if (reply.has_send_time != (reply.icmp_length >= 12))
            __builtin_trap();
        icmp_type_name(ipv6, reply.type);
    }
    free(packet);
    return 0;
}
