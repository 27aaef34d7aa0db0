// framework/applet_table.cpp: the applet table, the dispatcher, the applet
// listing and the usage printer.
#include "framework/applet.h"

#include <string_view>

#include "framework/unpack.h"
#include "usage_data.h"
#include "version.h"

namespace {
constexpr char applet_names[] =
#define APPLET(name, entry, mode, usage) name "\0"
#include "framework/applets.def"
#undef APPLET
    ;

constexpr int applet_count = 0
#define APPLET(name, entry, mode, usage) +1
#include "framework/applets.def"
#undef APPLET
    ;

constexpr bool in_byte_order(const char *p)
{
    for (const char *q = nullptr; *p; q = p, p += std::string_view(p).size() + 1)
        if (q && std::string_view(q) >= std::string_view(p))
            return false;                   // char_traits<char> compares unsigned
    return true;
}
static_assert(in_byte_order(applet_names), "applets.def must stay sorted");
static_assert(sizeof applet_names < 4096, "name offsets must fit in 12 bits");

// Bits 0-11: offset of the name; bits 14-15: privilege mode.
struct applet_words {
    uint16_t word[applet_count];
};
constexpr applet_words make_words()
{
    applet_words w{};
    constexpr int modes[] = {
#define APPLET(name, entry, mode, usage) mode,
#include "framework/applets.def"
#undef APPLET
    };
    const char *p = applet_names;
    for (int i = 0; i < applet_count; ++i) {
        w.word[i] = static_cast<uint16_t>((p - applet_names) | modes[i] << 14);
        p += std::string_view(p).size() + 1;
    }
    return w;
}
constexpr applet_words applet_word = make_words();

using applet_entry = int (*)(int, char **);
constexpr applet_entry applet_entries[] = {
#define APPLET(name, entry, mode, usage) entry,
#include "framework/applets.def"
#undef APPLET
};

const char *applet_name(int number)
{
    return applet_names + (applet_word.word[number] & 0x0fff);
}

[[noreturn]] void print_applet_list()
{
    dup2(1, 2);
    printf("%s multi-call binary\n\n"
           "Usage: varnelt [function] [arguments]...\n"
           "   or: function [arguments]...\n\n"
           "\tVarnelt is a multi-call binary that combines many common Unix\n"
           "\tutilities into a single executable.  Most people will create a\n"
           "\tlink to varnelt for each function they wish to use and Varnelt\n"
           "\twill act like whatever it was invoked as!\n\n"
           "Currently defined functions:\n",
           version_banner);
    // The tab counts as 6 columns, so no line of names reaches column 79.
    unsigned col = 0;
    for (int i = 0; i < applet_count; ++i) {
        const char *name = applet_name(i);
        unsigned length = strlen(name);
        if (col < 79 - (length + 2)) {
            fputs(col ? ", " : "\t", stdout);
            if (!col)
                col = 6;
        } else {
            fputs(",\n\t", stdout);
            col = 6;
        }
        fputs(name, stdout);
        col += length + 2;
    }
    fputs("\n\n", stdout);
    exit(0);
}

[[noreturn]] void applet_not_found()
{
    put_stderr(current_applet_name);
    put_stderr(": applet not found\n");
    fatal_exit();
}
}  // namespace

uid_t startup_real_uid;

void put_stderr(const char *text)
{
    must_write_string(2, text);
}

// Bisection over the names; the table is sorted by strcmp.
int lookup_applet(const char *name)
{
    int low = 0, high = applet_count - 1;
    while (low <= high) {
        int middle = (low + high) / 2;
        int c = strcmp(name, applet_name(middle));
        if (c == 0)
            return middle;
        if (c < 0)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return -1;
}

void show_usage_and_exit()
{
    char *texts = static_cast<char *>(try_malloc(usage_blob_length));
    const char *text = nullptr;
    if (texts) {
        unpack_state *state;
        if (unpack_open(&state, usage_packed, usage_packed_length) == 0) {
            unpack_read(state, texts, usage_blob_length);
            unpack_close(state);
            texts[usage_blob_length - 1] = 0;
            int number = lookup_applet(current_applet_name);
            if (number >= 0) {
                text = texts;
                for (int i = 0; i < number && text < texts + usage_blob_length - 1; ++i)
                    text += strlen(text) + 1;
            }
        }
    }
    if (text) {
        put_stderr(version_banner);
        put_stderr(" multi-call binary\n");
        if (!strcmp(text, "\b")) {
            put_stderr("\nNo help available.\n\n");
        } else {
            put_stderr("\nUsage: ");
            put_stderr(current_applet_name);
            put_stderr(" ");
            put_stderr(text);
            put_stderr("\n\n");
        }
    }
    free(texts);
    fatal_exit();
}

void start_applet(int number, char **argv)
{
    int argc = 0;
    while (argv[argc])
        ++argc;
    fatal_exit_code = 1;
    current_applet_name = applet_name(number);
    if (argc == 2 && !strcmp(argv[1], "--help") && strcmp(current_applet_name, "test"))
        show_usage_and_exit();
    if (startup_real_uid != 0) {
        switch (applet_word.word[number] >> 14) {
        case PRIV_DROP:
            must_setgid(getgid());
            must_setuid(startup_real_uid);
            break;
        case PRIV_REQUIRE_ROOT:
            if (geteuid() != 0)
                report_error_and_exit("must be suid to work properly");
            break;
        default:
            break;
        }
    }
    exit(applet_entries[number](argc, argv));
}

void dispatch_name(const char *name, char **argv)
{
    int number = lookup_applet(name);
    if (number >= 0)
        start_applet(number, argv);
    if (strncmp(name, "varnelt", 7))
        return;
    if (!argv[1])
        print_applet_list();
    if (!strcmp(argv[1], "--help")) {
        if (!argv[2])
            print_applet_list();
        // Rewrite "varnelt --help NAME" in place as "NAME --help".
        argv[0] = argv[2];
        argv[2] = nullptr;
    } else {
        ++argv;
    }
    const char *next = last_path_component_keep_root(argv[0]);
    current_applet_name = next;
    dispatch_name(next, argv);
    applet_not_found();
}

int main_dispatch(int, char **argv)
{
    current_applet_name = "varnelt";
    const char *name = argv[0] ? argv[0] : "";
    if (*name == '-')
        ++name;
    const char *slash = strrchr(name, '/');
    current_applet_name = slash ? slash + 1 : name;
    startup_real_uid = getuid();
    dispatch_name(current_applet_name, argv);
    applet_not_found();
}
