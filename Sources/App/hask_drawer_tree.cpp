// hask_drawer tree: the session tree (layer sessions nested above their base), the opened session's
// rows with its cut copies, the mappings between visible rows, flat rows, sessions and takes, and
// the small queries the drawing and the actions share (cards, the playing stack, names, whether a
// session may be continued). Main thread only; everything lives in the drawer's record.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "corva_text.h"
#include "hask_compat.h"
#include "hask_derive.h"
#include "hask_drawer.h"
#include "hask_services.h"

namespace {

// Layer links become a parent for each nested session, the parents become a drawing order, and the
// opened session's rows are spliced into that order right after its own row. lib_tree builds the
// order and open_takes builds the rows; both return early while their stored keys still match, so
// the mapping functions call them before reading any position. Row numbers are therefore positions
// in one combined list, and flat_at undoes what flat_of_sess and flat_of_take compute. Results
// live in the drawer record, but some helpers use static scratch arrays, so these calls must not
// overlap on two threads.
HaskStackPartsFn g_stack_parts = nullptr;

bool session_ok(const HaskAppState* app, int s) { return s >= 0 && s < app->library.count; }

void session_folder(const HaskAppState* app, int s, char* out, int size) {
  hask_library_session_path(&app->library, s, out, size);
}

// start and end enclose all usable links to the base, gaps included: pieces at 2..5 s and 8..10 s
// give 2..10. When too_many is set, lib_tree drops the separate pieces but still uses this span.
struct LinkScan {
  int base = -1;
  double start = 0, end = 0;  // the span inside the base, seconds
  bool any = false;
  int segments = 0;
  bool too_many = false;
  HaskDrawerSegment seg[kDrawerSegments] = {};  // seconds until the base's length is known
};

// The layer links of session p that lie on one other session (the first base found).
LinkScan scan_links(const HaskAppState* app, int p) {
  LinkScan scan;
  const HaskLayers& layers = app->layers;
  char name[128], base_name[128];
  for (int i = 0; i < layers.count; ++i) {
    const HaskLayerLink& link = layers.links[i];
    // The layer side must name a take: a link to the session folder itself leaves name empty and
    // is skipped.
    if (tree_session_of(app, link.layer, name) != p || !name[0]) continue;
    const int b = tree_session_of(app, link.base, base_name);
    // A link back into the same session would make it its own parent.
    if (b < 0 || b == p) continue;
    if (scan.base >= 0 && b != scan.base) continue;
    // The offset is in frames, so 96000 at rate 48000 is 2.0 s. A base that is a whole session
    // needs nothing more; if it is a single take, the place of that take within its session is
    // added.
    double offset = link.rate > 0 ? (double)link.offset / link.rate : 0.0;
    if (base_name[0]) {
      const double place = tree_take_place(app, b, base_name, nullptr);
      if (place < 0) continue;
      offset += place;
    }
    double length = 0;
    const double own = tree_take_place(app, p, name, &length);
    if (own < 0) continue;
    // The base is claimed only after both takes have been found, so a link to a missing take
    // cannot shut out a later link to another base.
    scan.base = b;
    if (!scan.any) {
      scan.start = offset;
      scan.end = offset + length;
      scan.any = true;
    } else {
      scan.start = std::min(scan.start, offset);
      scan.end = std::max(scan.end, offset + length);
    }
    if (scan.segments < kDrawerSegments)
      scan.seg[scan.segments++] = {(float)offset, (float)length, (float)own, (float)(own + length)};
    else
      scan.too_many = true;
  }
  return scan;
}

}  // namespace

void drawer_set_stack_parts(HaskStackPartsFn fn) { g_stack_parts = fn; }
// Without a provider the result is -1 and neither parts nor seconds is written.
int drawer_stack_parts(HaskAppState* app, HaskStackPart* parts, int capacity, double* seconds) {
  return g_stack_parts ? g_stack_parts(app, parts, capacity, seconds) : -1;
}

// ---------------------------------------------------------------------------------------------
// Session tree
// ---------------------------------------------------------------------------------------------

