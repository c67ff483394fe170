// pfstream_proto: the broadcast stream's frames, texts, record and session-ID file, written as the
// family's other applications read them (every byte, width and order is fixed). Any thread; the audio
// frame builder and the readers allocate nothing. Owns no state.
#include "pfstream_proto.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "corva_file_io.h"
#include "corva_text.h"

// [SECTION] Numbers

uint32_t pf_get_u32(const uint8_t* p) {
  // Each byte is widened before its shift: a uint8_t promotes to signed int, and a top byte of
  // 0x80 or more would reach the sign bit. The bytes 00 00 07 A0 read as 1952.
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t pf_get_u64(const uint8_t* p) { return (uint64_t)pf_get_u32(p) << 32 | pf_get_u32(p + 4); }

void pf_put_u32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24);
  p[1] = (uint8_t)(v >> 16);
  p[2] = (uint8_t)(v >> 8);
  p[3] = (uint8_t)v;
}

void pf_put_u64(uint8_t* p, uint64_t v) {
  pf_put_u32(p, (uint32_t)(v >> 32));
  pf_put_u32(p + 4, (uint32_t)v);
}

// [SECTION] Frames

void pf_put_header(uint8_t* out, uint32_t payload_bytes, uint8_t type) {
  // The length field counts what follows it, so the magic, version and type add 4: a full audio
  // block has 1948 payload bytes and a length of 1952.
  pf_put_u32(out, payload_bytes + 4);
  out[4] = 'P';
  out[5] = 'F';
  out[6] = PF_VERSION;
  out[7] = type;
}

size_t pf_frame_text(uint8_t* out, size_t capacity, uint8_t type, const char* text, size_t n) {
  // The capacity is compared with the header first, so the subtraction cannot wrap below zero.
  if (!out || capacity < PF_HEADER_BYTES || n > capacity - PF_HEADER_BYTES) return 0;
  pf_put_header(out, (uint32_t)n, type);
  if (n) memcpy(out + PF_HEADER_BYTES, text, n);
  return PF_HEADER_BYTES + n;
}

PfReadResult pf_frame_read(const uint8_t* data, size_t have, uint32_t limit, PfFrame* out) {
  if (have < 4) return PF_READ_MORE;
  const uint32_t length = pf_get_u32(data);
  // The limit is tested as soon as the length is known, so an oversized frame is refused from its
  // first four bytes instead of being waited for.
  if (length > limit) return PF_READ_TOO_LONG;
  // Widened before adding 4, so a length near 2^32 does not wrap to a small number.
  if (have < (size_t)length + 4) return PF_READ_MORE;
  *out = PfFrame{};
  out->length = length;
  out->consumed = (size_t)length + 4;
  // The length test comes first because bytes 4 to 7 belong to this frame only when the length is
  // at least 4. A frame that fails keeps type 0 and a null payload.
  out->well_formed = length >= 4 && data[4] == 'P' && data[5] == 'F' && data[6] == PF_VERSION;
  if (out->well_formed) {
    out->type = data[7];
    out->payload = data + PF_HEADER_BYTES;
    out->payload_bytes = length - 4;
  }
  return PF_READ_FRAME;
}

// [SECTION] JSON texts

size_t pf_hello_text(char* out, size_t capacity, const PfHelloFields& f) {
  if (!out || capacity == 0) return 0;
  // Formatting goes through a fixed buffer so the text is cut at the same place however large the
  // caller's buffer is.
  char room[PF_HELLO_ROOM];
  int n = snprintf(room, sizeof room,
                   "{\"app\":\"%s\",\"an\":\"%s\",\"kind\":\"%s\",\"dev\":\"%s\",\"sid\":\"%s\","
                   "\"codec\":\"pcm16\",\"ch\":2,\"rate\":48000,\"frames\":%d,\"tref\":\"%s\","
                   "\"latNs\":%lld,\"idx\":%llu,\"os\":\"windows\"}",
                   f.app ? f.app : "", f.an ? f.an : "", f.kind ? f.kind : "", f.dev ? f.dev : "",
                   f.sid ? f.sid : "", f.frames, f.tref ? f.tref : "", (long long)f.lat_ns,
                   (unsigned long long)f.idx);
  // snprintf returns the length it wanted, not what it stored: a wanted 350 becomes 319 here, and
  // the next line cuts again to the caller's capacity.
  size_t len = n < 0 ? 0 : (size_t)n < sizeof room ? (size_t)n : sizeof room - 1;
  if (len > capacity - 1) len = capacity - 1;
  memcpy(out, room, len);
  out[len] = 0;
  return len;
}

