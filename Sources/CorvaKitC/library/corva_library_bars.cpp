// corva_library_bars: bars mode. The block grid under the player strip comes either from the found
// tempo (blocks of 1, 2, 4 or 8 bars shifted by the file's bar offset) or from the caller's named
// sections of the previewed file; while the player loops without LOOP, the loop follows the block
// under the play head. Main thread only; owns the envelope and the kept sections.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "corva_audio.h"
#include "corva_library_internal.h"
#include "corva_player.h"
#include "corva_text.h"

namespace {

// Cuts the previewed sound into a row of time blocks and keeps the player's loop on one of them.
// bars_geo works the grid out afresh from the library's state, and blk_at, blk_s and blk_e read
// just the record it fills, so looping and dragging agree on the same edges. Sections win over the
// tempo whenever sec_now is above zero. Both kinds of grid need tempo_audio to be set, and
// bars_env_build compares that pointer with the player's current sound before it reads samples.
// Times are seconds throughout; the player's region is handed over as fractions of the duration.
constexpr double kEdge = 0.02;           // a partial block shorter than this is no block
constexpr double kEnvSectionStep = 0.02;
// With a stride of 8 frames, a step of 16 still gives about two readings per envelope entry;
// shorter steps are refused.
constexpr int kEnvMinStepFrames = 16;
constexpr int kEnvMaxEntries = 399999;
constexpr int kEnvStride = 8;            // every eighth frame is enough for a loudness outline
constexpr double kMinSectionLen = 0.05;  // sections this short are not made readable
constexpr double kMinSectionWidth = 30.0;
constexpr double kMaxRowWidths = 60.0;
constexpr double kMinBlockWidth = 44.0;
constexpr double kLoopSlack = 0.05;
// Looks a little inside the loop, so that rounding at its start cannot pick the block before it.
constexpr double kLoopProbe = 0.06;
constexpr double kHeadProbe = 0.004;
constexpr double kSameEdge = 1e-6;

// The test on the pointer comes first, so null is a plain false. A rate that is not a number fails
// too.
bool valid_sound(const CorvaAudio* a) {
  return a && a->samples && a->frames > 0 && a->channels > 0 && a->rate > 0.0;
}

}  // namespace

const CorvaAudio* player_sound(const CorvaLibrary* lib) {
  const CorvaAudio* a = corva_library_audio(lib);
  return valid_sound(a) ? a : nullptr;
}

// ---------------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------------

void bars_clear(CorvaLibrary* lib) {
  if (!lib) return;
  corva_sense_cancel(&lib->sense);
  free(lib->env);
  lib->env = nullptr;
  lib->env_count = 0;
  lib->env_step = 0.0;
  lib->tempo_found = 0;
  lib->bpm = 0.0f;
  lib->beat_phase = 0.0;
  lib->tempo_conf = 0.0f;
  lib->tempo_key = -1;
  // Without this pointer bars_geo gives no blocks and corva_library_bars_ready reports false while
  // the mode is on with a valid sound.
  lib->tempo_audio = nullptr;
  lib->bar_loop = 0;
  lib->block_drag = 0;
}

void sections_free(CorvaLibrary* lib) {
  if (!lib) return;
  // Each text is a strdup of its own, so the texts go before the array that holds them.
  for (int i = 0; i < lib->section_count; ++i) free(lib->sections[i].text);
  free(lib->sections);
  lib->sections = nullptr;
  lib->section_count = 0;
}

void corva_library_set_bars(CorvaLibrary* lib, bool on) {
  if (!lib || (lib->bars != 0) == on) return;
  // bars_clear drops bar_loop, and bars_loop gives the region back only while that flag is set; so
  // the region has to return to the marks before the clearing.
  if (!on && lib->player) region_to_marks(lib);
  bars_clear(lib);
  lib->bars = on ? 1 : 0;
}

bool corva_library_bars(const CorvaLibrary* lib) { return lib && lib->bars; }

void corva_library_set_bars_per(CorvaLibrary* lib, int count) {
  if (!lib || (count != 1 && count != 2 && count != 4 && count != 8)) return;
  lib->bars_per = count;
  // Another block length changes the width of the row, so the old offset would point at a
  // different place in the sound.
  lib->blocks_scroll = 0.0f;
}

int corva_library_bars_per(const CorvaLibrary* lib) { return lib ? lib->bars_per : 4; }

