// tests/fuzz/fuzz_netstat_lines.cpp: netstat's parsers of the kernel's
// socket tables on arbitrary lines. The first byte sets the show flags
// (always numeric: no name server behind a fuzzer) and the wide layout;
// every line goes to the tcp, udp, raw and unix handlers in turn.
#include "framework/applet.h"
#include "net/netstat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!size)
        return 0;
    static bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    message_sinks = 0;
    netstat_configure((data[0] & 0xf3) | SHOW_NUMERIC, data[0] & 8);
    char *text = static_cast<char *>(malloc(size));
    memcpy(text, data + 1, size - 1);
    text[size - 1] = 0;
    int table = 0;
    for (char *line = text; *line;) {
        char *end = strchr(line, '\n');
        char saved = 0;
        if (end) {
            saved = end[1];
            end[1] = 0;
        }
        netstat_handle_line(static_cast<netstat_table>(table++ % 4), line);
        if (!end)
            break;
        end[1] = saved;
        line = end + 1;
    }
    free(text);
    return 0;
}