size_t pf_subscribe_text(char* out, size_t capacity, const char* app, const char* an, const char* dev,
                         bool probe) {
  if (!out || capacity == 0) return 0;
  int n = snprintf(out, capacity, "{\"app\":\"%s\",\"an\":\"%s\",\"dev\":\"%s\"%s}", app ? app : "",
                   an ? an : "", dev ? dev : "", probe ? PF_PROBE_MARK : "");
  return n < 0 ? 0 : (size_t)n < capacity ? (size_t)n : capacity - 1;
}

const char* pf_state_text(bool live) { return live ? "{\"state\":\"live\"}" : "{\"state\":\"paused\"}"; }

bool pf_subscribe_is_probe(const PfFrame& f) {
  // The payload is null for a frame that is not well formed. A length of 16 leaves 12 payload
  // bytes, still one short of the mark, so the search decides from there.
  if (f.length < 16 || !f.payload) return false;
  return memmem(f.payload, f.payload_bytes, PF_PROBE_MARK, PF_PROBE_MARK_BYTES) != nullptr;
}

size_t pf_json_value(const uint8_t* payload, size_t n, const char* key, char* out, size_t capacity) {
  if (!out || capacity == 0) return 0;
  out[0] = 0;
  if (!payload || !key) return 0;
  char quoted[72];
  const int qn = snprintf(quoted, sizeof quoted, "\"%s\"", key);
  // A key longer than 69 characters does not fit with its two quotes and terminator; it is
  // refused, because a cut key could match the wrong text.
  if (qn < 0 || (size_t)qn >= sizeof quoted) return 0;
  const uint8_t* at = (const uint8_t*)memmem(payload, n, quoted, (size_t)qn);
  if (!at) return 0;
  const uint8_t* end = payload + n;
  const uint8_t* p = at + qn;
  while (p < end && (*p == ' ' || *p == '\t' || *p == ':')) p++;
  // Numbers and booleans end here with an empty value: "idx":5 has no opening quote.
  if (p >= end || *p != '"') return 0;
  p++;
  const uint8_t* close = (const uint8_t*)memchr(p, '"', (size_t)(end - p));
  if (!close) return 0;
  size_t len = (size_t)(close - p);
  if (len > capacity - 1) len = capacity - 1;
  memcpy(out, p, len);
  out[len] = 0;
  return len;
}

// [SECTION] Audio frames

int16_t pf_sample_encode(float v) {
  // The negated comparison is true for NaN as well as for values below -1, so the inner test tells
  // them apart.
  if (!(v >= -1.0f)) v = v != v ? 0.0f : -1.0f;  // NaN reads as silence
  if (v > 1.0f) v = 1.0f;
  // Both ends scale alike: -1 gives -32767 and 1 gives 32767, so -32768 is not produced. 0.5 gives
  // 16383.
  const int x = (int)(v * 32767.0f);  // toward zero; within the range after the clamp
  return (int16_t)x;
}

bool pf_block_silent(const float* lr, int frames) {
  for (int i = 0; i < frames * 2; i++) {
    const float v = lr[i];
    // NaN fails both comparisons and counts as silent, which agrees with pf_sample_encode turning
    // it into 0.
    if (v > PF_SILENCE || v < -PF_SILENCE) return false;
  }
  return true;
}

