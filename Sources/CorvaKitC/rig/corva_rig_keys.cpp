// corva_rig_keys: how every application of the family names an audio device's rig — host-API
// slugs, device keys, the 32-bit device tag and the rig file name — plus the rig's small text and
// identifier helpers: the bounded UTF-8 copy, UUIDs, the writer's instance id and an ASCII
// rendering for toasts. Any thread; the random generator is the only shared state (atomics).
#include <sys/random.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "corva_json.h"
#include "corva_rig_model.h"

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Small helpers
// ---------------------------------------------------------------------------------------------

constexpr int kNameScratchBytes = 400;
constexpr int kFileSlugMax = 40;
constexpr int kTagHexDigits = 8;
constexpr const char kFileSuffix[] = ".json";
constexpr uint32_t kFnvOffset = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 16777619u;
constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";

// The File input layer registers under the "in development" host type; its rig keys use "file".
constexpr int kFileHostApi = 0;

struct ApiSlug {
  int id;
  const char* slug;
};

constexpr ApiSlug kApiSlugs[] = {
    {kFileHostApi, "file"}, {1, "ds"},    {2, "mme"},   {3, "asio"},    {5, "coreaudio"},
    {8, "alsa"},            {11, "wdmks"}, {12, "jack"}, {13, "wasapi"},
};

