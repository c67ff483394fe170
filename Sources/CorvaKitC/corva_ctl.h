// corva_ctl: the remote-control endpoint of every application of the family — an OSC-over-UDP
// codec, the serving carrier (requests, pings, acks, announcements, state pushes and changed
// values), the client side of one call, and the shared send routine the event bus uses too.
// Main thread only; every socket is non-blocking and polled once per tick. The endpoint record owns
// its socket and its one message buffer; nothing is allocated after corva_ctl_init.
#pragma once

#include <netinet/in.h>

#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------------------------

constexpr int32_t CORVA_CTL_PORT = 9120;           // requests; state pushes go to port + 1
constexpr int32_t CORVA_CTL_ANNOUNCE_PORT = 9099;  // announcements to the loopback group
constexpr int32_t CORVA_CTL_CHANGES_PORT = 9300;   // announcements and changed values, 127.0.0.1
constexpr int32_t CORVA_CTL_CALLERS = 8;
constexpr int32_t CORVA_CTL_STATE_MAX = 32768;  // a state text must stay below this
constexpr int32_t CORVA_CTL_BUF = 33024;        // the receive and send buffer
constexpr int32_t CORVA_CTL_ARGS = 2048;        // a call's arguments object, NUL included
constexpr int32_t CORVA_CTL_ALLOW_MAX = 64;     // non-loopback hosts the application knows

constexpr double CORVA_CTL_CALLER_SECONDS = 120.0;  // a caller is remembered this long
constexpr double CORVA_CTL_ANNOUNCE_SECONDS = 30.0;
constexpr double CORVA_CTL_STATE_SECONDS = 1.0;  // regular state pushes
constexpr double CORVA_CTL_RETRY_SECONDS = 5.0;  // after a failed open or bind

// The loopback multicast group, and the marker address callers write to mean it (host order).
constexpr uint32_t CORVA_GROUP_ADDR = 0xEFFF4D4Du;     // 239.255.77.77
constexpr uint32_t CORVA_GROUP_MARKER = 0x7FFFFFFFu;   // 127.255.255.255
constexpr uint32_t CORVA_LOOPBACK_ADDR = 0x7F000001u;  // 127.0.0.1
constexpr uint32_t CORVA_BROADCAST_ADDR = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

// One route: pattern segments separated by "/", a "*" segment matches and captures any one
// segment; args is a comma-separated list of names, each optionally followed by ":bool".
struct CorvaCtlRoute {
  const char* pattern;
  const char* fn;
  const char* args;  // may be null
  uint8_t confirm;   // 1 adds "confirm":true
};

struct CorvaCtlCaller {
  uint32_t addr;  // IPv4, host order; 0 for an empty slot
  double heard;   // tick time it was last heard
};

struct CorvaCtl {
  char app[32];
  char version[32];
  int32_t port;  // 0: not initialised
  const CorvaCtlRoute* routes;
  int32_t route_count;
  int32_t sock;  // 0 when closed
  uint8_t started;
  uint8_t wide;
  uint8_t failed;
  uint8_t state_wanted;
  double now;
  double next_announce;
  double next_state;
  double retry_at;
  CorvaCtlCaller callers[CORVA_CTL_CALLERS];
  char last_state[CORVA_CTL_STATE_MAX];
  uint8_t buf[CORVA_CTL_BUF];
  // Set by corva_ctl_init to the family's ports; a caller may change them before the first tick
  // (tests use free ports so runs never collide).
  int32_t announce_port;
  int32_t changes_port;
  // While the endpoint is wide, datagrams from outside the loopback range are handled only from
  // these hosts (IPv4, host order): the peers the application knows. Others are dropped unread.
  uint32_t allow[CORVA_CTL_ALLOW_MAX];
  int32_t allow_count;
};

// One decoded request.
struct CorvaCtlCall {
  char fn[64];
  char args[CORVA_CTL_ARGS];  // always a JSON object
  uint32_t addr;              // sender, host order
  uint16_t port;              // sender, host order
};

// The client side of one call.
struct CorvaCtlAsker {
  int32_t sock;
  double sent;
  uint8_t waiting;
  char app[32];
  char fn[64];
};

// ---------------------------------------------------------------------------------------------
// Serving side: once per frame tick, state when due, then poll and ack until nothing is left
// ---------------------------------------------------------------------------------------------

