// framework/applet.h: what every applet includes: the entry points, and the
// framework's jobs one header each.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <getopt.h>

#include "framework/applet_entries.h"
#include "framework/usage.h"
#include "framework/messages.h"
#include "framework/checked.h"
#include "framework/fd_io.h"
#include "framework/fd_copy.h"
#include "framework/fd_wait.h"
#include "framework/whole_file.h"
#include "framework/text_lines.h"
#include "framework/operands.h"
#include "framework/options.h"
#include "framework/string_list.h"
#include "framework/numbers.h"
#include "framework/date_text.h"
#include "framework/clock.h"
#include "framework/number_text.h"
#include "framework/config_reader.h"
#include "framework/paths.h"
#include "framework/words.h"
#include "framework/text.h"
#include "framework/buffers.h"
#include "framework/line_reader.h"
#include "framework/byte_search.h"
#include "framework/modes.h"
#include "framework/escapes.h"
#include "framework/signal_names.h"
#include "framework/signal_actions.h"
#include "framework/processes.h"
#include "framework/terminal.h"
#include "framework/make_dir.h"
#include "framework/tree_walk.h"
#include "framework/builtin_output.h"
