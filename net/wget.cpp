// net/wget.cpp: fetch one http:// or ftp:// URL into a file or to standard
// output, directly or through a proxy.
#include "net/wget.h"

#include "framework/applet.h"
#include "net/socket_address.h"

#include <ctype.h>
#include <limits.h>
#include <sys/stat.h>

namespace {
// The pieces of a URL; every text points into one private copy.
struct url_parts {
    char *path;                 // after the host, without its leading '/'
    char *user;                 // "user" or "user:password", or null
    char *host;                 // with ":port" and IPv6 brackets as given
    uint16_t port;
    bool is_ftp;
};

// Replies are read through one buffer per connection; the body is taken
// from what is left in it first.
struct reader {
    int fd;
    size_t start, end;
    char *buffer;
};
constexpr size_t reader_size = 64 * 1024;

struct wget_state {
    url_parts target, server;
    socket_address *server_address;
    const char *output_name;
    const char *user_agent;
    int output_fd;
    bool output_given;          // -O: overwrite rather than refuse
    bool spider, quiet, proxy;
    // Sizes are 64-bit: device images pass 2 GiB.
    long long content_length, begin_offset;
    bool chunked, length_known;
    int redirections_left;
    char *location;
};
constinit wget_state wget{};

enum : uint32_t {
    OPT_c = 1u << 0, OPT_s = 1u << 1, OPT_q = 1u << 2, OPT_O = 1u << 3,
    OPT_P = 1u << 4, OPT_Y = 1u << 5, OPT_U = 1u << 6,
};

constexpr size_t line_size = 512;

// Outside text in messages stops at its first control character.
const char *shown(char *text)
{
    for (char *p = text; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20) {
            *p = 0;
            break;
        }
    return text;
}

[[noreturn]] void premature_end()
{
    report_error_and_exit("connection closed prematurely");
}

// The reply (or FTP control) stream, an FTP data stream, and the body copy
// each have a buffer of their own, allocated once, when first used: as
// static arrays they would be part of every applet's process.
enum buffer_use { REPLY_BUFFER, DATA_BUFFER, BODY_BUFFER, BUFFER_USES };
constinit char *buffers[BUFFER_USES];

char *buffer_for(buffer_use use)
{
    if (!buffers[use])
        buffers[use] = static_cast<char *>(must_malloc(reader_size));
    return buffers[use];
}

bool fill(reader *r)
{
    ssize_t n = read_eintr(r->fd, r->buffer, reader_size);
    if (n < 0)
        report_syserror_and_exit("read error");
    r->start = 0;
    r->end = static_cast<size_t>(n);
    return n > 0;
}

// One line into LINE (SIZE bytes, line feed kept when it fits). Returns
// the bytes stored, 0 at the end of the stream. A longer line is cut; with
// DROP_REST the rest of it is read and thrown away. A line the end of the
// stream cuts off sets *CUT.
size_t read_line_into(reader *r, char *line, size_t size, bool drop_rest, bool *cut = nullptr)
{
    size_t n = 0;
    bool ended = false;
    for (;;) {
        if (r->start == r->end && !fill(r))
            break;
        char c = r->buffer[r->start++];
        line[n++] = c;
        if (c == '\n') {
            ended = true;
            break;
        }
        if (n == size - 1) {
            ended = true;
            while (drop_rest) {
                if (r->start == r->end && !fill(r))
                    break;
                if (r->buffer[r->start++] == '\n')
                    break;
            }
            break;
        }
    }
    line[n] = 0;
    if (cut)
        *cut = n && !ended;
    return n;
}

ssize_t read_some(reader *r, char *buffer, size_t n)
{
    if (r->start < r->end) {
        size_t have = r->end - r->start;
        if (have < n)
            n = have;
        memcpy(buffer, r->buffer + r->start, n);
        r->start += n;
        return static_cast<ssize_t>(n);
    }
    // Nothing buffered: straight into the caller's buffer.
    ssize_t got = read_eintr(r->fd, buffer, n);
    if (got < 0)
        report_syserror_and_exit("read error");
    return got;
}

void split_url(const char *url, url_parts *parts)
{
    char *copy = must_strdup(url);
    // The fragment is for the client alone: never part of the request.
    if (char *hash = strchr(copy, '#'))
        *hash = 0;
    char *host;
    if (!strncasecmp(copy, "http://", 7)) {
        parts->port = lookup_port("http", "tcp", 80);
        parts->is_ftp = false;
        host = copy + 7;
    } else if (!strncasecmp(copy, "ftp://", 6)) {
        parts->port = lookup_port("ftp", "tcp", 21);
        parts->is_ftp = true;
        host = copy + 6;
    } else {
        report_error_and_exit("not an http or ftp url: %s", shown(copy));
    }
    char *slash = strchr(host, '/'), *query = strchr(host, '?');
    char *path_start = slash;
    if (query && (!path_start || query < path_start))
        path_start = query;
    if (!path_start) {
        parts->path = copy + strlen(copy);
    } else if (*path_start == '/') {
        *path_start = 0;
        parts->path = path_start + 1;
    } else {
        // A query right after the host: move the host one byte forward so
        // that it can end where the query begins.
        size_t length = static_cast<size_t>(path_start - host);
        memmove(host - 1, host, length);
        --host;
        host[length] = 0;
        parts->path = path_start;
    }
    parts->user = nullptr;
    if (char *at = strrchr(host, '@')) {
        *at = 0;
        parts->user = host;
        host = at + 1;
    }
    parts->host = host;
}

// "[fe80::1%eth0]:80" names the interface for connecting only; the Host
// header carries the address without it.
void drop_zone(char *host)
{
    if (*host != '[')
        return;
    char *close = strchr(host, ']');
    char *percent = strchr(host, '%');
    if (!close || !percent || percent > close || (close[1] && close[1] != ':'))
        return;
    memmove(percent, close, strlen(close) + 1);
}

void set_target(const char *url)
{
    split_url(url, &wget.target);
    if (!wget.proxy) {
        wget.server.host = must_strdup(wget.target.host);
        wget.server.port = wget.target.port;
    }
    drop_zone(wget.target.host);
}

void open_output()
{
    if (wget.output_fd >= 0)
        return;
    int flags = O_WRONLY | O_CREAT | O_TRUNC | (wget.output_given ? 0 : O_EXCL);
    wget.output_fd = must_open_mode(wget.output_name, flags, 0666);
}

// The server answered a Range request with the whole file: start the part
// already there again instead of appending the whole after it.
void restart_output()
{
    if (wget.output_fd >= 0 && wget.begin_offset) {
        struct stat st;
        if (!fstat(wget.output_fd, &st) && S_ISREG(st.st_mode)) {
            if (ftruncate(wget.output_fd, 0))
                report_syserror_and_exit("%s", wget.output_name);
            must_lseek(wget.output_fd, 0, SEEK_SET);
        }
    }
    wget.begin_offset = 0;
}

// The hexadecimal size on a chunk-size line, read as strtol reads it
// (blanks, a '+', a "0x" before the digits); whatever follows the digits,
// such as extensions, is ignored. No digits, a sign '-' or a size past
// 63 bits is refused rather than taken for the last chunk.
long long read_chunk_size(reader *r)
{
    char line[line_size];
    if (!read_line_into(r, line, sizeof line, false))
        premature_end();
    const char *p = line;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == '+')
        ++p;
    if (p[0] == '0' && (p[1] | 0x20) == 'x' && isxdigit(static_cast<unsigned char>(p[2])))
        p += 2;
    if (!isxdigit(static_cast<unsigned char>(*p)))
        report_error_and_exit("bad chunk size '%s'", shown(line));
    unsigned long long size = 0;
    for (; isxdigit(static_cast<unsigned char>(*p)); ++p) {
        int digit = isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (*p | 0x20) - 'a' + 10;
        if (size > (static_cast<unsigned long long>(LLONG_MAX) >> 4))
            report_error_and_exit("bad chunk size '%s'", shown(line));
        size = size << 4 | static_cast<unsigned>(digit);
    }
    return static_cast<long long>(size);
}

