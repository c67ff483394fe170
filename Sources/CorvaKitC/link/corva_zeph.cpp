// corva_zeph: the beat link's clock, placement requests, bus side and WebSocket panel server, with
// the SHA-1 and base64 its handshake needs (see the header).
#include "corva_zeph.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "corva_json.h"
#include "corva_text.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] SHA-1 and base64
// [SECTION] Events
// [SECTION] WebSocket server
// [SECTION] Operations

// ---------------------------------------------------------------------------------------------
// [SECTION] SHA-1 and base64
// ---------------------------------------------------------------------------------------------
namespace {

// n must be from 1 to 31, because a shift by 32 is undefined; the callers use 1, 5 and 30.
uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Mixes one 64-byte block into the running state h. The block is read as sixteen big-endian words,
// which are stretched to eighty, one for each round.
void sha1_block(uint32_t h[5], const uint8_t* p) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t)p[4 * i] << 24 | (uint32_t)p[4 * i + 1] << 16 | (uint32_t)p[4 * i + 2] << 8 | p[4 * i + 3];
  for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999u;
    else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1u;
    else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDCu;
    else f = b ^ c ^ d, k = 0xCA62C1D6u;
    const uint32_t t = rol(a, 5) + f + e + k + w[i];
    e = d, d = c, c = rol(b, 30), b = a, a = t;
  }
  // The result is added to the old state rather than replacing it, which chains each block to
  // those before it.
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
}

// SHA-1 of up to 160 bytes (the key and the GUID).
void sha1(const uint8_t* data, size_t n, uint8_t out[20]) {
  uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  uint8_t buf[256] = {};
  memcpy(buf, data, n);
  buf[n] = 0x80;
  // Rounds up to whole blocks with room for the 0x80 mark and the eight length bytes: 55 bytes fit
  // in 64, while 56 need 128. The usual 24-character key plus the 36-character GUID makes 60
  // bytes, so two blocks.
  const size_t total = ((n + 8) / 64 + 1) * 64;
  const uint64_t bits = (uint64_t)n * 8;
  // The message length in bits fills the last eight bytes, highest byte first; the zeroed buffer
  // already supplies the padding between.
  for (int i = 0; i < 8; ++i) buf[total - 1 - i] = (uint8_t)(bits >> (8 * i));
  for (size_t at = 0; at < total; at += 64) sha1_block(h, buf + at);
  for (int i = 0; i < 20; ++i) out[i] = (uint8_t)(h[i / 4] >> (24 - 8 * (i % 4)));
}

// Each three input bytes become four characters, with missing bytes read as zero and shown as "=".
// The 20-byte digest gives 28 characters, the last one "=", so out needs 29 bytes with the ending
// zero.
void base64(const uint8_t* in, size_t n, char* out) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t o = 0;
  for (size_t i = 0; i < n; i += 3) {
    const uint32_t v = (uint32_t)in[i] << 16 | (i + 1 < n ? (uint32_t)in[i + 1] << 8 : 0) | (i + 2 < n ? in[i + 2] : 0);
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = i + 2 < n ? kAlphabet[v & 63] : '=';
  }
  out[o] = 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Events
// ---------------------------------------------------------------------------------------------
constexpr double kHeardFor = 3.0;
// A longer text frame is stepped over without being read; the connection stays open.
constexpr int32_t kTextFrameMax = 1023;
constexpr int32_t kRequestMax = 1024;

// A string member of a JSON object text; false when the text is no object or the member no string.
bool json_text(const char* text, const char* name, char* out, int32_t cap) {
  // Emptied before parsing, so a failed call leaves an empty string instead of an old value.
  // take_event counts on this when it fills path and session.
  if (cap > 0) out[0] = 0;
  CjValue root, v;
  if (!text || !cj_parse(text, strlen(text), &root, nullptr, 0) || root.type != CJ_OBJECT) return false;
  if (!find_member(name, &v, root) || v.type != CJ_STRING) return false;
  cj_str(out, cap, nullptr, v);
  return true;
}