int tree_session_of(const HaskAppState* app, const char* path, char* name) {
  // Cleared before any return, so an empty name means either no match or a path that is the
  // session folder itself. The caller's buffer must hold 128 bytes, the size used for the cut
  // below.
  if (name) name[0] = '\0';
  if (!path || !path[0]) return -1;
  const HaskLibrary& lib = app->library;
  char folder[kDrawerPathBytes];
  for (int s = 0; s < lib.count; ++s) {
    session_folder(app, s, folder, sizeof folder);
    const size_t n = strlen(folder);
    if (!n || strncasecmp(path, folder, n) != 0) continue;
    if (path[n] == '\0') return s;
    // The slash must follow the folder directly, so folder "/lib/a" does not claim
    // "/lib/ab/x.wav". A second slash means a deeper file, which belongs to no session here.
    if (path[n] == '/' && path[n + 1] && !strchr(path + n + 1, '/')) {
      if (name) corva_text_cut(name, 128, path + n + 1);
      return s;
    }
  }
  return -1;
}

// Start of a take within its session, found by adding the lengths of the takes listed before it:
// with takes of 10, 20 and 5 s the third starts at 30. Returns -1 when the take is not found,
// which callers must tell apart from a valid 0.
double tree_take_place(const HaskAppState* app, int s, const char* name, double* seconds) {
  static HaskTakeEntry tk[kListTakes];
  if (seconds) *seconds = 0;
  if (!session_ok(app, s) || !name || !name[0]) return -1;
  const int n = hask_library_takes(&app->library, s, tk, kListTakes);
  double at = 0;
  for (int i = 0; i < n; ++i) {
    if (strcasecmp(tk[i].name, name) == 0) {
      if (seconds) *seconds = tk[i].seconds;
      return at;
    }
    at += tk[i].seconds;
  }
  return -1;
}

// Writes the children before their parent, so base 0 with layers 1 and 2 comes out as 1, 2, 0. A
// session beyond the depth limit is left unwritten together with its subtree, and lib_tree appends
// those afterwards.
void tree_emit(HaskAppState* app, int s, int depth, int* position) {
  HaskDrawer& d = app->drawer;
  const int count = app->library.count;
  if (depth > kDrawerTreeDepth || *position >= count) return;
  d.tree_depth[s] = (uint8_t)depth;
  for (int c = 0; c < count; ++c)
    if (c != s && d.tree_parent[c] == s) tree_emit(app, c, depth + 1, position);
  if (*position >= count) return;
  d.tree_order[*position] = (int16_t)s;
  d.tree_position[s] = (int16_t)*position;
  ++*position;
}

