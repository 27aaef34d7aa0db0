// framework/paths.h: path components, joined paths, the working directory
// and link texts.
#pragma once

const char *last_path_component(const char *path);
const char *last_path_component_keep_root(const char *path);
char *last_path_component_strip(char *path);
char *join_path(const char *directory, const char *name);
char *join_path_skip_dots(const char *directory, const char *name);
char *getcwd_alloc();
char *readlink_alloc(const char *path);
char *readlink_or_warn(const char *path);
