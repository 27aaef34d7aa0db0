// net/route_table.h: the routing table listings (route, netstat -r) and the
// parsers of the kernel's route text.
#pragma once

#include <stdint.h>
#include <stdio.h>

// "Kernel IP routing table" from /proc/net/route. numeric_flags: 0x0FFF for
// digits only, else 0; extended: the MSS, Window and irtt columns.
void print_ipv4_routes(int numeric_flags, bool extended);
void print_ipv6_routes();

// The same listings from an open stream (fuzzing; tests of bad kernel text).
void print_ipv4_routes_from(FILE *stream, int numeric_flags, bool extended);
void print_ipv6_routes_from(FILE *stream);

// Gives a /proc stream one large buffer (the kernel regenerates a table up
// to the offset asked for on every read). Only one such stream at a time.
void read_in_large_pieces(FILE *stream);

// One line of /proc/net/route: interface (at most 63 bytes), destination,
// gateway, flags, reference count, use count, metric, mask, MSS, window and
// irtt. False when a field is missing or not a number.
bool parse_ipv4_route_line(const char *line, char *name, unsigned long *destination,
                           unsigned long *gateway, unsigned *flags, int *references, int *use,
                           int *metric, unsigned long *mask, int *mss, int *window, int *irtt);

// "U" and the letters of FLAGS ("GHRDMDAC" order), masked as the caller says.
void route_flags_text(char *out, unsigned flags);
