// net/netstat.h: netstat's parsers of the kernel's socket tables, open to
// the fuzz target.
#pragma once

// Show flags: which sockets and protocols are listed.
enum : unsigned {
    SHOW_CONNECTED = 0x1, SHOW_LISTENING = 0x2, SHOW_NUMERIC = 0x4,
    SHOW_TCP = 0x10, SHOW_UDP = 0x20, SHOW_RAW = 0x40, SHOW_UNIX = 0x80,
};

enum netstat_table : int { TABLE_TCP, TABLE_UDP, TABLE_RAW, TABLE_UNIX };

// Sets the show flags (and the row layout, wide or not) for the handlers.
void netstat_configure(unsigned show, bool wide);
// One line of a /proc/net table (its line feed included); prints its row
// when the show flags select it. False when the line is not one the
// kernel writes.
bool netstat_handle_line(netstat_table table, const char *line);
