// hask_layers: layers.ref (appended one "layer=" line per link, rewritten through a temporary file
// when linked files move), the layer groups built from its links, and bus.json. Main thread, and
// the layer-stack worker for hask_bus_load; the HaskLayers record owns its link array.
#include "hask_layers.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hask_compat.h"
#include "hask_cput.h"
#include "hask_library_internal.h"
#include "hask_log.h"

using namespace hask_library_internal;

namespace {

constexpr int kLinkLineBytes = 2143;  // longest line layers.ref is read with
// hask_bus_load reads at most this much. hask_bus_save builds its text in a 256-byte buffer, so a
// file it wrote is read whole.
constexpr int kBusFileBytes = 1023;
constexpr int64_t kLayersFileBytes = 64LL << 20;  // 4,096 links of the longest lines fit many times
// Written only when hask_layers_add finds the file empty. It lacks the "layer=" key, so split_link
// refuses it: loading skips it and hask_layers_moved copies it through unchanged.
constexpr char kLayersHeader[] = "hask-layers 1\n";
constexpr char kLinkKey[] = "layer=";

// The file can't hold these in a path: "|" separates fields and a line break ends the link.
bool storable(const char* path) { return !strpbrk(path, "|\r\n"); }

std::string ref_path(const HaskLayers* layers) { return std::string(layers->folder) + "/layers.ref"; }

// "./rest" for a path inside the folder (letter case ignored), else the path itself.
std::string relative(const char* folder, const std::string& path) {
  const size_t n = strlen(folder);
  // The slash test stops a match on half a name. With folder "/m/Song", "/m/song/a.wav" becomes
  // "./a.wav" while "/m/Songs/a.wav" stays as it is.
  if (n > 0 && path.size() > n && strncasecmp(path.c_str(), folder, n) == 0 && path[n] == '/') {
    // Appended rather than "." + substr: GCC 12 warns falsely (-Wrestrict) on that form at -O3.
    std::string out = ".";
    out.append(path, n, std::string::npos);
    return out;
  }
  return path;
}

// Undoes relative(): substr(1) drops the dot and keeps the slash, so "./a.wav" in "/m/Song" gives
// "/m/Song/a.wav". Anything without "./" in front is returned untouched.
std::string expand(const char* folder, const std::string& stored) {
  if (stored.compare(0, 2, "./") == 0) return std::string(folder) + stored.substr(1);
  return stored;
}

// True for root itself and for what lies below it, letter case ignored. path[n] is looked at only
// after the first n characters matched, so the path is at least that long.
bool under(const std::string& path, const char* root) {
  const size_t n = strlen(root);
  return strncasecmp(path.c_str(), root, n) == 0 && (path.size() == n || path[n] == '/');
}

// Fields of a link line. Offset and rate are the last two fields, so nothing in a path can
// shift them; the paths must then be split by exactly one "|".
struct LinkFields {
  std::string layer, base, tail;  // tail: "offset|rate" as written
  int64_t offset;
  double rate;
};

// Cuts from the right, then checks the left. "layer=./a.wav|/m/b.wav|-480|48000.000" gives layer
// "./a.wav", base "/m/b.wav", tail "-480|48000.000", offset -480 and rate 48000. On false the
// fields may be partly filled and must not be used.
bool split_link(const std::string& line, LinkFields* f) {
  if (line.compare(0, sizeof kLinkKey - 1, kLinkKey) != 0) return false;
  const std::string body = line.substr(sizeof kLinkKey - 1);
  const size_t rate_bar = body.rfind('|');
  // A bar at position 0 has nothing before it, and rate_bar - 1 would wrap around to npos and make
  // the next rfind search the whole line again.
  if (rate_bar == std::string::npos || rate_bar == 0) return false;
  const size_t offset_bar = body.rfind('|', rate_bar - 1);
  if (offset_bar == std::string::npos) return false;
  const std::string head = body.substr(0, offset_bar);
  const size_t path_bar = head.find('|');
  if (path_bar == std::string::npos || head.find('|', path_bar + 1) != std::string::npos) return false;
  f->layer = head.substr(0, path_bar);
  f->base = head.substr(path_bar + 1);
  // Kept as text so that hask_layers_moved writes the same digits back instead of formatting the
  // numbers anew.
  f->tail = body.substr(offset_bar + 1);
  const std::string offset = body.substr(offset_bar + 1, rate_bar - offset_bar - 1);
  const std::string rate = body.substr(rate_bar + 1);
  char* end = nullptr;
  f->offset = strtoll(offset.c_str(), &end, 10);
  // *end is the first character strtoll did not use, so "12x" is refused. An empty string also
  // leaves end at the terminator, hence its own test.
  if (offset.empty() || *end) return false;
  f->rate = parse_double_c(rate.c_str(), &end);
  if (rate.empty() || *end) return false;
  return true;
}

// Lines of a text file without their line ends; lines longer than the limit are dropped. Read
// through the bounded reader, so a pipe named layers.ref never blocks; false when the file can't
// be read or is larger than the bound (then it is never rewritten from a part of it).
bool read_lines(const std::string& path, std::vector<std::string>* lines) {
  std::string text;
  // One byte more than the limit is asked for, which tells a file of exactly the limit from a
  // larger one.
  if (!hask_read_head(path.c_str(), (size_t)kLayersFileBytes + 1, &text)) return false;
  if (text.size() > (size_t)kLayersFileBytes) {
    hask_logf("layers: %s is larger than %lld bytes - not read", path.c_str(), (long long)kLayersFileBytes);
    return false;
  }
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    // Cutting at a carriage return as well makes files with CRLF line ends read the same as plain
    // ones.
    const size_t cut = line.find_first_of("\r\n");
    if (cut != std::string::npos) line.resize(cut);
    if (line.size() <= (size_t)kLinkLineBytes) lines->push_back(line);
  }
  return true;
}

