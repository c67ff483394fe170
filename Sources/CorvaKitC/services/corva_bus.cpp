// corva_bus: the local event bus (see corva_bus.h). Main thread only. Owns the send and listen
// sockets of its record; messages are built on the stack, nothing is allocated.
#include "corva_bus.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corva_json.h"
#include "corva_net.h"
#include "corva_osc.h"
#include "corva_text.h"

namespace {

// The maxima count characters without the closing NUL, and encoder and decoder share them, so what
// one sends the other accepts. The longest address is 10 + 31 + 6 = 47 characters, well inside
// kAddressMax.
constexpr int32_t kAppMax = 31;
constexpr int32_t kEventMax = 47;
constexpr int32_t kAddressMax = 95;
constexpr int32_t kTagsMax = 7;
constexpr int32_t kNameMax = 60;  // a name corva_bus_json_num looks for

// A string of at most max characters whose NUL and padding lie inside the datagram.
bool get_str(const uint8_t* d, int32_t n, int32_t* p, int32_t max, const char** s) {
  int32_t len;
  return corva_osc_get_str(d, n, p, max, s, &len);
}

// Zero stands for "no socket" in the record, so a field holding 0 is skipped, and resetting it
// makes a second close harmless.
void close_fd(int32_t* fd) {
  if (*fd > 0) close(*fd);
  *fd = 0;
}

}  // namespace

bool corva_bus_open(CorvaBus* bus) {
  if (!bus) return false;
  if (bus->send_sock) return true;
  bus->started = 1;
  bus->send_sock = corva_sock_udp(true);
  return bus->send_sock != 0;
}

// Once a socket is held, a further call succeeds and keeps it, whatever valid port is named;
// changing ports takes a corva_bus_close first.
bool corva_bus_listen(CorvaBus* bus, int32_t port) {
  if (!bus || port < 1 || port > 65535) return false;
  if (bus->listen_sock) return true;
  bus->started = 1;
  // Shared: every application on the machine listens on the bus port at once.
  const int32_t s = corva_sock_listen(INADDR_ANY, port, true);
  if (!s) return false;
  bus->listen_sock = s;
  return true;
}

int32_t corva_bus_encode(void* buf, int32_t cap, const char* app, const char* event,
                         const char* payload) {
  if (!buf || cap <= 0 || !app || !event || !payload) return 0;
  // Only what a listener would decode goes out.
  const size_t al = strlen(app), el = strlen(event);
  // An app name with "/" would add a segment to the address, and the decoder refuses that. An
  // empty event name is allowed, an empty app name is not.
  if (al < 1 || al > (size_t)kAppMax || strchr(app, '/') || el > (size_t)kEventMax ||
      strlen(payload) >= (size_t)CORVA_BUS_PAYLOAD_MAX)
    return 0;
  char address[kAddressMax + 1];
  snprintf(address, sizeof address, "/pennfold/%s/event", app);
  CorvaOscMsg m;
  corva_osc_init(&m, buf, cap);
  corva_osc_str(&m, address);
  // Two string arguments follow, event first and payload second. The decoder demands exactly this
  // tag string and reads them in the same order.
  corva_osc_str(&m, ",ss");
  corva_osc_str(&m, event);
  corva_osc_str(&m, payload);
  return corva_osc_done(&m);
}

bool corva_bus_event(CorvaBus* bus, const char* app, int32_t port, const char* event,
                     const char* payload, bool also_broadcast) {
  if (!bus || !bus->send_sock || port < 1 || port > 65535 || !payload ||
      strlen(payload) >= (size_t)CORVA_BUS_PAYLOAD_MAX)
    return false;
  uint8_t msg[CORVA_BUS_MSG_MAX];
  const int32_t n = corva_bus_encode(msg, sizeof msg, app, event, payload);
  if (n <= 0) return false;
  const sockaddr_in group = corva_sock_addr(CORVA_GROUP_MARKER, port);
  const int32_t sent = corva_sock_sendto(bus->send_sock, msg, n, &group);
  if (also_broadcast) {
    const sockaddr_in all = corva_sock_addr(CORVA_BROADCAST_ADDR, port);
    corva_sock_sendto(bus->send_sock, msg, n, &all);
  }
  // Only the group send decides the result; a failed broadcast goes unreported.
  return sent == n;
}

