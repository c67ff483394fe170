// corva_ctl: the remote-control endpoint of every application of the family — the request
// decoder (OSC messages and bundles to a function ID and a JSON arguments object, by fixed names
// and the application's routes) and the serving carrier (requests, pings, acks, announcements,
// state pushes and changed values). Main thread only; the socket is non-blocking and polled once
// per tick. The endpoint record owns its socket and its one message buffer; nothing is allocated
// after corva_ctl_init. Packing is corva_osc's, sockets corva_net's, the client corva_ctl_client's.
#pragma once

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
// Decoding
// ---------------------------------------------------------------------------------------------

// Results of corva_ctl_decode.
constexpr int32_t CORVA_CTL_NOT_REQUEST = 0;
constexpr int32_t CORVA_CTL_REQUEST = 1;
constexpr int32_t CORVA_CTL_PING = 2;
// A request whose arguments (an argument, the object built from them, or a registry key) do not
// fit CORVA_CTL_ARGS: *call names the function it asked for, with "{}" as arguments. It is never
// run; the carrier answers it with an error, as every other refusal is answered.
constexpr int32_t CORVA_CTL_TOO_LONG = 3;

// The error texts the carrier answers with on its own.
constexpr const char* CORVA_CTL_ARGS_TOO_LONG = "arguments too long - at most 2047 bytes";
constexpr const char* CORVA_CTL_REQUEST_TOO_LONG = "request too long - at most 33024 bytes";

// One of the results above (in *call for a request, sender left 0).
int32_t corva_ctl_decode(const CorvaCtl* ctl, const void* data, int32_t n, CorvaCtlCall* call);