size_t pf_audio_frame(uint8_t* out, const PfAudioStamp& stamp, const float* lr) {
  const bool silent = pf_block_silent(lr, PF_BLOCK_FRAMES);
  const size_t bytes = silent ? PF_AUDIO_HEAD_BYTES : PF_AUDIO_BYTES;
  // The length field comes out as 1952 with samples and 32 without.
  pf_put_header(out, (uint32_t)(bytes - PF_HEADER_BYTES), PF_AUDIO);
  out[8] = 1;  // 16-bit PCM
  out[9] = 2;
  out[10] = 0;
  out[11] = (uint8_t)((stamp.discontinuity ? PF_FLAG_DISCONTINUITY : 0) | (silent ? PF_FLAG_SILENT : 0));
  pf_put_u32(out + 12, stamp.sequence);
  // A silent block still states its 480 frames, so the reader knows how much time it covers.
  pf_put_u32(out + 16, PF_BLOCK_FRAMES);
  pf_put_u64(out + 20, stamp.index);
  pf_put_u64(out + 28, stamp.timestamp_ns);
  if (!silent) {
    uint8_t* s = out + PF_AUDIO_HEAD_BYTES;
    for (int i = 0; i < PF_BLOCK_FRAMES * 2; i++) {
      // The unsigned form keeps the two's complement bits for the byte split: -2 becomes 0xFFFE
      // and goes out as FE FF.
      const uint16_t v = (uint16_t)pf_sample_encode(lr[i]);
      s[2 * i] = (uint8_t)v;  // samples are little-endian, unlike every other number
      s[2 * i + 1] = (uint8_t)(v >> 8);
    }
  }
  return bytes;
}

bool pf_audio_read(const PfFrame& f, PfAudioView* out) {
  // 32 is the 36-byte head less the length field itself. The well-formed test comes first, as the
  // payload pointer is null without it.
  if (!f.well_formed || f.type != PF_AUDIO || f.length < 32) return false;
  const uint8_t* d = f.payload - PF_HEADER_BYTES;  // offsets below count from the frame's start
  // Fields are gathered in a local, so out stays untouched when the frame is refused.
  PfAudioView v{};
  v.codec = d[8];
  v.channels = d[9];
  v.flags = d[11];
  v.sequence = pf_get_u32(d + 12);
  v.frames = pf_get_u32(d + 16);
  v.index = pf_get_u64(d + 20);
  v.timestamp_ns = pf_get_u64(d + 28);
  if (v.codec != 1 || v.channels != 2 || v.frames < 1 || v.frames > 4096) return false;
  if (!(v.flags & PF_FLAG_SILENT)) {
    // Four bytes per stereo frame plus the head must fit: 480 frames need 1952. The 64-bit product
    // cannot overflow.
    if ((uint64_t)v.frames * 4 + 32 > f.length) return false;
    v.samples = d + PF_AUDIO_HEAD_BYTES;
  }
  *out = v;
  return true;
}

uint64_t pf_timestamp(int64_t last_push_ns, int64_t latency_ns, uint64_t c, uint64_t written_at_push) {
  const int64_t frames = (int64_t)(c - written_at_push);  // signed: a block may start before the push
  // A block 480 frames after the push is stamped 10,000,000 ns later, and one 480 frames before it
  // the same amount earlier.
  const int64_t t = last_push_ns + latency_ns + frames * 1000000000LL / PF_RATE;
  return t < 1 ? 0 : (uint64_t)t;
}

uint64_t pf_ns_to_frames(int64_t ns) {
  if (ns <= 0) return 0;
  // Whole seconds and the remainder are converted apart, so the product with the rate stays small
  // even for long times. 1.5 s gives 48000 + 24000 = 72000.
  return (uint64_t)(ns / 1000000000LL) * PF_RATE + (uint64_t)(ns % 1000000000LL) * PF_RATE / 1000000000ULL;
}

void pf_pong_frame(uint8_t* out, const uint8_t* ping8, uint64_t received_ns, uint64_t sent_ns) {
  pf_put_header(out, PF_PONG_BYTES - PF_HEADER_BYTES, PF_PONG);
  // The ping's bytes are copied unread, so ping8 must point to at least 8 bytes. The two times
  // fill the frame to exactly 32.
  memcpy(out + 8, ping8, 8);
  pf_put_u64(out + 16, received_ns);
  pf_put_u64(out + 24, sent_ns);
}

// [SECTION] DNS-SD record

void pf_txt_record(PfTxt* out, const char* app, const char* an, const char* kind, const char* dev,
                   const char* sid) {
  const char* pairs[PF_TXT_KEYS][2] = {
      {"pf", "1"},         {"v", "1"},          {"app", app},     {"an", an},
      {"kind", kind},      {"dev", dev},        {"sid", sid},     {"codec", "pcm16"},
      {"ch", "2"},         {"rate", "48000"},   {"os", "mac"},
  };
  out->count = PF_TXT_KEYS;
  // A null value is written as "key=", so the record keeps its key count and order.
  for (int i = 0; i < PF_TXT_KEYS; i++)
    corva_text_printf(out->items[i], sizeof out->items[i], "%s=%s", pairs[i][0], pairs[i][1] ? pairs[i][1] : "");
}

