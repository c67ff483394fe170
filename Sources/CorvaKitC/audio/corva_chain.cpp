// corva_chain: chain files read and written, the timeline, the mixdown with linear crossfades and
// the span cache of the last four chains mixed (one reader-writer lock). Owns each chain's links
// and the cached spans.
#include "corva_chain.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "corva_file_io.h"
#include "corva_json.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Helpers: paths, growing the links, JSON output, sampling
// [SECTION] The span cache of the last chains mixed
// [SECTION] Timeline bounds
// [SECTION] Chain files: naming, loading and saving
// [SECTION] Editing the links
// [SECTION] Timeline and mixdown
// [SECTION] Spans of a mixed chain

// ---------------------------------------------------------------------------------------------
// [SECTION] Helpers: paths, growing the links, JSON output, sampling
// ---------------------------------------------------------------------------------------------

namespace {

constexpr int64_t kMaxFile = 16 << 20;
constexpr int kCacheEntries = 4;

void copy_text(char* out, size_t size, const char* text) { snprintf(out, size, "%s", text ? text : ""); }

// The last component without the text from its last "." (unless that is its first character).
std::string stem_of(const char* path) {
  const char* a = strrchr(path, '/');
  const char* b = strrchr(path, '\\');
  const char* name = std::max(a ? a + 1 : path, b ? b + 1 : path);
  const char* dot = strrchr(name, '.');
  return std::string(name, dot && dot != name ? (size_t)(dot - name) : strlen(name));
}

// Folder of a path up to and including its last slash or backslash; empty when it has none.
std::string folder_of(const char* path) {
  const char* a = strrchr(path, '/');
  const char* b = strrchr(path, '\\');
  const char* last = std::max(a, b);
  return last ? std::string(path, (size_t)(last - path + 1)) : std::string();
}

bool grow(CorvaChain* c) {
  if (c->count < c->cap) return true;
  const int cap = c->cap ? c->cap * 2 : 8;
  auto* links = static_cast<CorvaChainLink*>(realloc(c->links, sizeof(CorvaChainLink) * (size_t)cap));
  if (!links) return false;
  c->links = links;
  c->cap = cap;
  return true;
}

void put_str(std::string* out, const char* s) {
  *out += '"';
  for (const unsigned char* p = (const unsigned char*)s; *p; p++) {
    if (*p == '"' || *p == '\\') {
      *out += '\\';
      *out += (char)*p;
    } else if (*p < 32) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", *p);
      *out += esc;
    } else {
      *out += (char)*p;
    }
  }
  *out += '"';
}

void put_num(std::string* out, double v) {
  char buf[CJ_FMT_SIZE];
  cj_fmt_f64(buf, v);
  *out += buf;
}

