// archive/inflate.h: the gzip (DEFLATE) stream decoder shared by gunzip,
// zcat and the tests.
#pragma once

#include <stdint.h>

// Decodes gzip members from in_fd to out_fd; the caller has consumed the
// first member's magic bytes. Stores each member's modification time in
// *mtime when given. Returns the bytes written, or a negative value on any
// failure (already reported). Never ends the process on bad input.
long long inflate_gzip_stream(int in_fd, int out_fd, uint32_t *mtime);
