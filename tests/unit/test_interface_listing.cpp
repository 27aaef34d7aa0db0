// Unit tests of the interface listing's block layout on records no test
// namespace can produce: compressed serial lines, media selection, the
// hardware resources, tunnels and unknown hardware types. Each record is
// compared with the whole block it must print.
#include "framework/applet.h"
#include "net/interface_list.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// Builds interface records by hand, prints each with print_interface and compares the result with
// the complete text expected, so that one stray space or missing line fails a case. named()
// supplies a record with the basic fields, a test fills in what its case needs, and block() turns
// the record into a string. IPv6 addresses are made by parse_if_inet6_line from lines of text, so
// the media test depends on that parser too. Tests share no state: each case starts from a new
// record.
struct sockaddr ipv4(const char *dotted)
{
    // Zeroing clears the port and the padding, so the bytes copied below are all defined.
    struct sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, dotted, &a.sin_addr);
    struct sockaddr s;
    // Both structures are 16 bytes on Linux and begin with the family, so a byte copy gives the
    // generic form without reading one type through a pointer to the other.
    memcpy(&s, &a, sizeof s);
    return s;
}

interface_record named(const char *name, uint16_t type, uint16_t flags, int mtu)
{
    // Fields a test does not set keep the values given here. A metric left alone is printed as
    // "Metric:1", which most expected blocks rely on.
    interface_record r{};
    // strncpy fills the rest of the field with zeros but adds no terminator when the name takes up
    // the whole field, so names passed here must be shorter than it.
    strncpy(r.name, name, sizeof r.name);
    r.hardware_type = type;
    r.flags = flags;
    r.mtu = mtu;
    // With -1 the listing leaves "txqueuelen" out, as the last test shows: its line ends after
    // "collisions:0 ". Only a test that sets a length gets the word.
    r.tx_queue_length = -1;
    return r;
}

// Returns the text print_interface writes for the record. The IPv6 entries are optional; without
// them the function gets a null pointer and a count of 0.
std::string block(const interface_record &r, const inet6_entry *inet6 = nullptr,
                  size_t count = 0)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    print_interface(out, &r, inet6, count);
    // open_memstream sets text and size for certain only after a flush or close, so the stream
    // must be closed before they are read.
    fclose(out);
    // The string copies the buffer by its length, after which the buffer, which belongs to the
    // caller, can be freed.
    std::string s(text, size);
    free(text);
    return s;
}

// The bit values of the kernel's IFF_ interface flags, one bit each, so that tests can combine
// them with OR.
constexpr uint16_t UP = 0x1, BROADCAST = 0x2, POINTOPOINT = 0x10, RUNNING = 0x40,
                   NOARP = 0x80, MULTICAST = 0x1000, PORTSEL = 0x2000, AUTOMEDIA = 0x4000;

TEST(InterfaceListing, CompressedSerialLineCounters)
{
    // Types 257 and 259 carry the compressed counters; any other type not.
    for (uint16_t type : {257, 259, 1}) {
        // POINTOPOINT makes the address line show the destination as "P-t-P" where a broadcast
        // interface shows "Bcast".
        interface_record r = named("sl0", type, UP | POINTOPOINT | RUNNING | NOARP, 296);
        r.has_address = true;
        r.address = ipv4("10.0.0.1");
        r.destination = ipv4("10.0.0.2");
        r.netmask = ipv4("255.255.255.255");
        r.tx_queue_length = 10;
        r.has_statistics = true;
        // The counters that share a printed line all differ, so two that were swapped would show
        // up. The fifo errors appear as "overruns", and the frame and carrier errors each close
        // their own line.
        r.statistics.rx_packets = 10;
        r.statistics.rx_errors = 1;
        r.statistics.rx_dropped = 2;
        r.statistics.rx_fifo_errors = 3;
        r.statistics.rx_frame_errors = 4;
        r.statistics.rx_compressed = 7;
        r.statistics.tx_packets = 20;
        r.statistics.tx_errors = 5;
        r.statistics.tx_dropped = 6;
        r.statistics.tx_fifo_errors = 8;
        r.statistics.tx_carrier_errors = 11;
        r.statistics.tx_compressed = 9;
        r.statistics.collisions = 12;
        // 1536 / 1024 is exactly 1.5. 2047 / 1024 is about 1.999 and must print as 1.9, so the
        // decimal is cut off and not rounded up to 2.0.
        r.statistics.rx_bytes = 1536;
        r.statistics.tx_bytes = 2047;
        // This also selects the header: 257 and 259 print as UNSPEC with sixteen address bytes,
        // while type 1 is Ethernet with six.
        bool compressed = type != 1;
        std::string expected =
            std::string(compressed
                            ? "sl0       Link encap:UNSPEC  "
                              "HWaddr 00-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00  \n"
                            : "sl0       Link encap:Ethernet  HWaddr 00:00:00:00:00:00  \n")
            + "          inet addr:10.0.0.1  P-t-P:10.0.0.2  Mask:255.255.255.255\n"
              "          UP POINTOPOINT RUNNING NOARP  MTU:296  Metric:1\n"
              "          RX packets:10 errors:1 dropped:2 overruns:3 frame:4\n"
            + (compressed ? "             compressed:7\n" : "")
            + "          TX packets:20 errors:5 dropped:6 overruns:8 carrier:11\n"
              "          collisions:12 "
            + (compressed ? "compressed:9 " : "")
            + "txqueuelen:10 \n"
              "          RX bytes:1536 (1.5 KiB)  TX bytes:2047 (1.9 KiB)\n"
              "\n";
        EXPECT_EQ(block(r), expected) << type;
    }
}

