// archive/tar_extract.h: tar members written to the file system.
#pragma once

#include "archive/tar_header.h"

// Extraction flags.
enum : unsigned { EXTRACT_TIME = 1, EXTRACT_PARENTS = 2, EXTRACT_UNLINK = 4, EXTRACT_QUIET = 8,
                  EXTRACT_KEEP_MODE = 64 };

// Takes the flags, the process's ids and umask, and whether the target
// directory (the current one) is set-group-ID.
void tar_extract_start(unsigned flags);
// Creates the member; its data is read from r.
void tar_extract_member(const tar_member &m, tar_reader *r);
// Closes the cached directories and gives the directory members their modes
// and times; returns the exit status so far (1 after a refused member).
int tar_extract_finish();