// Adds one link in memory, with full paths. The array is allocated once at its full size on the
// first link, so it never has to grow or move. Duplicates are not looked for.
bool keep_link(HaskLayers* layers, const std::string& layer, const std::string& base, int64_t offset, double rate) {
  if (layers->count >= kLayerLinksMax) return false;
  if (!layers->links) {
    layers->links = (HaskLayerLink*)calloc(kLayerLinksMax, sizeof(HaskLayerLink));
    if (!layers->links) return false;
  }
  // A path needs one byte more for its terminator, so a length equal to the array size is already
  // too long. Tested before count goes up, so a refused link takes no slot.
  if (layer.size() >= kLayerPathBytes || base.size() >= kLayerPathBytes) return false;
  HaskLayerLink& link = layers->links[layers->count++];
  memcpy(link.layer, layer.c_str(), layer.size() + 1);
  memcpy(link.base, base.c_str(), base.size() + 1);
  link.offset = offset;
  link.rate = rate;
  return true;
}

}  // namespace

// Leaves folder alone, so the record can still take links through hask_layers_add. links must be
// null or an array from keep_link, which also holds before the first hask_layers_load, since that
// calls this first.
void hask_layers_free(HaskLayers* layers) {
  free(layers->links);
  layers->links = nullptr;
  layers->count = 0;
}

void hask_layers_load(HaskLayers* layers, const char* folder) {
  hask_layers_free(layers);
  corva_text_cut(layers->folder, sizeof layers->folder, folder ? folder : "");
  if (!layers->folder[0]) return;
  std::vector<std::string> lines;
  if (!read_lines(ref_path(layers), &lines)) return;
  for (const std::string& line : lines) {
    LinkFields f;
    // Written as !(rate > 0) so that NaN is refused too. hask_layers_group divides by the rate and
    // relies on this.
    if (!split_link(line, &f) || !(f.rate > 0) || f.layer.empty() || f.base.empty()) continue;
    if (layers->count >= kLayerLinksMax) break;
    keep_link(layers, expand(layers->folder, f.layer), expand(layers->folder, f.base), f.offset, f.rate);
  }
}

// Writes the line to the file first and keeps the link in memory only once that worked. Returns 0
// when both are done, else -1.
int hask_layers_add(HaskLayers* layers, const char* layer_path, const char* base_path, int64_t offset, double rate) {
  if (!layers->folder[0] || !layer_path || !base_path || !layer_path[0] || !base_path[0] || !(rate > 0)) return -1;
  if (!storable(layer_path) || !storable(base_path)) {
    hask_logf("layers: not linked - a path holds \"|\" or a line break: %s", storable(layer_path) ? base_path : layer_path);
    return -1;
  }
  const std::string file = ref_path(layers);
  // Non-blocking, and only onto a regular file: a pipe named layers.ref would hold the main thread.
  const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return -1;
  struct stat st;
  FILE* f = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "ab") : nullptr;
  // Until fdopen succeeds the descriptor is still ours to close; afterwards fclose closes it
  // together with the stream.
  if (!f) {
    close(fd);
    return -1;
  }
  bool ok = true;
  // The position of a stream opened for appending need not start at the end. After this seek
  // ftello gives the file's size, and 0 means the header is due.
  if (fseeko(f, 0, SEEK_END) != 0) ok = false;
  if (ok && ftello(f) == 0) ok = fputs(kLayersHeader, f) >= 0;
  char tail[96];
  hask_snprintf_c(tail, sizeof tail, "|%lld|%.3f\n", (long long)offset, rate);
  const std::string line = std::string(kLinkKey) + relative(layers->folder, layer_path) + "|" +
                           relative(layers->folder, base_path) + tail;
  ok = ok && fputs(line.c_str(), f) >= 0;
  // fclose stands first so that it runs even after a failed write. Its result counts because
  // buffered text may reach the disk only here.
  ok = fclose(f) == 0 && ok;
  if (!ok) return -1;
  return keep_link(layers, layer_path, base_path, offset, rate) ? 0 : -1;
}

