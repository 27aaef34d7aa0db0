// framework/number_text.h: numbers written as decimal text, and the
// five-column scaled form.
#pragma once

#include <stddef.h>
#include <stdint.h>

char *uint_to_buffer(unsigned long value, char *buffer, size_t size);
char *int_to_buffer(long value, char *buffer, size_t size);
const char *uint_to_text(unsigned long value);
const char *int_to_text(long value);
void format_scaled5(uint64_t value, char *out, const char *unit_letters);