void lib_tree(HaskAppState* app) {
  HaskDrawer& d = app->drawer;
  const HaskLibrary& lib = app->library;
  const int count = std::min<int>(lib.count, kDrawerSessions);
  double sum = 0;
  for (int s = 0; s < count; ++s) sum += lib.sessions[s].takes + lib.sessions[s].seconds;
  // The stored counts are one higher than the real ones, so a stored 0 can never match, even for
  // an empty library.
  if (d.tree_key_sessions == count + 1 && d.tree_key_links == app->layers.count + 1 && d.tree_key_sum == sum) return;
  d.tree_key_sessions = count + 1;
  d.tree_key_links = app->layers.count + 1;
  d.tree_key_sum = sum;

  char folder[kDrawerPathBytes];
  for (int s = 0; s < count; ++s) {
    HaskBus bus;
    // Defaults go in first so that bypass has a value even if the load fills in nothing.
    hask_bus_default(&bus);
    session_folder(app, s, folder, sizeof folder);
    hask_bus_load(folder, &bus);
    d.bypass[s] = bus.bypass ? 1 : 0;
  }
  // Starts from a flat list in index order. With no layer links the function returns just below
  // and this order stands.
  for (int s = 0; s < count; ++s) {
    d.tree_parent[s] = -1;
    d.tree_children[s] = 0;
    d.tree_depth[s] = 0;
    d.span_start[s] = d.span_length[s] = 0;
    d.segment_count[s] = 0;
    d.tree_order[s] = (int16_t)s;
    d.tree_position[s] = (int16_t)s;
  }
  if (app->layers.count <= 0) return;

  for (int p = 0; p < count; ++p) {
    // A reference session never nests under another, though it may still serve as a base.
    if (lib.sessions[p].is_ref) continue;
    const LinkScan scan = scan_links(app, p);
    if (scan.base < 0) continue;
    const int b = scan.base;
    d.tree_parent[p] = (int16_t)b;
    const double base_len = lib.sessions[b].seconds;
    if (base_len > 0 && scan.any && scan.end > scan.start) {
      // The span is stored as fractions of the base and clipped to it: 20..130 s on a 100 s base
      // gives start 0.2 and length 0.8.
      const double a = std::max(0.0, scan.start / base_len), e = std::min(1.0, scan.end / base_len);
      if (e > a) {
        d.span_start[p] = (float)a;
        d.span_length[p] = (float)(e - a);
      }
    }
    const double own_len = lib.sessions[p].seconds;
    // Both lengths are divisors here, so each must be positive. Base fractions place a piece on
    // the base, own fractions say which part of this session it shows; unlike the span, they are
    // not clipped.
    if (!scan.too_many && scan.segments > 0 && own_len > 0 && base_len > 0) {
      for (int k = 0; k < scan.segments; ++k) {
        const HaskDrawerSegment& g = scan.seg[k];
        d.segments[p][k] = {(float)(g.base_start / base_len), (float)(g.base_length / base_len),
                            (float)(g.own_start / own_len), (float)(g.own_end / own_len)};
      }
      d.segment_count[p] = (uint8_t)scan.segments;
    }
  }
  // A cycle of layer links is cut at the first of its sessions in index order.
  for (int i = 0; i < count; ++i) {
    // Follows the parents upward from i. If 0 and 1 point at each other, 0 loses its parent and 1
    // stays nested under 0. The step limit ends the walk when i leads into a cycle it is not part
    // of. This must come before the emit below, which starts only from sessions without a parent.
    int at = d.tree_parent[i];
    for (int step = 0; at >= 0 && step < count; ++step) {
      if (at == i) {
        d.tree_parent[i] = -1;
        break;
      }
      at = d.tree_parent[at];
    }
  }
  for (int s = 0; s < count; ++s) {
    const int parent = d.tree_parent[s];
    if (parent >= 0 && d.tree_children[parent] < 255) d.tree_children[parent]++;
  }
  static uint8_t emitted[kDrawerSessions];
  for (int s = 0; s < count; ++s) d.tree_position[s] = -1;
  int position = 0;
  for (int s = 0; s < count; ++s)
    if (d.tree_parent[s] < 0) tree_emit(app, s, 0, &position);
  // Sessions too deep to emit (and those under them) follow in index order.
  memset(emitted, 0, sizeof emitted);
  for (int k = 0; k < position; ++k) emitted[d.tree_order[k]] = 1;
  // Gives each remaining session a place, so that tree_order lists every session once. These keep
  // depth 0, because tree_emit returns before setting it.
  for (int s = 0; s < count && position < count; ++s) {
    if (emitted[s]) continue;
    d.tree_order[position] = (int16_t)s;
    d.tree_position[s] = (int16_t)position++;
  }
}

// ---------------------------------------------------------------------------------------------
// Opened-session rows
// ---------------------------------------------------------------------------------------------

