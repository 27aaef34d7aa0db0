// net/interface_list.h: the interface listing of ifconfig, from /proc/net/dev,
// /proc/net/if_inet6 and the interface ioctl requests.
#pragma once

#include <stddef.h>
#include <stdint.h>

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
// bytes) and the counters. False for a line without a name.
bool parse_proc_net_dev_line(char *line, int version, char **name,
                             interface_statistics *statistics);
// One /proc/net/if_inet6 line: the address as text, prefix length, scope and
// device name (at most 20 bytes). False when the line does not match.
struct inet6_entry {
    char address[40];
    unsigned prefix_length, scope;
    char device[21];
};
bool parse_if_inet6_line(const char *line, inet6_entry *entry);
const char *ipv6_scope_name(unsigned scope);
