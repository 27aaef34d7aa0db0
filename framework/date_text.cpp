// framework/date_text.cpp: date and time texts read into a broken-down time.
#include "framework/date_text.h"

#include <stdio.h>
#include <string.h>

#include "framework/messages.h"

namespace {
// Fixed-width forms, by the length of the text before any ".": each fills
// the last `count` of year, month, day, hour, minute.
struct date_form {
    unsigned char length, count;
    char format[20];
};
constexpr date_form date_forms[] = {
    {2, 1, "%2u%c"},
    {4, 2, "%2u%2u%c"},
    {6, 3, "%2u%2u%2u%c"},
    {8, 4, "%2u%2u%2u%2u%c"},
    {10, 5, "%2u%2u%2u%2u%2u%c"},
    {12, 5, "%4u%2u%2u%2u%2u%c"},
};

void store_date_fields(struct tm *tm, const unsigned *v, int count, int year_offset)
{
    int *fields[] = {&tm->tm_year, &tm->tm_mon, &tm->tm_mday, &tm->tm_hour, &tm->tm_min};
    for (int i = 0; i < count; ++i) {
        int field = 5 - count + i;
        // Unsigned, so that a huge typed year wraps instead of overflowing.
        unsigned value = v[i];
        if (field == 0)
            value -= year_offset;
        if (field == 1)
            value -= 1;
        *fields[field] = static_cast<int>(value);
    }
}

[[noreturn]] void invalid_date(const char *text)
{
    report_error_and_exit("invalid date '%s'", text);
}
}  // namespace

void parse_date_text(const char *text, struct tm *tm)
{
    unsigned v[5] = {};
    char last = 0;
    const char *seconds = nullptr;
    if (strchr(text, ':')) {
        if (sscanf(text, "%u:%u%c", &v[0], &v[1], &last) >= 2) {
            store_date_fields(tm, v, 2, 0);
        } else if (last = 0, sscanf(text, "%u.%u-%u:%u%c", &v[0], &v[1], &v[2], &v[3], &last) >= 4) {
            store_date_fields(tm, v, 4, 0);
        } else if (last = 0, sscanf(text, "%u.%u.%u-%u:%u%c", &v[0], &v[1], &v[2], &v[3], &v[4], &last) >= 5) {
            store_date_fields(tm, v, 5, 1900);
        } else if (last = 0, sscanf(text, "%u-%u-%u %u:%u%c", &v[0], &v[1], &v[2], &v[3], &v[4], &last) >= 5) {
            store_date_fields(tm, v, 5, 1900);
        } else {
            invalid_date(text);
        }
        if (last == ':')
            seconds = strrchr(text, ':') + 1;
    } else {
        size_t length = strcspn(text, ".");
        const date_form *form = nullptr;
        for (const date_form &f : date_forms)
            if (f.length == length)
                form = &f;
        if (!form)
            invalid_date(text);
        // The numbers come first, then the character after them; the
        // pointers the format does not name are never written.
        void *out[6];
        for (int i = 0; i < 6; ++i)
            out[i] = i < form->count ? static_cast<void *>(&v[i]) : &last;
        int got = sscanf(text, form->format, out[0], out[1], out[2], out[3], out[4], out[5]);
        if (got < form->count)
            invalid_date(text);
        store_date_fields(tm, v, form->count, form->length == 12 ? 1900 : 0);
        if (last == '.')
            seconds = text + length + 1;
    }
    if (seconds) {
        last = 0;
        if (sscanf(seconds, "%u%c", &v[0], &last) != 1)
            invalid_date(text);
        tm->tm_sec = static_cast<int>(v[0]);
    } else if (last) {
        invalid_date(text);
    }
}

time_t must_mktime(const char *text, struct tm *tm)
{
    time_t t = mktime(tm);
    if (t == static_cast<time_t>(-1))
        report_error_and_exit("invalid date '%s'", text);
    return t;
}
