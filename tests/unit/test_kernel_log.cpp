// Unit tests of the /dev/kmsg record conversion (dmesg) and of the module
// tools' error texts.
#include "system/kernel_log.h"
#include "system/module_error.h"

#include <errno.h>
#include <string.h>

#include <gtest/gtest.h>

namespace {

struct record_case {
    const char *record;
    bool with_time;
    const char *text;       // nullptr: refused
};

TEST(KernelLog, RecordsInSyslogForm)
{
    const record_case cases[] = {
        {"6,0,0,-;Linux version 6.1\n", true, "<6>[    0.000000] Linux version 6.1\n"},
        {"14,7,123456789012,-;x\n", true, "<14>[123456.789012] x\n"},
        {"6,1,5,c;cont\n", false, "<6>cont\n"},
        {"6,2,5,-;\n", true, "<6>[    0.000005] \n"},
        // Escaped bytes come back; an escaped line feed starts a line with the prefix.
        {"12,3,1000000,-;a\\x5cb\\x01\\x0asecond\\x0a\n", true,
         "<12>[    1.000000] a\\b\x01\n<12>[    1.000000] second\n<12>[    1.000000] \n"},
        {"6,4,0,-;dev\n SUBSYSTEM=net\n DEVICE=n2\n", true, "<6>[    0.000000] dev\n"},
        {"6,5,0,-,caller=T1;x\n", true, nullptr},
        {"6,5,0,-;bad \\x4\n", true, nullptr},
        {"6,5,0,-;bad \\y41\n", true, nullptr},
        {"6,5,0,-;no line feed", true, nullptr},
        {"6,5,0,-;x\nnot a dictionary line\n", true, nullptr},
        {"6,5,0;x\n", true, nullptr},
        {",5,0,-;x\n", true, nullptr},
        {"6,99999999999999999999999,0,-;x\n", true, nullptr},
        {"junk", true, nullptr},
        {"", true, nullptr},
    };
    char out[kernel_log_line_max];
    for (const record_case &c : cases) {
        kernel_log_record r{};
        bool ok = kernel_log_convert(c.record, strlen(c.record), c.with_time, out, &r);
        ASSERT_EQ(ok, c.text != nullptr) << c.record;
        if (ok) {
            EXPECT_EQ(std::string(out, r.length), c.text) << c.record;
        }
    }
}

// The kernel cuts a record whose text form does not fit its 1024-byte line
// buffer with room for the terminator: such a record is refused, one byte
// shorter is taken whole.
TEST(KernelLog, LongestRecordThatIsNotCut)
{
    const std::string prefix = "<6>[    0.000000] ";
    for (size_t text_length : {1024 - prefix.size() - 2, 1024 - prefix.size() - 1}) {
        std::string record = "6,9,0,-;" + std::string(text_length, 'a') + "\n";
        char out[kernel_log_line_max];
        kernel_log_record r{};
        bool ok = kernel_log_convert(record.data(), record.size(), true, out, &r);
        EXPECT_EQ(ok, prefix.size() + text_length + 2 <= 1024) << text_length;
        if (ok) {
            EXPECT_EQ(r.length, prefix.size() + text_length + 1);
            EXPECT_EQ(r.sequence, 9u);
        }
    }
    // Every line of a record carries the prefix, so many short lines are cut too.
    std::string lines = "6,9,0,-;";
    for (int i = 0; i < 60; ++i)
        lines += "x\\x0a";
    lines += "\n";
    char out[kernel_log_line_max];
    kernel_log_record r{};
    EXPECT_FALSE(kernel_log_convert(lines.data(), lines.size(), true, out, &r));
    EXPECT_TRUE(kernel_log_convert(lines.data(), lines.size(), false, out, &r));
}

// Answers of the module calls: the texts of their own, and the system's
// text of the absolute value for the rest. ESRCH has no kernel answer that
// reaches it on current kernels (a bad symbol version gives EINVAL or
// ENOEXEC there), so it is checked here only.
TEST(ModuleError, Texts)
{
    struct { int error; const char *text; } cases[] = {
        {-1, "no such module"},
        {ENOENT, "unknown symbol in module, or unknown parameter"},
        {ESRCH, "module has wrong symbol version"},
        {ENOEXEC, "invalid module format"},
        {ENOSYS, "kernel does not support requested operation"},
        {-ENOENT, strerror(ENOENT)},
        {-ESRCH, strerror(ESRCH)},
        {EEXIST, strerror(EEXIST)},
        {EPERM, strerror(EPERM)},
    };
    for (auto &c : cases)
        EXPECT_STREQ(module_error_text(c.error), c.text) << c.error;
}

}  // namespace
