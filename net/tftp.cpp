// net/tftp.cpp: fetch a file from a TFTP server or send one to it (octet
// mode, 512-byte blocks, lock-step acknowledgements).
#include "net/tftp.h"

#include "framework/applet.h"
#include "net/socket_address.h"

#include <libgen.h>
#include <limits.h>
#include <sys/stat.h>

namespace {
enum : uint16_t { OP_RRQ = 1, OP_WRQ = 2, OP_DATA = 3, OP_ACK = 4, OP_ERROR = 5 };
constexpr size_t block_size = 512;
constexpr size_t packet_size = block_size + 4;

// How the local file of a get is written, so that a failure can be undone.
enum local_kind : int {
    LOCAL_STREAM,       // standard input or output
    LOCAL_NEW,          // created by us: removed on failure
    LOCAL_REPLACE,      // a temporary beside an existing file, renamed at the end
    LOCAL_IN_PLACE,     // a device or fifo: written where it is
};

struct tftp_state {
    bool get;
    int local_fd;
    int socket_fd;
    uint8_t send_buffer[packet_size];
    size_t send_length;
    uint16_t block;
    bool finished;              // get: the short block came; put: it was read
    bool bound;                 // the server's transfer port is known
    socket_address *server;
    local_kind kind;
    const char *local_name;
    char *temporary_name;
};
constinit tftp_state tftp{};

enum : uint32_t { OPT_g = 1u << 0, OPT_p = 1u << 1, OPT_l = 1u << 2, OPT_r = 1u << 3 };

constexpr char error_texts[] =
    "\0file not found\0access violation\0disk full\0bad operation\0"
    "unknown transfer id\0file already exists\0no such user\0bad option\0";

const char *error_text(unsigned code)
{
    const char *p = error_texts;
    if (code > 8)
        return "";
    for (; code; --code)
        p += strlen(p) + 1;
    return p;
}

void put16(uint8_t *p, unsigned value)
{
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

unsigned get16(const uint8_t *p)
{
    return static_cast<unsigned>(p[0]) << 8 | p[1];
}

// Sends the error packet and reports its message; the transfer fails.
tftp_answer send_error(unsigned code, const char *message)
{
    static uint8_t packet[64];
    put16(packet, OP_ERROR);
    put16(packet + 2, code);
    size_t length = strlen(message);
    memcpy(packet + 4, message, length + 1);
    report_error("%s", message);
    if (tftp.server)
        sendto(tftp.socket_fd, packet, length + 5, 0, &tftp.server->address.sa,
               tftp.server->length);
    return TFTP_FAILED;
}

void build_request(const char *remote)
{
    size_t length = strlen(remote);
    put16(tftp.send_buffer, tftp.get ? OP_RRQ : OP_WRQ);
    memcpy(tftp.send_buffer + 2, remote, length + 1);
    memcpy(tftp.send_buffer + 3 + length, "octet", 6);
    tftp.send_length = length + 9;
}
}  // namespace

void tftp_start(bool get, int local_fd, const char *remote)
{
    tftp.get = get;
    tftp.local_fd = local_fd;
    tftp.block = 0;
    tftp.finished = false;
    build_request(remote);
}

tftp_answer tftp_handle_answer(const uint8_t *packet, size_t length)
{
    if (length < 4)
        return TFTP_IGNORE;
    unsigned opcode = get16(packet), number = get16(packet + 2);
    if (opcode == OP_ERROR) {
        char message[packet_size];
        size_t n = length > 4 ? length - 4 : 0;
        memcpy(message, packet + 4, n);
        message[n] = 0;
        // The server's text goes to a terminal: it stops at a control byte.
        for (char *p = message; *p; ++p)
            if (static_cast<unsigned char>(*p) < 0x20) {
                *p = 0;
                break;
            }
        report_error("server error: (%u) %s", number, *message ? message : error_text(number));
        return TFTP_FAILED;
    }
    uint16_t next = static_cast<uint16_t>(tftp.block + 1);
    if (tftp.get && opcode == OP_DATA && number == next) {
        size_t n = length - 4;
        if (write_all(tftp.local_fd, packet + 4, n) != static_cast<ssize_t>(n))
            return send_error(3, "write error");
        if (n < block_size)
            tftp.finished = true;
        put16(tftp.send_buffer, OP_ACK);
        put16(tftp.send_buffer + 2, next);
        tftp.send_length = 4;
        tftp.block = next;
        return TFTP_NEXT;
    }
    if (!tftp.get && opcode == OP_ACK && number == tftp.block) {
        // Done only once the server has taken the last block.
        if (tftp.finished)
            return TFTP_COMPLETE;
        ssize_t n = read_all(tftp.local_fd, tftp.send_buffer + 4, block_size);
        if (n < 0)
            return send_error(0, "read error");
        if (static_cast<size_t>(n) < block_size)
            tftp.finished = true;
        put16(tftp.send_buffer, OP_DATA);
        put16(tftp.send_buffer + 2, next);
        tftp.send_length = static_cast<size_t>(n) + 4;
        tftp.block = next;
        return TFTP_NEXT;
    }
    return TFTP_IGNORE;
}

namespace {
bool same_host(const struct sockaddr *a, const struct sockaddr *b)
{
    if (a->sa_family != b->sa_family)
        return false;
    if (a->sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in *>(a)->sin_addr.s_addr
            == reinterpret_cast<const sockaddr_in *>(b)->sin_addr.s_addr;
    if (a->sa_family == AF_INET6)
        return !memcmp(&reinterpret_cast<const sockaddr_in6 *>(a)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6 *>(b)->sin6_addr,
                       sizeof(struct in6_addr));
    return false;
}

// Waits for and handles answers to the packet just sent, with the
// packet's time-outs and tries.
tftp_answer exchange()
{
    for (;;) {
        must_sendto(tftp.socket_fd, tftp.send_buffer, tftp.send_length, &tftp.server->address.sa,
                    tftp.server->length);
        if (tftp.get && tftp.finished && get16(tftp.send_buffer) == OP_ACK)
            return TFTP_COMPLETE;
        int timeout = 50, tries = 12;
        long long deadline = monotonic_usec() + timeout * 1000LL;
        for (;;) {
            // Stray packets do not prolong the wait: the deadline holds.
            long long left = deadline - monotonic_usec();
            struct pollfd p = {tftp.socket_fd, POLLIN, 0};
            int ready = left > 0 ? poll_retry(&p, 1, static_cast<int>((left + 999) / 1000)) : 0;
            if (ready < 0)
                return TFTP_FAILED;
            if (ready == 0) {
                if (--tries == 0) {
                    report_error("timeout");
                    return TFTP_FAILED;
                }
                timeout += timeout / 2;
                if (timeout > 2000)
                    timeout = 2000;
                deadline = monotonic_usec() + timeout * 1000LL;
                must_sendto(tftp.socket_fd, tftp.send_buffer, tftp.send_length,
                            &tftp.server->address.sa, tftp.server->length);
                continue;
            }
            uint8_t packet[packet_size];
            struct sockaddr_storage from;
            socklen_t from_length = sizeof from;
            ssize_t n = recvfrom(tftp.socket_fd, packet, sizeof packet, 0,
                                 reinterpret_cast<struct sockaddr *>(&from), &from_length);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                return send_error(0, "read error");
            }
            if (!tftp.bound) {
                // Only the server's host may answer; the port of its first
                // answer is the transfer's from then on.
                if (!same_host(reinterpret_cast<struct sockaddr *>(&from), &tftp.server->address.sa))
                    continue;
                memcpy(&tftp.server->address, &from, tftp.server->length);
                connect_or_die(tftp.socket_fd, &tftp.server->address.sa, tftp.server->length);
                tftp.bound = true;
            }
            tftp_answer answer = tftp_handle_answer(packet, static_cast<size_t>(n));
            if (answer == TFTP_IGNORE)
                continue;
            if (answer != TFTP_NEXT)
                return answer;
            break;
        }
    }
}

// The local file of a get. An existing regular file is kept as it is
// until the transfer is complete: the data goes into a temporary beside
// it, renamed over it at the end.
int open_get_target(const char *name)
{
    struct stat st;
    tftp.local_name = name;
    if (stat(name, &st)) {
        tftp.kind = LOCAL_NEW;
        return must_open_mode(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    }
    if (!S_ISREG(st.st_mode)) {
        tftp.kind = LOCAL_IN_PLACE;
        return must_open(name, O_WRONLY);
    }
    char *real = realpath(name, nullptr);
    if (real) {
        char *directory_copy = must_strdup(real);
        char *temporary = must_asprintf("%s/.tftp.XXXXXX", dirname(directory_copy));
        free(directory_copy);
        int fd = mkstemp(temporary);
        if (fd >= 0) {
            fchmod(fd, st.st_mode & 07777);
            tftp.kind = LOCAL_REPLACE;
            tftp.local_name = real;
            tftp.temporary_name = temporary;
            return fd;
        }
        free(temporary);
        free(real);
    }
    // No room beside it (a read-only directory): write the file itself.
    tftp.kind = LOCAL_IN_PLACE;
    return must_open(name, O_WRONLY | O_TRUNC);
}

bool finish_get(bool complete)
{
    if (tftp.kind == LOCAL_REPLACE) {
        if (complete && (close(tftp.local_fd) || rename(tftp.temporary_name, tftp.local_name))) {
            report_syserror("can't open '%s'", tftp.local_name);
            complete = false;
        }
        if (!complete)
            unlink(tftp.temporary_name);
    } else if (tftp.kind == LOCAL_NEW && !complete) {
        unlink(tftp.local_name);
    }
    return complete;
}
}  // namespace

int tftp_main(int, char **argv)
{
    const char *local = nullptr, *remote = nullptr;
    option_rules = "g:p:g--p:p--g:";
    uint32_t opts = parse_options(argv, "gpl:r:", &local, &remote);
    argv += optind;
    if ((!local && !remote) || !argv[0] || (argv[1] && argv[2]))
        show_usage_and_exit();
    if (!remote)
        remote = local;
    if (!local)
        local = last_path_component(remote);
    bool get = opts & OPT_g;

    uint16_t port = lookup_port(argv[1], "udp", 69);
    tftp.server = resolve_host_or_die(argv[0], port);
    tftp.socket_fd = must_socket(tftp.server->address.sa.sa_family, SOCK_DGRAM, 0);
    enable_address_reuse(tftp.socket_fd);

    // Checked before the local file is touched.
    if (strlen(remote) + 9 > packet_size - 1) {
        report_error("remote filename is too long");
        return 1;
    }
    int fd;
    tftp.kind = LOCAL_STREAM;
    if (!strcmp(local, "-"))
        fd = get ? 1 : 0;
    else
        fd = get ? open_get_target(local) : must_open(local, O_RDONLY);
    tftp_start(get, fd, remote);
    bool complete = exchange() == TFTP_COMPLETE;
    if (get)
        complete = finish_get(complete);
    return complete ? 0 : 1;
}
