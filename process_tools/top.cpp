// process_tools/top.cpp: memory, CPU and load summary and the processes by
// CPU use, refreshed on a full screen or printed as plain text in batch mode.
#include "process_tools/process_scan.h"
#include "process_tools/top_percent.h"

#include "framework/applet.h"

namespace {
// One process as seen by a single scan. The fields are copied out of the scan record, except
// cpu_delta, which stays 0 until take_cpu_statistics finds the same pid in the history.
struct top_entry {
    uint32_t vsz;
    uint32_t ticks;
    uint32_t cpu_delta;
    uint32_t pid, ppid;
    uint32_t uid;
    char state[4];
    char comm[16];
};
// What is kept of a process from one refresh to the next: the pid to find it by and the ticks to
// subtract.
struct tick_history {
    uint32_t ticks, pid;
};
struct cpu_counters {
    unsigned long long user, nice, system, idle, iowait, irq, softirq, steal;
    unsigned long long total, busy;
};
// entries lives for one pass of the main loop, while history and current carry over as the base
// for the next one. An empty history also marks the first pass.
struct top_state {
    top_entry *entries;
    unsigned entry_count;
    tick_history *history;
    unsigned history_count;
    cpu_counters current, previous;
    uint32_t delta_sum;
    bool batch;
};
constinit top_state top{};

enum : uint32_t { OPT_d = 1u << 0, OPT_n = 1u << 1, OPT_b = 1u << 2 };

constexpr uint32_t top_mask = SCAN_PID | SCAN_PPID | SCAN_OWNER | SCAN_COMM | SCAN_STATE
                              | SCAN_VSZ | SCAN_STIME | SCAN_UTIME;
static_assert(top_mask == 0x3633);
// The element size sits above the low byte, which holds the growth step as a power of two: 44 << 8
// | 6 is 11270, and 2^6 is 64.
constexpr unsigned entry_packing = sizeof(top_entry) << 8 | 6;     // 64 at a time
// The batch height is the largest int, so the row limit does not cut the process list there.
constexpr unsigned screen_height = 24, batch_height = 2147483647, screen_width = 79;

void scan_entries()
{
    process_record *record = nullptr;
    while ((record = scan_processes(record, top_mask))) {
        // Growing may move the array, so the reference to the new entry is taken only afterwards.
        top.entries = static_cast<top_entry *>(grow_array(top.entries, entry_packing, top.entry_count));
        top_entry &entry = top.entries[top.entry_count++];
        entry.vsz = record->vsz;
        entry.ticks = record->utime + record->stime;
        entry.cpu_delta = 0;
        entry.pid = record->pid;
        entry.ppid = record->ppid;
        entry.uid = record->uid;
        memcpy(entry.state, record->state, sizeof entry.state);
        memcpy(entry.comm, record->comm, sizeof entry.comm);
    }
}

void discard_entries()
{
    free(top.entries);
    top.entries = nullptr;
    top.entry_count = 0;
}

void read_cpu_counters(cpu_counters *counters)
{
    // The name is relative: top_main must have changed to /proc before this runs.
    FILE *stream = must_fopen_read("stat");
    char line[3893];
    bool good = fgets(line, sizeof line, stream) && line[0] == 'c' && !strncmp(line, "cpu", 3);
    fclose(stream);
    // The order is that of the numbers on the "cpu" line, as the loop below fills the fields by
    // position.
    unsigned long long *field[] = {&counters->user, &counters->nice, &counters->system,
                                   &counters->idle, &counters->iowait, &counters->irq,
                                   &counters->softirq, &counters->steal};
    int found = 0;
    if (good) {
        const char *p = line + 3;
        for (unsigned long long *value : field) {
            char *end;
            *value = strtoull(p, &end, 10);
            // No digits were consumed, so the line has run out of numbers. Older kernels print
            // fewer than eight.
            if (end == p)
                break;
            p = end;
            ++found;
        }
    }
    if (found < 4)
        report_error_and_exit("can't read /proc/stat");
    // The struct still holds the figures of an earlier refresh, so fields the line lacks must be
    // cleared or they would be added into total.
    for (int i = found; i < 8; ++i)
        *field[i] = 0;
    counters->total = counters->user + counters->nice + counters->system + counters->idle
                      + counters->iowait + counters->irq + counters->softirq + counters->steal;
    // Waiting for I/O counts as idle: total 1000, idle 700 and iowait 50 give busy 250.
    counters->busy = counters->total - counters->idle - counters->iowait;
}

// The CPU counters, and each entry's ticks since the previous refresh.
void take_cpu_statistics()
{
    // Must come before the read, which overwrites current.
    top.previous = top.current;
    read_cpu_counters(&top.current);

    tick_history *history = static_cast<tick_history *>(
        must_malloc(sizeof(tick_history) * (top.entry_count ? top.entry_count : 1)));
    top.delta_sum = 0;
    // The search position carries over between entries. With old pids 1, 5, 9 and new pids 1, 9,
    // pid 1 matches at once, then pid 9 passes over 5 and matches. A pid not in the history costs
    // one full round and leaves the position where it was.
    unsigned position = 0;
    for (unsigned i = 0; i < top.entry_count; ++i) {
        top_entry &entry = top.entries[i];
        history[i] = {entry.ticks, entry.pid};
        // A process without an earlier sample keeps 0, as there is nothing to subtract from.
        entry.cpu_delta = 0;
        // Both lists come in /proc order, so the next pid is usually next.
        for (unsigned tried = 0; tried < top.history_count; ++tried) {
            const tick_history &old = top.history[position];
            if (++position == top.history_count)
                position = 0;
            if (old.pid == entry.pid) {
                entry.cpu_delta = entry.ticks - old.ticks;
                top.delta_sum += entry.cpu_delta;
                break;
            }
        }
    }
    // The old history is released only now because the loop above was still reading it.
    free(top.history);
    top.history = history;
    top.history_count = top.entry_count;
}

// A negative result puts a first. Larger values come first: recent CPU use, then size, then total
// ticks. Comparing avoids squeezing an unsigned 32-bit difference into an int.
int compare_entries(const top_entry &a, const top_entry &b)
{
    if (a.cpu_delta != b.cpu_delta)
        return a.cpu_delta > b.cpu_delta ? -1 : 1;
    if (a.vsz != b.vsz)
        return a.vsz > b.vsz ? -1 : 1;
    if (a.ticks != b.ticks)
        return a.ticks > b.ticks ? -1 : 1;
    return 0;
}

// A stable merge sort: equal entries keep their /proc order, whatever the C
// library's qsort does.
void sort_entries()
{
    unsigned n = top.entry_count;
    if (n < 2)
        return;
    top_entry *from = top.entries;
    top_entry *to = static_cast<top_entry *>(must_malloc(sizeof(top_entry) * n));
    // Each pass merges neighbouring sorted runs of width entries into the other buffer, then the
    // buffers change roles. Five entries take three passes, with widths 1, 2 and 4.
    for (unsigned width = 1; width < n; width *= 2) {
        for (unsigned low = 0; low < n; low += 2 * width) {
            // Both bounds are clamped to n. With n = 5, width = 2 and low = 4, middle and high are
            // both 5, so the second run is empty and the last entry is just copied.
            unsigned middle = low + width < n ? low + width : n;
            unsigned high = low + 2 * width < n ? low + 2 * width : n;
            unsigned i = low, j = middle, k = low;
            // The right-hand entry is taken only when it sorts strictly earlier; on a tie the left
            // one goes first, which keeps the sort stable.
            while (i < middle && j < high)
                to[k++] = compare_entries(from[j], from[i]) < 0 ? from[j++] : from[i++];
            while (i < middle)
                to[k++] = from[i++];
            while (j < high)
                to[k++] = from[j++];
        }
        top_entry *swap = from;
        from = to;
        to = swap;
    }
    // After an odd number of passes the result lies in the spare buffer. It is copied back so that
    // top.entries keeps its own block, and the spare is the one freed.
    if (from != top.entries)
        memcpy(top.entries, from, sizeof(top_entry) * n);
    free(from == top.entries ? to : from);
}

bool starts_with(const char *line, const char *key, const char **rest)
{
    size_t length = strlen(key);
    if (strncmp(line, key, length))
        return false;
    *rest = line + length;
    return true;
}

// The memory summary line; returns MemTotal in KiB for the %MEM column.
unsigned long draw_memory_line(char *text, size_t size)
{
    FILE *stream = must_fopen_read("meminfo");
    // A figure whose name does not appear in the file stays 0 and is still printed.
    unsigned long total = 0, used = 0, free_memory = 0, shared = 0, buffers = 0, cached = 0;
    char line[256];
    const char *rest;
    if (fgets(line, sizeof line, stream) && starts_with(line, "MemTotal:", &rest)) {
        total = strtoul(rest, nullptr, 10);
        // Newer kernels put other lines (MemAvailable first) among these:
        // each figure is found by its own name.
        bool whole = strchr(line, '\n');
        while (fgets(line, sizeof line, stream)) {
            // fgets hands over an overlong line in pieces; a piece starts a line only if the one
            // before it ended in a newline.
            bool start = whole;
            whole = strchr(line, '\n');
            if (!start)
                continue;       // the tail of an overlong line
            if (starts_with(line, "MemFree:", &rest))
                free_memory = strtoul(rest, nullptr, 10);
            else if (starts_with(line, "MemShared:", &rest))
                shared = strtoul(rest, nullptr, 10);
            else if (starts_with(line, "Buffers:", &rest))
                buffers = strtoul(rest, nullptr, 10);
            else if (starts_with(line, "Cached:", &rest))
                cached = strtoul(rest, nullptr, 10);
        }
        used = total - free_memory;
    } else if (fgets(line, sizeof line, stream)
               && sscanf(line, "Mem: %lu %lu %lu %lu %lu %lu", &total, &used, &free_memory,
                         &shared, &buffers, &cached) >= 1) {
        // The oldest layout: a header line, then the figures in bytes.
        total /= 1024;
        used /= 1024;
        free_memory /= 1024;
        shared /= 1024;
        buffers /= 1024;
        cached /= 1024;
    }
    fclose(stream);
    snprintf(text, size, "Mem: %luK used, %luK free, %luK shrd, %luK buff, %luK cached", used,
             free_memory, shared, buffers, cached);
    // On a screen the first line also moves the cursor home and clears what was there, so this
    // line must be drawn before the others.
    printf(top.batch ? "%s\n" : "\x1b[H\x1b[J%s\n", text);
    return total;
}

uint32_t low32(unsigned long long value)
{
    return static_cast<uint32_t>(value);
}

void draw_cpu_line(char *text, size_t size)
{
    const cpu_counters &now = top.current, &before = top.previous;
    uint32_t d = low32(now.total - before.total);
    // With no tick between two readings the shares would divide by zero.
    if (!d)
        d = 1;
    // The division truncates, so 1 tick of 3 shows as 33. Steal time is part of d but has no
    // column, so the shares shown can add up to less than 100.
    auto share = [d](unsigned long long a, unsigned long long b) {
        return static_cast<unsigned>(low32(a - b) * 100u / d);
    };
    snprintf(text, size, "CPU:%4u%% usr%4u%% sys%4u%% nic%4u%% idle%4u%% io%4u%% irq%4u%% sirq",
             share(now.user, before.user), share(now.system, before.system),
             share(now.nice, before.nice), share(now.idle, before.idle),
             share(now.iowait, before.iowait), share(now.irq, before.irq),
             share(now.softirq, before.softirq));
    printf("%s\n", text);
}

void draw_load_line(char *text, size_t size)
{
    char load[80];
    ssize_t n = read_file_head("loadavg", load, sizeof load - 1);
    // A failed or empty read leaves an empty string, and the label is printed alone.
    load[n > 0 ? n : 0] = 0;
    load[strcspn(load, "\n")] = 0;
    static constexpr char label[] = "Load average: ";
    // This copies the terminator too; the load text then starts on top of it, at offset 14.
    memcpy(text, label, sizeof label);
    if (size > sizeof label)
        copy_bounded(text + sizeof label - 1, load, size - (sizeof label - 1));
    printf("%s\n", text);
}

void draw_top(unsigned height, unsigned width)
{
    char text[81];
    size_t size = (width < 80 ? width : 80);
    unsigned long memory_total = draw_memory_line(text, size);
    draw_cpu_line(text, size);
    draw_load_line(text, size);
    static constexpr char header[] = "  PID  PPID USER     STAT   VSZ %MEM %CPU COMMAND";
    // No newline follows the header, because each process row begins with its own.
    printf(top.batch ? "%.*s" : "\x1b[7m%.*s\x1b[0m", static_cast<int>(width), header);

    percent_scale memory = memory_percent_scale(memory_total);
    percent_scale cpu = cpu_percent_scale(low32(top.current.busy - top.previous.busy),
                                          top.delta_sum,
                                          low32(top.current.total - top.previous.total));

    // Room for a newline, width characters and the terminator, so width must not exceed
    // screen_width.
    char row[screen_width + 2];
    // Memory, CPU, load and header take four lines, leaving 20 rows of a 24-line screen. The
    // subtraction is unsigned, so height must not be below 4.
    unsigned rows = height - 4;
    for (unsigned i = 0; i < top.entry_count && i < rows; ++i) {
        const top_entry &entry = top.entries[i];
        char size_text[16];
        // Both forms fill seven columns: 99999 is printed as it is, while 100000 becomes 97m.
        if (entry.vsz <= 99999)
            snprintf(size_text, sizeof size_text, "%7ld", static_cast<long>(entry.vsz));
        else
            snprintf(size_text, sizeof size_text, "%6ldm", static_cast<long>(entry.vsz / 1024));
        int length = snprintf(row, width + 2, "\n%5u%6u %-8.8s %s%s%4u%%%4u%% ",
                              static_cast<unsigned>(entry.pid), static_cast<unsigned>(entry.ppid),
                              user_name_of(entry.uid), entry.state, size_text,
                              scaled_percent(entry.vsz, memory),
                              scaled_percent(entry.cpu_delta, cpu));
        if (length < 0)
            continue;
        // snprintf returns the length it wanted, not what it stored, so the value is cut to the
        // characters really in row before it is used as an offset.
        if (static_cast<unsigned>(length) > width + 1)
            length = static_cast<int>(width + 1);
        if (static_cast<unsigned>(length) < width)
            read_command_text(row + length, width - length, entry.pid, entry.comm);
        fputs(row, stdout);
    }
    // A newline after the last row could scroll a full screen, so only the cursor returns to the
    // left edge.
    putchar(top.batch ? '\n' : '\r');
    // A display that cannot be written ends top rather than going on unseen.
    if (fflush(stdout))
        report_syserror_and_exit("standard output");
}

// Values given apart from their option arrive with a '-' in front.
const char *option_value(const char *text)
{
    return *text == '-' ? text + 1 : text;
}
}  // namespace