void copy_body(reader *r)
{
    if (wget.spider)
        return;
    open_output();
    if (wget.chunked && !(wget.content_length = read_chunk_size(r)))
        return;
    char *buffer = buffer_for(BODY_BUFFER);
    for (;;) {
        while (!wget.length_known || wget.content_length > 0) {
            size_t want = reader_size;
            if (wget.length_known && wget.content_length < static_cast<long long>(want))
                want = static_cast<size_t>(wget.content_length);
            ssize_t n = read_some(r, buffer, want);
            if (n == 0) {
                // Without a length the end of the stream ends the body; with
                // one it means the file is incomplete.
                if (wget.length_known)
                    premature_end();
                break;
            }
            must_write_all(wget.output_fd, buffer, static_cast<size_t>(n));
            if (wget.length_known)
                wget.content_length -= n;
        }
        if (!wget.chunked)
            return;
        char line[line_size];
        if (!read_line_into(r, line, sizeof line, false))
            premature_end();
        if (strcmp(line, "\r\n") && strcmp(line, "\n"))
            report_error_and_exit("bad chunk end '%s'", shown(line));
        if (!(wget.content_length = read_chunk_size(r)))
            return;
    }
}

// The number after the first word, read as atoi would (a sign, then the
// digits); a missing number is 0, which takes the line for an interim one.
int status_of(const char *line)
{
    const char *p = skip_blanks(skip_nonblanks(line));
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    long value = 0;
    for (; isdigit(static_cast<unsigned char>(*p)) && value < 100000; ++p)
        value = value * 10 + (*p - '0');
    return static_cast<int>(negative ? -value : value);
}

