// system/insmod.cpp: load one kernel module file with its parameters.
#include "framework/applet.h"

#include <sys/syscall.h>

#include "system/module_error.h"

namespace {
// The parameters as the kernel parses them: blank-separated, with a value
// that holds a blank kept whole in double quotes.
char *parameter_text(char **arguments)
{
    size_t length = 1;
    for (char **a = arguments; *a; ++a)
        length += strlen(*a) + 3;
    char *text = static_cast<char *>(must_malloc(length));
    char *end = text;
    *end = 0;
    for (char **a = arguments; *a; ++a)
        end += sprintf(end, strchr(*a, ' ') ? "\"%s\" " : "%s ", *a);
    return text;
}

int insert_module(const char *file, const char *parameters)
{
    constexpr size_t max_image = 2147479552;
    size_t size = max_image;
    int fd = open(file, O_RDONLY);
    if (fd < 0)
        return -errno;
    // A module is loaded whole or not at all: never the first part of a
    // file that is larger than the largest image.
    struct stat status;
    if (!fstat(fd, &status) && S_ISREG(status.st_mode)
        && static_cast<uint64_t>(status.st_size) > max_image) {
        close(fd);
        errno = EFBIG;
        report_syserror("read error from '%s'", file);
        return -EFBIG;
    }
    char *image = slurp_fd(fd, &size);
    int error = errno;
    close(fd);
    if (!image) {
        errno = error;
        report_syserror("read error from '%s'", file);
        return -error;
    }
    errno = 0;
    int result = syscall(SYS_init_module, image, size, parameters) ? errno : 0;
    free(image);
    return result;
}
}  // namespace

int insmod_main(int argc, char **argv)
{
    if (argc < 2)
        show_usage_and_exit();
    // Inside the quotes a '"' would end them early and the kernel would split
    // the value somewhere else: such a parameter cannot be passed whole.
    for (char **a = argv + 2; *a; ++a)
        if (strchr(*a, ' ') && strchr(*a, '"')) {
            report_error("can't insert '%s': bad parameter '%s'", argv[1], *a);
            return 1;
        }
    char *parameters = parameter_text(argv + 2);
    int result = insert_module(argv[1], parameters);
    if (result)
        report_error("can't insert '%s': %s", argv[1], module_error_text(result));
    return result & 0xff;
}
