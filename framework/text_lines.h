// framework/text_lines.h: lines and texts read from a stdio stream.
#pragma once

#include <stddef.h>
#include <stdio.h>

char *read_text(FILE *stream, size_t *length, unsigned *line_counter);
char *read_line_nl(FILE *stream, size_t *length);
char *read_line(FILE *stream);
int close_input_stream(FILE *stream);