int top_main(int, char **argv)
{
    top = {};
    const char *delay_text = nullptr, *count_text = nullptr;
    option_rules = "-";
    uint32_t options = parse_options(argv, "d:n:b", &delay_text, &count_text);
    unsigned interval = options & OPT_d ? must_parse_uint16(option_value(delay_text)) : 5;
    // Zero means no limit on the number of refreshes.
    unsigned long count = options & OPT_n ? must_parse_uint_any(option_value(count_text)) : 0;
    top.batch = options & OPT_b;
    // A whole screen goes out at once at the flush, not row by row.
    setvbuf(stdout, nullptr, _IOFBF, 8192);
    must_chdir("/proc");

    for (;;) {
        scan_entries();
        if (!top.entry_count) {
            report_error("no process info in /proc");
            break;
        }
        // True only on the first pass, since each later one leaves a history behind. That pass
        // draws nothing: it samples, waits a tenth of a second and scans again, so the first
        // screen covers that short span.
        if (!top.history_count) {
            // The first figures need a base to count from.
            take_cpu_statistics();
            discard_entries();
            usleep(100000);
            continue;
        }
        // The statistics come before the sort because the history must be saved in scan order for
        // the next search to be quick. The entries are discarded only once drawn.
        take_cpu_statistics();
        sort_entries();
        draw_top(top.batch ? batch_height : screen_height, screen_width);
        discard_entries();
        clear_name_caches();
        // A count of 1 ends right after the first screen, without sleeping; 0 is not decremented
        // and never ends the loop.
        if (count && !--count)
            break;
        sleep(interval);
    }
    // On a screen the cursor is still on the last row, so this moves it below before the exit.
    putchar('\n');
    flush_stdout_and_exit(0);
}
