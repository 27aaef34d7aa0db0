// tests/fuzz/fuzz_proc_net.cpp: the /proc/net text parsers of the interface
// listing and route on arbitrary bytes. The first byte picks the file:
// 0 /proc/net/dev (its second line is the header that sets the version),
// 1 /proc/net/if_inet6, 2 /proc/net/route, 3 /proc/net/ipv6_route; the
// route listings read the rest as a stream, numerically, to /dev/null.
#include "framework/applet.h"
#include "exit_to_target.h"
#include "net/interface_list.h"
#include "net/route_table.h"


namespace {
// Compares one counter at a time. A counter missing from this chain can differ between the two
// readings without stopping the run, so a new one in interface_statistics has to be added here
// too.
bool same_counters(const interface_statistics &a, const interface_statistics &b)
{
    return a.rx_packets == b.rx_packets && a.tx_packets == b.tx_packets
           && a.rx_bytes == b.rx_bytes && a.tx_bytes == b.tx_bytes && a.rx_errors == b.rx_errors
           && a.tx_errors == b.tx_errors && a.rx_dropped == b.rx_dropped
           && a.tx_dropped == b.tx_dropped && a.rx_multicast == b.rx_multicast
           && a.rx_compressed == b.rx_compressed && a.tx_compressed == b.tx_compressed
           && a.collisions == b.collisions && a.rx_frame_errors == b.rx_frame_errors
           && a.rx_fifo_errors == b.rx_fifo_errors && a.tx_fifo_errors == b.tx_fifo_errors
           && a.tx_carrier_errors == b.tx_carrier_errors;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Done once, on the first input, since the listings print to stdout on every run.
    static bool quiet = [] {
        message_sinks = 0;
        return freopen("/dev/null", "w", stdout) != nullptr;
    }();
    (void)quiet;
    if (size < 1)
        return 0;
    // The text is one byte shorter than the input, which leaves exactly the room for the NUL: 5
    // input bytes give 4 of text and a NUL at text[4].
    char *text = static_cast<char *>(malloc(size));
    memcpy(text, data + 1, size - 1);
    text[size - 1] = 0;
    switch (data[0] & 3) {
    case 0: {
        int version = 0;
        int line_number = 0;
        for (char *line = text, *end; *line; line = end) {
            // The line keeps its line feed, and the byte after it is zeroed for the parse and put
            // back afterwards. In "a\nb" the b is zeroed while "a\n" is read.
            end = strchr(line, '\n');
            end = end ? end + 1 : line + strlen(line);
            char saved = *end;
            *end = 0;
            // The count goes up in this test: the first line leaves it at 1 and matches neither
            // branch, the second compares as 1, the third leaves it at 3 and is parsed.
            if (line_number++ == 1) {
                version = proc_net_dev_version(line);
            } else if (line_number > 2) {
                char *name;
                interface_statistics statistics;
                // Taken before the first parse, which gets a writable line, so that the second
                // parse starts from the same text.
                char *copy = strdup(line);
                bool found = parse_proc_net_dev_line(line, version, &name, &statistics);
                if (found && (!*name || strlen(name) >= 16 || strchr(name, ':')))
                    __builtin_trap();
                // The hand-read lines must read as sscanf reads them.
                char *reference_name;
                interface_statistics reference;
                // The counters and names are compared only when a line was accepted, as a refused
                // one need not have set them.
                if (parse_proc_net_dev_line(copy, version, &reference_name, &reference, true)
                        != found
                    || (found && (strcmp(name, reference_name)
                                  || !same_counters(statistics, reference))))
                    __builtin_trap();
                free(copy);
            }
            *end = saved;
        }
        break;
    }
    case 1: {
        for (char *line = text; *line;) {
            inet6_entry entry, reference;
            bool found = parse_if_inet6_line(line, &entry);
            if (found) {
                // 39 characters are eight groups of four hex digits and seven colons.
                if (strlen(entry.address) > 39 || strlen(entry.device) > 20)
                    __builtin_trap();
                ipv6_scope_name(entry.scope);
            }
            if (parse_if_inet6_line(line, &reference, true) != found
                || (found && (strcmp(entry.address, reference.address)
                              || strcmp(entry.device, reference.device)
                              || entry.prefix_length != reference.prefix_length
                              || entry.scope != reference.scope)))
                __builtin_trap();
            char *end = strchr(line, '\n');
            line = end ? end + 1 : line + strlen(line);
        }
        break;
    }
    default: {
        FILE *stream = fmemopen(text, size - 1, "r");
        if (!stream)
            break;
        // A jump to escape lands here with a nonzero value and skips the listing. The stream is
        // opened before this point, so it is closed on both paths.
        if (!setjmp(escape)) {
            armed = true;
            // A first byte of 2 or 6 lists the IPv4 routes, with the last argument set only for 6;
            // 3 or 7 lists the IPv6 ones.
            if ((data[0] & 3) == 2)
                print_ipv4_routes_from(stream, 0x0FFF, data[0] & 4);
            else
                print_ipv6_routes_from(stream);
            armed = false;
        }
        // Closed before text is freed, because the stream reads from that buffer.
        fclose(stream);
        break;
    }
    }
    free(text);
    return 0;
}
