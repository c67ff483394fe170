// corva_osc: the family's OSC 1.0 message packing — a bounded builder over the caller's buffer
// (padded strings, big-endian integers and floats), the bounded readers of one datagram, and the
// message encoder the remote control and its callers use. The event bus packs with the same
// routines. Any thread may call it; it owns nothing and never allocates.
#pragma once

#include <cstdint>

// A message being built in the caller's buffer; any part that does not fit fails the whole
// message, and every later part is ignored.
struct CorvaOscMsg {
  uint8_t* b;
  int32_t cap;
  int32_t p;
  bool ok;
};

void corva_osc_init(CorvaOscMsg* m, void* buf, int32_t cap);
void corva_osc_str(CorvaOscMsg* m, const char* s);  // null packs as ""
void corva_osc_u32(CorvaOscMsg* m, uint32_t v);
void corva_osc_f32(CorvaOscMsg* m, float f);
// The message length, 0 when some part did not fit.
int32_t corva_osc_done(const CorvaOscMsg* m);

// Longest address and type-tag string the remote control reads from a datagram.
constexpr int32_t CORVA_OSC_ADDRESS_MAX = 255;
constexpr int32_t CORVA_OSC_TAGS_MAX = 31;

// Readers at *p of a datagram of n bytes; each advances *p only on success.
// A string: its NUL must lie inside the datagram, it may hold at most max characters (any number
// when max < 0), and its padding must end inside the datagram too.
bool corva_osc_get_str(const uint8_t* d, int32_t n, int32_t* p, int32_t max, const char** s,
                       int32_t* len);
bool corva_osc_get_u32(const uint8_t* d, int32_t n, int32_t* p, uint32_t* v);
bool corva_osc_get_u64(const uint8_t* d, int32_t n, int32_t* p, uint64_t* v);

// A message with the address and up to two strings and one integer; the length, 0 on failure.
int32_t corva_ctl_encode(void* buf, int32_t cap, const char* address, const char* s1,
                         const char* s2, bool with_int, int32_t value);
