// system/module_error.cpp: error texts of the module tools.
#include "system/module_error.h"

#include "framework/applet.h"

// Turns an error number into text: five values get literals, matched by sign, so -1 has its own
// text while 1 goes to strerror as EPERM.
const char *module_error_text(int error)
{
    switch (error) {
    case -1: return "no such module";
    case ENOENT: return "unknown symbol in module, or unknown parameter";
    case ESRCH: return "module has wrong symbol version";
    case ENOEXEC: return "invalid module format";
    case ENOSYS: return "kernel does not support requested operation";
    default: return strerror(error < 0 ? -error : error);
    }
}