// Applies one event from either source. The bus and the panel share these fields, so the latest
// event wins whichever way it came. A clock member that is absent or out of range keeps its
// earlier value, except the bar length, which is worked out again each time.
bool take_event(CorvaZeph* z, const char* event, const char* payload, bool from_panel, double now) {
  double x = 0;
  if (strcmp(event, "clock") == 0) {
    if (corva_bus_json_num(payload, "bpm", &x) && x > 0 && x < 1000) z->bpm = x;
    if (corva_bus_json_num(payload, "beat", &x)) z->beat = x;
    if (corva_bus_json_num(payload, "playing", &x)) z->playing = x != 0;
    if (corva_bus_json_num(payload, "num", &x) && x >= 1) z->num = (int32_t)x;
    if (corva_bus_json_num(payload, "den", &x) && x >= 1) z->den = (int32_t)x;
    // Without a usable bar length it is derived in quarter-note beats: 6/8 gives 6 * 4 / 8 = 3 and
    // 7/8 gives 3.5. It has to follow num and den, which may have just changed; both stay at least
    // 1, so the division holds.
    if (corva_bus_json_num(payload, "bar", &x) && x > 0)
      z->beats_per_bar = x;
    else
      z->beats_per_bar = z->num * 4.0 / z->den;
    z->heard = 1;
    // The moment the stored beat was true; corva_zeph_beat counts on from it.
    z->heard_at = now;
    return true;
  }
  if (strcmp(event, "placed") == 0 || strcmp(event, "refused") == 0) {
    char to[32];
    // An answer that names another app is ignored. One without a name is taken only from the
    // panel, whose connection belongs to this record, while the bus may carry answers meant for
    // others.
    if (json_text(payload, "to", to, sizeof to)) {
      if (strcmp(to, z->app) != 0) return false;
    } else if (!from_panel) {
      return false;
    }
    const bool placed = event[0] == 'p';
    z->answer = placed ? CORVA_ZEPH_PLACED : CORVA_ZEPH_REFUSED;
    z->answered_at = now;
    json_text(payload, "path", z->path, sizeof z->path);
    // -1 stands for not given, which corva_zeph_answer_word shows as bar 0.
    z->placed_beat = corva_bus_json_num(payload, "beat", &x) ? x : -1;
    z->track = corva_bus_json_num(payload, "track", &x) ? (int32_t)x : -1;
    // A refusal gets some text in any case, so that corva_zeph_answer_word has something to show.
    if (placed)
      z->why[0] = 0;
    else if (!json_text(payload, "why", z->why, sizeof z->why) || !z->why[0])
      corva_text_copy(z->why, sizeof z->why, "REFUSED");
    return true;
  }
  if (strcmp(event, "hello") == 0) {
    json_text(payload, "session", z->session, sizeof z->session);
    return true;
  }
  return false;
}

// Bus events from zeph, heard only from senders on this machine (127.0.0.0/8).
int32_t poll_bus(CorvaZeph* z, double now) {
  int32_t taken = 0;
  uint8_t msg[CORVA_BUS_MSG_MAX];
  // Empties the socket without blocking: recvfrom fails once nothing is waiting, and that ends the
  // loop.
  for (;;) {
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    const ssize_t n = recvfrom(z->bus_in.listen_sock, msg, sizeof msg, MSG_DONTWAIT, (sockaddr*)&from, &from_len);
    if (n < 0) break;
    // The sender's address is tested before the message is decoded; its top byte is 127 for the
    // loopback range.
    if ((ntohl(from.sin_addr.s_addr) >> 24) != 127) continue;
    CorvaBusEvent ev;
    if (!corva_bus_decode(msg, (int32_t)n, &ev) || strcmp(ev.app, "zeph") != 0) continue;
    take_event(z, ev.event, ev.payload, false, now);
    ++taken;
  }
  return taken;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] WebSocket server