void corva_ctl_init(CorvaCtl* ctl, const char* app, int32_t port, const char* version,
                    const CorvaCtlRoute* routes, int32_t route_count);
// Opens, re-binds or closes the socket, announces; true when a state push is due.
bool corva_ctl_tick(CorvaCtl* ctl, bool enabled, bool wide, double now);
bool corva_ctl_poll(CorvaCtl* ctl, CorvaCtlCall* call);
void corva_ctl_ack(CorvaCtl* ctl, const CorvaCtlCall* call, const char* reply);
// Pushes the state when it changed, and each changed top-level value as its own address.
void corva_ctl_state(CorvaCtl* ctl, const char* state);
void corva_ctl_close(CorvaCtl* ctl);
bool corva_ctl_listening(const CorvaCtl* ctl);
bool corva_ctl_busy(const CorvaCtl* ctl);

// The allow-list used while wide. Adding a known host twice keeps one entry; false when full.
void corva_ctl_allow_clear(CorvaCtl* ctl);
bool corva_ctl_allow_add(CorvaCtl* ctl, uint32_t addr);
// True when a datagram from this sender (host order) is handled at all.
bool corva_ctl_accepts(const CorvaCtl* ctl, uint32_t addr);

// ---------------------------------------------------------------------------------------------
// Codec
// ---------------------------------------------------------------------------------------------

// A message with the address and up to two strings and one integer; the length, 0 on failure.
int32_t corva_ctl_encode(void* buf, int32_t cap, const char* address, const char* s1,
                         const char* s2, bool with_int, int32_t value);
// 0 not a request, 1 a request (in *call, sender left 0), 2 a ping.
int32_t corva_ctl_decode(const CorvaCtl* ctl, const void* data, int32_t n, CorvaCtlCall* call);

// ---------------------------------------------------------------------------------------------
// JSON helpers
// ---------------------------------------------------------------------------------------------

// Writes text as a quoted JSON string; the length with both quotation marks, 0 (and an empty
// buffer) when it does not fit. A byte sequence that is not UTF-8 is written as U+FFFD.
int32_t corva_ctl_json_str(char* buf, int32_t cap, const char* text);
// The same for the first len bytes of text (stopping early at a NUL).
int32_t corva_ctl_json_strn(char* buf, int32_t cap, const char* text, int32_t len);
// Writes a number already formatted as text: bare when it is a JSON number, else (nan, inf) as a
// JSON string. The length written, 0 (and an empty buffer) when it does not fit.
int32_t corva_ctl_json_num(char* buf, int32_t cap, const char* number_text);
bool corva_ctl_arg_num(const char* args, const char* name, double* out);
// A string argument decoded, or a number or boolean as written. False when missing or of another
// type. flags (may be null) receives CJ_STR_CUT when the text did not fit (a number or boolean that
// does not fit is then reported as found and cut, with an empty text, rather than missing) and
// CJ_STR_REPLACED when a broken sequence or a \u0000 was written as U+FFFD.
bool corva_ctl_arg_str(const char* args, const char* name, char* buf, int32_t cap, uint32_t* flags = nullptr);

// ---------------------------------------------------------------------------------------------
// Client side (one call at a time, to an endpoint on 127.0.0.1)
// ---------------------------------------------------------------------------------------------

bool corva_ctl_ask(CorvaCtlAsker* a, const char* app, int32_t port, const char* fn,
                   const char* args, double now);
// 1 answered (the reply copied), 0 still waiting, -1 failed or timed out.
int32_t corva_ctl_answer(CorvaCtlAsker* a, char* buf, int32_t cap, double now, double timeout);
void corva_ctl_ask_end(CorvaCtlAsker* a);

// ---------------------------------------------------------------------------------------------
// Sockets (shared with the event bus)
// ---------------------------------------------------------------------------------------------

// A UDP socket, close-on-exec and non-blocking, never descriptor 0; 0 when it can't be made.
int32_t corva_sock_udp(bool broadcast);
// Sends to the address; CORVA_GROUP_MARKER means the loopback multicast group. Bytes sent or -1.
int32_t corva_sock_sendto(int32_t sock, const void* data, int32_t n, const sockaddr_in* to);
// An IPv4 socket address from a host-order address and port.
sockaddr_in corva_sock_addr(uint32_t addr, int32_t port);