// The strings are checked in place and copied only after the last test, so a false return leaves
// out untouched.
bool corva_bus_decode(const void* data, int32_t n, CorvaBusEvent* out) {
  if (!data || n <= 0 || !out) return false;
  const uint8_t* d = (const uint8_t*)data;
  int32_t p = 0;
  const char *address, *tags, *event, *payload;
  if (!get_str(d, n, &p, kAddressMax, &address) || !get_str(d, n, &p, kTagsMax, &tags) ||
      strcmp(tags, ",ss") != 0)
    return false;
  const size_t al = strlen(address);
  // 16 is the prefix (10) plus the suffix (6), so a longer address has at least one app character.
  // The test also keeps al - 16 from wrapping: "/pennfold/event" has 15 characters and would pass
  // both comparisons by sharing a slash. For "/pennfold/mixer/event", 21 - 16 gives the 5
  // characters of "mixer".
  if (al <= 16 || strncmp(address, "/pennfold/", 10) != 0 ||
      strcmp(address + al - 6, "/event") != 0)
    return false;
  const char* app = address + 10;
  const size_t appl = al - 16;
  if (appl > (size_t)kAppMax || memchr(app, '/', appl)) return false;
  if (!get_str(d, n, &p, kEventMax, &event) ||
      !get_str(d, n, &p, CORVA_BUS_PAYLOAD_MAX - 1, &payload))
    return false;
  memcpy(out->app, app, appl);
  out->app[appl] = '\0';
  corva_text_cut(out->event, sizeof out->event, event);
  corva_text_cut(out->payload, sizeof out->payload, payload);
  return true;
}

// Hands over at most one event per call, passing over datagrams that don't decode; call it until
// it returns false to drain the socket.
bool corva_bus_poll(CorvaBus* bus, CorvaBusEvent* out) {
  if (!bus || !bus->listen_sock || !out) return false;
  uint8_t msg[CORVA_BUS_MSG_MAX];
  for (;;) {
    // With MSG_TRUNC, Linux returns the datagram's full length even when the buffer held less,
    // which is how the size test below notices a cut message.
    const ssize_t r = recv(bus->listen_sock, msg, sizeof msg, MSG_TRUNC);
    if (r < 0) {
      // Neither error means the queue is empty, so both read again; any other ends the poll.
      if (errno == EINTR || errno == ECONNREFUSED) continue;
      return false;
    }
    if (r > (ssize_t)sizeof msg) continue;  // longer than any bus message: cut, so dropped
    if (corva_bus_decode(msg, (int32_t)r, out)) return true;
  }
}

void corva_bus_close(CorvaBus* bus) {
  if (!bus) return;
  close_fd(&bus->send_sock);
  close_fd(&bus->listen_sock);
  bus->started = 0;
}