// Follows a moved file or folder, in memory first and then in layers.ref. Returns the number of
// paths changed, not of links: a link with both ends under old_path counts as 2.
int hask_layers_moved(HaskLayers* layers, const char* old_path, const char* new_path) {
  if (layers->count == 0 || !old_path || !new_path || !old_path[0] || !new_path[0]) return 0;
  if (!storable(new_path)) {
    hask_logf("layers: links kept on %s - the new path holds \"|\" or a line break", old_path);
    return 0;
  }
  const size_t old_len = strlen(old_path);
  // Swaps the front of a path: moving "/m/a" to "/m/b" turns "/m/a/x.wav" into "/m/b/x.wav" and
  // leaves "/m/ab.wav" alone.
  auto moved = [&](const std::string& path, std::string* out) {
    if (!under(path, old_path)) return false;
    *out = std::string(new_path) + path.substr(old_len);
    // The result is copied into the link's fixed array with its terminator, so a path that would
    // not fit counts as not moved and stays as it was.
    return out->size() < (size_t)kLayerPathBytes;
  };
  int changed = 0;
  for (int i = 0; i < layers->count; ++i) {
    for (char* path : {layers->links[i].layer, layers->links[i].base}) {
      std::string next;
      if (moved(path, &next)) {
        memcpy(path, next.c_str(), next.size() + 1);
        ++changed;
      }
    }
  }
  if (changed == 0) return 0;

  const std::string file = ref_path(layers);
  std::vector<std::string> lines;
  if (!read_lines(file, &lines)) return changed;
  std::string text;
  for (const std::string& line : lines) {
    LinkFields f;
    // The header and lines that can't be parsed go back as they were read.
    if (!split_link(line, &f)) {
      text += line + "\n";
      continue;
    }
    std::string fields[2] = {f.layer, f.base};
    for (std::string& stored : fields) {
      std::string next;
      // old_path is a full path, so the stored form is expanded before comparing. Shortening again
      // afterwards means a file moved out of the folder is stored with its full path, and one
      // moved in as "./".
      if (moved(expand(layers->folder, stored), &next)) stored = relative(layers->folder, next);
    }
    text += std::string(kLinkKey) + fields[0] + "|" + fields[1] + "|" + f.tail + "\n";
  }
  replace_file(file.c_str(), text.data(), text.size());
  return changed;
}

// Collects the files tied to file_path by links, directly or through other files, with their start
// in seconds relative to it. file_path itself is the group's first entry at 0.0 and is not put in
// out.
int hask_layers_group(const HaskLayers* layers, const char* file_path, HaskLayerMember* out, int capacity) {
  if (!layers || layers->count == 0 || !file_path || !file_path[0] || !out || capacity < 1) return 0;
  std::vector<std::pair<std::string, double>> group = {{file_path, 0.0}};
  auto find = [&group](const char* path) {
    for (size_t i = 0; i < group.size(); ++i)
      if (strcasecmp(group[i].first.c_str(), path) == 0) return (int)i;
    return -1;
  };
  bool added = true;
  // A link can join only once one of its ends is in the group, and a later link may bring that end
  // in. So the passes repeat until one adds nothing or the group is full.
  while (added && group.size() < (size_t)kLayerGroupMax) {
    added = false;
    for (int i = 0; i < layers->count && group.size() < (size_t)kLayerGroupMax; ++i) {
      const HaskLayerLink& link = layers->links[i];
      const int b = find(link.base), l = find(link.layer);
      // A link with both ends already in the group adds nothing, so rings and duplicate links come
      // to an end and the first offset found stays.
      if (b >= 0 && l < 0) {
        // An offset of 96000 at rate 48000 puts the layer 2.0 s after its base. A layer linked to
        // that one with 24000 then lands at 2.5 s.
        group.push_back({link.layer, group[(size_t)b].second + (double)link.offset / link.rate});
        added = true;
      } else if (l >= 0 && b < 0) {
        // Same link walked from the layer's side, so the sign turns: seen from that layer, its
        // base starts at -2.0 s.
        group.push_back({link.base, group[(size_t)l].second - (double)link.offset / link.rate});
        added = true;
      }
    }
  }
  const int n = std::min<int>((int)group.size() - 1, std::min(capacity, kLayerGroupMax - 1));
  for (int i = 0; i < n; ++i) {
    corva_text_cut(out[i].path, sizeof out[i].path, group[(size_t)i + 1].first.c_str());
    out[i].offset = group[(size_t)i + 1].second;
  }
  return n;
}