namespace {

// Scans the opened session's cut-format folders: which takes have copies, and their sizes.
void scan_cuts(HaskAppState* app, int s) {
  HaskDrawer& d = app->drawer;
  // Raised even when the scan finds nothing, because open_takes keeps this number in its row key
  // and must rebuild its rows after each scan.
  d.rows_gen++;
  memset(d.cut_mask, 0, sizeof d.cut_mask);
  memset(d.cut_sizes, 0, sizeof d.cut_sizes);
  memset(d.format_files, 0, sizeof d.format_files);
  memset(d.format_bytes, 0, sizeof d.format_bytes);
  if (app->library.sessions[s].is_ref) return;
  char folder[kDrawerPathBytes], dir[kDrawerPathBytes], pattern[kDrawerPathBytes + 16];
  session_folder(app, s, folder, sizeof folder);
  for (int k = 0; k < kDrawerFormats; ++k) {
    hask_derive_dir(folder, k, dir, sizeof dir);
    if (!dir[0] || snprintf(pattern, sizeof pattern, "%s/*.%s", dir, hask_derive_ext(k)) >= (int)sizeof pattern)
      continue;
    WIN32_FIND_DATAA found;
    HANDLE scan = FindFirstFileA(pattern, &found);
    if (scan == INVALID_HANDLE_VALUE) continue;
    do {
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      // The size arrives as two 32-bit halves; the cast comes before the shift so the high half is
      // not lost. High 1 and low 0 is 4 GiB.
      const int64_t size = ((int64_t)found.nFileSizeHigh << 32) | found.nFileSizeLow;
      // Counted before the search for a take, so a file that matches no take still adds to the
      // folder's row and size.
      d.format_files[k]++;
      d.format_bytes[k] += size;
      const char* dot = strrchr(found.cFileName, '.');
      const size_t stem = dot ? (size_t)(dot - found.cFileName) : strlen(found.cFileName);
      for (int t = 0; t < d.take_count; ++t) {
        const char* name = d.takes[t].name;
        const char* tdot = strrchr(name, '.');
        const size_t tstem = tdot ? (size_t)(tdot - name) : strlen(name);
        // Names match without their extensions and in any letter case: "Take1.wav" owns
        // "take1.mp3" but not "take10.mp3".
        if (tstem != stem || strncasecmp(name, found.cFileName, stem) != 0) continue;
        d.cut_mask[t] |= (uint8_t)(1u << k);
        d.cut_sizes[t][k] = size;
        break;
      }
    } while (FindNextFileA(scan, &found));
    FindClose(scan);
  }
}

}  // namespace

// Returns the number of rows under the opened session, or 0 unless it is also the listed one,
// since the take list belongs to the listed session.
int open_takes(HaskAppState* app) {
  HaskDrawer& d = app->drawer;
  const int s = d.opened;
  if (!session_ok(app, s) || s != d.listed) return 0;
  const bool live = app->engine.armed.load(std::memory_order_relaxed) &&
                    app->engine.gate_open_published.load(std::memory_order_relaxed) && lib_item_is_live(app, s);
  // Folders are scanned again only when the take list has a new generation; the added 1 keeps a
  // stored 0 from matching generation 0.
  if (d.cut_scan_gen != d.take_list_gen + 1) {
    d.cut_scan_gen = d.take_list_gen + 1;
    scan_cuts(app, s);
  }
  const int takes = std::min(d.take_count, kDrawerTakes);
  // Whatever can change the rows must be in this key. Going live adds a row without a new scan, so
  // it has its own entry.
  const int key[4] = {s, takes, d.rows_gen, live ? 1 : 0};
  if (d.row_count != 0 && memcmp(key, d.row_key, sizeof key) == 0) return d.row_count;
  int n = 0;
  // Order is format folders, then each take followed by its copies, then the live take. With one
  // format and two takes, the first having a copy, the rows are folder, take 0, copy, take 1, so
  // take_row holds 1 and 3.
  for (int k = 0; k < kDrawerFormats; ++k)
    if (d.format_files[k] > 0) {
      d.row_take[n] = -1;
      d.row_format[n++] = (uint8_t)k;
    }
  for (int t = 0; t < takes; ++t) {
    d.take_row[t] = (int16_t)n;
    d.row_take[n] = (int16_t)t;
    d.row_format[n++] = kDrawerTakeRow;
    for (int k = 0; k < kDrawerFormats; ++k)
      if (d.cut_mask[t] & (1u << k)) {
        d.row_take[n] = (int16_t)t;
        d.row_format[n++] = (uint8_t)k;
      }
  }
  // One extra entry past the last take, so flat_of_take can find the live take's row by using the
  // take count as its index.
  d.take_row[takes] = (int16_t)n;
  if (live) {
    d.row_take[n] = (int16_t)takes;
    d.row_format[n++] = kDrawerTakeRow;
  }
  d.row_count = n;
  memcpy(d.row_key, key, sizeof key);
  return n;
}

// ---------------------------------------------------------------------------------------------
// Mappings
// ---------------------------------------------------------------------------------------------

