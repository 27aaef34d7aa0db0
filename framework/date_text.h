// framework/date_text.h: date and time texts read into a broken-down time.
#pragma once

#include <time.h>

void parse_date_text(const char *text, struct tm *tm);
time_t must_mktime(const char *text, struct tm *tm);