// Fills every optional part of the header and resource lines at once, to fix their order and
// spacing. EachResourceAlone then takes the resources one at a time.
TEST(InterfaceListing, MediaAndHardwareResources)
{
    // PORTSEL brings in the "Media:" text and AUTOMEDIA adds "(auto)" to it.
    interface_record r =
        named("eth0", 1, UP | BROADCAST | RUNNING | MULTICAST | PORTSEL | AUTOMEDIA, 1500);
    const unsigned char mac[] = {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc};
    // Only the first six bytes are set, which is what Ethernet prints, in upper case.
    memcpy(r.hardware_address, mac, sizeof mac);
    r.metric = 3;
    // Port 4 is "100baseT", the fifth name in the list MediaNames checks.
    r.map.port = 4;
    r.map.interrupt = 11;
    r.map.base_address = 0x300;
    r.map.memory_start = 0xd0000;
    r.map.memory_end = 0xd7fff;
    r.map.dma = 3;
    r.has_address = true;
    r.address = ipv4("192.168.1.5");
    r.broadcast = ipv4("192.168.1.255");
    r.netmask = ipv4("255.255.255.0");
    inet6_entry inet6[3];
    // The number after the interface index is the prefix length in hexadecimal: 40 is 64. The next
    // one is the scope, where 20 prints as "Link" and 00 as "Global".
    ASSERT_TRUE(parse_if_inet6_line(
        "fe80000000000000021122fffeaabbcc 00000002 40 20 80     eth0\n", &inet6[0]));
    // This entry belongs to eth1 and must be missing from the block of eth0, although it is passed
    // in with the others.
    ASSERT_TRUE(parse_if_inet6_line(
        "20010db8000000000000000000000001 00000003 40 00 00     eth1\n", &inet6[1]));
    // Prefix 7f is 127, which would not come out right if it were read as decimal.
    ASSERT_TRUE(parse_if_inet6_line(
        "20010db8000000000000000000000005 00000002 7f 00 00     eth0\n", &inet6[2]));
    EXPECT_EQ(block(r, inet6, 3),
              "eth0      Link encap:Ethernet  HWaddr 00:11:22:AA:BB:CC  Media:100baseT(auto)\n"
              "          inet addr:192.168.1.5  Bcast:192.168.1.255  Mask:255.255.255.0\n"
              "          inet6 addr: fe80::211:22ff:feaa:bbcc/64 Scope:Link\n"
              "          inet6 addr: 2001:db8::5/127 Scope:Global\n"
              "          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:3\n"
              "          Interrupt:11 Base address:0x300 Memory:d0000-d7fff DMA chan:3 \n"
              "\n");
}

// Sets one hardware resource per case. Each one shown ends in a space, and the line appears as
// soon as any value is set, even one that is not itself shown.
TEST(InterfaceListing, EachResourceAlone)
{
    struct {
        uint8_t interrupt, dma;
        uint16_t base;
        uint32_t start, end;
        const char *line;       // null: no resource line at all
    } cases[] = {
        {0, 0, 0, 0, 0, nullptr},
        {5, 0, 0, 0, 0, "          Interrupt:5 \n"},
        // A base address below 0x100 still opens the line but is not shown.
        {0, 0, 0x80, 0, 0, "          \n"},
        {0, 0, 0x100, 0, 0, "          Base address:0x100 \n"},
        {0, 0, 0, 0xfe000000, 0xfe0fffff, "          Memory:fe000000-fe0fffff \n"},
        {0, 0x1f, 0, 0, 0, "          DMA chan:1f \n"},
    };
    for (auto &c : cases) {
        // The loopback type prints no hardware address, which keeps the fixed part of the block
        // short.
        interface_record r = named("lo", 772, UP | RUNNING, 65536);
        r.map.interrupt = c.interrupt;
        r.map.dma = c.dma;
        r.map.base_address = c.base;
        r.map.memory_start = c.start;
        r.map.memory_end = c.end;
        // A null line must become an empty string here, because appending a null pointer to a
        // std::string is undefined. The message after the comparison needs the same care.
        EXPECT_EQ(block(r), std::string("lo        Link encap:Local Loopback  \n"
                                        "          UP RUNNING  MTU:65536  Metric:1\n")
                                + (c.line ? c.line : "") + "\n")
            << (c.line ? c.line : "(none)");
    }
}