int flat_of_sess(HaskAppState* app, int s) {
  if (!session_ok(app, s)) return -1;
  lib_tree(app);
  const int rows = open_takes(app);
  const HaskDrawer& d = app->drawer;
  int flat = d.tree_position[s];
  // Only sessions after the opened one are pushed down: with it at position 2 and 4 rows open, the
  // session at position 3 is flat row 7.
  if (rows > 0 && d.tree_position[d.opened] < flat) flat += rows;
  return flat;
}

int flat_of_take(HaskAppState* app, int t) {
  lib_tree(app);
  const int rows = open_takes(app);
  const HaskDrawer& d = app->drawer;
  if (!session_ok(app, d.opened)) return -1;
  const int base = d.tree_position[d.opened] + 1;
  if (rows > 0 && t >= 0 && t <= d.take_count) return base + d.take_row[t];
  // Used when no rows are open or t is out of range; t of -1 gives the opened session's own row.
  return base + t;
}

// Returns the session at flat row i, or -1 for the opened session's rows and anything outside the
// list. take tells these apart: a take index, -2 for a format folder or cut copy, or -1 when i is
// a session or out of range. With the session at 2 and 4 rows open, 3..6 are its rows and 7 is the
// session at position 3.
int flat_at(HaskAppState* app, int i, int* take) {
  if (take) *take = -1;
  lib_tree(app);
  const int rows = open_takes(app);
  const HaskDrawer& d = app->drawer;
  const int count = app->library.count;
  const int n = rows > 0 ? d.tree_position[d.opened] : count;
  if (rows > 0 && i > n && i <= n + rows) {
    const int r = i - n - 1;
    if (take) *take = d.row_format[r] == kDrawerTakeRow ? d.row_take[r] : -2;
    return -1;
  }
  if (rows > 0 && i > n) i -= rows;
  return i >= 0 && i < count ? d.tree_order[i] : -1;
}

bool lib_pinned(HaskAppState* app) {
  lib_tree(app);
  const int rows = open_takes(app);
  if (rows <= 0) return false;
  const HaskDrawer& d = app->drawer;
  // True once the opened session has scrolled off the top while at least one of its rows still
  // fits below the pinned line. At position 2 with 4 rows that is scroll 3 to 5; at 6 only the
  // last row is left and it takes the top line itself.
  return flat_of_sess(app, d.opened) < d.scroll && d.scroll < d.tree_position[d.opened] + rows;
}

int screen_at(HaskAppState* app, int v, int* take) {
  // The pinned session covers the flat row that would stand on the top line, so a hit there must
  // give the session and not the hidden row.
  if (v == 0 && lib_pinned(app)) {
    if (take) *take = -1;
    return app->drawer.opened;
  }
  return flat_at(app, v + app->drawer.scroll, take);
}

// Discards both map jobs' results under their locks. Until map_job is ready again for the selected
// session, continue_blocked answers "READING...".
void drawer_maps_stale(HaskAppState* app) {
  for (HaskDrawerJob* job : {&app->drawer.map_job, &app->drawer.map_spare}) {
    std::lock_guard<std::mutex> hold(job->lock);
    job->generation.fetch_add(1);
    job->ready = 0;
    job->session = -1;
  }
}

// ---------------------------------------------------------------------------------------------
// Queries the drawing shares
// ---------------------------------------------------------------------------------------------

bool klib_holds_session(const HaskAppState* app, const HaskSessionEntry* entry) {
  const HaskDrawer& d = app->drawer;
  return entry && d.klib && d.klib_take == -1 && d.klib_path[0] && strcmp(d.held_session, entry->path) == 0;
}

// The key includes take count and modified time, so a changed session no longer finds its old
// card. A null result with found set means the card exists but its outline is not ready; with
// found at 0 there is no card.
const float* scard_find(HaskAppState* app, const HaskSessionEntry* entry, int* found) {
  if (found) *found = 0;
  if (!entry) return nullptr;
  char key[sizeof(HaskDrawerCard::key)];
  if (!corva_text_printf(key, sizeof key, "%s|%d|%llu", entry->path, entry->takes,
                         (unsigned long long)entry->modified))
    return nullptr;
  for (HaskDrawerCard& card : app->drawer.cards) {
    if (!card.key[0] || strcmp(card.key, key) != 0) continue;
    if (found) *found = 1;
    // The acquire load keeps outline from being read ahead of the state that announces it.
    return card.state.load(std::memory_order_acquire) == 1 ? card.outline : nullptr;
  }
  return nullptr;
}