// ---------------------------------------------------------------------------------------------
void drop_client(CorvaZeph* z) {
  if (z->client_sock >= 0) close(z->client_sock);
  z->client_sock = -1;
  z->in_len = 0;
  z->out_len = 0;
  z->upgraded = 0;
  z->session[0] = 0;
}

bool queue(CorvaZeph* z, const void* data, int32_t n) {
  // All or nothing, so the queue does not hold a cut message. Comparing n with the room left
  // avoids a sum that could overflow.
  if (n < 0 || n > CORVA_ZEPH_OUT_MAX - z->out_len) return false;
  memcpy(z->out + z->out_len, data, (size_t)n);
  z->out_len += n;
  return true;
}

bool send_frame(CorvaZeph* z, uint8_t opcode, const void* payload, int32_t n) {
  uint8_t head[4];
  int32_t h = 0;
  // The top bit marks a complete message, and the mask bit stays clear because a server sends its
  // frames unmasked.
  head[h++] = (uint8_t)(0x80 | opcode);
  if (n <= 125) {
    head[h++] = (uint8_t)n;
  } else if (n <= 65535) {
    // Lengths from 126 to 65535 use the marker 126 and two bytes, high byte first: 300 is sent as
    // 126, 1, 44.
    head[h++] = 126;
    head[h++] = (uint8_t)(n >> 8);
    head[h++] = (uint8_t)n;
  } else {
    return false;
  }
  // Header and payload are checked together; a header queued without its payload would make the
  // client misread all that follows.
  if (h + n > CORVA_ZEPH_OUT_MAX - z->out_len) return false;
  return queue(z, head, h) && queue(z, payload, n);
}

// Sends as much as the socket takes and keeps the rest at the front of the queue. A full socket is
// no error: the remainder waits for the next corva_zeph_poll or corva_zeph_place. Other errors
// drop the client.
void flush_out(CorvaZeph* z) {
  while (z->client_sock >= 0 && z->out_len > 0) {
    const ssize_t n = send(z->client_sock, z->out, (size_t)z->out_len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) {
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) drop_client(z);
      return;
    }
    memmove(z->out, z->out + n, (size_t)(z->out_len - n));
    z->out_len -= (int32_t)n;
  }
}

// The value of a request header (after the name and its colon, blanks skipped, up to CR or LF);
// false when the header is absent.
bool header_value(const char* request, const char* name, char* out, int32_t cap) {
  const size_t nl = strlen(name);
  // The search starts after the first line break, so the request line is not taken for a header.
  // Names match in any case but need the colon directly behind them. A value longer than the
  // buffer is cut.
  for (const char* p = strchr(request, '\n'); p; p = strchr(p + 1, '\n')) {
    if (strncasecmp(p + 1, name, nl) != 0 || p[1 + nl] != ':') continue;
    const char* v = p + 2 + nl;
    while (*v == ' ' || *v == '\t') ++v;
    int32_t n = 0;
    while (v[n] && v[n] != '\r' && v[n] != '\n' && n < cap - 1) ++n;
    memcpy(out, v, (size_t)n);
    out[n] = 0;
    return true;
  }
  return false;
}

void refuse_client(CorvaZeph* z, const char* answer) {
  // Sent directly instead of queued, because drop_client empties the queue right after. One
  // attempt is made and its result is not waited for.
  send(z->client_sock, answer, strlen(answer), MSG_NOSIGNAL | MSG_DONTWAIT);
  drop_client(z);
}

