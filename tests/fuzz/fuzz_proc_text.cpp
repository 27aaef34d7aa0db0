// tests/fuzz/fuzz_proc_text.cpp: the /proc text parsers of the process
// scanner on arbitrary bytes. The first line is a stat text, every later
// line an smaps line.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "framework/messages.h"
#include "process_tools/process_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    message_sinks = 0;
    char *text = static_cast<char *>(malloc(size + 1));
    if (!text)
        return 0;
    memcpy(text, data, size);
    text[size] = 0;
    process_record record{};
    record.page_shift = 12;
    record.page_to_kib_shift = 2;
    char *line_end = strchr(text, '\n');
    char *rest = line_end ? line_end + 1 : text + strlen(text);
    parse_process_stat(&record, text);
    while (*rest) {
        char *end = strchr(rest, '\n');
        char saved = 0;
        if (end) {
            saved = end[1];
            end[1] = 0;         // smaps lines keep their line feed
        }
        add_smaps_line(&record, rest);
        if (!end)
            break;
        end[1] = saved;
        rest = end + 1;
    }
    free(text);
    return 0;
}
