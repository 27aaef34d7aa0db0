// archive/tar.h: the archive reader's entry for the fuzz target.
#pragma once

// Reads the whole archive on fd as "tar -tvv" does, with the long lines
// formatted into a buffer instead of printed and no warnings. Returns 0 at
// the end of the archive or a negative error code; never ends the process
// on bad input.
int tar_scan_archive(int fd);