// A text search, not a JSON parse: it takes the first quoted occurrence of name and needs a colon
// after it. In {"on":1} the match starts at index 1, and adding 2 + 2 lands on the colon. A value
// such as true is no number for strtod and gives false, with out unchanged.
bool corva_bus_json_num(const char* text, const char* name, double* out) {
  if (!text || !name || !out) return false;
  const size_t nl = strlen(name);
  if (nl > (size_t)kNameMax) return false;
  char quoted[kNameMax + 3];
  snprintf(quoted, sizeof quoted, "\"%s\"", name);
  const char* at = strstr(text, quoted);
  if (!at) return false;
  const char* p = at + nl + 2;
  while (*p == ' ' || *p == '\t') p++;
  if (*p != ':') return false;
  p++;
  char* end = nullptr;
  const double v = strtod(p, &end);
  if (end == p) return false;
  *out = v;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Payloads and rules of the gate and link events
// ---------------------------------------------------------------------------------------------

namespace {

// Appends "name": after a comma when a member came before.
bool put_name(CorvaTextOut* o, const char* name) {
  // The opening brace must already be in the buffer: a length of 1 means no member yet, hence no
  // comma.
  return corva_text_putf(o, "%s\"%s\":", o->length > 1 ? "," : "", name);
}

// Appends "name":<number> with the format (C locale), bare only when it is a JSON number.
bool put_num(CorvaTextOut* o, const char* name, const char* fmt, double v) {
  char t[64];
  corva_text_printf(t, sizeof t, fmt, v);
  return put_name(o, name) && corva_ctl_out_num(o, t);
}

bool put_text(CorvaTextOut* o, const char* name, const char* text) {
  return put_name(o, name) && corva_ctl_out_str(o, text, text ? (int32_t)strnlen(text, INT32_MAX) : 0);
}

// Closes the object: its length, or 0 and an empty buffer when any piece did not fit.
int32_t close_object(CorvaTextOut* o) {
  corva_text_puts(o, "}");
  // Tested after the brace is added, so a brace that didn't fit counts too. The payload builders
  // ignore the results of their puts and rely on this flag.
  if (o->over) {
    if (o->data && o->capacity > 0) o->data[0] = '\0';
    return 0;
  }
  return (int32_t)o->length;
}

}  // namespace

// Due on a change of state or when the interval has passed. A last_open that is neither 0 nor 1
// makes the first call due. Unsigned subtraction survives the clock's wrap: from 4294967290 to 10
// is 16 ms.
bool corva_bus_gate_due(int32_t last_open, uint32_t last_ms, bool open, uint32_t now_ms) {
  return last_open != (open ? 1 : 0) || now_ms - last_ms >= CORVA_BUS_GATE_EVERY_MS;
}

// Flags are written as 1 or 0, not true or false, a form corva_bus_json_num can read.
int32_t corva_bus_gate_payload(char* buf, int32_t cap, bool open, double t_s, double level_db,
                               bool armed, double pre_s, double post_s) {
  if (!buf || cap < 2) return 0;
  CorvaTextOut o;
  corva_text_out_init(&o, buf, (size_t)cap);
  corva_text_puts(&o, "{");
  (void)(put_num(&o, "open", "%.0f", open ? 1 : 0) && put_num(&o, "t", "%.3f", t_s) &&
      put_num(&o, "level", "%.1f", level_db) && put_num(&o, "armed", "%.0f", armed ? 1 : 0) &&
      put_num(&o, "pre", "%.3f", pre_s) && put_num(&o, "post", "%.3f", post_s));
  return close_object(&o);
}

int32_t corva_bus_add_payload(char* buf, int32_t cap, const char* path, const char* from,
                              const char* kind, const char* title, double secs) {
  if (!buf || cap < 2) return 0;
  CorvaTextOut o;
  corva_text_out_init(&o, buf, (size_t)cap);
  corva_text_puts(&o, "{");
  (void)(put_text(&o, "path", path) && put_text(&o, "from", from) && put_text(&o, "kind", kind) &&
      put_text(&o, "title", title) && put_num(&o, "secs", "%.2f", secs));
  return close_object(&o);
}

// True means a number was found, not that the link is on; that number is left in on for the caller
// to judge.
bool corva_bus_link_on(const CorvaBusEvent* ev, const char* from, const char* target, double* on) {
  if (!ev || !from || !target || !on) return false;
  if (strcmp(ev->app, from) != 0 || strcmp(ev->event, "link") != 0) return false;
  char quoted[80];
  const int k = snprintf(quoted, sizeof quoted, "\"%s\"", target);
  // A target over 77 characters is refused, since its cut form would lack the closing quote.
  if (k <= 0 || (size_t)k >= sizeof quoted || !strstr(ev->payload, quoted)) return false;
  return corva_bus_json_num(ev->payload, "on", on);
}

// A link_ms of 0 means no link was heard. The link lapses once its age reaches CORVA_BUS_LINK_MS,
// so the sender must keep repeating it.
bool corva_bus_link_active(bool on, uint32_t link_ms, uint32_t now_ms) {
  return on && link_ms != 0 && now_ms - link_ms < CORVA_BUS_LINK_MS;
}