// Handles the upgrade request once it is whole; false when the client was dropped.
bool handshake(CorvaZeph* z) {
  // poll_client keeps the last byte of the buffer free, so this zero fits and the request can be
  // searched as text.
  z->in[z->in_len] = 0;
  const char* request = (const char*)z->in;
  // An unfinished request is left in place for a later poll. If the buffer is full the blank line
  // can no longer arrive, so the client is dropped.
  if (!strstr(request, "\r\n\r\n")) {
    if (z->in_len >= CORVA_ZEPH_IN_MAX - 1) drop_client(z);
    return z->client_sock >= 0;
  }
  char key[128], origin[256];
  if (!header_value(request, "Sec-WebSocket-Key", key, sizeof key) || !key[0]) {
    drop_client(z);
    return false;
  }
  // Browsers do not hold WebSocket connections to the same-origin rule, so the page's origin is
  // checked here before the upgrade.
  if (!corva_zeph_origin_allowed(header_value(request, "Origin", origin, sizeof origin) ? origin : nullptr)) {
    ++z->refused_origins;
    refuse_client(z, "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    return false;
  }
  char accept[32];
  if (!corva_zeph_ws_accept(key, accept, sizeof accept)) {
    drop_client(z);
    return false;
  }
  char answer[256];
  const int n = snprintf(answer, sizeof answer,
                         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: %s\r\n\r\n",
                         accept);
  // The answer goes into the queue ahead of the hello frame, since the client must read the 101
  // before any frame.
  queue(z, answer, n);
  z->upgraded = 1;
  // The request is used up; read_frames expects the next bytes at the start of the buffer to be a
  // frame header.
  z->in_len = 0;
  char hello[96];
  const int hn = snprintf(hello, sizeof hello, "{\"event\":\"hello\",\"app\":\"%s\"}", z->app);
  send_frame(z, 1, hello, hn);
  return true;
}

// Takes the whole frames in the input; false when the client was dropped.
bool read_frames(CorvaZeph* z, double now, int32_t* taken) {
  for (;;) {
    // Both header bytes are needed before anything can be decoded. Here and below, an incomplete
    // frame stays in the buffer untouched until more bytes come.
    if (z->in_len < 2) return true;
    uint8_t* f = z->in;
    const uint8_t opcode = f[0] & 0x0F;
    const bool masked = f[1] & 0x80;
    uint64_t len = f[1] & 0x7F;
    int32_t head = 2;
    // 127 announces a 64-bit length, which this server does not take.
    if (len == 127) {
      drop_client(z);
      return false;
    }
    if (len == 126) {
      if (z->in_len < 4) return true;
      len = (uint64_t)f[2] << 8 | f[3];
      head = 4;
    }
    // Four mask bytes follow the length, so the header is 2, 4, 6 or 8 bytes long.
    if (masked) head += 4;
    // A frame larger than the buffer could never become whole, so the client is dropped instead of
    // waited for.
    if (len > (uint64_t)(CORVA_ZEPH_IN_MAX - head)) {
      drop_client(z);
      return false;
    }
    if (z->in_len < head + (int32_t)len) return true;
    uint8_t* payload = f + head;
    // Unmasking works in place and only once the frame is whole; doing it on a partial frame would
    // flip the same bytes back on the next poll.
    if (masked)
      for (uint64_t i = 0; i < len; ++i) payload[i] ^= f[head - 4 + (i & 3)];
    // A ping (9) is answered by a pong (10) with the same payload, as the protocol asks.
    if (opcode == 9) {
      send_frame(z, 10, payload, (int32_t)len);
    } else if (opcode == 8) {
      drop_client(z);
      return false;
    } else if (opcode == 1 && len <= (uint64_t)kTextFrameMax) {
      char text[kTextFrameMax + 1];
      // Copied out because the text needs an ending zero, and the byte behind the payload may
      // already belong to the next frame.
      memcpy(text, payload, len);
      text[len] = 0;
      char event[24];
      if (json_text(text, "event", event, sizeof event)) {
        take_event(z, event, text, true, now);
        ++*taken;
      }
    }
    const int32_t used = head + (int32_t)len;
    // Moves the following bytes to the front, so each pass finds a frame header at the start of
    // the buffer.
    memmove(z->in, z->in + used, (size_t)(z->in_len - used));
    z->in_len -= used;
  }
}

void accept_clients(CorvaZeph* z) {
  for (;;) {
    const int c = accept4(z->server_sock, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) return;
    if (z->client_sock >= 0) {  // one panel at a time: a second is turned away
      close(c);
      continue;
    }
    // No socket is open at this point; the call makes sure buffers and flags are clean for the
    // newcomer.
    drop_client(z);
    z->client_sock = c;
  }
}

int32_t poll_client(CorvaZeph* z, double now) {
  int32_t taken = 0;
  for (;;) {
    if (z->client_sock < 0) return taken;
    // One byte is held back for the zero that handshake writes after the input.
    const int32_t room = CORVA_ZEPH_IN_MAX - 1 - z->in_len;
    // What does not fit stays in the socket until the next poll, after read_frames has made room.
    if (room <= 0) break;
    const ssize_t n = recv(z->client_sock, z->in + z->in_len, (size_t)room, MSG_DONTWAIT);
    // Zero bytes means the other side closed the connection.
    if (n == 0) {
      drop_client(z);
      return taken;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == EINTR) continue;
      drop_client(z);
      return taken;
    }
    z->in_len += (int32_t)n;
  }
  if (!z->upgraded && !handshake(z)) return taken;
  if (z->upgraded) read_frames(z, now, &taken);
  if (z->client_sock >= 0 && !z->upgraded && z->in_len >= CORVA_ZEPH_IN_MAX - 1) drop_client(z);
  return taken;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Operations
// ---------------------------------------------------------------------------------------------
bool corva_zeph_ws_accept(const char* key, char* out, int32_t size) {
  static const char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  // 29 bytes hold the 28 base64 characters of a 20-byte digest and the ending zero.
  if (!key || !out || size < 29) return false;
  char joined[161];
  const size_t kl = strlen(key);
  // The GUID is 36 characters, so a key of up to 124 is taken. That keeps the text within the 160
  // bytes sha1 is given room for.
  if (kl + sizeof kGuid - 1 > 160) return false;
  memcpy(joined, key, kl);
  memcpy(joined + kl, kGuid, sizeof kGuid);
  uint8_t digest[20];
  sha1((const uint8_t*)joined, kl + sizeof kGuid - 1, digest);
  base64(digest, sizeof digest, out);
  return true;
}

bool corva_zeph_origin_allowed(const char* origin) {
  if (!origin) return true;  // not a browser page: a program of this machine
  const char* host = nullptr;
  if (strncmp(origin, "http://", 7) == 0) host = origin + 7;
  else if (strncmp(origin, "https://", 8) == 0) host = origin + 8;
  if (!host) return false;
  static const char* const kHosts[] = {"localhost", "127.0.0.1", "[::1]"};
  for (const char* h : kHosts) {
    const size_t n = strlen(h);
    if (strncmp(host, h, n) != 0) continue;
    const char* rest = host + n;
    if (!*rest) return true;
    if (*rest != ':' || !rest[1]) return false;
    for (++rest; *rest; ++rest)
      if (*rest < '0' || *rest > '9') return false;
    return true;
  }
  return false;
}

bool corva_zeph_open_port(CorvaZeph* z, const char* app, int32_t port) {
  if (!z) return false;
  // Wipes the whole record, sockets included, so one that is still open has to be closed first or
  // its descriptors are lost.
  memset(z, 0, sizeof *z);
  corva_text_cut(z->app, sizeof z->app, app && app[0] ? app : "corvakit");
  z->base_port = port;
  // Until the first clock event the record holds 120 bpm in 4/4, which keeps later divisions by
  // tempo and bar length valid.
  z->bpm = 120;
  z->beats_per_bar = 4;
  z->num = z->den = 4;
  z->placed_beat = -1;
  z->track = -1;
  // Zero is a valid descriptor, so closed sockets have to be marked with -1 after the wipe.
  z->server_sock = z->client_sock = -1;
  // Listens one port above the base port, while corva_zeph_place sends to the base port itself.
  // Failing to listen leaves the record closed.
  if (!corva_bus_listen(&z->bus_in, port + 1)) return false;
  corva_bus_open(&z->bus_out);
  z->open = 1;
  return true;
}

// Needs an open record without a server. Tries count ports upward from first_port and keeps the
// first that can be bound, noting it in server_port; a failure to create a socket ends the search.
bool corva_zeph_open_ws(CorvaZeph* z, int32_t first_port, int32_t count) {
  if (!z || !z->open || z->server_sock >= 0) return false;
  for (int32_t port = first_port; port < first_port + count; ++port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    const int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    // Bound to the loopback address, so only programs on this machine can connect.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, (const sockaddr*)&a, sizeof a) == 0 && listen(s, 2) == 0) {
      const int flags = fcntl(s, F_GETFL);
      // Non-blocking, because accept_clients calls accept4 until it fails; a blocking socket would
      // stall the poll there.
      fcntl(s, F_SETFL, flags | O_NONBLOCK);
      z->server_sock = s;
      z->server_port = port;
      return true;
    }
    close(s);
  }
  return false;
}