bool corva_library_bars_ready(const CorvaLibrary* lib) {
  // Ready here means nothing to wait for: the mode off, no player or no usable sound all answer
  // true.
  if (!lib || !lib->bars || !lib->player) return true;
  const CorvaAudio* a = player_sound(lib);
  if (!a) return true;
  // The load count is compared as well, since a later load could put its sound at the same
  // address.
  if (lib->tempo_audio != a || lib->tempo_loads != lib->player->loads.load()) return false;
  return lib->tempo_found || sec_now(lib) > 0;
}

// ---------------------------------------------------------------------------------------------
// Sections
// ---------------------------------------------------------------------------------------------

void corva_library_set_sections(CorvaLibrary* lib, const char* path, const CorvaLibrarySection* sections,
                                int count) {
  if (!lib) return;
  // The old sections are freed before the new ones are read, so the caller must not pass the
  // library's own array.
  sections_free(lib);
  lib->section_shown = -1;
  lib->sections_path[0] = 0;
  lib->bar_loop = 0;
  if (!path || !path[0] || !sections || count < 1) return;
  // A path that does not fit would name another file: no sections are kept for it.
  if (!corva_text_copy(lib->sections_path, sizeof lib->sections_path, path)) return;
  auto* kept = static_cast<CorvaLibrarySection*>(calloc((size_t)count, sizeof(CorvaLibrarySection)));
  if (!kept) {
    lib->sections_path[0] = 0;
    return;
  }
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const CorvaLibrarySection& s = sections[i];
    // Written as negated comparisons so that values that are not numbers are dropped as well. A
    // start of 0 is kept, a length of 0 is not.
    if (!(s.length > 0.0) || !(s.start >= 0.0)) continue;
    CorvaLibrarySection copy = s;
    copy.name[sizeof copy.name - 1] = 0;
    copy.tag[sizeof copy.tag - 1] = 0;
    copy.text = (s.text && s.text[0]) ? strdup(s.text) : nullptr;
    int at = n;  // after every kept section with a start at or before this one
    while (at > 0 && kept[at - 1].start > copy.start) --at;
    // Keeps the array ordered by start, which blk_at relies on. With 0 and 8 kept and 4 arriving,
    // at is 1 and one record moves up to slot 2; equal starts stay in the caller's order.
    memmove(&kept[at + 1], &kept[at], sizeof(CorvaLibrarySection) * (size_t)(n - at));
    kept[at] = copy;
    ++n;
  }
  lib->sections = kept;
  lib->section_count = n;
  if (lib->tempo_audio && !lib->env) bars_env_build(lib, kEnvSectionStep);
}

int corva_library_sections(const CorvaLibrary* lib) { return lib ? sec_now(lib) : 0; }

// Sections count only for the file they were given for: the previewed path must match exactly and
// still be listed. Otherwise the answer is 0 and bars_geo falls back to the tempo.
int sec_now(const CorvaLibrary* lib) {
  if (!lib || lib->section_count <= 0 || !lib->sections_path[0] || !lib->preview_path[0]) return 0;
  if (strcmp(lib->preview_path, lib->sections_path) != 0) return 0;
  if (find_ref(lib, lib->preview_path) < 0) return 0;
  return lib->section_count;
}

// ---------------------------------------------------------------------------------------------
// Envelope
// ---------------------------------------------------------------------------------------------

void bars_env_build(CorvaLibrary* lib, double step) {
  if (!lib) return;
  const CorvaAudio* a = lib->tempo_audio;
  // The samples are read: only while the player still holds the sound the state belongs to.
  if (!valid_sound(a) || a != player_sound(lib)) return;
  double step_frames = a->rate * step;
  if (!(step_frames >= kEnvMinStepFrames)) return;
  int64_t whole = (int64_t)((double)a->frames / step_frames);
  if (whole > kEnvMaxEntries) whole = kEnvMaxEntries;
  // One entry more than the whole steps, for the remainder. At 48000 frames a second and a step of
  // 0.02, ten seconds give 480000 / 960 = 500 steps and 501 entries.
  int count = (int)whole + 1;
  auto* env = static_cast<float*>(malloc(sizeof(float) * (size_t)count));
  if (!env) return;
  for (int i = 0; i < count; ++i) {
    // Both ends come from the index, not from a running sum, so a fractional step does not drift
    // and each entry starts where the last one ended.
    int64_t from = (int64_t)(i * step_frames);
    int64_t to = (int64_t)((i + 1) * step_frames);
    if (to > a->frames) to = a->frames;
    float peak = 0.0f;
    for (int64_t f = from; f < to; f += kEnvStride) {
      // Samples are interleaved by channel, so this reads the first channel of each frame visited.
      float v = std::fabs(a->samples[f * a->channels]);
      if (v > peak) peak = v;
    }
    env[i] = peak;
  }
  // The old envelope is replaced after the new one is complete; a failed allocation leaves it in
  // use.
  free(lib->env);
  lib->env = env;
  lib->env_count = count;
  lib->env_step = step;
}