// Linear interpolation of one channel at a frame position; 0 outside the sound.
float tap(const CorvaAudio* a, int channel, double position) {
  if (position < 0) return 0;
  const int64_t i = (int64_t)position;
  if (i >= a->frames) return 0;
  const int ch = a->channels >= 2 ? std::min(channel, a->channels - 1) : 0;
  const float x0 = a->samples[i * a->channels + ch];
  if (i + 1 >= a->frames) return x0;
  const float x1 = a->samples[(i + 1) * a->channels + ch];
  const double f = position - (double)i;
  return (float)(x0 + (x1 - x0) * f);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The span cache of the last chains mixed
// ---------------------------------------------------------------------------------------------

struct CacheEntry {
  char path[kCorvaChainPathBytes];
  std::vector<double> spans;
  double total;
};

struct SpanCache {
  std::shared_mutex lock;
  CacheEntry entries[kCacheEntries];
  int next = 0;
};

SpanCache& span_cache() {
  static SpanCache* c = new SpanCache();  // lives as long as the process; decode workers use it
  return *c;
}

void spans_remember(const char* path, const CorvaChainSpans& s) {
  SpanCache& c = span_cache();
  std::unique_lock<std::shared_mutex> hold(c.lock);
  CacheEntry* e = nullptr;
  for (CacheEntry& x : c.entries)
    if (x.path[0] && strcasecmp(x.path, path) == 0) e = &x;
  if (!e) {
    e = &c.entries[c.next];
    c.next = (c.next + 1) % kCacheEntries;
  }
  try {
    e->spans.assign(s.spans, s.spans + s.count * 2);
    e->total = s.total;
    copy_text(e->path, sizeof e->path, path);
  } catch (const std::bad_alloc&) {
    e->path[0] = 0;
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Timeline bounds
// ---------------------------------------------------------------------------------------------

// A slide as the timeline uses it: a number, and a gap of at most kCorvaChainMaxGapSeconds, so
// that no file can stretch a mix to any length (or past what a frame count can hold).
double bounded_slide(double slide) {
  if (!std::isfinite(slide)) return 0;
  return std::max(slide, -kCorvaChainMaxGapSeconds);
}

// Each link's duration from its decoded sound (0 for a link not read) and the mix's rate: *rate
// when above 0, else the first decoded link's. False when no link was decoded.
bool link_durations(const CorvaChain* c, const CorvaAudio* const* audios, std::vector<double>* durations,
                    double* rate) {
  durations->assign((size_t)c->count, 0);
  bool decoded = false;
  for (int j = 0; j < c->count; j++) {
    const CorvaAudio* a = audios[j];
    if (!a || !a->samples || a->frames <= 0 || !(a->rate > 0)) continue;
    (*durations)[(size_t)j] = (double)a->frames / a->rate;
    if (!(*rate > 0)) *rate = a->rate;
    decoded = true;
  }
  return decoded;
}

// A mix of that many seconds at that rate stays within the frame bound; measured before it is a
// frame count, so a length past the bound is refused, never converted.
bool mix_fits(double total, double rate) { return total * rate + 0.5 < (double)kCorvaChainMaxMixFrames; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Chain files: naming, loading and saving
// ---------------------------------------------------------------------------------------------

bool corva_chain_is(const char* path) {
  const size_t n = path ? strlen(path) : 0;
  return n > 6 && strcasecmp(path + n - 6, ".chain") == 0;
}

bool corva_chain_default_path(const char* media_path, char* out, int size) {
  if (!out || size < 8) return false;
  out[0] = 0;
  if (!media_path || !media_path[0]) return false;
  const std::string p = folder_of(media_path) + stem_of(media_path) + ".chain";
  if ((int)p.size() >= size) return false;
  memcpy(out, p.c_str(), p.size() + 1);
  return true;
}

void corva_chain_init(CorvaChain* c, const char* path) {
  if (!c) return;
  memset(c, 0, sizeof *c);
  copy_text(c->path, sizeof c->path, path);
  copy_text(c->name, sizeof c->name, stem_of(c->path).c_str());
}

void corva_chain_free(CorvaChain* c) {
  if (!c) return;
  free(c->links);
  memset(c, 0, sizeof *c);
}

bool corva_chain_load(CorvaChain* c, const char* path, const char** why) {
  if (why) *why = "NOT A CHAIN";
  if (!c) return false;
  corva_chain_init(c, path);
  if (!path || !path[0]) return false;
  std::string text;
  const bool ok = corva_read_file(path, kMaxFile, &text);
  CjValue root{};
  if (!ok || !cj_parse(text.data(), text.size(), &root, nullptr, 0) || root.type != CJ_OBJECT) return false;
  const std::string folder = folder_of(path);
  bool chain = false, too_many = false;
  CjWalk walk;
  cj_iter(&walk, root);
  CjValue key, value;
  while (cj_next_member(&walk, &key, &value)) {
    if (cj_str_is("chain", key)) {
      chain = true;
    } else if (cj_str_is("name", key) && value.type == CJ_STRING) {
      cj_str(c->name, sizeof c->name, nullptr, value);
    } else if (cj_str_is("links", key) && value.type == CJ_ARRAY) {
      CjWalk items;
      cj_iter(&items, value);
      CjValue item;
      while (!too_many && cj_next_item(&items, &item)) {
        if (item.type != CJ_OBJECT) continue;
        CorvaChainLink link{};
        link.out = -1;
        CjWalk fields;
        cj_iter(&fields, item);
        CjValue k, v;
        while (cj_next_member(&fields, &k, &v)) {
          if (cj_str_is("file", k)) cj_str(link.file, sizeof link.file, nullptr, v);
          else if (cj_str_is("in", k)) cj_f64(&link.in, v);
          else if (cj_str_is("out", k)) cj_f64(&link.out, v);
          else if (cj_str_is("slide", k)) cj_f64(&link.slide, v);
        }
        if (!link.file[0]) continue;
        const bool absolute = link.file[0] == '/' || link.file[0] == '\\' || link.file[1] == ':';
        if (!absolute) {
          const std::string full = folder + link.file;
          if (full.size() <= 519) copy_text(link.file, sizeof link.file, full.c_str());
        }
        // A file naming thousands of links would hold as many decodes and mix passes: refused
        // whole rather than cut, so what it says is never half read.
        if (c->count >= kCorvaChainMaxLinks) {
          too_many = true;
          break;
        }
        if (!grow(c)) break;
        c->links[c->count++] = link;
      }
    }
  }
  if (chain && too_many && why) *why = "TOO MANY LINKS";
  if (!chain || too_many) {
    free(c->links);
    c->links = nullptr;
    c->count = c->cap = 0;
    return false;
  }
  return true;
}

bool corva_chain_save(const CorvaChain* c) {
  if (!c || !c->path[0]) return false;
  const std::string folder = folder_of(c->path);
  std::string out = "{\"chain\":1,\"name\":";
  put_str(&out, c->name);
  out += ",\"links\":[";
  for (int i = 0; i < c->count; i++) {
    const CorvaChainLink& l = c->links[i];
    out += i == 0 ? "\n  {\"file\":" : ",\n  {\"file\":";
    // Names are case-sensitive here: a file in a folder named like the chain's but for case is
    // another folder, and written relative it would load back as a file beside the chain.
    const bool inside = !folder.empty() && strncmp(l.file, folder.c_str(), folder.size()) == 0;
    put_str(&out, inside ? l.file + folder.size() : l.file);
    out += ",\"in\":";
    put_num(&out, l.in);
    out += ",\"out\":";
    put_num(&out, l.out);
    out += ",\"slide\":";
    put_num(&out, l.slide);
    out += "}";
  }
  out += "\n]}\n";
  const std::string temp = std::string(c->path) + ".tmp";
  const int fd = open(temp.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  bool ok = corva_write_all(fd, out.data(), out.size()) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), c->path) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Editing the links
// ---------------------------------------------------------------------------------------------

int32_t corva_chain_find(const CorvaChain* c, const char* file) {
  if (!c || !file) return -1;
  for (int i = 0; i < c->count; i++)
    if (strcasecmp(c->links[i].file, file) == 0) return i;
  return -1;
}

bool corva_chain_insert(CorvaChain* c, int at, const char* file) {
  if (!c || !file || !file[0] || c->count >= kCorvaChainMaxLinks || !grow(c)) return false;
  at = std::clamp(at, 0, c->count);
  memmove(&c->links[at + 1], &c->links[at], sizeof(CorvaChainLink) * (size_t)(c->count - at));
  CorvaChainLink& l = c->links[at];
  memset(&l, 0, sizeof l);
  copy_text(l.file, sizeof l.file, file);
  l.out = -1;
  c->count++;
  return true;
}

void corva_chain_remove(CorvaChain* c, int index) {
  if (!c || index < 0 || index >= c->count) return;
  memmove(&c->links[index], &c->links[index + 1], sizeof(CorvaChainLink) * (size_t)(c->count - index - 1));
  c->count--;
}

bool corva_chain_move(CorvaChain* c, int from, int to) {
  if (!c || from < 0 || from >= c->count || to < 0 || to >= c->count) return false;
  if (from == to) return true;
  const CorvaChainLink moving = c->links[from];
  if (from < to)
    memmove(&c->links[from], &c->links[from + 1], sizeof(CorvaChainLink) * (size_t)(to - from));
  else
    memmove(&c->links[to + 1], &c->links[to], sizeof(CorvaChainLink) * (size_t)(from - to));
  c->links[to] = moving;
  return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Timeline and mixdown
// ---------------------------------------------------------------------------------------------

double corva_chain_kept(const CorvaChainLink* l, double d) {
  if (!l || !(d > 0)) return 0;
  const double a = std::clamp(l->in, 0.0, d);
  const double b = l->out < 0 || l->out > d ? d : l->out;
  return b - a > 0 ? b - a : 0;
}

int32_t corva_chain_layout(const CorvaChain* c, const double* durations, double* starts, double* kept,
                           double* slides, double* total) {
  if (total) *total = 0;
  if (!c || c->count <= 0) return 0;
  double end = 0, longest = 0, last_kept = -1;
  for (int j = 0; j < c->count; j++) {
    const double k = corva_chain_kept(&c->links[j], durations ? durations[j] : 0);
    double start = end, slide = 0;
    if (k > 0 && last_kept > 0) {
      const double e = std::min({bounded_slide(c->links[j].slide), k, last_kept});
      start = std::max(0.0, end - e);
      slide = std::max(e, 0.0);
    } else if (k > 0) {
      start = 0;
    }
    if (starts) starts[j] = start;
    if (kept) kept[j] = k;
    if (slides) slides[j] = slide;
    if (k > 0) {
      end = start + k;
      last_kept = k;
      longest = std::max(longest, end);
    }
  }
  if (total) *total = longest;
  return c->count;
}

bool corva_chain_mix(const CorvaChain* c, const CorvaAudio* const* audios, CorvaAudio* out, CorvaChainSpans* spans_out,
                     double rate) {
  if (out) *out = CorvaAudio{};
  if (spans_out) *spans_out = CorvaChainSpans{};
  if (!c || !audios || !out || c->count <= 0) return false;
  const int n = c->count;
  std::vector<double> durations, starts((size_t)n), kept((size_t)n), slides((size_t)n);
  const bool decoded = link_durations(c, audios, &durations, &rate);
  double total = 0;
  corva_chain_layout(c, durations.data(), starts.data(), kept.data(), slides.data(), &total);
  if (!decoded || !(rate > 0) || !(total > 0) || !mix_fits(total, rate)) return false;
  const int64_t frames = (int64_t)(total * rate + 0.5);
  if (frames <= 0) return false;  // shorter than half a frame: no frame to hold, nothing mixed
  auto* samples = static_cast<float*>(calloc((size_t)frames * 2, sizeof(float)));
  if (!samples) return false;
  if (spans_out) {
    spans_out->spans = static_cast<double*>(malloc(sizeof(double) * 2 * (size_t)n));
    if (spans_out->spans) {
      for (int j = 0; j < n; j++) {
        spans_out->spans[2 * j] = starts[(size_t)j];
        spans_out->spans[2 * j + 1] = starts[(size_t)j] + kept[(size_t)j];
      }
      spans_out->count = n;
      spans_out->total = total;
    }
  }
  for (int j = 0; j < n; j++) {
    const double k = kept[(size_t)j];
    const CorvaAudio* a = audios[j];
    if (!(k > 0) || !a) continue;
    const double u = slides[(size_t)j], start = starts[(size_t)j];
    double d = 0;
    for (int m = j + 1; m < n; m++)
      if (kept[(size_t)m] > 0) {
        d = slides[(size_t)m];
        break;
      }
    const double offset = std::max(0.0, c->links[j].in);
    const int64_t first = std::max<int64_t>(0, (int64_t)(start * rate));
    const int64_t last = std::min<int64_t>(frames, (int64_t)((start + k) * rate + 0.5));
    for (int64_t f = first; f < last; f++) {
      const double t = (double)f / rate - start;
      if (t < 0) continue;
      double v = u > 0 && t < u ? t / u : 1;
      if (d > 0 && t > k - d) v *= (k - t) / d;
      if (v <= 0) continue;
      const double pos = (t + offset) * a->rate;
      samples[2 * f] += (float)(v * tap(a, 0, pos));
      samples[2 * f + 1] += (float)(v * tap(a, 1, pos));
    }
  }
  out->channels = 2;
  out->rate = rate;
  out->frames = frames;
  out->samples = samples;
  return true;
}

int32_t corva_chain_flatten(const CorvaChain* c, CorvaAudio* out, CorvaChainSpans* spans_out,
                            const CorvaCancelWord* cancel, char* err, int err_size) {
  auto say = [&](const char* text, bool only_if_empty) {
    if (err && err_size > 0 && (!only_if_empty || !err[0])) snprintf(err, (size_t)err_size, "%s", text);
  };
  if (err && err_size > 0) err[0] = 0;
  if (spans_out) *spans_out = CorvaChainSpans{};
  if (!out) return -2;
  *out = CorvaAudio{};
  if (!c || c->count <= 0) {
    say("EMPTY CHAIN", false);
    return -2;
  }
  std::vector<CorvaAudio> decoded((size_t)c->count, CorvaAudio{});
  std::vector<const CorvaAudio*> audios((size_t)c->count, nullptr);
  auto free_all = [&] {
    for (CorvaAudio& a : decoded) corva_audio_free(&a);
  };
  if (c->count > kCorvaChainMaxLinks) {
    say("TOO MANY LINKS", false);
    return -2;
  }
  bool any = false;
  for (int j = 0; j < c->count; j++) {
    if (corva_chain_is(c->links[j].file)) continue;  // a chain inside a chain is left out
    if (cancel && cancel->load(std::memory_order_relaxed)) {
      free_all();
      return -1;
    }
    // A file named by an earlier link was decoded (or refused) once already: its links share it.
    int first = -1;
    for (int i = 0; i < j && first < 0; i++)
      if (strcmp(c->links[i].file, c->links[j].file) == 0) first = i;
    if (first >= 0) {
      audios[(size_t)j] = audios[(size_t)first];
      continue;
    }
    char why[96] = "";
    const int r = corva_audio_decode(c->links[j].file, &decoded[(size_t)j], cancel, why, sizeof why);
    if (r == 0) {
      audios[(size_t)j] = &decoded[(size_t)j];
      any = true;
    } else if (cancel && cancel->load(std::memory_order_relaxed)) {
      free_all();
      return -1;
    } else {
      say(why, true);
    }
  }
  if (!any) {
    say("NO LINK COULD BE READ", true);
    free_all();
    return -2;
  }
  // Told apart from a mix that makes nothing, so the refusal says why.
  std::vector<double> durations;
  double rate = 0, total = 0;
  link_durations(c, audios.data(), &durations, &rate);
  corva_chain_layout(c, durations.data(), nullptr, nullptr, nullptr, &total);
  if (rate > 0 && !mix_fits(total, rate)) {
    say("CHAIN TOO LONG", false);
    free_all();
    return -2;
  }
  CorvaChainSpans spans{};
  const bool mixed = corva_chain_mix(c, audios.data(), out, &spans, 0);
  free_all();
  if (!mixed) {
    say("NOTHING TO MIX", false);
    return -2;
  }
  spans_remember(c->path, spans);
  if (spans_out)
    *spans_out = spans;
  else
    corva_chain_map_free(&spans);
  if (err && err_size > 0) err[0] = 0;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Spans of a mixed chain
// ---------------------------------------------------------------------------------------------

bool corva_chain_spans(const char* path, CorvaChainSpans* out) {
  if (!out) return false;
  *out = CorvaChainSpans{};
  if (!path || !path[0]) return false;
  SpanCache& c = span_cache();
  std::shared_lock<std::shared_mutex> hold(c.lock);
  for (const CacheEntry& e : c.entries) {
    if (!e.path[0] || strcasecmp(e.path, path) != 0) continue;
    out->spans = static_cast<double*>(malloc(sizeof(double) * (e.spans.size() ? e.spans.size() : 1)));
    if (!out->spans) return false;
    std::copy(e.spans.begin(), e.spans.end(), out->spans);
    out->count = (int64_t)e.spans.size() / 2;
    out->total = e.total;
    return true;
  }
  return false;
}

int32_t corva_chain_link_at(const CorvaChainSpans* s, double seconds) {
  if (!s || !s->spans) return -1;
  int32_t found = -1;
  for (int64_t i = 0; i < s->count; i++) {
    const double a = s->spans[2 * i], b = s->spans[2 * i + 1];
    if (a < b && a <= seconds && seconds < b) found = (int32_t)i;
  }
  return found;
}

void corva_chain_map_free(CorvaChainSpans* s) {
  if (!s) return;
  free(s->spans);
  *s = CorvaChainSpans{};
}
