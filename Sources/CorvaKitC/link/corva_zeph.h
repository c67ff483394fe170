// corva_zeph: the beat link to the sibling application `zeph`. It hears zeph's musical clock and
// its answers on the family's event bus (senders on this machine only) and through a small
// WebSocket server on 127.0.0.1 where one panel at a time may connect (a browser page only from
// an allowed origin), knows tempo, beat and metre from the last clock, says where the next bar
// starts and how long bars last, and asks zeph to place a file on its timeline. The caller owns
// the record, polls it from its main loop with a clock in seconds and closes it; one thread, every
// socket non-blocking.
#pragma once

#include <cstdint>

#include "corva_bus.h"

constexpr int32_t CORVA_ZEPH_PORT = 9148;
constexpr int32_t CORVA_ZEPH_WS_FIRST = 9152;
constexpr int32_t CORVA_ZEPH_WS_COUNT = 8;
constexpr int32_t CORVA_ZEPH_IN_MAX = 4096;
constexpr int32_t CORVA_ZEPH_OUT_MAX = 8192;

enum : int32_t { CORVA_ZEPH_NONE = 0, CORVA_ZEPH_SENT = 1, CORVA_ZEPH_PLACED = 2, CORVA_ZEPH_REFUSED = 3 };

struct CorvaZeph {
  CorvaBus bus_in;   // listens on the base port + 1
  CorvaBus bus_out;  // sends placement requests
  char app[32];
  int32_t base_port;
  uint8_t open;
  uint8_t heard;
  double heard_at;
  double bpm;
  double beat;
  double beats_per_bar;
  int32_t num, den;
  uint8_t playing;
  int32_t answer;
  double answered_at;
  char path[520];
  double placed_beat;
  int32_t track;
  char why[96];
  int32_t server_sock;  // -1 when none
  int32_t client_sock;  // -1 when none
  int32_t server_port;  // 0 when none
  uint8_t upgraded;
  uint8_t in[CORVA_ZEPH_IN_MAX];
  int32_t in_len;
  uint8_t out[CORVA_ZEPH_OUT_MAX];
  int32_t out_len;
  char session[64];
  uint32_t refused_origins;  // panels turned away for their Origin
};

bool corva_zeph_open(CorvaZeph* z, const char* app);
bool corva_zeph_open_port(CorvaZeph* z, const char* app, int32_t port);
bool corva_zeph_open_ws(CorvaZeph* z, int32_t first_port, int32_t count);
void corva_zeph_close(CorvaZeph* z);
// Takes in what the bus and the panel sent; the number of events taken.
int32_t corva_zeph_poll(CorvaZeph* z, double now);
bool corva_zeph_panel(const CorvaZeph* z);
bool corva_zeph_heard(const CorvaZeph* z, double now);
double corva_zeph_beat(const CorvaZeph* z, double now);
double corva_zeph_next_bar(const CorvaZeph* z, double now);
int64_t corva_zeph_frames(const CorvaZeph* z, double bars, double rate);
bool corva_zeph_place_json(const char* path, int32_t bars, char* buf, int32_t size, double beat);
bool corva_zeph_place(CorvaZeph* z, const char* path, int32_t bars, double beat);
void corva_zeph_word(const CorvaZeph* z, char* buf, int32_t size, double now);
void corva_zeph_answer_word(const CorvaZeph* z, char* buf, int32_t size);
// The Sec-WebSocket-Accept value for a key (28 characters and a NUL); false when out is under 29
// bytes or the key is too long.
bool corva_zeph_ws_accept(const char* key, char* out, int32_t size);
// Whether a panel whose request carries this Origin value may connect (null: no Origin header).
bool corva_zeph_origin_allowed(const char* origin);