bool stack_member(HaskAppState* app, const char* path, float* fraction, double session_seconds) {
  if (fraction) *fraction = -1;
  const HaskDrawer& d = app->drawer;
  if (!g_stack_parts || !path || !path[0] || d.klib_quiet) return false;
  if (d.playing_take < 0 && !d.session_playing) return false;
  static HaskStackPart parts[kLayerGroupMax * 2];
  double t = 0;
  const int n = g_stack_parts(app, parts, (int)(sizeof parts / sizeof parts[0]), &t);
  if (n <= 0) return false;
  bool any = false;
  double position = -1, before = 0;
  for (int i = 0; i < n; ++i) {
    const HaskStackPart& m = parts[i];
    if (m.base || !m.path || strcasecmp(m.path, path) != 0) continue;  // members only
    // One bypassed part is enough to report the whole path as not in the stack.
    if (m.bypass) return false;
    any = true;
    const double length = m.rate > 0 ? (double)m.frames / m.rate : 0.0;
    // Parts are laid end to end on the session's own time, leaving out gaps in the stack. With 10
    // s parts starting at 0 and 20, t = 25 gives 5 + 10 = 15 s, and in the gap at t = 15 the
    // position rests at 10 s. For a 40 s session, 15 s becomes 0.375.
    if (t >= m.start) position = std::min(t - m.start, length) + before;
    before += length;
  }
  if (!any) return false;
  // A member that has not started yet, or whose session length is unknown, reports 0; -1 is left
  // for paths that are not members.
  if (fraction)
    *fraction = position < 0 || session_seconds <= 0 ? 0.0f : (float)std::min(position / session_seconds, 1.0);
  return true;
}

bool sess_named(const HaskSessionEntry* entry, char* label) {
  if (label) label[0] = '\0';
  if (!entry) return false;
  const char* slash = strrchr(entry->path, '/');
  const char* last = slash ? slash + 1 : entry->path;
  bool stamp = true;
  for (int i = 0; i < 6; ++i)
    if (last[i] < '0' || last[i] > '9') stamp = false;
  // Six digits alone, or six digits, a dash and more digits, count as an automatic name: "123456"
  // and "123456-2" do, "123456-b" does not. For those the label stays empty and the result is
  // false.
  if (stamp && last[6] != '\0') {
    stamp = last[6] == '-';
    for (const char* c = last + 7; stamp && *c; ++c)
      if (*c < '0' || *c > '9') stamp = false;
  }
  if (stamp) return false;
  if (label) corva_text_cut(label, kDrawerNameBytes, last);
  return last[0] != '\0';
}

// Returns the first reason that applies, or null when the session may be continued. The order
// matters: recording states outrank selection problems, and the index check must precede the read
// of is_ref.
const char* continue_blocked(HaskAppState* app) {
  HaskDrawer& d = app->drawer;
  const bool armed = app->engine.armed.load(std::memory_order_relaxed) != 0;
  const int s = d.selected;
  if (armed && lib_item_is_live(app, s)) return "SESSION ACTIVE";
  if (armed) return "STOP RECORDING TO SWITCH SESSIONS";
  if (app->open_session.dir[0] || app->engine.write_position.load(std::memory_order_relaxed) > 0)
    return "STOP THE SESSION FIRST";
  if (!session_ok(app, s)) return "PICK A SESSION";
  if (app->library.sessions[s].is_ref) return "A REFERENCE SESSION";
  // take_count describes the listed session, so it says nothing about the selection unless the two
  // are the same.
  if (d.listed != s || d.take_count <= 0) return "NO TAKES";
  {
    std::lock_guard<std::mutex> hold(d.map_job.lock);
    if (!d.map_job.ready || d.map_job.session != s) return "READING...";
  }
  return nullptr;
}
