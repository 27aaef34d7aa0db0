// Unit tests of the process scanner's text parsers: the stat fields no
// applet shows (terminal, group, session, resident size, start time) and
// the smaps sums.
#include "process_tools/process_scan.h"

#include <gtest/gtest.h>
#include <string.h>

namespace {
// Feeds written-out /proc stat and smaps text to the two parsers and checks the record fields they
// fill. parse() handles one complete stat line, while feed() hands over a single smaps line whose
// amount is added to the record, so a whole listing must go through the same record. Both pass a
// writable local copy, never the literal itself. The page shifts set here stand for 4 KiB pages
// and turn page counts into KiB.
process_record fresh_record()
{
    process_record record{};
    record.page_shift = 12;
    record.page_to_kib_shift = 2;
    return record;
}

bool parse(process_record *record, const char *text)
{
    char copy[1024];
    // strncpy may leave the copy without a terminator, so the last byte is set by hand; text
    // beyond 1023 characters is cut.
    strncpy(copy, text, sizeof copy - 1);
    copy[sizeof copy - 1] = 0;
    return parse_process_stat(record, copy);
}

void feed(process_record *record, const char *line)
{
    char copy[1024];
    strncpy(copy, line, sizeof copy - 1);
    copy[sizeof copy - 1] = 0;
    add_smaps_line(record, copy);
}
}  // namespace

TEST(ProcessStat, AllFields)
{
    process_record r = fresh_record();
    // tty 34817 = major 136, minor 1 (/dev/pts/1); nice -5.
    ASSERT_TRUE(parse(&r, "42 (x) (y)) R 7 8 9 34817 -1 4194560 1 2 3 4 11 12 13 14 15 -5 1 0 "
                          "777 8192000 300 18446744073709551615 1 1\n"));
    // The name runs from the first "(" to the last ")", so parentheses and spaces inside it
    // survive.
    EXPECT_STREQ(r.comm, "x) (y)");
    // The third character is "<" because nice is negative.
    EXPECT_STREQ(r.state, "R <");
    EXPECT_EQ(r.ppid, 7u);
    EXPECT_EQ(r.pgid, 8u);
    EXPECT_EQ(r.sid, 9u);
    EXPECT_EQ(r.tty_major, 136u);
    EXPECT_EQ(r.tty_minor, 1u);
    EXPECT_EQ(r.utime, 11u);
    EXPECT_EQ(r.stime, 12u);
    EXPECT_EQ(r.start_time, 777u);
    // 8192000 bytes are 8000 KiB, and 300 pages shifted left by 2 are 1200 KiB.
    EXPECT_EQ(r.vsz, 8000u);
    EXPECT_EQ(r.rss, 1200u);
}

TEST(ProcessStat, LargeMinorNumbers)
{
    process_record r = fresh_record();
    // major 4, minor 0x1234: the minor's high bits sit above the major.
    unsigned terminal = (0x12u << 20) | (4u << 8) | 0x34u;
    char text[200];
    snprintf(text, sizeof text, "1 (t) S 0 0 0 %u -1 0 0 0 0 0 0 0 0 0 20 0 1 0 1 0 0\n", terminal);
    ASSERT_TRUE(parse(&r, text));
    EXPECT_EQ(r.tty_major, 4u);
    EXPECT_EQ(r.tty_minor, 0x1234u);
    // Both memory sizes are 0 here, which shows as "W"; nice 0 leaves the third place blank.
    EXPECT_STREQ(r.state, "SW ");
}

// In turn: no opening parenthesis, no closing one, the two in the wrong order, nothing after the
// name, and no text at all.
TEST(ProcessStat, RejectsTextWithoutName)
{
    process_record r = fresh_record();
    EXPECT_FALSE(parse(&r, "1 x) S 0"));
    EXPECT_FALSE(parse(&r, "1 (x S 0"));
    EXPECT_FALSE(parse(&r, "1 )x( S 0"));
    EXPECT_FALSE(parse(&r, "1 (x) "));
    EXPECT_FALSE(parse(&r, ""));
}

TEST(ProcessSmaps, Sums)
{
    process_record r = fresh_record();
    const char *lines[] = {
        "00400000-00410000 r-xp 00000000 fe:00 123    /bin/prog\n",        // 64 KiB read-only
        "00600000-00608000 rw-p 00010000 fe:00 123    /bin/prog\n",        // 32 KiB writable
        "Shared_Clean:         12 kB\n",
        "Shared_Dirty:          1 kB\n",
        "Private_Clean:         2 kB\n",
        "Private_Dirty:         3 kB\n",
        "7f0000000000-7f0000001000 rw-p 00000000 00:00 0 \n",                // 4 KiB anonymous
        "7f0000100000-7f0000104000 rw-s 00000000 00:05 9    /dev/fb0\n",   // device: not counted
        "7f0000200000-7f0000202000 rw-p 00000000 00:05 9    /dev/zero\n",  // 8 KiB, counted
        "7f0000300000-7f0000301000 ---p 00000000 00:00 0 \n",                // 4 KiB, not writable
        "7ffc00000000-7ffc00021000 rw-p 00000000 00:00 0    [stack]\n",    // 132 KiB stack
        "Shared_Clean:          4 kB\n",
        "VmFlags: rd wr mr mw me gd ac\n",
    };
    for (const char *line : lines)
        feed(&r, line);
    EXPECT_EQ(r.mapped_readonly, 64u + 4);
    // The stack counts as writable memory as well as in its own sum.
    EXPECT_EQ(r.mapped_writable, 32u + 4 + 8 + 132);
    EXPECT_EQ(r.stack, 132u);
    // 12 from the program's mapping and 4 from the stack: the counters add up over all mappings.
    EXPECT_EQ(r.shared_clean, 16u);
    EXPECT_EQ(r.shared_dirty, 1u);
    EXPECT_EQ(r.private_clean, 2u);
    EXPECT_EQ(r.private_dirty, 3u);
}

TEST(ProcessSmaps, OddLinesAddNothing)
{
    process_record r = fresh_record();
    feed(&r, "-\n");
    feed(&r, "zz-yy\n");
    feed(&r, "00002000-00001000 rw-p 0 0 0 \n");    // end before start
    // A counter without a number must add nothing.
    feed(&r, "Shared_Clean:\n");
    EXPECT_EQ(r.mapped_writable, 0u);
    EXPECT_EQ(r.mapped_readonly, 0u);
    EXPECT_EQ(r.shared_clean, 0u);
}