bool is_blank(char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The longest stretch cj_utf8_next may look at: the bytes up to the terminating zero.
uint64_t avail_of(const char* s) { return (uint64_t)strlen(s); }

// ---------------------------------------------------------------------------------------------
// [SECTION] Random generator (SplitMix64, process-wide)
// ---------------------------------------------------------------------------------------------

constexpr uint64_t kGamma = 0x9E3779B97F4A7C15ull;

// Seeded flag: 0 not yet, 1 seeded, 2 being seeded by the thread that claimed it. The third
// state keeps a concurrent caller from drawing with a seed that is not written yet.
enum : int { kUnseeded = 0, kSeeded = 1, kSeeding = 2 };

std::atomic<uint64_t> g_seed{0};
std::atomic<uint64_t> g_counter{0};
std::atomic<int> g_seeded{kUnseeded};

uint64_t mix(uint64_t z) {
  z ^= z >> 30;
  z *= 0xBF58476D1CE4E5B9ull;
  z ^= z >> 27;
  z *= 0x94D049BB133111EBull;
  z ^= z >> 31;
  return z;
}

// A seed from the system's random source when it answers at once; otherwise from the clocks and
// two addresses, so a process that cannot read the source still gets a seed of its own.
uint64_t self_seed() {
  uint64_t value = 0;
  if (getrandom(&value, sizeof value, GRND_NONBLOCK) == (ssize_t)sizeof value) return value;
  uint64_t s = (uint64_t)time(nullptr) ^ ((uint64_t)clock() << 20);
  s = mix(s);
  int local = 0;
  s ^= (uint64_t)(uintptr_t)&local;
  s = mix(s);
  s ^= (uint64_t)(uintptr_t)&g_seed;
  return mix(s);
}

uint64_t next_random() {
  int state = g_seeded.load(std::memory_order_acquire);
  if (state != kSeeded) {
    int expected = kUnseeded;
    if (state == kUnseeded && g_seeded.compare_exchange_strong(expected, kSeeding, std::memory_order_acq_rel)) {
      g_seed.store(self_seed(), std::memory_order_relaxed);
      g_seeded.store(kSeeded, std::memory_order_release);
    } else {
      while (g_seeded.load(std::memory_order_acquire) != kSeeded) std::this_thread::yield();
    }
  }
  const uint64_t n = g_counter.fetch_add(1, std::memory_order_relaxed);
  return mix(g_seed.load(std::memory_order_relaxed) + (n + 1) * kGamma);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Slugs, keys, tags, file names
// ---------------------------------------------------------------------------------------------

int corva_rig_api_slug(int api_id, char* out, int capacity) {
  if (!out || capacity < 1) return 0;
  char slug[24];
  const char* known = nullptr;
  for (const ApiSlug& s : kApiSlugs) {
    if (s.id == api_id) known = s.slug;
  }
  if (known) snprintf(slug, sizeof slug, "%s", known);
  else snprintf(slug, sizeof slug, "api%d", api_id);
  // Slugs are plain ASCII, so a byte cut never splits a character.
  int n = (int)strlen(slug);
  if (n > capacity - 1) n = capacity - 1;
  memcpy(out, slug, (size_t)n);
  out[n] = '\0';
  return n;
}

int corva_rig_device_key(const char* slug, const char* device_name, char* out, int capacity) {
  if (!out || capacity < 1) return -1;
  out[0] = '\0';
  char name[kNameScratchBytes];
  corva_rig_utf8_copy(name, sizeof name, device_name);

  // Trim blanks at both ends.
  int len = (int)strlen(name);
  int start = 0;
  while (start < len && is_blank(name[start])) start++;
  while (len > start && is_blank(name[len - 1])) len--;
  memmove(name, name + start, (size_t)(len - start));
  len -= start;
  name[len] = '\0';

  // A second device of the same kind is listed as "Name (2- Model)": drop the "2- " so both
  // share one rig.
  int w = 0;
  for (int r = 0; r < len;) {
    name[w++] = name[r];
    if (name[r] == '(') {
      int d = r + 1;
      while (d < len && is_digit(name[d])) d++;
      if (d > r + 1 && d + 1 < len && name[d] == '-' && name[d + 1] == ' ') {
        r = d + 2;
        continue;
      }
    }
    r++;
  }
  name[w] = '\0';
  len = w;

  const char* s = slug ? slug : "";
  const int slug_len = (int)strlen(s);
  if ((long long)slug_len + len + 2 > capacity) return -1;
  memcpy(out, s, (size_t)slug_len);
  out[slug_len] = ':';
  memcpy(out + slug_len + 1, name, (size_t)len + 1);
  return slug_len + 1 + len;
}

uint32_t corva_rig_key_tag(const char* key) {
  uint32_t h = kFnvOffset;
  for (const unsigned char* p = (const unsigned char*)(key ? key : ""); *p; p++) {
    h ^= *p;
    h *= kFnvPrime;
  }
  return h == 0 ? 1u : h;
}

int corva_rig_key_file_name(const char* key, char* out, int capacity) {
  if (!out || capacity < 1) return -1;
  out[0] = '\0';
  char slug[kFileSlugMax + 1];
  int n = 0;
  bool gap = false;
  for (const char* p = key ? key : ""; *p && n < kFileSlugMax; p++) {
    char c = *p;
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    if (!is_digit(c) && !(c >= 'a' && c <= 'z')) {
      gap = true;
      continue;
    }
    if (gap && n > 0) {
      slug[n++] = '-';
      if (n == kFileSlugMax) break;  // no room left for the character after the dash
    }
    gap = false;
    slug[n++] = c;
  }
  const int total = n + 1 + kTagHexDigits + (int)strlen(kFileSuffix);
  if (capacity < total + 1) return -1;
  memcpy(out, slug, (size_t)n);
  out[n] = '-';
  const uint32_t tag = corva_rig_key_tag(key);
  for (int i = 0; i < kTagHexDigits; i++) out[n + 1 + i] = kHexLower[(tag >> (28 - 4 * i)) & 0xF];
  memcpy(out + n + 1 + kTagHexDigits, kFileSuffix, sizeof kFileSuffix);
  return total;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Text
// ---------------------------------------------------------------------------------------------

namespace {

// Walks the UTF-8 text character by character and writes what `render` makes of each (its code
// point, -1 for an invalid sequence, and the sequence's bytes) while it fits with the terminating
// zero; returns the bytes written.
template <typename Render>
int map_utf8(const char* text, char* out, int capacity, Render render) {
  if (!out || capacity < 1) return 0;
  const char* s = text ? text : "";
  uint64_t avail = avail_of(s);
  int n = 0;
  while (avail > 0) {
    int32_t cp = -1;
    const int32_t used = cj_utf8_next(s, avail, &cp);
    char seq[4];
    const int seq_len = render(cp, s, used, seq);
    if (n + seq_len + 1 > capacity) break;
    memcpy(out + n, seq, (size_t)seq_len);
    n += seq_len;
    s += used;
    avail -= (uint64_t)used;
  }
  out[n] = '\0';
  return n;
}

}  // namespace

int corva_rig_utf8_copy(char* out, int capacity, const char* text) {
  return map_utf8(text, out, capacity, [](int32_t cp, const char* s, int32_t used, char* seq) {
    if (cp < 0) return (int)cj_utf8_put(0xFFFD, seq);
    memcpy(seq, s, (size_t)used);
    return (int)used;
  });
}

int corva_rig_ascii(const char* text, char* out, int capacity) {
  return map_utf8(text, out, capacity, [](int32_t cp, const char*, int32_t, char* seq) {
    const char* r = "?";
    char one[2] = {(char)cp, '\0'};
    if (cp >= 0x20 && cp <= 0x7E) r = one;
    else if (cp == 0x00B7) r = ".";
    else if ((cp >= 0x2010 && cp <= 0x2015) || cp == 0x2212) r = "-";
    else if (cp == 0x2026) r = "...";
    else if (cp == 0x2192) r = "->";
    const int len = (int)strlen(r);
    memcpy(seq, r, (size_t)len);
    return len;
  });
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Identifiers
// ---------------------------------------------------------------------------------------------

void corva_rig_seed_random(uint64_t seed) {
  g_seed.store(seed, std::memory_order_relaxed);
  g_counter.store(0, std::memory_order_relaxed);
  g_seeded.store(kSeeded, std::memory_order_release);
}

void corva_rig_uuid_v4(char* out37) {
  if (!out37) return;
  const uint64_t a = next_random();
  const uint64_t b = next_random();
  uint8_t bytes[16];
  for (int i = 0; i < 8; i++) {
    bytes[i] = (uint8_t)(a >> (56 - 8 * i));
    bytes[8 + i] = (uint8_t)(b >> (56 - 8 * i));
  }
  bytes[6] = (uint8_t)((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = (uint8_t)((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  int n = 0;
  for (int i = 0; i < 16; i++) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out37[n++] = '-';
    out37[n++] = kHexUpper[bytes[i] >> 4];
    out37[n++] = kHexUpper[bytes[i] & 0xF];
  }
  out37[n] = '\0';
}

void corva_rig_instance_id(char* out17) {
  if (!out17) return;
  const uint64_t v = next_random();
  for (int i = 0; i < 16; i++) out17[i] = kHexLower[(v >> (60 - 4 * i)) & 0xF];
  out17[16] = '\0';
}
