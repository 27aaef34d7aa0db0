// framework/make_dir.h: directory creation, with missing parents on request.
#pragma once

enum : int { MAKE_DIR_PARENTS = 4 };
int make_dir(const char *path, long mode, int flags);
