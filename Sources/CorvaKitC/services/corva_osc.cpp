// corva_osc: OSC message packing, bounded datagram readers and the message encoder (see
// corva_osc.h). Any thread; nothing is shared between calls and nothing is allocated.
#include "corva_osc.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

// Bytes a string of len characters takes: its NUL and padding to a multiple of 4.
inline int64_t padded(int64_t len) { return (len / 4) * 4 + 4; }

// Writes the characters, then zeros up to the next multiple of 4, with at least one as the NUL: 3
// characters take 4 bytes, 4 take 8. If that does not fit, nothing is written and the message is
// marked as failed.
void put_str_n(CorvaOscMsg* m, const char* s, size_t len) {
  if (!m->ok) return;
  const int64_t need = padded((int64_t)len);
  if (need > (int64_t)(m->cap - m->p)) {
    m->ok = false;
    return;
  }
  memcpy(m->b + m->p, s, len);
  memset(m->b + m->p + len, 0, (size_t)(need - (int64_t)len));
  m->p += (int32_t)need;
}

}  // namespace

void corva_osc_init(CorvaOscMsg* m, void* buf, int32_t cap) {
  m->b = (uint8_t*)buf;
  m->cap = cap;
  m->p = 0;
  // With a null buffer the message starts out failed, so the later calls never write through it.
  m->ok = buf && cap > 0;
}

void corva_osc_str(CorvaOscMsg* m, const char* s) { put_str_n(m, s, s ? strlen(s) : 0); }

void corva_osc_u32(CorvaOscMsg* m, uint32_t v) {
  if (!m->ok) return;
  if (m->cap - m->p < 4) {
    m->ok = false;
    return;
  }
  const uint32_t be = htonl(v);
  memcpy(m->b + m->p, &be, 4);
  m->p += 4;
}

void corva_osc_f32(CorvaOscMsg* m, float f) {
  // The bits are copied, not converted, so 1.0f goes out as the bytes 3F 80 00 00.
  uint32_t u;
  memcpy(&u, &f, 4);
  corva_osc_u32(m, u);
}

int32_t corva_osc_done(const CorvaOscMsg* m) { return m->ok ? m->p : 0; }

bool corva_osc_get_str(const uint8_t* d, int32_t n, int32_t* p, int32_t max, const char** s,
                       int32_t* len) {
  if (*p < 0 || *p >= n) return false;
  const void* z = memchr(d + *p, 0, (size_t)(n - *p));
  if (!z) return false;
  const int32_t l = (int32_t)((const uint8_t*)z - (d + *p));
  if (max >= 0 && l > max) return false;
  // Summed in 64 bits so that it cannot overflow. Four characters at position 0 give 8, which a
  // datagram of 7 bytes fails. The outputs are set only after this last check, and *s points into
  // the datagram itself.
  const int64_t next = *p + padded(l);
  if (next > n) return false;
  *s = (const char*)(d + *p);
  *len = l;
  *p = (int32_t)next;
  return true;
}

bool corva_osc_get_u32(const uint8_t* d, int32_t n, int32_t* p, uint32_t* v) {
  if (*p < 0 || n - *p < 4) return false;
  uint32_t be;
  memcpy(&be, d + *p, 4);
  *v = ntohl(be);
  *p += 4;
  return true;
}

bool corva_osc_get_u64(const uint8_t* d, int32_t n, int32_t* p, uint64_t* v) {
  uint32_t hi = 0, lo = 0;
  // Checking all 8 bytes first means neither read below can fail and leave *p moved by half.
  if (*p < 0 || n - *p < 8) return false;
  corva_osc_get_u32(d, n, p, &hi);
  corva_osc_get_u32(d, n, p, &lo);
  *v = ((uint64_t)hi << 32) | lo;
  return true;
}

int32_t corva_ctl_encode(void* buf, int32_t cap, const char* address, const char* s1,
                         const char* s2, bool with_int, int32_t value) {
  if (!buf || cap <= 0 || !address || !*address) return 0;
  // Room for the longest case, ",ssi" and its NUL. A second string counts only when there is a
  // first.
  char tags[5] = ",";
  int32_t t = 1;
  if (s1) {
    tags[t++] = 's';
    if (s2) tags[t++] = 's';
  }
  if (with_int) tags[t++] = 'i';
  tags[t] = '\0';
  // The arguments must follow in the order of their tags. No part is checked by itself, since one
  // that does not fit makes corva_osc_done give 0. Address "/a" with only an integer takes 4 + 4 +
  // 4 = 12 bytes.
  CorvaOscMsg m;
  corva_osc_init(&m, buf, cap);
  corva_osc_str(&m, address);
  corva_osc_str(&m, tags);
  if (s1) {
    corva_osc_str(&m, s1);
    if (s2) corva_osc_str(&m, s2);
  }
  if (with_int) corva_osc_u32(&m, (uint32_t)value);
  return corva_osc_done(&m);
}
