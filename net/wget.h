// net/wget.h: the parts of wget that take a server's reply apart, open to
// the fuzz target.
#pragma once

// Reads one HTTP reply (status line, headers, body) from FD as the client
// would after sending its request, writing the body to OUT_FD. BEGIN_OFFSET
// is the byte offset a Range request asked for (0: none). Returns 1 when
// the reply redirects, 0 when the body was taken; every fault of the reply
// ends the process with the applet's message.
int wget_take_http_reply(int fd, int out_fd, long long begin_offset);

// The data port of a 227 reply line ("227 ... (h1,h2,h3,h4,p1,p2)"), or -1
// when it has no port (the caller reports that).
int wget_pasv_port(const char *reply);