TEST(InterfaceListing, MediaNames)
{
    // The position in this list is the port number, so the order matters.
    const char *names[] = {"unknown", "10base2", "10baseT", "AUI", "100baseT", "100baseTX",
                           "100baseFX"};
    for (uint8_t port = 0; port < 7; ++port) {
        interface_record r = named("eth1", 1, PORTSEL, 1500);
        r.map.port = port;
        EXPECT_EQ(block(r), std::string("eth1      Link encap:Ethernet  HWaddr 00:00:00:00:00:00"
                                        "  Media:")
                                + names[port]
                                // Flags, but none with a name: no "[NO FLAGS]".
                                + "\n           MTU:1500  Metric:1\n\n")
            << int(port);
    }
    // A port past the table reads as the first name.
    interface_record past = named("eth1", 1, PORTSEL, 1500);
    // The list has seven names, 0 to 6, so 7 is the first number without one.
    past.map.port = 7;
    EXPECT_EQ(block(past), "eth1      Link encap:Ethernet  HWaddr 00:00:00:00:00:00  Media:unknown\n"
                           "           MTU:1500  Metric:1\n\n");
    // AUTOMEDIA alone, without PORTSEL, shows nothing.
    interface_record r = named("eth1", 1, AUTOMEDIA, 1500);
    EXPECT_EQ(block(r), "eth1      Link encap:Ethernet  HWaddr 00:00:00:00:00:00  \n"
                        "           MTU:1500  Metric:1\n\n");
}

// Varies the type and the first address byte to show which types print an address, in which form,
// and whether a zero one is left out. The flags stay 0, so the second line is the same in every
// case.
TEST(InterfaceListing, HardwareTypes)
{
    struct {
        uint16_t type;
        unsigned char first;    // first hardware address byte
        const char *line;
    } cases[] = {
        // A tunnel never shows its address, zero or not.
        {776, 0, "sit0      Link encap:IPv6-in-IPv4  \n"},
        {776, 0xc0, "sit0      Link encap:IPv6-in-IPv4  \n"},
        {512, 0, "sit0      Link encap:Point-to-Point Protocol  \n"},
        {772, 0x7f, "sit0      Link encap:Local Loopback  \n"},
        {1, 0, "sit0      Link encap:Ethernet  HWaddr 00:00:00:00:00:00  \n"},
        // Types without an entry (here ARPHRD_NONE and a tunnel) as UNSPEC,
        // sixteen bytes even when zero.
        {0xfffe, 0, "sit0      Link encap:UNSPEC  "
                    "HWaddr 00-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00  \n"},
        {768, 0xab, "sit0      Link encap:UNSPEC  "
                    "HWaddr AB-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00  \n"},
    };
    for (auto &c : cases) {
        interface_record r = named("sit0", c.type, 0, 1480);
        // The other address bytes stay zero, so 0xab with type 768 prints as AB followed by
        // fifteen 00 groups.
        r.hardware_address[0] = c.first;
        EXPECT_EQ(block(r), std::string(c.line) + "          [NO FLAGS]  MTU:1480  Metric:1\n\n")
            << c.type;
    }
}

TEST(InterfaceListing, NamesAddressesAndByteCounts)
{
    // The name has 13 characters and is cut to 9, "verylongn", so that the space before "Link"
    // stays in the tenth column.
    interface_record r = named("verylongname0", 1, UP | BROADCAST, 1500);
    r.has_address = true;
    r.address = ipv4("198.51.100.7");
    r.netmask = ipv4("255.255.255.0");     // the broadcast request failed
    r.has_statistics = true;
    // 1023 is the largest count still shown in bytes. 2 to the power 50 is 1024 TiB and is printed
    // so, as no larger unit takes over.
    r.statistics.rx_bytes = 1023;
    r.statistics.tx_bytes = 1ull << 50;
    EXPECT_EQ(block(r), "verylongn Link encap:Ethernet  HWaddr 00:00:00:00:00:00  \n"
                        "          inet addr:198.51.100.7  Bcast:[NONE SET]  Mask:255.255.255.0\n"
                        "          UP BROADCAST  MTU:1500  Metric:1\n"
                        "          RX packets:0 errors:0 dropped:0 overruns:0 frame:0\n"
                        "          TX packets:0 errors:0 dropped:0 overruns:0 carrier:0\n"
                        "          collisions:0 \n"
                        "          RX bytes:1023 (1023.0 B)  TX bytes:1125899906842624 "
                        "(1024.0 TiB)\n"
                        "\n");
}

}  // namespace
