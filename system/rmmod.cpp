// system/rmmod.cpp: unload kernel modules by name.
//
// "-w" asks without O_NONBLOCK. Kernels since 3.13 no longer wait for a
// module in use: the request fails at once with EAGAIN just as without
// "-w", so "-w" changes nothing there. "-f" cannot take out a module others
// depend on (EAGAIN as well); on a kernel built with forced unloading it
// does remove one held only by open files, whose code is then gone under them.
#include "framework/applet.h"

#include <sys/syscall.h>

#include "system/module_error.h"

namespace {
enum : uint32_t { OPT_w = 1u << 0, OPT_f = 1u << 1, OPT_a = 1u << 2, OPT_s = 1u << 3 };

// The kernel reads at most this many characters of a name and would cut a
// longer one into the name of some other module.
constexpr size_t max_module_name = 64 - sizeof(unsigned long) - 1;

long delete_module(const char *name, unsigned flags)
{
    return syscall(SYS_delete_module, name, flags);
}

// "./drivers/foo-bar.ko" names the module foo_bar.
void module_name_of(const char *operand, char *name, size_t size)
{
    const char *base = last_path_component(operand);
    size_t length = strcspn(base, ".");
    if (length >= size || length > max_module_name) {
        errno = ENAMETOOLONG;
        report_syserror_and_exit("can't unload '%.*s'", static_cast<int>(length), base);
    }
    for (size_t i = 0; i < length; ++i)
        name[i] = base[i] == '-' ? '_' : base[i];
    name[length] = 0;
}
}  // namespace

int rmmod_main(int, char **argv)
{
    uint32_t opts = parse_options(argv, "wfas");
    unsigned flags = opts & OPT_w ? O_EXCL : O_NONBLOCK | O_EXCL;
    if (opts & OPT_f)
        flags |= O_TRUNC;
    if (opts & OPT_a) {
        if (delete_module(nullptr, flags) && errno != EFAULT)
            report_syserror_and_exit("rmmod");
        return 0;
    }
    if (!argv[optind])
        show_usage_and_exit();
    char name[256];
    for (char **operand = argv + optind; *operand; ++operand) {
        module_name_of(*operand, name, sizeof name);
        if (delete_module(name, flags)) {
            // For a removal, ENOENT means there is no such module loaded.
            const char *text = errno == ENOENT ? "module is not loaded" : module_error_text(errno);
            report_error_and_exit("can't unload '%s': %s", name, text);
        }
    }
    return 0;
}