// One header line; false at the empty line or the end of the stream. The
// lower-case name goes to NAME, the value (trimmed) to *VALUE.
bool read_header(reader *r, char *line, char **value)
{
    // Headers that stop without their empty line leave the reply unknown:
    // an empty body taken from them would pass for a whole file.
    bool cut;
    if (!read_line_into(r, line, line_size, true, &cut) || cut)
        premature_end();
    char *p = line;
    while (*p == '\r')
        ++p;
    if (*p == '\n')
        return false;
    char *name_end = line;
    while (isalnum(static_cast<unsigned char>(*name_end)) || *name_end == '-' || *name_end == '.') {
        *name_end = static_cast<char>(tolower(static_cast<unsigned char>(*name_end)));
        ++name_end;
    }
    if (*name_end != ':')
        report_error_and_exit("bad header line: %s", shown(line));
    *name_end = 0;
    char *v = name_end + 1;
    while (*v == ' ' || *v == '\t')
        ++v;
    char *end = v + strcspn(v, "\r\n");
    while (end > v && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    *end = 0;
    *value = v;
    return true;
}

bool take_reply(reader *r)
{
    char line[line_size];
    int status;
    for (;;) {
        bool cut;
        if (!read_line_into(r, line, sizeof line, true, &cut) || cut)
            report_error_and_exit("no response from server");
        status = status_of(line);
        if (status != 0 && status != 100)
            break;
        char *value;
        while (read_header(r, line, &value)) {
        }
    }
    switch (status) {
    case 200:
        restart_output();
        break;
    case 204: case 300: case 301: case 302: case 303: case 307: case 308:
        break;
    case 206:
        if (wget.begin_offset)
            break;
        [[fallthrough]];
    default:
        report_error_and_exit("server returned error: %s", shown(line));
    }
    char header[line_size], *value;
    while (read_header(r, header, &value)) {
        if (!strcmp(header, "content-length")) {
            unsigned long long length = parse_ull_errno(value, nullptr, 10);
            if (errno || length > static_cast<unsigned long long>(LLONG_MAX))
                report_error_and_exit("content-length %s is garbage", shown(value));
            wget.content_length = static_cast<long long>(length);
            wget.length_known = true;
        } else if (!strcmp(header, "transfer-encoding")) {
            if (strcasecmp(value, "chunked"))
                report_error_and_exit("transfer encoding '%s' is not supported", shown(value));
            wget.chunked = true;
            wget.length_known = true;
        } else if (!strcmp(header, "location") && status >= 300) {
            free(wget.location);
            wget.location = must_strdup(value);
            return true;
        }
    }
    // No body follows a 204, whatever the headers say.
    if (status == 204) {
        wget.chunked = false;
        wget.length_known = true;
        wget.content_length = 0;
    }
    copy_body(r);
    return false;
}

// The request target: bytes that would break the request line are
// escaped (a Location header may hold blanks).
void put_escaped(char *out, const char *path)
{
    static const char hex[] = "0123456789ABCDEF";
    for (; *path; ++path) {
        unsigned char c = static_cast<unsigned char>(*path);
        if (c <= 0x20 || c == 0x7f) {
            *out++ = '%';
            *out++ = hex[c >> 4];
            *out++ = hex[c & 15];
        } else {
            *out++ = static_cast<char>(c);
        }
    }
    *out = 0;
}

char *request_path()
{
    char *path = static_cast<char *>(must_malloc(strlen(wget.target.path) * 3 + 1));
    put_escaped(path, wget.target.path);
    return path;
}

void send_request(int fd)
{
    char *path = request_path();
    char *request;
    if (wget.proxy)
        request = must_asprintf("GET %stp://%s/%s HTTP/1.1\r\n", wget.target.is_ftp ? "f" : "ht",
                                wget.target.host, path);
    else
        request = must_asprintf("GET /%s HTTP/1.1\r\n", path);
    char *headers = must_asprintf("%sHost: %s\r\nUser-Agent: %s\r\n", request, wget.target.host,
                                  wget.user_agent);
    free(request);
    if (wget.begin_offset)
        request = must_asprintf("%sRange: bytes=%lld-\r\n\r\n", headers, wget.begin_offset);
    else
        request = must_asprintf("%s\r\n", headers);
    must_write_all(fd, request, strlen(request));
    free(headers);
    free(request);
    free(path);
}

bool has_scheme(const char *text)
{
    if (!isalpha(static_cast<unsigned char>(*text)))
        return false;
    while (isalnum(static_cast<unsigned char>(*text)) || *text == '+' || *text == '-'
           || *text == '.')
        ++text;
    return *text == ':';
}

// Where a redirection leads. Returns true when the server changes (a new
// connection loop), false when the same server is asked again.
bool follow_location()
{
    if (--wget.redirections_left == 0)
        report_error_and_exit("too many redirections");
    wget.chunked = wget.length_known = false;
    char *location = wget.location;
    if (*location == '/' && location[1] != '/') {
        wget.target.path = must_strdup(location + 1);
        return false;
    }
    if (!has_scheme(location) && *location != '/') {
        // Relative to the current path: its directory (before any query)
        // with the new text after it.
        const char *path = wget.target.path;
        size_t keep = strcspn(path, "?");
        if (*location != '?') {
            while (keep && path[keep - 1] != '/')
                --keep;
        }
        wget.target.path = must_asprintf("%.*s%s", static_cast<int>(keep), path, location);
        return false;
    }
    char *url = *location == '/'
        ? must_asprintf("%s:%s", wget.target.is_ftp ? "ftp" : "http", location)
        : must_strdup(location);
    set_target(url);
    return !wget.proxy;
}

// The HTTP exchange; true when a redirection leads to another server.
bool http_exchange()
{
    for (;;) {
        int fd = connect_stream_to(wget.server_address);
        send_request(fd);
        reader r{fd, 0, 0, buffer_for(REPLY_BUFFER)};
        bool redirected = take_reply(&r);
        close(fd);
        if (!redirected)
            return false;
        if (follow_location())
            return true;
    }
}

// FTP: one command and its reply; the code is returned, the reply line
// kept in LINE.
int ftp_exchange(reader *control, const char *command, const char *argument, char *line)
{
    if (command) {
        char *text = must_asprintf("%s%s\r\n", command, argument ? argument : "");
        must_write_all(control->fd, text, strlen(text));
        free(text);
    }
    for (;;) {
        errno = 0;
        bool cut;
        if (!read_line_into(control, line, 510, true, &cut) || cut) {
            if (errno)
                report_syserror_and_exit("error getting response");
            report_error_and_exit("error getting response");
        }
        if (isdigit(static_cast<unsigned char>(line[0])) && line[1] && line[2] && line[3] == ' ')
            break;
    }
    line[strcspn(line, "\r\n")] = 0;
    char code[4] = {line[0], line[1], line[2], 0};
    return must_parse_nonneg_int(code);
}

[[noreturn]] void bad_response(const char *command, char *line)
{
    report_error_and_exit("bad response to %s: %s", command, shown(line));
}

void ftp_retrieve()
{
    int control_fd = connect_stream_to(wget.server_address);
    reader control_reader{control_fd, 0, 0, buffer_for(REPLY_BUFFER)};
    reader *control = &control_reader;
    char line[512];
    const char *user = "anonymous", *password = "qorvids@";
    if (wget.target.user) {
        char *colon = strchr(wget.target.user, ':');
        user = wget.target.user;
        password = "";
        if (colon) {
            *colon = 0;
            password = colon + 1;
        }
    }
    if (ftp_exchange(control, nullptr, nullptr, line) != 220)
        report_error_and_exit("%s", shown(line + 4));
    int code = ftp_exchange(control, "USER ", user, line);
    if (code == 331)
        code = ftp_exchange(control, "PASS ", password, line);
    if (code != 230)
        report_error_and_exit("ftp login: %s", shown(line + 4));
    ftp_exchange(control, "TYPE I", nullptr, line);
    if (ftp_exchange(control, "SIZE ", wget.target.path, line) == 213) {
        unsigned long long size = parse_ull_errno(line + 4, nullptr, 10);
        if (errno || size > static_cast<unsigned long long>(LLONG_MAX))
            report_error_and_exit("SIZE value is garbage");
        wget.content_length = static_cast<long long>(size);
        wget.length_known = true;
    }
    if (ftp_exchange(control, "PASV", nullptr, line) != 227)
        bad_response("PASV", line);
    int port = wget_pasv_port(line);
    if (port < 0)
        bad_response("PASV", line);
    // The data connection goes to the control connection's peer, whatever
    // address the reply names: a server cannot send us elsewhere.
    socket_address *data_address =
        static_cast<socket_address *>(must_malloc(sizeof(socket_address)));
    memcpy(data_address, wget.server_address, sizeof(socket_address));
    set_socket_address_port(data_address, port);
    int data_fd = connect_stream_to(data_address);
    if (wget.begin_offset) {
        char *offset = must_asprintf("%lld", wget.begin_offset);
        if (ftp_exchange(control, "REST ", offset, line) == 350) {
            if (wget.length_known)
                wget.content_length -= wget.begin_offset;
        } else {
            restart_output();       // the whole file will come
        }
        free(offset);
    }
    if (ftp_exchange(control, "RETR ", wget.target.path, line) > 150)
        bad_response("RETR", line);
    reader data{data_fd, 0, 0, buffer_for(DATA_BUFFER)};
    copy_body(&data);
    close(data_fd);
    if (ftp_exchange(control, nullptr, nullptr, line) != 226)
        report_error_and_exit("ftp error: %s", shown(line + 4));
    ftp_exchange(control, "QUIT", nullptr, line);
    close(control_fd);
}
}  // namespace

