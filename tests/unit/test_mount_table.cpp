// Unit tests of the mount helpers: option words to flags and data, option
// merging, type and option filters, absolute paths and the table reader.
#include "system/mount_table.h"

#include "framework/applet.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

namespace {

// Checks the mount helpers against small inputs: option words become flags and a data string,
// lists merge without repeats, filters accept or refuse, paths are simplified and a table is read
// entry by entry. Strings the helpers allocate belong to the test, which frees them. The table
// reader keeps its line number and refusal count between calls, so the order of the reads matters.
struct option_case {
    const char *text;
    uint32_t flags;
    const char *data;
};

TEST(MountOptions, WordsToFlagsAndData)
{
    // Flags start from MS_SILENT, which "loud" clears. Words match in either case and a later one
    // can undo an earlier one, as in "ro,rw". Unknown words go to the data in order, repeats kept
    // and empty words dropped.
    const option_case cases[] = {
        {"", MS_SILENT, nullptr},
        {"defaults,loop,_netdev", MS_SILENT, nullptr},
        {"RO,NoSuid", MS_SILENT | MS_RDONLY | MS_NOSUID, nullptr},
        {"ro,rw", MS_SILENT, nullptr},
        {"loud,bind", MS_BIND, nullptr},
        {"rshared", MS_SILENT | MS_SHARED | MS_REC, nullptr},
        {"noauto,sw", MS_SILENT | MOUNT_NOAUTO | MOUNT_SWAP, nullptr},
        {"size=1m,,mode=700,nodev,size=1m", MS_SILENT | MS_NODEV, "size=1m,mode=700,size=1m"},
        {"relatime,norelatime,remount", MS_SILENT | MS_REMOUNT, nullptr},
    };
    for (const option_case &c : cases) {
        char *data = nullptr;
        EXPECT_EQ(parse_mount_options(c.text, &data), c.flags) << c.text;
        // Data stays null when no word is left for it; EXPECT_STREQ takes two nulls as equal, and
        // free accepts null.
        EXPECT_STREQ(data, c.data) << c.text;
        free(data);
    }
}

TEST(MountOptions, MergeAddsOnlyNewWords)
{
    char *text = nullptr;
    merge_options(&text, "rw,size=1m");
    EXPECT_STREQ(text, "rw,size=1m");
    // "size=1m" and "rw" are already there and the empty word is dropped. "RW" is added because
    // merging compares case, unlike the flag parser.
    merge_options(&text, "size=1m,,ro,rw,RW");
    EXPECT_STREQ(text, "rw,size=1m,ro,RW");
    free(text);
}

TEST(MountOptions, Filters)
{
    EXPECT_TRUE(type_matches("ext2", nullptr));
    EXPECT_TRUE(type_matches("ext2", "ext3,ext2"));
    EXPECT_FALSE(type_matches("ext", "ext3,ext2"));
    EXPECT_FALSE(type_matches("ext2", "noext2,tmpfs"));
    // The leading "no" covers the whole list: vfat passes although it is not tmpfs.
    EXPECT_TRUE(type_matches("vfat", "noext2,tmpfs"));
    EXPECT_FALSE(type_matches(nullptr, "tmpfs"));
    EXPECT_TRUE(options_match("rw,_netdev", "_netdev"));
    EXPECT_FALSE(options_match("rw,_netdev", "no_netdev"));
    // Both words hold: _netdev is absent and rw is present.
    EXPECT_TRUE(options_match("rw", "no_netdev,rw"));
    EXPECT_FALSE(options_match("rw,netdev2", "_netdev"));
}

// ".." is resolved in the text and stops at the root, while names that only begin with dots, such
// as "..b", are kept.
TEST(MountPaths, AbsoluteAndSimplified)
{
    const char *cases[][2] = {
        {"/", "/"}, {"//a//b/", "/a/b"}, {"/a/./b/../c", "/a/c"}, {"/../..", "/"},
        {"/a/b/../../..", "/"}, {"/a/..b/.c", "/a/..b/.c"},
    };
    for (auto &c : cases) {
        char *p = absolute_path(c[0]);
        EXPECT_STREQ(p, c[1]) << c[0];
        free(p);
    }
    char *cwd = getcwd_alloc();
    char *p = absolute_path("x/../y/");
    // With the root as working directory, joining with a slash would give "//y", hence the
    // separate case.
    EXPECT_EQ(std::string_view(p), std::string_view(cwd) == "/" ? "/y" : std::string(cwd) + "/y");
    free(p);
    free(cwd);
}

TEST(MountTable, FieldsEscapesAndRefusedLines)
{
    static char text[] =
        "# comment\n\n  dev1\t/mnt/a\\040b\\134  ext2 rw,x=a\\054b 1 2\n"
        "only-a-device\n"
        "dev2 /this/line/is/far/too/long/for/the/buffer tmpfs\n"
        "dev3 /c\n"
        "t\\011ab /d\\\\e\\012\\x\n";
    FILE *f = fmemopen(text, strlen(text), "r");
    mount_table_reader reader{f, "fstab", 0, 0};
    // The dev1 line has 44 characters and fits; the dev2 line has 52 and must be refused.
    char buffer[48];
    struct mntent e;
    unsigned saved = message_sinks;
    // Keeps the messages about refused lines out of the test output; the old value is put back at
    // the end.
    message_sinks = 0;
    ASSERT_TRUE(mount_table_read(&reader, &e, buffer, sizeof buffer));
    EXPECT_STREQ(e.mnt_fsname, "dev1");
    EXPECT_STREQ(e.mnt_dir, "/mnt/a b\\");
    EXPECT_STREQ(e.mnt_type, "ext2");
    EXPECT_STREQ(e.mnt_opts, "rw,x=a\\054b");     // an escaped comma stays escaped
    EXPECT_EQ(e.mnt_freq, 1);
    EXPECT_EQ(e.mnt_passno, 2);
    // Passes over two refused lines, one with a single field and one too long, and returns dev3,
    // whose missing fields are null.
    ASSERT_TRUE(mount_table_read(&reader, &e, buffer, sizeof buffer));
    EXPECT_STREQ(e.mnt_fsname, "dev3");
    EXPECT_STREQ(e.mnt_dir, "/c");
    EXPECT_EQ(e.mnt_type, nullptr);
    EXPECT_EQ(e.mnt_opts, nullptr);
    ASSERT_TRUE(mount_table_read(&reader, &e, buffer, sizeof buffer));
    EXPECT_STREQ(e.mnt_fsname, "t\tab");
    EXPECT_STREQ(e.mnt_dir, "/d\\e\n\\x");      // an unknown escape stays as it is
    EXPECT_FALSE(mount_table_read(&reader, &e, buffer, sizeof buffer));
    EXPECT_EQ(reader.refused, 2u);
    EXPECT_EQ(reader.line_number, 7u);
    message_sinks = saved;
    fclose(f);
}

}  // namespace
