// corva_bus: the family's local event bus — each event one OSC message "/pennfold/<app>/event"
// with an event name and a JSON payload, sent to the loopback multicast group (optionally also
// broadcast) and heard by any number of listeners sharing the port. Also the payload writers and
// readers the applications' gate and link glue uses. Main thread only; sockets are non-blocking.
// The bus record owns its two sockets.
#pragma once

#include <cstdint>

constexpr int32_t CORVA_BUS_PORT = 9133;       // where applications listen
constexpr int32_t CORVA_BUS_GATE_PORT = 9121;  // where "gate" events go
constexpr int32_t CORVA_BUS_MSG_MAX = 1280;
constexpr int32_t CORVA_BUS_PAYLOAD_MAX = 1024;     // a payload must stay below this
constexpr uint32_t CORVA_BUS_GATE_EVERY_MS = 1000;  // a steady gate is announced this often
constexpr uint32_t CORVA_BUS_LINK_MS = 3000;        // a follower is active this long after a link

struct CorvaBus {
  int32_t send_sock;    // 0 when closed
  int32_t listen_sock;  // 0 when closed
  uint8_t started;
};

struct CorvaBusEvent {
  char app[32];
  char event[48];
  char payload[CORVA_BUS_PAYLOAD_MAX];
};

bool corva_bus_open(CorvaBus* bus);
bool corva_bus_listen(CorvaBus* bus, int32_t port);
// True when the message went out whole to the group.
bool corva_bus_event(CorvaBus* bus, const char* app, int32_t port, const char* event,
                     const char* payload, bool also_broadcast);
bool corva_bus_poll(CorvaBus* bus, CorvaBusEvent* out);
void corva_bus_close(CorvaBus* bus);

int32_t corva_bus_encode(void* buf, int32_t cap, const char* app, const char* event,
                         const char* payload);
bool corva_bus_decode(const void* data, int32_t n, CorvaBusEvent* out);
// The flat payload reader: finds "name" anywhere in the text (no parsing), then ':' and a number.
bool corva_bus_json_num(const char* text, const char* name, double* out);

// ---------------------------------------------------------------------------------------------
// Payloads and rules of the gate and link events
// ---------------------------------------------------------------------------------------------

// The last gate event of a closing application.
constexpr const char CORVA_BUS_GATE_BYE[] =
    "{\"open\":0,\"t\":0,\"level\":-120.0,\"armed\":0,\"bye\":1}";

// True when a gate event is due: the state changed, or a second passed since the last one
// (last_open -1 before the first announcement; times in wrapping milliseconds).
bool corva_bus_gate_due(int32_t last_open, uint32_t last_ms, bool open, uint32_t now_ms);
// {"open":..,"t":..,"level":..,"armed":..,"pre":..,"post":..}; the length, 0 when it does not fit.
// A value that is not a finite number is written as a JSON string.
int32_t corva_bus_gate_payload(char* buf, int32_t cap, bool open, double t_s, double level_db,
                               bool armed, double pre_s, double post_s);
// {"path":..,"from":..,"kind":..,"title":..,"secs":..} for the "add" event of a finished video,
// every text escaped; the length, 0 when it does not fit.
int32_t corva_bus_add_payload(char* buf, int32_t cap, const char* path, const char* from,
                              const char* kind, const char* title, double secs);
// For a "link" event of the application `from` whose payload names `target` in quotation marks
// and carries a number "on": true, with the number in *on.
bool corva_bus_link_on(const CorvaBusEvent* ev, const char* from, const char* target, double* on);
// A follower is active while its on flag is set and its last link is under 3 s old.
bool corva_bus_link_active(bool on, uint32_t link_ms, uint32_t now_ms);