int wget_pasv_port(const char *reply)
{
    char *copy = must_strdup(reply);
    if (char *close = strrchr(copy, ')'))
        *close = 0;
    int port = -1;
    char *low = strrchr(copy, ',');
    if (low) {
        *low = 0;
        char *high = strrchr(copy, ',');
        if (high) {
            unsigned long lo = must_parse_uint_range(low + 1, 0, 255);
            unsigned long hi = must_parse_uint_range(high + 1, 0, 255);
            port = static_cast<int>(hi << 8 | lo);
        }
    }
    free(copy);
    return port;
}

int wget_take_http_reply(int fd, int out_fd, long long begin_offset)
{
    wget = {};
    wget.output_fd = out_fd;
    wget.output_name = "-";
    wget.begin_offset = begin_offset;
    reader r{fd, 0, 0, buffer_for(REPLY_BUFFER)};
    int redirected = take_reply(&r);
    free(wget.location);
    return redirected;
}

int wget_main(int, char **argv)
{
    const char *output = nullptr, *directory = nullptr, *proxy_switch = "on";
    const char *tries, *timeout;
    wget.user_agent = "Wget";
    wget.output_fd = -1;
    option_rules = "-1";
    uint32_t opts = parse_options(argv, "csqO:P:Y:U:t:T:", &output, &directory, &proxy_switch,
                                  &wget.user_agent, &tries, &timeout);
    wget.spider = opts & OPT_s;
    wget.quiet = opts & OPT_q;
    wget.redirections_left = 5;

    const char *url = argv[optind];
    split_url(url, &wget.target);
    const char *proxy_url = nullptr;
    if (strcmp(proxy_switch, "off"))
        proxy_url = getenv(wget.target.is_ftp ? "ftp_proxy" : "http_proxy");
    if (proxy_url && *proxy_url) {
        split_url(proxy_url, &wget.server);
        wget.proxy = true;
    } else {
        wget.server.host = must_strdup(wget.target.host);
        wget.server.port = wget.target.port;
    }
    drop_zone(wget.target.host);

    if (output) {
        wget.output_name = output;
        wget.output_given = true;
    } else {
        const char *name = last_path_component_keep_root(wget.target.path);
        if (!*name || *name == '/')
            name = "index.html";
        wget.output_name = directory ? join_path(directory, name) : name;
    }
    bool to_stdout = output && !strcmp(output, "-");
    if (to_stdout) {
        wget.output_fd = 1;
    } else if (opts & OPT_c) {
        int fd = open(wget.output_name, O_WRONLY);
        if (fd >= 0) {
            wget.output_fd = fd;
            wget.begin_offset = must_lseek(fd, 0, SEEK_END);
        }
    }

    for (;;) {
        wget.server_address = resolve_host_or_die(wget.server.host, wget.server.port);
        if (!wget.quiet) {
            char *numeric = address_to_numeric_host_port(&wget.server_address->address.sa);
            fflush(stdout);
            fprintf(stderr, "Connecting to %s (%s)\n", wget.server.host, numeric ? numeric : "?");
            free(numeric);
        }
        if (wget.proxy || !wget.target.is_ftp) {
            if (http_exchange()) {
                free(wget.server_address);
                continue;
            }
        } else {
            ftp_retrieve();
        }
        break;
    }
    // A file system that reports a failed write only at close has not got
    // the whole file.
    if (wget.output_fd >= 0 && wget.output_fd != 1 && close(wget.output_fd))
        report_syserror_and_exit("%s", wget.output_name);
    flush_stdout_and_exit(0);
}
