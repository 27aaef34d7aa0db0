// process_tools/ps.cpp: one line per process: id, owner, size, state, command.
#include "process_tools/process_scan.h"

#include "framework/applet.h"

namespace {
constexpr int line_width = 79;
constexpr uint32_t ps_mask = SCAN_PID | SCAN_OWNER | SCAN_COMM | SCAN_STATE | SCAN_VSZ;
static_assert(ps_mask == 0x631);
}  // namespace

// Arguments are ignored: scripts written for other listings keep working.
int ps_main(int, char **)
{
    puts("  PID USER       VSZ STAT COMMAND");
    process_record *record = nullptr;
    while ((record = scan_processes(record, ps_mask))) {
        char size[6];
        format_scaled5(record->vsz, size, " mgtpezy");
        size[5] = 0;
        int used = printf("%5u %-8.8s %s %s  ", static_cast<unsigned>(record->pid),
                          user_name_of(record->uid), size, record->state);
        char command[line_width + 1];
        size_t room = used >= 0 && used < line_width ? line_width - used : 0;
        read_command_text(command, room, record->pid, record->comm);
        // Report the first failed write while errno is still its own.
        if (puts(command) < 0)
            report_syserror_and_exit("standard output");
    }
    // A listing that could not be written is no success.
    flush_stdout_and_exit(0);
}
