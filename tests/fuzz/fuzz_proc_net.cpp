// tests/fuzz/fuzz_proc_net.cpp: the /proc/net text parsers of the interface
// listing and route on arbitrary bytes. The first byte picks the file:
// 0 /proc/net/dev (its second line is the header that sets the version),
// 1 /proc/net/if_inet6, 2 /proc/net/route, 3 /proc/net/ipv6_route; the
// route listings read the rest as a stream, numerically, to /dev/null.
#include "framework/applet.h"
#include "net/interface_list.h"
#include "net/route_table.h"

#include <dlfcn.h>
#include <setjmp.h>

namespace {
jmp_buf escape;
bool armed;
}  // namespace

// A fatal "fscanf" ends the applet through exit(); here it returns instead.
extern "C" void exit(int status) noexcept
{
    if (armed) {
        armed = false;
        longjmp(escape, 1);
    }
    reinterpret_cast<void (*)(int)>(dlsym(RTLD_NEXT, "exit"))(status);
    __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = [] {
        message_sinks = 0;
        return freopen("/dev/null", "w", stdout) != nullptr;
    }();
    (void)quiet;
    if (size < 1)
        return 0;
    char *text = static_cast<char *>(malloc(size));
    memcpy(text, data + 1, size - 1);
    text[size - 1] = 0;
    switch (data[0] & 3) {
    case 0: {
        int version = 0;
        int line_number = 0;
        for (char *line = text, *end; *line; line = end) {
            end = strchr(line, '\n');
            end = end ? end + 1 : line + strlen(line);
            char saved = *end;
            *end = 0;
            if (line_number++ == 1) {
                version = proc_net_dev_version(line);
            } else if (line_number > 2) {
                char *name;
                interface_statistics statistics;
                if (parse_proc_net_dev_line(line, version, &name, &statistics)
                    && (!*name || strlen(name) >= 16 || strchr(name, ':')))
                    __builtin_trap();
            }
            *end = saved;
        }
        break;
    }
    case 1: {
        for (char *line = text; *line;) {
            inet6_entry entry;
            if (parse_if_inet6_line(line, &entry)) {
                if (strlen(entry.address) > 39 || strlen(entry.device) > 20)
                    __builtin_trap();
                ipv6_scope_name(entry.scope);
            }
            char *end = strchr(line, '\n');
            line = end ? end + 1 : line + strlen(line);
        }
        break;
    }
    default: {
        FILE *stream = fmemopen(text, size - 1, "r");
        if (!stream)
            break;
        if (!setjmp(escape)) {
            armed = true;
            if ((data[0] & 3) == 2)
                print_ipv4_routes_from(stream, 0x0FFF, data[0] & 4);
            else
                print_ipv6_routes_from(stream);
            armed = false;
        }
        fclose(stream);
        break;
    }
    }
    free(text);
    return 0;
}