bool corva_zeph_open(CorvaZeph* z, const char* app) {
  if (!corva_zeph_open_port(z, app, CORVA_ZEPH_PORT)) return false;
  // The result is ignored on purpose of the flow: with no free panel port the link still opens and
  // works over the bus.
  corva_zeph_open_ws(z, CORVA_ZEPH_WS_FIRST, CORVA_ZEPH_WS_COUNT);
  return true;
}

void corva_zeph_close(CorvaZeph* z) {
  if (!z) return;
  corva_bus_close(&z->bus_in);
  corva_bus_close(&z->bus_out);
  if (z->server_sock >= 0) {
    drop_client(z);
    close(z->server_sock);
    z->server_sock = -1;
    z->server_port = 0;
  }
  z->open = 0;
}

// Call it regularly from one loop, with now in seconds from the same clock as the other calls.
// Output is flushed last, so pongs and the handshake answer queued in this pass leave in the same
// pass.
int32_t corva_zeph_poll(CorvaZeph* z, double now) {
  if (!z || !z->open) return 0;
  int32_t taken = poll_bus(z, now);
  if (z->server_sock >= 0) {
    accept_clients(z);
    taken += poll_client(z, now);
    flush_out(z);
  }
  return taken;
}

bool corva_zeph_panel(const CorvaZeph* z) { return z && z->client_sock >= 0 && z->upgraded; }

