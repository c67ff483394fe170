// corva_ctl: the remote-control endpoint (see corva_ctl.h): request decoding (bundles, arguments,
// fn/, s/, routes) and the serving carrier. Main thread only. The endpoint owns its socket and its
// one message buffer; the decoder keeps the arguments of the request being decoded on its own
// stack.
#include "corva_ctl.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "corva_headless.h"
#include "corva_json.h"
#include "corva_text.h"
#include "corva_net.h"
#include "corva_osc.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Limits and small helpers
// [SECTION] Decoding: bundles, arguments, fn/, s/, routes
// [SECTION] Carrier: init, tick, poll, ack, state, close, allow-list

// ---------------------------------------------------------------------------------------------
// [SECTION] Limits and small helpers
// ---------------------------------------------------------------------------------------------

namespace {

constexpr int32_t kMsgArgs = 8;            // arguments read from one message
constexpr int32_t kRouteArgs = 12;         // arguments after a route's captures
constexpr int32_t kCaptures = 4;           // "*" segments one pattern may capture
constexpr int32_t kCaptureMax = 63;        // characters of one capture
constexpr int32_t kFnMax = 63;             // characters of a function ID
constexpr int32_t kKeyJsonMax = 512;       // a registry key as a JSON string, NUL included
constexpr int32_t kRouteObjectMax = 2016;  // a route's arguments object must stay below this
constexpr int32_t kRouteNameMax = 48;      // a route's name element (suffix included) below this
constexpr int32_t kBundleDepth = 8;        // bundles inside bundles before the datagram is dropped
constexpr int32_t kChangedKeyMax = 63;     // characters of a changed value's key
constexpr int32_t kChangedTextMax = 511;   // characters of a changed string value

inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

using Out = CorvaTextOut;

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Decoding: bundles, arguments, fn/, s/, routes
// ---------------------------------------------------------------------------------------------

namespace {

// One argument as decoded: its JSON text and, for numbers and booleans, its value.
struct Arg {
  char json[CORVA_CTL_ARGS];
  bool present;
  bool is_num;
  double num;
};

void arg_num(Arg* a, double v, const char* fmt_text) {
  a->present = corva_ctl_json_num(a->json, sizeof a->json, fmt_text) > 0;
  a->is_num = true;
  a->num = v;
}

void arg_lit(Arg* a, const char* lit, bool is_num, double v) {
  corva_text_cut(a->json, sizeof a->json, lit);
  a->present = true;
  a->is_num = is_num;
  a->num = v;
}

// The string rule: a non-empty string that reads completely as a number becomes that number,
// any other string a JSON string; one whose JSON text does not fit is dropped.
void arg_string(Arg* a, const char* s) {
  double v;
  if (cj_text_number(s, &v)) {
    char t[40];
    snprintf(t, sizeof t, "%.9g", v);
    arg_num(a, v, t);
    return;
  }
  a->present = corva_ctl_json_str(a->json, sizeof a->json, s) > 0;
  a->is_num = false;
  a->num = 0;
}

// Walks one "/"-separated segment: [*s, *e) is the segment, and *next the text after it (null
// at the end).
void segment(const char* s, const char** e, const char** next) {
  const char* slash = strchr(s, '/');
  if (slash) {
    *e = slash;
    *next = slash + 1;
  } else {
    *e = s + strlen(s);
    *next = nullptr;
  }
}

bool route_match(const char* pattern, const char* path, char caps[kCaptures][kCaptureMax + 1],
                 int32_t* ncap) {
  *ncap = 0;
  const char* a = pattern;
  const char* b = path;
  for (;;) {
    const char *ae, *an, *be, *bn;
    segment(a, &ae, &an);
    segment(b, &be, &bn);
    const size_t al = (size_t)(ae - a), bl = (size_t)(be - b);
    if (al == 1 && *a == '*') {
      if (*ncap >= kCaptures || bl > (size_t)kCaptureMax) return false;
      memcpy(caps[*ncap], b, bl);
      caps[*ncap][bl] = '\0';
      (*ncap)++;
    } else if (al != bl || memcmp(a, b, al) != 0) {
      return false;
    }
    if (!an || !bn) return !an && !bn;
    a = an;
    b = bn;
  }
}

bool bool_of(const Arg* a) {
  if (a->is_num) return a->num != 0.0 || std::isnan(a->num);
  return strcmp(a->json, "\"on\"") == 0 || strcmp(a->json, "\"true\"") == 0 ||
         strcmp(a->json, "\"yes\"") == 0;
}

// Builds a route's arguments object; false when it reaches the limit.
bool route_object(const CorvaCtlRoute* r, const Arg* args, int32_t nargs, char* dst) {
  Out o;
  corva_text_out_init(&o, dst, kRouteObjectMax);
  corva_text_puts(&o, "{");
  int32_t used = 0, written = 0;
  const char* list = r->args;
  while (list && *list && used < nargs) {
    const char* comma = strchr(list, ',');
    const size_t el = comma ? (size_t)(comma - list) : strlen(list);
    const Arg* v = &args[used++];
    if (el < (size_t)kRouteNameMax) {
      char name[kRouteNameMax];
      memcpy(name, list, el);
      name[el] = '\0';
      char* colon = strchr(name, ':');
      const bool as_bool = colon && strncmp(colon, ":bool", 5) == 0;
      if (colon) *colon = '\0';
      char qname[2 * kRouteNameMax + 8];
      corva_ctl_json_str(qname, sizeof qname, name);
      if (written++) corva_text_puts(&o, ",");
      corva_text_puts(&o, qname);
      corva_text_puts(&o, ":");
      corva_text_puts(&o, as_bool ? (bool_of(v) ? "true" : "false") : v->json);
    }
    list = comma ? comma + 1 : nullptr;
  }
  if (r->confirm) corva_text_puts(&o, written ? ",\"confirm\":true" : "\"confirm\":true");
  corva_text_puts(&o, "}");
  return !o.over;
}

void set_call(CorvaCtlCall* call, const char* fn, const char* args) {
  corva_text_cut(call->fn, sizeof call->fn, fn);
  corva_text_cut(call->args, sizeof call->args, args);
}

}  // namespace

int32_t corva_ctl_decode(const CorvaCtl* ctl, const void* data, int32_t n, CorvaCtlCall* call) {
  if (!ctl || !data || !call || n < 8) return 0;
  const uint8_t* d = (const uint8_t*)data;

  // 1. A bundle stands for its first element, which may itself be a bundle.
  for (int32_t depth = 0; n >= 16 && memcmp(d, "#bundle", 8) == 0; depth++) {
    if (depth >= kBundleDepth || n < 20) return 0;
    uint32_t size;
    int32_t p = 16;
    corva_osc_get_u32(d, n, &p, &size);
    if (size < 1 || size > (uint32_t)(n - 20)) return 0;
    d += 20;
    n = (int32_t)size;
    if (n < 8) return 0;
  }

  // 2. Address and type tags.
  int32_t p = 0;
  const char* address;
  int32_t alen;
  if (!corva_osc_get_str(d, n, &p, CORVA_OSC_ADDRESS_MAX, &address, &alen)) return 0;
  const char* tags = ",";
  int32_t tlen = 1;
  if (p < n) {
    if (!corva_osc_get_str(d, n, &p, CORVA_OSC_TAGS_MAX, &tags, &tlen) || tlen < 1 ||
        tags[0] != ',')
      return 0;
  }

  // 3. The application root.
  char root[64];
  const int32_t rlen = snprintf(root, sizeof root, "/pennfold/%s/", ctl->app);
  if (rlen <= 0 || rlen >= (int32_t)sizeof root || alen < rlen || memcmp(address, root, rlen) != 0)
    return 0;
  const char* path = address + rlen;
  if (strcmp(path, "ping") == 0) return 2;

  // 4. Arguments by their tags.
  Arg args[kRouteArgs];
  int32_t nargs = 0;
  bool too_long = false;  // a string argument whose JSON text does not fit
  const char* raw = nullptr;  // the first argument, when it is a string, as it came
  int32_t raw_len = 0;
  bool first = true;
  for (int32_t t = 1; t < tlen && nargs < kMsgArgs; t++) {
    Arg* a = &args[nargs];
    const char tag = tags[t];
    uint32_t u;
    uint64_t w;
    char txt[40];
    if (tag == 'i') {
      if (!corva_osc_get_u32(d, n, &p, &u)) break;
      snprintf(txt, sizeof txt, "%d", (int32_t)u);
      arg_num(a, (int32_t)u, txt);
    } else if (tag == 'f') {
      if (!corva_osc_get_u32(d, n, &p, &u)) break;
      float f;
      memcpy(&f, &u, 4);
      snprintf(txt, sizeof txt, "%.9g", (double)f);
      arg_num(a, f, txt);
    } else if (tag == 'd') {
      if (!corva_osc_get_u64(d, n, &p, &w)) break;
      double f;
      memcpy(&f, &w, 8);
      snprintf(txt, sizeof txt, "%.17g", f);
      arg_num(a, f, txt);
    } else if (tag == 'h') {
      if (!corva_osc_get_u64(d, n, &p, &w)) break;
      snprintf(txt, sizeof txt, "%lld", (long long)(int64_t)w);
      arg_num(a, (double)(int64_t)w, txt);
    } else if (tag == 'T') {
      arg_lit(a, "true", true, 1);
    } else if (tag == 'F') {
      arg_lit(a, "false", true, 0);
    } else if (tag == 'N') {
      arg_lit(a, "null", false, 0);
    } else if (tag == 's' || tag == 'S') {
      const char* s;
      int32_t sl;
      if (!corva_osc_get_str(d, n, &p, -1, &s, &sl)) break;
      if (first) {
        raw = s;
        raw_len = sl;
      }
      arg_string(a, s);
      if (!a->present) too_long = true;
    } else if (tag == 'I') {
      continue;
    } else {
      break;  // blobs, time tags and anything else end the reading
    }
    first = false;
    if (a->present) nargs++;
  }

  // 5. Fixed names.
  memset(call, 0, sizeof *call);
  set_call(call, "", "{}");
  if (strcmp(path, "state") == 0 || strcmp(path, "describe") == 0) {
    set_call(call, path, "{}");
    return 1;
  }

  // 6. fn/<ID>: a JSON object in the first string is the arguments, else {"value":<first>}.
  // Every request too long to hold is refused whole, never run with its arguments cut or left
  // out: the function it named is kept so the refusal can be answered.
  auto refuse = [call](const char* fn) {
    set_call(call, fn, "{}");
    return CORVA_CTL_TOO_LONG;
  };

  if (strncmp(path, "fn/", 3) == 0) {
    const char* id = path + 3;
    const size_t idl = strlen(id);
    if (idl >= 1 && idl <= (size_t)kFnMax) {
      corva_text_cut(call->fn, sizeof call->fn, id);
      int32_t k = 0;
      while (raw && k < raw_len && is_ws(raw[k])) k++;
      if (raw && k < raw_len && raw[k] == '{') {
        CjValue v{};
        if (cj_parse(raw, (uint64_t)raw_len, &v, nullptr, 0) && v.type == CJ_OBJECT) {
          // A cut object would no longer be one.
          if (raw_len >= CORVA_CTL_ARGS) return refuse(id);
          memcpy(call->args, raw, (size_t)raw_len);
          call->args[raw_len] = '\0';
        } else if (raw_len >= CORVA_CTL_ARGS) {
          return refuse(id);
        }
      } else if (too_long) {
        return refuse(id);
      } else if (nargs > 0) {
        Out o;
        corva_text_out_init(&o, call->args, sizeof call->args);
        corva_text_puts(&o, "{\"value\":");
        corva_text_puts(&o, args[0].json);
        corva_text_puts(&o, "}");
        if (o.over) return refuse(id);
      }
      return 1;
    }
  }

  // 7. s/<key>: read or set one registry value.
  if (strncmp(path, "s/", 2) == 0 && path[2] && !strchr(path + 2, '/')) {
    const char* fn = nargs > 0 || too_long ? "state.set" : "state.get";
    char key[kKeyJsonMax];
    if (too_long || corva_ctl_json_str(key, sizeof key, path + 2) == 0) return refuse(fn);
    Out o;
    corva_text_out_init(&o, call->args, sizeof call->args);
    corva_text_puts(&o, "{\"key\":");
    corva_text_puts(&o, key);
    if (nargs > 0) {
      corva_text_puts(&o, ",\"value\":");
      corva_text_puts(&o, args[0].json);
    }
    corva_text_puts(&o, "}");
    if (o.over) return refuse(fn);
    corva_text_cut(call->fn, sizeof call->fn, fn);
    return 1;
  }

  // 8. Routes, in table order.
  for (int32_t r = 0; ctl->routes && r < ctl->route_count; r++) {
    const CorvaCtlRoute* route = &ctl->routes[r];
    if (!route->pattern || !route->fn) continue;
    char caps[kCaptures][kCaptureMax + 1];
    int32_t ncap;
    if (!route_match(route->pattern, path, caps, &ncap)) continue;
    if (too_long) return refuse(route->fn);
    // 9. Captures first, then the message's arguments, at most 12 in all.
    const int32_t keep = nargs + ncap > kRouteArgs ? kRouteArgs - ncap : nargs;
    memmove(&args[ncap], &args[0], sizeof(Arg) * (size_t)keep);
    for (int32_t c = 0; c < ncap; c++) arg_string(&args[c], caps[c]);  // short: always fits
    if (!route_object(route, args, ncap + keep, call->args)) return refuse(route->fn);
    corva_text_cut(call->fn, sizeof call->fn, route->fn);
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Carrier: init, tick, poll, ack, state, close, allow-list
// ---------------------------------------------------------------------------------------------

namespace {

void close_socket(CorvaCtl* ctl) {
  if (ctl->sock > 0) close(ctl->sock);
  ctl->sock = 0;
}

void forget_callers(CorvaCtl* ctl) { memset(ctl->callers, 0, sizeof ctl->callers); }

bool heard_recently(const CorvaCtl* ctl, const CorvaCtlCaller* c) {
  return c->addr != 0 && ctl->now - c->heard <= CORVA_CTL_CALLER_SECONDS;
}

void remember(CorvaCtl* ctl, uint32_t addr) {
  int32_t slot = -1;
  for (int32_t i = 0; i < CORVA_CTL_CALLERS && slot < 0; i++)
    if (ctl->callers[i].addr == addr) slot = i;
  for (int32_t i = 0; i < CORVA_CTL_CALLERS && slot < 0; i++)
    if (!heard_recently(ctl, &ctl->callers[i])) slot = i;
  if (slot < 0) {
    slot = 0;
    for (int32_t i = 1; i < CORVA_CTL_CALLERS; i++)
      if (ctl->callers[i].heard < ctl->callers[slot].heard) slot = i;
  }
  ctl->callers[slot].addr = addr;
  ctl->callers[slot].heard = ctl->now;
}

void send_to(CorvaCtl* ctl, int32_t len, uint32_t addr, int32_t port) {
  if (len <= 0 || port <= 0 || port > 65535) return;
  const sockaddr_in to = corva_sock_addr(addr, port);
  corva_sock_sendto(ctl->sock, ctl->buf, len, &to);
}

// To the loopback group, repeated to the limited broadcast address while wide.
void send_group(CorvaCtl* ctl, int32_t len, int32_t port) {
  send_to(ctl, len, CORVA_GROUP_MARKER, port);
  if (ctl->wide) send_to(ctl, len, CORVA_BROADCAST_ADDR, port);
}

// To every caller heard within 120 s other than 127.0.0.1.
void send_callers(CorvaCtl* ctl, int32_t len, int32_t port) {
  for (const CorvaCtlCaller& c : ctl->callers)
    if (heard_recently(ctl, &c) && c.addr != CORVA_LOOPBACK_ADDR) send_to(ctl, len, c.addr, port);
}

bool open_socket(CorvaCtl* ctl, bool wide) {
  if (ctl->port <= 0 || ctl->port > 65535) return false;
  // Not shared: a second endpoint on the port must fail, so a taken port shows as busy.
  const int32_t s =
      corva_sock_listen(wide ? INADDR_ANY : CORVA_LOOPBACK_ADDR, ctl->port, false);
  if (!s) return false;
  ctl->sock = s;
  return true;
}

// Answers a request the carrier refused itself: {"ok":false,"function":<fn>,"error":<why>}.
void refuse_call(CorvaCtl* ctl, const CorvaCtlCall* call, const char* why) {
  char reply[256];
  Out o;
  corva_text_out_init(&o, reply, sizeof reply);
  corva_text_puts(&o, "{\"ok\":false,\"function\":");
  corva_ctl_out_str(&o, call->fn, (int32_t)strlen(call->fn));
  corva_text_puts(&o, ",\"error\":");
  corva_ctl_out_str(&o, why, (int32_t)strlen(why));
  corva_text_puts(&o, "}");
  if (!o.over) corva_ctl_ack(ctl, call, reply);
}

// "/pennfold/<app>/<rest>" into dst; false when it does not fit.
bool app_address(const CorvaCtl* ctl, char* dst, size_t cap, const char* rest, const char* more) {
  const int k = snprintf(dst, cap, "/pennfold/%s/%s%s", ctl->app, rest, more ? more : "");
  return k > 0 && (size_t)k < cap;
}

}  // namespace

void corva_ctl_init(CorvaCtl* ctl, const char* app, int32_t port, const char* version,
                    const CorvaCtlRoute* routes, int32_t route_count) {
  if (!ctl) return;
  memset(ctl, 0, sizeof *ctl);
  corva_text_cut(ctl->app, sizeof ctl->app, app ? app : "");
  corva_text_cut(ctl->version, sizeof ctl->version, version ? version : "");
  ctl->port = port;
  ctl->routes = routes;
  ctl->route_count = routes ? route_count : 0;
  ctl->announce_port = CORVA_CTL_ANNOUNCE_PORT;
  ctl->changes_port = CORVA_CTL_CHANGES_PORT;
}

bool corva_ctl_tick(CorvaCtl* ctl, bool enabled, bool wide, double now) {
  if (!ctl || ctl->port == 0) return false;
  ctl->now = now;
  if (!enabled && !corva_headless()) {
    close_socket(ctl);
    forget_callers(ctl);
    ctl->failed = 0;
    return false;
  }
  if (ctl->sock && (uint8_t)wide != ctl->wide) {
    close_socket(ctl);
    forget_callers(ctl);
  }
  if (!ctl->sock) {
    ctl->wide = wide;
    if (now < ctl->retry_at) return false;
    ctl->started = 1;
    if (!open_socket(ctl, wide)) {
      ctl->failed = 1;
      ctl->retry_at = now + CORVA_CTL_RETRY_SECONDS;
      return false;
    }
    ctl->last_state[0] = '\0';
    ctl->state_wanted = 1;
    ctl->next_announce = now;
    ctl->failed = 0;
  }
  if (now >= ctl->next_announce) {
    char address[96];
    if (app_address(ctl, address, sizeof address, "announce", nullptr)) {
      const int32_t len = corva_ctl_encode(ctl->buf, CORVA_CTL_BUF, address, ctl->version, nullptr,
                                           true, ctl->port);
      send_group(ctl, len, ctl->announce_port);
      send_to(ctl, len, CORVA_LOOPBACK_ADDR, ctl->changes_port);
    }
    ctl->next_announce = now + CORVA_CTL_ANNOUNCE_SECONDS;
  }
  if (ctl->state_wanted || now >= ctl->next_state) {
    ctl->next_state = now + CORVA_CTL_STATE_SECONDS;
    return true;
  }
  return false;
}

bool corva_ctl_poll(CorvaCtl* ctl, CorvaCtlCall* call) {
  if (!ctl || !ctl->sock || !call) return false;
  for (;;) {
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    const ssize_t r =
        recvfrom(ctl->sock, ctl->buf, CORVA_CTL_BUF, MSG_TRUNC, (sockaddr*)&from, &fl);
    if (r < 0) {
      if (errno == EINTR || errno == ECONNREFUSED) continue;
      return false;
    }
    if (from.sin_family != AF_INET) continue;
    const uint32_t addr = ntohl(from.sin_addr.s_addr);
    if (!corva_ctl_accepts(ctl, addr)) continue;
    // The kernel cut a datagram longer than the buffer: its head still names the function, so a
    // request is refused with an answer, never run on half of what was sent.
    const bool cut = r > CORVA_CTL_BUF;
    int32_t k = corva_ctl_decode(ctl, ctl->buf, cut ? CORVA_CTL_BUF : (int32_t)r, call);
    if (k == CORVA_CTL_NOT_REQUEST) continue;
    remember(ctl, addr);
    if (k == CORVA_CTL_REQUEST && cut) k = CORVA_CTL_TOO_LONG;
    if (k == CORVA_CTL_TOO_LONG) {
      call->addr = addr;
      call->port = ntohs(from.sin_port);
      refuse_call(ctl, call, cut ? CORVA_CTL_REQUEST_TOO_LONG : CORVA_CTL_ARGS_TOO_LONG);
      continue;
    }
    if (k == CORVA_CTL_PING) {
      char address[96];
      if (app_address(ctl, address, sizeof address, "pong", nullptr)) {
        const int32_t len =
            corva_ctl_encode(ctl->buf, CORVA_CTL_BUF, address, ctl->version, nullptr, false, 0);
        send_to(ctl, len, addr, ntohs(from.sin_port));
      }
      continue;
    }
    call->addr = addr;
    call->port = ntohs(from.sin_port);
    if (strcmp(call->fn, "state") == 0) ctl->state_wanted = 1;
    return true;
  }
}

void corva_ctl_ack(CorvaCtl* ctl, const CorvaCtlCall* call, const char* reply) {
  if (!ctl || !ctl->sock || !call || !reply) return;
  char address[96];
  if (!app_address(ctl, address, sizeof address, "ack", nullptr)) return;
  const int32_t len = corva_ctl_encode(ctl->buf, CORVA_CTL_BUF, address, call->fn, reply, false, 0);
  send_to(ctl, len, call->addr, call->port);
}

namespace {

// Sends one changed top-level member as "/pennfold/<app>/s/<key>".
void send_changed(CorvaCtl* ctl, CjValue key, CjValue value) {
  char k[kChangedKeyMax + 1];
  cj_str(k, sizeof k, nullptr, key);
  if (!k[0]) return;
  for (char* c = k; *c; c++) {
    const uint8_t b = (uint8_t)*c;
    if (b < 33 || b > 126 || strchr("/#*,?[]{}", b)) *c = '_';
  }
  char address[128];
  if (!app_address(ctl, address, sizeof address, "s/", k)) return;
  CorvaOscMsg m;
  corva_osc_init(&m, ctl->buf, CORVA_CTL_BUF);
  corva_osc_str(&m, address);
  bool b;
  float f;
  if (cj_bool(&b, value)) {
    corva_osc_str(&m, ",f");
    corva_osc_f32(&m, b ? 1.0f : 0.0f);
  } else if (value.type == CJ_NUMBER) {
    if (!cj_f32(&f, value)) return;
    corva_osc_str(&m, ",f");
    corva_osc_f32(&m, f);
  } else if (value.type == CJ_STRING) {
    char s[kChangedTextMax + 1];
    cj_str(s, sizeof s, nullptr, value);
    corva_osc_str(&m, ",s");
    corva_osc_str(&m, s);
  } else {
    return;
  }
  const int32_t len = corva_osc_done(&m);
  send_to(ctl, len, CORVA_LOOPBACK_ADDR, ctl->changes_port);
  if (ctl->wide) send_callers(ctl, len, ctl->changes_port);
}

bool same_member(CjValue prev_root, CjValue key, CjValue value) {
  CjWalk w;
  cj_iter(&w, prev_root);
  CjValue k, v;
  while (cj_next_member(&w, &k, &v))
    if (k.len == key.len && memcmp(k.ptr, key.ptr, k.len) == 0)
      return v.len == value.len && memcmp(v.ptr, value.ptr, v.len) == 0;
  return false;
}

}  // namespace

void corva_ctl_state(CorvaCtl* ctl, const char* state) {
  if (!ctl || !ctl->sock || !state) return;
  const size_t len = strnlen(state, CORVA_CTL_STATE_MAX);
  if (len >= (size_t)CORVA_CTL_STATE_MAX) return;
  if (!ctl->state_wanted && strcmp(state, ctl->last_state) == 0) return;
  const bool full = ctl->state_wanted || ctl->last_state[0] == '\0';
  ctl->state_wanted = 0;

  char address[96];
  if (app_address(ctl, address, sizeof address, "state", nullptr)) {
    const int32_t m = corva_ctl_encode(ctl->buf, CORVA_CTL_BUF, address, state, nullptr, false, 0);
    send_callers(ctl, m, ctl->port + 1);
    send_group(ctl, m, ctl->port + 1);
  }

  // The previous text stays in last_state until the comparison is done.
  CjValue root{}, prev{};
  if (cj_parse(state, len, &root, nullptr, 0) && root.type == CJ_OBJECT) {
    const bool compare = !full &&
                         cj_parse(ctl->last_state, strlen(ctl->last_state), &prev, nullptr, 0) &&
                         prev.type == CJ_OBJECT;
    CjWalk w;
    cj_iter(&w, root);
    CjValue k, v;
    while (cj_next_member(&w, &k, &v)) {
      if (compare && same_member(prev, k, v)) continue;
      send_changed(ctl, k, v);
    }
  }
  memcpy(ctl->last_state, state, len + 1);
}

void corva_ctl_close(CorvaCtl* ctl) {
  if (!ctl) return;
  close_socket(ctl);
  ctl->started = 0;
  forget_callers(ctl);
}

bool corva_ctl_listening(const CorvaCtl* ctl) { return ctl && ctl->sock > 0; }

bool corva_ctl_busy(const CorvaCtl* ctl) { return ctl && ctl->failed; }

void corva_ctl_allow_clear(CorvaCtl* ctl) {
  if (ctl) ctl->allow_count = 0;
}

bool corva_ctl_allow_add(CorvaCtl* ctl, uint32_t addr) {
  if (!ctl || addr == 0) return false;
  for (int32_t i = 0; i < ctl->allow_count; i++)
    if (ctl->allow[i] == addr) return true;
  if (ctl->allow_count >= CORVA_CTL_ALLOW_MAX) return false;
  ctl->allow[ctl->allow_count++] = addr;
  return true;
}

bool corva_ctl_accepts(const CorvaCtl* ctl, uint32_t addr) {
  if (!ctl) return false;
  if (!ctl->wide || (addr >> 24) == 127) return true;
  for (int32_t i = 0; i < ctl->allow_count && i < CORVA_CTL_ALLOW_MAX; i++)
    if (ctl->allow[i] == addr) return true;
  return false;
}
