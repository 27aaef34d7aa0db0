// net/interface_list.h: the interface listing of ifconfig, from /proc/net/dev,
// /proc/net/if_inet6 and the interface ioctl requests.
#pragma once

#include <net/if.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/socket.h>

extern bool show_all_interfaces;       // ifconfig -a: down interfaces too

// Lists every interface (null) or the named one; returns the exit status.
int list_interfaces(const char *name);

// The /proc/net/dev counters the listing reads.
struct interface_statistics {
    unsigned long long rx_packets, tx_packets, rx_bytes, tx_bytes;
    uint32_t rx_errors, tx_errors, rx_dropped, tx_dropped, rx_multicast, rx_compressed,
        tx_compressed, collisions, rx_length_errors, rx_over_errors, rx_crc_errors,
        rx_frame_errors, rx_fifo_errors, rx_missed_errors, tx_aborted_errors,
        tx_carrier_errors, tx_fifo_errors, tx_heartbeat_errors, tx_window_errors;
};

// Parsers of the kernel's text, apart so that they can be fuzzed.
// The format version of /proc/net/dev from its second header line: 2, 1 or 0.
int proc_net_dev_version(const char *header);
// One /proc/net/dev line: the name (cut out of LINE in place, at most 15
// bytes) and the counters. False for a line without a name. The kernel's
// own lines are read by hand, anything else as sscanf reads it; scanf_only
// forces the latter (for the fuzzer, which compares the two).
bool parse_proc_net_dev_line(char *line, int version, char **name,
                             interface_statistics *statistics, bool scanf_only = false);
// One /proc/net/if_inet6 line: the address as text, prefix length, scope and
// device name (at most 20 bytes). False when the line does not match.
struct inet6_entry {
    char address[40];
    unsigned prefix_length, scope;
    char device[21];
};
bool parse_if_inet6_line(const char *line, inet6_entry *entry, bool scanf_only = false);
const char *ipv6_scope_name(unsigned scope);

// One interface as the listing shows it: what /proc/net/dev and the
// interface requests gave, zero where they gave nothing (-1 for the queue).
struct interface_record {
    interface_record *next, *previous;
    char name[IFNAMSIZ];
    uint16_t hardware_type;
    uint16_t flags;
    int32_t metric, mtu, tx_queue_length;
    struct {
        uint32_t memory_start, memory_end;
        uint16_t base_address;
        uint8_t interrupt, dma, port;
    } map;
    struct sockaddr address, destination, broadcast, netmask;
    bool has_address;
    unsigned char hardware_address[32];
    bool has_statistics;
    interface_statistics statistics;
};

// The block of lines for RECORD, with the lines of INET6 whose device is
// its name; it reads no file and issues no request, so any record can be
// shown.
void print_interface(FILE *out, const interface_record *record, const inet6_entry *inet6,
                     size_t inet6_count);