bool corva_zeph_heard(const CorvaZeph* z, double now) { return z && z->heard && now - z->heard_at <= kHeardFor; }

double corva_zeph_beat(const CorvaZeph* z, double now) {
  if (!z || !z->heard) return 0;
  // Runs the beat on from the last clock event: beat 8 heard at 120 bpm is 8 + 1.5 * 120 / 60 = 11
  // after 1.5 seconds. While stopped, or when now lies before that event, the stored beat is
  // returned.
  if (z->playing && now >= z->heard_at) return z->beat + (now - z->heard_at) * z->bpm / 60.0;
  return z->beat;
}

double corva_zeph_next_bar(const CorvaZeph* z, double now) {
  const double b = corva_zeph_beat(z, now);
  const double bar = z && z->beats_per_bar > 0 ? z->beats_per_bar : 4;
  // Gives a bar line after the current beat, even when standing on one: in 4/4, beat 7.5 gives 8
  // and beat 8 gives 12. The small addition makes a beat a rounding error short of a line count as
  // being on it.
  return (floor(b / bar + 1e-9) + 1) * bar;
}

int64_t corva_zeph_frames(const CorvaZeph* z, double bars, double rate) {
  // Tests written as !(x > 0) also turn away NaN, which x <= 0 would let through.
  if (!z || !z->heard || !(z->bpm > 0) || !(bars > 0) || !(rate > 0)) return 0;
  // Two bars of 4 beats at 120 bpm and a rate of 48000 give 8 * 60 / 120 * 48000 = 192000 frames.
  return llround(bars * z->beats_per_bar * 60.0 / z->bpm * rate);
}