// [SECTION] Session ID

void pf_sid_make(char* out, uint64_t counter, uint32_t pid, uint64_t tick_ms) {
  uint32_t x = (uint32_t)counter ^ (uint32_t)(pid * 2654435761u) ^ (uint32_t)tick_ms;
  // These three steps are reversible, so different mixed inputs give different IDs.
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  snprintf(out, 9, "%08x", x);
}

bool pf_sid_valid(const char* text, size_t n) {
  // Longer text is accepted, since a kept file has a newline after the digits. Capital letters are
  // refused.
  if (!text || n < 8) return false;
  for (int i = 0; i < 8; i++) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

static bool sid_read(const std::string& path, char* out) {
  std::string text;
  if (!corva_read_head(path.c_str(), 64, &text) || !pf_sid_valid(text.data(), text.size())) return false;
  memcpy(out, text.data(), 8);
  out[8] = 0;
  return true;
}

static void sid_write(const std::string& path, const char* sid) {
  // O_NOFOLLOW refuses a link in place of the file. A failed open is silent: the caller keeps its
  // ID for this run.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  char line[10];
  snprintf(line, sizeof line, "%s\n", sid);
  // Nine bytes are eight digits and the newline; the terminator stays out.
  corva_write_all(fd, line, 9);
  close(fd);
}

void pf_sid_load(char* out, const char* dir, const char* app) {
  const bool keep = dir && dir[0];
  if (keep) {
    const std::string path = std::string(dir) + "/stream." + (app ? app : "") + ".sid";
    // The application's own file is tried first, so the shared older file matters only when this
    // one gives no valid ID.
    if (sid_read(path, out)) return;
    const std::string old = std::string(dir) + "/stream.sid";
    if (sid_read(old, out)) {
      sid_write(path, out);
      unlink(old.c_str());
      return;
    }
  }
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // One monotonic reading supplies both the counter, in nanoseconds, and the tick, in
  // milliseconds.
  const uint64_t ns = (uint64_t)ts.tv_sec * 1000000000ULL + (uint64_t)ts.tv_nsec;
  pf_sid_make(out, ns, (uint32_t)getpid(), ns / 1000000ULL);
  if (keep) sid_write(std::string(dir) + "/stream." + (app ? app : "") + ".sid", out);
}

// [SECTION] Who may listen

static bool ipv4_allowed(uint32_t a) {
  return (a >> 24) == 127                   // loopback
         || (a >> 24) == 10                 // 10.0.0.0/8
         || (a >> 20) == 0xAC1              // 172.16.0.0/12
         || (a >> 16) == 0xC0A8             // 192.168.0.0/16
         || (a >> 16) == 0xA9FE             // 169.254.0.0/16, link-local
         || (a >> 22) == (0x6440u >> 6);    // 100.64.0.0/10, shared address space (tailnets)
}

bool pf_addr_allowed(const sockaddr* addr, socklen_t len) {
  if (!addr) return false;
  // The length is checked before the cast, so a short address is not read past its end. Other
  // families fall through to false.
  if (addr->sa_family == AF_INET && len >= (socklen_t)sizeof(sockaddr_in)) {
    return ipv4_allowed(ntohl(((const sockaddr_in*)addr)->sin_addr.s_addr));
  }
  if (addr->sa_family == AF_INET6 && len >= (socklen_t)sizeof(sockaddr_in6)) {
    const uint8_t* b = ((const sockaddr_in6*)addr)->sin6_addr.s6_addr;
    static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    static constexpr uint8_t kLoop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // An IPv4 peer on a dual-stack socket arrives in this mapped form; its last four bytes are in
    // network order and follow the IPv4 rules.
    if (memcmp(b, kMapped, 12) == 0) return ipv4_allowed(pf_get_u32(b + 12));
    if (memcmp(b, kLoop, 16) == 0) return true;
    if ((b[0] & 0xfe) == 0xfc) return true;                 // fc00::/7, unique local
    // The mask keeps the top two bits of the second byte, so fe80 to febf pass and fec0 does not.
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;  // fe80::/10, link-local
  }
  return false;
}
