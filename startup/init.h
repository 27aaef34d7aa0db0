// startup/init.h: init's inittab reader, for the fuzz target.
#pragma once

// Reads PATH as init reads /etc/inittab (the built-in table when it cannot
// be read), logging to LOG_FD, hands VISIT each entry of the resulting
// table in order (action bit, command, terminal) and empties the table.
void inittab_visit(const char *path, int log_fd,
                   void (*visit)(unsigned action, const char *command, const char *terminal));