bool corva_zeph_place_json(const char* path, int32_t bars, char* buf, int32_t size, double beat) {
  if (!path || !buf || !path[0] || size < 16) return false;
  char escaped[1093];
  size_t n = 0;
  for (const char* p = path; *p; ++p) {
    const unsigned char c = (unsigned char)*p;
    if (c < 32) continue;
    // One character may need a backslash as well, and the ending zero must still fit; a path too
    // long is refused, not cut.
    if (n + 2 >= sizeof escaped) return false;
    if (c == '"' || c == '\\') escaped[n++] = '\\';
    escaped[n++] = (char)c;
  }
  escaped[n] = 0;
  CorvaTextOut o;
  corva_text_out_init(&o, buf, (size_t)size);
  corva_text_putf(&o, "{\"path\":\"%s\"", escaped);
  // Bars of zero or less and a negative beat are left out of the request. For example, "/a.wav"
  // with 4 bars at beat 8 gives {"path":"/a.wav","bars":4,"beat":8}.
  if (bars > 0) corva_text_putf(&o, ",\"bars\":%d", bars);
  if (beat >= 0) corva_text_putf(&o, ",\"beat\":%.6g", beat);
  // Text that did not fit counts as failure, so callers do not send a cut JSON object.
  return corva_text_puts(&o, "}") && !o.over;
}

bool corva_zeph_place(CorvaZeph* z, const char* path, int32_t bars, double beat) {
  if (!z || !z->open) return false;
  char request[kRequestMax];
  if (!corva_zeph_place_json(path, bars, request, sizeof request, beat)) return false;
  bool sent;
  // A connected panel takes precedence; the bus is used only without one.
  if (corva_zeph_panel(z)) {
    char frame[kRequestMax + 32];
    // Skipping the opening brace of the request joins its members to the event name in one object.
    // The prefix has 17 characters, so the 32 spare bytes are enough.
    const int n = snprintf(frame, sizeof frame, "{\"event\":\"place\",%s", request + 1);
    sent = send_frame(z, 1, frame, n);
    // Tries to send at once rather than leaving the frame for the next poll.
    flush_out(z);
  } else {
    sent = corva_bus_event(&z->bus_out, z->app, z->base_port, "place", request, false);
  }
  if (!sent) return false;
  // Set only after the request was handed over, so a failed call keeps the previous answer. SENT
  // then stands until take_event receives "placed" or "refused".
  z->answer = CORVA_ZEPH_SENT;
  z->placed_beat = beat;
  corva_text_cut(z->path, sizeof z->path, path);
  z->why[0] = 0;
  return true;
}

// OFF means the record is not open, WAITING that no clock has come yet, and LOST that one came but
// is older than kHeardFor.
void corva_zeph_word(const CorvaZeph* z, char* buf, int32_t size, double now) {
  if (!buf || size < 1) return;
  if (!z || !z->open) snprintf(buf, (size_t)size, "OFF");
  else if (corva_zeph_heard(z, now)) snprintf(buf, (size_t)size, "ZEPH %.0f %d/%d", z->bpm, z->num, z->den);
  else snprintf(buf, (size_t)size, "%s", z->heard ? "LOST" : "WAITING");
}

void corva_zeph_answer_word(const CorvaZeph* z, char* buf, int32_t size) {
  if (!buf || size < 1) return;
  buf[0] = 0;
  if (!z) return;
  if (z->answer == CORVA_ZEPH_REFUSED) {
    snprintf(buf, (size_t)size, "%s", z->why);
  } else if (z->answer == CORVA_ZEPH_PLACED) {
    // Bars are counted from 1: beat 8 with 4 beats to the bar gives floor(2) + 1 = 3. An unknown
    // beat gives 0, and the small addition evens out rounding as in corva_zeph_next_bar.
    const int bar = z->placed_beat < 0 || !(z->beats_per_bar > 0)
                        ? 0 : (int)floor(z->placed_beat / z->beats_per_bar + 1e-9) + 1;
    snprintf(buf, (size_t)size, "BAR %d", bar);
  } else if (z->answer == CORVA_ZEPH_SENT) {
    snprintf(buf, (size_t)size, "SENT");
  }
}
