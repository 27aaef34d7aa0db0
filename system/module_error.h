// system/module_error.h: the texts insmod and rmmod give kernel answers.
#pragma once

// -1 "no such module", ENOENT, ESRCH, ENOEXEC and ENOSYS have texts of their
// own; anything else is the system error text of its absolute value.
const char *module_error_text(int error);