// ---------------------------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------------------------

bool bars_geo(const CorvaLibrary* lib, CorvaLibraryBarGeo* geo) {
  if (!lib || !geo) return false;
  memset(geo, 0, sizeof *geo);
  const CorvaAudio* a = lib->tempo_audio;
  if (!a) return false;
  double width = lib->blocks_rect[2];
  double duration = a->rate > 0.0 ? (double)a->frames / a->rate : 0.0;
  int sections = sec_now(lib);
  if (sections > 0) {
    if (!(duration > 0.0)) return false;
    // Borrowed from the library: the geometry must not be used after the sections are replaced or
    // freed.
    geo->table = lib->sections;
    geo->block_count = sections;
    geo->duration = duration;
    // An average, used for block_width; the real edges of sections come from the table.
    geo->block_len = duration / sections;
    double scale = width > 0.0 ? width / duration : 1.0;
    double shortest = 0.0;
    for (int i = 0; i < sections; ++i) {
      double len = lib->sections[i].length;
      if (len > kMinSectionLen && (shortest == 0.0 || len < shortest)) shortest = len;
    }
    // A width of 600 over 300 seconds gives scale 2. A shortest section of 5 seconds would be 10
    // wide, so the scale becomes 30 / 5 = 6. The cap below is 60 * 600 / 300 = 120 and does not
    // bite here.
    if (shortest > 0.0 && shortest * scale < kMinSectionWidth) scale = kMinSectionWidth / shortest;
    if (width > 0.0 && scale > kMaxRowWidths * width / duration) scale = kMaxRowWidths * width / duration;
    geo->scale = scale;
    geo->block_width = geo->block_len * scale;
    return true;
  }
  if (!lib->tempo_found || !(lib->bpm > 0.0f)) return false;
  double beat = 60.0 / lib->bpm;
  double first_beat = std::fmod(lib->beat_phase, beat);
  // fmod keeps the sign: with a beat of 0.5, a phase of -0.1 becomes 0.4.
  if (first_beat < 0.0) first_beat += beat;
  int per_block = lib->bars_per < 1 ? 16 : 4 * lib->bars_per;
  double block_len = per_block * beat;
  // The shift may be negative, and so may its remainder: -3 beats in a block of 16 become 13.
  int shift = ((per_block + lib->bump_now % per_block) % per_block);
  // At 120 bpm with 4 bars a beat is 0.5 and a block 8 seconds; a shift of 4 beats and a first
  // beat at 0.2 put the first full block at 2.2, with a lead-in block before it.
  double first = std::fmod(shift * beat + first_beat, block_len);
  int lead_in = 0;
  if (first > kEdge)
    lead_in = 1;
  else
    first = 0.0;
  // The small addition keeps a quotient just below a whole number from losing a block. With first
  // at 2.2, a 30 second file gives floor(27.8 / 8) = 3 whole blocks, 3.8 seconds left for a
  // closing one, and 5 blocks with the lead-in.
  double whole = std::floor((duration - first) / block_len + 1e-6);
  if (whole < 0.0) whole = 0.0;
  int closing = (duration - first - whole * block_len) > kEdge ? 1 : 0;
  int count = lead_in + (int)whole + closing;
  if (count <= 0 || !(duration > 0.0)) return false;
  double scale = width > 0.0 ? width / duration : 1.0;
  if (block_len * scale < kMinBlockWidth) scale = kMinBlockWidth / block_len;
  geo->first = first;
  geo->block_len = block_len;
  geo->beat = beat;
  geo->duration = duration;
  geo->scale = scale;
  geo->block_count = count;
  geo->lead_in = lead_in;
  geo->block_width = block_len * scale;
  geo->table = nullptr;
  return true;
}