// ---------------------------------------------------------------------------------------------
// bus.json
// ---------------------------------------------------------------------------------------------

namespace {

// A plain search, not a JSON parser: finds the first quoted name, steps over blanks and colons and
// reads the number there. The quotes in the key keep "heat" from matching inside a longer name.
float bus_value(const std::string& text, const char* name) {
  const std::string key = std::string("\"") + name + "\"";
  const size_t at = text.find(key);
  if (at == std::string::npos) return 0.0f;
  const char* p = text.c_str() + at + key.size();
  while (*p == ' ' || *p == '\t' || *p == ':') ++p;
  char* end = nullptr;
  const double v = parse_double_c(p, &end);
  // Infinity and NaN become 0 here because std::clamp in hask_bus_load would let a NaN through.
  return end == p || !std::isfinite(v) ? 0.0f : (float)v;
}

}  // namespace

void hask_bus_default(HaskBus* bus) { *bus = HaskBus{}; }

// Tone and bypass are not looked at. The mixer switches the voice polish on by heat alone.
bool hask_bus_is_unity(const HaskBus* bus) {
  return bus->gain_db == 0.0f && bus->pan == 0.0f && bus->low_db == 0.0f && bus->high_db == 0.0f && bus->heat <= 0.0f;
}

// Returns 1 when the file was read, even if it lacks some names, which then count as 0. On 0 the
// bus holds the defaults. Values out of range are pulled to the nearest limit: a gain_db of 40
// becomes 12.
int hask_bus_load(const char* folder, HaskBus* bus) {
  hask_bus_default(bus);
  if (!folder || !folder[0]) return 0;
  std::string text;
  if (!hask_read_head((std::string(folder) + "/bus.json").c_str(), kBusFileBytes, &text)) return 0;
  bus->gain_db = std::clamp(bus_value(text, "gain_db"), -24.0f, 12.0f);
  bus->pan = std::clamp(bus_value(text, "pan"), -1.0f, 1.0f);
  bus->low_db = std::clamp(bus_value(text, "low_db"), -12.0f, 12.0f);
  bus->high_db = std::clamp(bus_value(text, "high_db"), -12.0f, 12.0f);
  bus->heat = std::clamp(bus_value(text, "heat"), 0.0f, 1.0f);
  bus->tone = std::clamp(bus_value(text, "tone"), -1.0f, 1.0f);
  // Stored as a number, the way hask_bus_save writes it. Any value other than 0 gives 1.
  bus->bypass = bus_value(text, "bypass") != 0.0f ? 1 : 0;
  return 1;
}

// Values are rounded to two or three decimals, so a bus read back can differ slightly from the one
// saved.
int hask_bus_save(const char* folder, const HaskBus* bus) {
  if (!folder || !folder[0] || !bus) return 0;
  char text[256];
  const int n = hask_snprintf_c(text, sizeof text,
                                "{ \"gain_db\": %.2f, \"pan\": %.3f, \"low_db\": %.2f, \"high_db\": %.2f, "
                                "\"heat\": %.3f, \"tone\": %.3f, \"bypass\": %d }\n",
                                bus->gain_db, bus->pan, bus->low_db, bus->high_db, bus->heat, bus->tone, bus->bypass);
  // A result as large as the buffer means the text was cut short. Stopping here leaves the
  // existing bus.json in place.
  if (n < 0 || n >= (int)sizeof text) return 0;
  return replace_file((std::string(folder) + "/bus.json").c_str(), text, (size_t)n) ? 1 : 0;
}