int blk_at(const CorvaLibraryBarGeo* geo, double t) {
  if (!geo || t < 0.0 || t >= geo->duration) return -1;
  if (geo->table) {
    int found = -1;
    // The last start at or before t wins and lengths are not looked at, so a gap belongs to the
    // section before it. Before the first start the answer is -1.
    for (int i = 0; i < geo->block_count; ++i)
      if (geo->table[i].start <= t) found = i;
    return found;
  }
  if (t < geo->first) return geo->lead_in ? 0 : -1;
  int i = geo->lead_in + (int)std::floor((t - geo->first) / geo->block_len);
  // A tail too short for a block of its own counts into the last block.
  return i < geo->block_count - 1 ? i : geo->block_count - 1;
}

double blk_s(const CorvaLibraryBarGeo* geo, int index) {
  if (geo->table) return geo->table[index].start;
  if (geo->lead_in && index == 0) return 0.0;
  return geo->first + (index - geo->lead_in) * geo->block_len;
}

double blk_e(const CorvaLibraryBarGeo* geo, int index) {
  double e;
  if (geo->table)
    e = geo->table[index].start + geo->table[index].length;
  else if (geo->lead_in && index == 0)
    e = geo->first;
  else
    e = geo->first + (index - geo->lead_in + 1) * geo->block_len;
  // The end is cut at the duration, which is what makes a closing block short: 2.2 + 4 * 8 = 34.2
  // becomes 30.
  return e < geo->duration ? e : geo->duration;
}

// ---------------------------------------------------------------------------------------------
// Bar loop and drags
// ---------------------------------------------------------------------------------------------

void bars_loop(CorvaLibrary* lib) {
  if (!lib || !lib->player) return;
  CorvaLibraryBarGeo g;
  if (!lib->marker_loop && lib->player->loop.load() && bars_geo(lib, &g)) {
    double t = corva_player_frac(lib->player) * g.duration;
    if (lib->bar_loop && corva_player_region_armed(lib->player) && t >= lib->loop_from - kLoopSlack &&
        t <= lib->loop_to) {
      // A loop is kept while the head is in it and its edges still fit the grid. After a change
      // from 4 bars to 2 at 120 bpm, a loop of 0 to 8 no longer matches the block 0 to 4 and is
      // set anew.
      int b = blk_at(&g, lib->loop_from + kLoopProbe);
      if (b >= 0 && std::fabs(blk_s(&g, b) - lib->loop_from) <= kSameEdge &&
          std::fabs(blk_e(&g, b) - lib->loop_to) <= kSameEdge)
        return;
    }
    // A head within 4 ms of the next edge already counts into the next block. A probe past the end
    // finds none and leaves the region as it is.
    int b = blk_at(&g, t + kHeadProbe);
    if (b < 0) return;
    lib->loop_from = blk_s(&g, b);
    double end = blk_e(&g, b);
    lib->loop_to = end < g.duration ? end : g.duration;
    lib->bar_loop = 1;
    corva_player_set_region(lib->player, true, lib->loop_from / g.duration, lib->loop_to / g.duration);
    return;
  }
  // Reached when looping stops, marker_loop takes over or there is no grid; clearing the flag
  // makes the return to the marks happen once.
  if (lib->bar_loop) {
    region_to_marks(lib);
    lib->bar_loop = 0;
  }
}

bool bars_drag_info(const CorvaLibrary* lib, int block, CorvaLibraryRange* out) {
  if (!lib || !out) return false;
  memset(out, 0, sizeof *out);
  CorvaLibraryBarGeo g;
  if (!bars_geo(lib, &g) || block < 0 || block >= g.block_count) return false;
  int row = lib->preview_path[0] ? find_ref(lib, lib->preview_path) : -1;
  out->item = row >= 0 ? &lib->items[row] : nullptr;
  out->start = blk_s(&g, block);
  out->length = blk_e(&g, block) - out->start;
  if (!g.table) {
    out->bpm = lib->bpm;
    out->bars_per = lib->bars_per;
    // A closing block of 3.8 seconds in a grid of 8 is 4.2 short and gets the flag.
    out->is_short = (g.block_len - out->length) > kEdge ? 1 : 0;
  }
  out->gain = lib->gain;
  return true;
}

bool corva_library_dragging(const CorvaLibrary* lib, CorvaLibraryRange* out) {
  if (!lib || lib->block_drag != 2) return false;
  CorvaLibraryRange tmp;
  return bars_drag_info(lib, lib->block_dragged, out ? out : &tmp);
}
