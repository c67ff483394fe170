// hask_view_options: the SETTINGS page of the OPTIONS pane — rows, layout, scrolling, drawing,
// pointer and keys — and the window's side of the row actions: a folder chooser (zenity, started
// from an argument vector) read without waiting so the frame keeps drawing, and the file manager
// (xdg-open, started detached and reaped off the main thread by the kit). Main thread only.
// Owns the page record and the one chooser in flight.
#include "hask_view_options.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "corva_ctl.h"
#include "corva_draw.h"
#include "corva_firewall.h"
#include "corva_glyph.h"
#include "corva_headless.h"
#include "corva_text.h"
#include "corva_theme.h"
#include "corva_ui.h"
#include "hask_compat.h"
#include "hask_guide.h"
#include "hask_log.h"
#include "hask_main.h"
#include "hask_main_remote.h"
#include "hask_picker.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Row tables
// [SECTION] Value texts
// [SECTION] Layout
// [SECTION] Drawing
// [SECTION] Pointer and keys
// [SECTION] Choosers and the file manager

// ---------------------------------------------------------------------------------------------
// [SECTION] Row tables
// ---------------------------------------------------------------------------------------------

const int kOptOrder[kOptOrderCount] = {7,  0,  1,  4,  5,  6,  14, 21, 15, 8,  9,  10, 11, 28,
                                       41, 29, 30, 37, 38, 39, 40, 46, 36, 45, 35, 31, 32, 33,
                                       34, 42, 43, 44, 16, 17, 18, 19, 20, 23, 24, 25, 26};

namespace {

// The hover fields use -1 for none, because 0 is a real row id and a real chip index. A plain
// zeroed record would show row 0 as hovered before the first pointer event.
HaskOptPage g_page = [] {
  HaskOptPage p{};
  p.hover_row = -1;
  p.hover_chip = -1;
  return p;
}();

// Row 7, for example, registers with the shared control state in app->ctrls as 10007. Deriving the
// id from the row id rather than the display position keeps a row's control state its own if
// kOptOrder is rearranged.
constexpr uint32_t kRowIdBase = 10000;  // control id of a row: base + row id

// The position of a label in these chip tables is the number stored in the setting, so reordering
// one changes what a saved value means. Adding a label also means raising the count in
// opt_chip_count and the limit in opt_chip_choice.
const char* const kThemeChips[] = {"CORVA", "TINY"};
const char* const kWaveChips[] = {"LINES", "LEAVES", "PEAKS"};
const char* const kWallChips[] = {"INPUTS", "LIBRARY", "ALL"};
// Index 0 means the slot's own colour from kVisDefaults. Indexes 1 to 10 name kVisPalette entries
// 0 to 9, so the two tables must stay in step: ORANGE is choice 4 and palette entry 3.
const char* const kVisNames[kOptColorChoices] = {"DEFAULT", "WHITE", "GRAY",   "RED",    "ORANGE", "GOLD",
                                                 "GREEN",   "TEAL",  "BLUE",   "PURPLE", "PINK"};
// Indexed by the loop_fade setting, 0 to 5. The value text checks that range before it reads the
// table.
const char* const kLoopFades[] = {"OFF", "5 MS", "10 MS", "20 MS", "50 MS", "100 MS"};

// The ten palette colours (choices 1..10) and each slot's own default, as 0xRRGGBB.
constexpr uint32_t kVisPalette[kOptColorChoices - 1] = {0xf2f2f2, 0x7a7c80, 0xeb424d, 0xf27a1f, 0xebc14b,
                                                        0x50cd7a, 0x2dc8b9, 0x5c9eeb, 0xa569eb, 0xf078b9};
// Indexed by slot, that is row id minus OPT_COLOR_FIRST, like kGroups below.
constexpr uint32_t kVisDefaults[kVisColors] = {0x18181a, 0xbec1c6, 0x3e3f42, 0xe2e5e9, 0xf6f7f9, 0xeb424d,
                                               0xebebeb, 0xbec1c6, 0x0fc7b8, 0xdb0d3d, 0x297aff, 0x3357b8,
                                               0x0c0c0d, 0xbec1c6, 0xf27a1f, 0x5c9eeb, 0xfff2d6, 0xff242e};
// This catches a colour row added without a slot, but not a table left short. A missing entry in
// kVisDefaults would become black, and one in kGroups would become null, which the layout takes as
// a row without a group.
static_assert(kOptionRowCount - OPT_COLOR_FIRST == kVisColors, "one colour row per colour slot");

// Slots of one group are scattered here because the table follows row ids. The heads come out once
// each only because kOptOrder lists the rows of a group next to each other, as with rows 30, 37
// and 38 for WALLS.
const char* const kGroups[kVisColors] = {
    "BACKGROUND AND SURFACES", "WALLS", "WAVEFORM STATES",         "WAVEFORM STATES", "WAVEFORM STATES",
    "WAVEFORM STATES",         "LIGHTING AND HIGHLIGHTS", "FLOOR", "WALLS",           "WALLS",
    "SKY",                     "SKY",   "BACKGROUND AND SURFACES", "GATE AND DETECTOR", "GATE AND DETECTOR",
    "GATE AND DETECTOR",       "LIGHTING AND HIGHLIGHTS", "FLOOR"};

#ifndef HASK_UPDATE_HOST
// This must be a string literal, since it is pasted between two others in kDesc.
#define HASK_UPDATE_HOST "the update site"
#endif

// Indexed directly by row id, 0 to 26, including rows the page does not list. A text has to keep
// its position even when it is empty, or the later rows would show their neighbour's explanation.
const char* const kDesc[27] = {
    "What hask listens to - an input and an output on different devices run together",
    "Every input - four scenes - A",
    "An ASIO driver's own settings - pick the hardware it actually wraps",
    "Takes the device from Windows - lowest latency, no other app can play",
    "Match your interface - refused while the tape holds audio",
    "Smaller hears you sooner but works the CPU - raise it if it crackles",
    "How hasks are written - 24 keeps quiet detail, 16 is a third smaller",
    "TINY - meters and thresholds",
    "The spectrum behind the threshold view - off for a plain scope, less CPU",
    "The waveform's look, in the view and on the tape - LINES is the plain one, LEAVES is Kelp's crystal, "
    "PEAKS is PennFold's",
    "How wide each line is - past 1 the lines stand apart",
    "Joins each column to the next - the wave reads as one shape (not for LEAVES)",
    "Hask as a Link audio channel - Live and Link apps on this network can pull it in",
    "Listen to a Link audio channel instead of the mic - arrows walk the peers, mic is first",
    "The monitor on the PennFold stream - bramwick, fennix and the family on this wifi hear it. The first "
    "time, the Mac asks to let hask find devices on your network - Allow",
    "An agent drives every control on port 9120 - this Mac only, or the network too while BROADCAST is on",
    "The folder hask works in - a project, or Music",
    "Where this root's sessions land - kept in the root's pennfold.ini, so each project has its own",
    "Opens the last session you recorded in Finder",
    "Each take written out as words beside it - and into harrow, where the agents read",
    "A loop crossfades where it goes round, so it never clicks - longer is smoother, OFF is a hard cut",
    "BROADCAST also looks on your tailnet - every machine Tailscale says is online; more hosts by name in "
    "hask.ini (peers =)",
    "A new version from " HASK_UPDATE_HOST ", fetched and checked - ENTER looks now (or installs one that is "
    "READY), the arrows switch it off",
    "",
    "?",
    "T",
    "",
};

bool color_row(int id) { return id >= OPT_COLOR_FIRST && id <= OPT_COLOR_LAST; }

// Gives the display position of a row id, or -1 for a row that the page does not list. Up and Down
// step through these positions, not through the ids.
int order_index(int id) {
  for (int i = 0; i < kOptOrderCount; i++)
    if (kOptOrder[i] == id) return i;
  return -1;
}

// Splits 0xRRGGBB into fractions of one with full opacity: 0xf27a1f has the bytes 242, 122 and 31,
// giving about 0.95, 0.48 and 0.12.
void rgb(uint32_t c, float out[4]) {
  out[0] = (float)((c >> 16) & 0xff) / 255.0f;
  out[1] = (float)((c >> 8) & 0xff) / 255.0f;
  out[2] = (float)(c & 0xff) / 255.0f;
  out[3] = 1;
}

}  // namespace

// The layout passes the result to strcmp without a null check, so any id placed in kOptOrder needs
// a section here. Rows of one section must also be neighbours in that order, or its head would be
// drawn twice.
const char* opt_section(int id) {
  if (id == OPT_THEME) return "THEME";
  if ((id >= 8 && id <= 11) || (id >= 28 && id <= 46)) return "VISUALIZER";
  if (id >= 0 && id <= 6) return "AUDIO";
  if ((id >= 12 && id <= 15) || id == 21) return "SOUND";
  if (id >= 16 && id <= 20) return "LIBRARY";
  if (id >= 22 && id <= 27) return "MORE";
  return nullptr;
}

const char* opt_color_group(int id) { return color_row(id) ? kGroups[id - OPT_COLOR_FIRST] : nullptr; }

// The colour rows and WALL SOURCE are answered before the table is read, because their texts are
// not in kDesc. Ids that match none of the three tests give null.
const char* opt_desc(int id) {
  if (color_row(id)) return "Choose a color below. D restores this part's default.";
  if (id == OPT_WALL_SOURCE) return "Audio feeding the walls. All combines inputs and library playback.";
  if (id >= 0 && id < 27) return kDesc[id];
  return nullptr;
}

// These counts bound the loops and hit tests over the labels, so each must equal the length of the
// array that opt_chip_labels returns for the same row.
int opt_chip_count(int id) {
  if (id == OPT_THEME) return 2;
  if (id == OPT_WAVEFORM || id == OPT_WALL_SOURCE) return 3;
  if (color_row(id)) return kOptColorChoices;
  return 0;
}

const char* const* opt_chip_labels(int id) {
  if (id == OPT_THEME) return kThemeChips;
  if (id == OPT_WAVEFORM) return kWaveChips;
  if (id == OPT_WALL_SOURCE) return kWallChips;
  if (color_row(id)) return kVisNames;
  return nullptr;
}

// A stored value outside the row's chips gives -1, so a wave_look of 5 selects no chip instead of
// indexing past the three labels.
int opt_chip_choice(const HaskAppState* app, int id) {
  const HaskSettings& s = app->settings;
  auto in = [](int v, int n) { return v >= 0 && v < n ? v : -1; };
  if (id == OPT_THEME) return in(s.theme, 2);
  if (id == OPT_WAVEFORM) return in(s.wave_look, 3);
  if (id == OPT_WALL_SOURCE) return in(s.wall_source, 3);
  if (color_row(id)) return in(s.vis_color[id - OPT_COLOR_FIRST], kOptColorChoices);
  return -1;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Value texts
// ---------------------------------------------------------------------------------------------

namespace {

// The ROOT path shortened to its end when the list is wide enough to have a rule for it.
void root_text(const char* root, float list_w, char* out, int size) {
  // Lengths here are bytes, not characters, so a path with multi-byte characters is shortened
  // sooner than its visible width would require.
  const size_t len = strlen(root);
  // The 260 points are set aside for the rest of the row, and the remainder is counted at 12
  // points a character. A list 500 wide gives (500 - 260) / 12 = 20 characters.
  const int room = (int)((list_w - 260) / 12);
  if (list_w >= 344 && room > 3 && len > (size_t)room) {
    // Three of the places go to the dots. With room for 20 and a root of 30 bytes, the tail starts
    // at byte 13 and keeps the last 17. Stepping back to a character's first byte can then make it
    // a few bytes longer.
    const char* tail = root + len - (size_t)(room - 3);
    while (tail > root && ((unsigned char)*tail & 0xC0) == 0x80) tail--;  // never inside a character
    corva_text_printf(out, size, "...%s", tail);
    return;
  }
  corva_text_cut(out, size, root);
}

// Returns the number of steps over all tracks and writes how many are done. A step is done when
// the bit of its number is set in train_done, so numbers 0 and 3 done give the mask 9. A number
// outside 0 to 31 has no bit and counts only towards the total.
int training_steps(int* done_out, const HaskSettings& s) {
  int all = 0, done = 0;
  for (int t = 0; t < HASK_TRACK_COUNT; t++)
    for (int i = 0; i < HASK_TRACKS[t].count; i++) {
      all++;
      const int n = HASK_TRACKS[t].steps[i].number;
      if (n >= 0 && n < 32 && (s.train_done >> n) & 1) done++;
    }
  *done_out = done;
  return all;
}

// When the running version has no entry in the release table, the date of the first entry stands
// in. An empty table gives an empty text.
const char* running_date() {
  for (int i = 0; i < HASK_RELEASE_COUNT; i++)
    if (strcmp(HASK_RELEASES[i].version, kHaskVersion) == 0) return HASK_RELEASES[i].date;
  return HASK_RELEASE_COUNT > 0 ? HASK_RELEASES[0].date : "";
}

// The first state that applies wins: no command, then switched off, then busy, then the count. A
// missing transcriber is therefore reported even when the setting is on.
void words_text(HaskAppState* app, char* out, int size) {
  HaskWords& w = app->words;
  if (!w.command[0]) return (void)corva_text_cut(out, size, "NO TRANSCRIBER");
  if (!app->settings.words) return (void)corva_text_cut(out, size, "OFF");
  if (w.busy.load(std::memory_order_relaxed)) {
    char current[sizeof w.current];
    // w.current is guarded by this lock, so it is copied to a local buffer and formatted after the
    // unlock. That keeps the lock held for the copy alone while a frame is being drawn.
    pthread_mutex_lock(&w.lock);
    corva_text_cut(current, sizeof current, w.current);
    pthread_mutex_unlock(&w.lock);
    corva_text_printf(out, size, "ON   HEARING %s", current);
    return;
  }
  const uint64_t heard = w.heard.load(std::memory_order_relaxed);
  if (heard) return (void)corva_text_printf(out, size, "ON   %ld HEARD", (long)heard);
  corva_text_cut(out, size, "ON");
}

}  // namespace

// Writes the empty string first, so rows without a text of their own leave it empty and optv_draw
// passes null for the value. It runs for each visible row on each frame, so the cases read state
// and change no setting.
void opt_value_text(HaskAppState* app, int id, float list_w, int hovered_chip, char* out, int size) {
  if (!out || size <= 0) return;
  out[0] = '\0';
  const HaskSettings& s = app->settings;
  HaskEngine& e = app->engine;
  if (color_row(id)) {
    // The hovered colour is only named here; the setting changes on a click in choose_chip. When
    // neither the hover nor the stored choice is in range, the text falls back to DEFAULT.
    const int choice = hovered_chip >= 0 && hovered_chip < kOptColorChoices ? hovered_chip
                                                                             : opt_chip_choice(app, id);
    corva_text_cut(out, size, choice >= 0 ? kVisNames[choice] : kVisNames[0]);
    return;
  }
  switch (id) {
    case OPT_INPUT_DEVICE: {
      // The index is checked before the name is read. With an index of -1 and three devices the
      // row reads "(none)   0/3".
      const bool valid = e.device_index >= 0 && e.device_index < e.device_count;
      corva_text_printf(out, size, "%s   %d/%d%s", valid ? e.devices[e.device_index].name : "(none)",
                        e.device_index + 1, e.device_count, e.output_in_use[0] ? "" : "   NO OUT");
      return;
    }
    case OPT_INPUTS: {
      if (!app->rig_panel) {
        corva_text_cut(out, size, "NOT AVAILABLE");
        return;
      }
      const CorvaRigStatus& rs = app->rig_status;
      corva_text_printf(out, size, "%s   %d OF %d LIVE   SCENE %d", app->settings.rig_open ? "OPEN" : "CLOSED",
                        rs.live, rs.inputs, rs.scene + 1);
      return;
    }
    case OPT_SAMPLE_RATE:
      corva_text_printf(out, size, s.sample_rate ? "%.0f HZ" : "%.0f HZ   AUTO", e.rate);
      return;
    case OPT_BUFFER:
      corva_text_printf(out, size, "%d FRAMES   LATENCY %.1F MS", e.buffer_frames, e.latency);
      return;
    case OPT_BIT_DEPTH:
      corva_text_printf(out, size, "%d-BIT", s.bit_depth);
      return;
    case OPT_BROADCAST: {
      // The order matters: the network gate's text appears only when the broadcast is on air, so a
      // blocked network does not hide a plain OFF.
      if (!bc_sender_ready(app)) {
        corva_text_cut(out, size, "NOT BUILT");
      } else if (!bc_on_air(app)) {
        corva_text_cut(out, size, "OFF");
      } else if (corva_net_gate_blocked()) {
        corva_text_cut(out, size, corva_net_gate_text());
      } else {
        const int listeners = pfstream_listener_count(&app->sender);
        if (listeners > 0)
          corva_text_printf(out, size, "ON AIR   %d LISTENING   %s", listeners, app->sender.display_name);
        else
          corva_text_printf(out, size, "ON AIR   %s", app->sender.display_name);
      }
      return;
    }
    case OPT_TAILNET: {
      // Without a receiver the count is -1, the same as no answer from the tailnet, and the row
      // then says that Tailscale is off. Zero is a valid count and shows as 0 ONLINE.
      const int online = app->recv ? pfrecv_tailnet_count(app->recv) : -1;
      if (s.peers_tailnet && online >= 0)
        corva_text_printf(out, size, "TAILNET   %d ONLINE", online);
      else if (s.peers_tailnet)
        corva_text_cut(out, size, "TAILNET   (TAILSCALE IS OFF)");
      else
        corva_text_printf(out, size, "OFF%s", s.peers[0] ? "   + HASK.INI HOSTS" : "");
      return;
    }
    case OPT_REMOTE:
      if (!s.remote)
        corva_text_cut(out, size, "OFF");
      else if (corva_ctl_busy(ctl_endpoint()))
        corva_text_printf(out, size, "ON   PORT %d BUSY", kHaskRemotePort);
      else
        corva_text_printf(out, size, "ON   %s   PORT %d", "THIS MAC", kHaskRemotePort);
      return;
    case OPT_SCOPE_WATERFALL:
      corva_text_cut(out, size, s.scope_fall_off == 0 ? "ON" : "OFF");
      return;
    case OPT_LINE_PX:
      // Stored widths below 2, zero and negatives included, read as 1 PX.
      corva_text_printf(out, size, "%d PX", s.wave_px < 2 ? 1 : s.wave_px);
      return;
    case OPT_TIE:
      corva_text_cut(out, size, s.wave_tie ? "ON" : "OFF");
      return;
    case OPT_ROOT:
      root_text(app->library.root, list_w, out, size);
      return;
    case OPT_LANDING:
      corva_text_cut(out, size, app->library.landing[0] ? app->library.landing : "hask");
      return;
    case OPT_OPEN_FOLDER: {
      if (!app->last_session[0]) {
        corva_text_printf(out, size, "ENTER - %d HASKS", app->library.count);
        return;
      }
      // Cuts the path after its first "/hask/", which is six characters long:
      // "/home/me/hask/take1" shows as "take1". A session path without that folder is shown whole.
      const char* mark = strstr(app->last_session, "/hask/");
      corva_text_printf(out, size, "ENTER - %s   (%d HASKS)", mark ? mark + 6 : app->last_session,
                        app->library.count);
      return;
    }
    case OPT_WORDS:
      words_text(app, out, size);
      return;
    case OPT_UPDATES:
      update_row_text(app, out, size);
      return;
    case OPT_LOOP_FADE:
      // A stored value outside the table shows as 10 MS, the text of index 2.
      corva_text_cut(out, size, s.loop_fade >= 0 && s.loop_fade <= 5 ? kLoopFades[s.loop_fade] : "10 MS");
      return;
    case OPT_HOW_IT_WORKS:
    case OPT_KEYS:
      corva_text_cut(out, size, "ENTER");
      return;
    case OPT_TRAINING: {
      int done = 0;
      const int all = training_steps(&done, s);
      corva_text_printf(out, size, "%d / %d", done, all);
      return;
    }
    case OPT_WHATS_NEW:
      corva_text_printf(out, size, "%s   %s", kHaskVersion, running_date());
      return;
    default:  // chip rows (THEME, WAVEFORM, WALL SOURCE) and the unlisted rows
      return;
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Layout
// ---------------------------------------------------------------------------------------------

HaskOptPage* optv_page(void) { return &g_page; }

namespace {

// Declared early because optv_reset needs it, while the picker it stops is defined with the
// chooser code further down.
void stop_picker();

}  // namespace

// Clears the measurements too, so list_h is 0 and optv_pointer finds no row until the next layout.
// The chooser is stopped first, so no answer for the closed page arrives at a later tick.
void optv_reset(void) {
  stop_picker();
  const CorvaScrollbar bar{};
  g_page = HaskOptPage{};
  g_page.bar = bar;
  g_page.hover_row = -1;
  g_page.hover_chip = -1;
}

// Works in three passes: stack the rows from top to bottom, settle the scroll, then turn list
// positions into rectangles. The rectangles must come last because they contain the scroll, and
// both drawing and hit testing rely on them.
void optv_layout(CorvaDraw* draw, CorvaGlyphs* glyphs, float w, float h) {
  HaskOptPage& p = g_page;
  const int focus = opt_view()->focus;
  const bool tall = h >= kOptTallPane;
  // A pane 500 high leaves 500 - 32 - 24 = 444 points for the list. One too low for the list top
  // and the foot strip gives 0, not a negative height.
  p.list_h = h > kOptListTop + kOptFootH ? h - kOptListTop - kOptFootH : 0;
  p.list_w = w;
  // Heads are cleared for every id, because -1 is how the drawing knows that a row opens no
  // section or group.
  for (int id = 0; id < kOptionRowCount; id++) {
    p.section_y[id] = -1;
    p.group_y[id] = -1;
  }
  float y = 6;
  const char* section = nullptr;
  const char* group = nullptr;
  for (int i = 0; i < kOptOrderCount; i++) {
    const int id = kOptOrder[i];
    const char* sec = opt_section(id);
    // A head belongs to the first row after a section change. The list starts at 6, so the THEME
    // head goes to 7 and its row to 28; later sections get 24 points of space before the head.
    if (!section || strcmp(sec, section) != 0) {
      if (section) y += 24;
      p.section_y[id] = y + 1;
      y += 22;
      section = sec;
    }
    const char* grp = opt_color_group(id);
    if (grp && (!group || strcmp(grp, group) != 0)) {
      p.group_y[id] = y + 17;
      y += 40;
    }
    // Set to null by rows without a group, so a colour group that follows such a row starts with
    // its head again.
    group = grp;
    // In a low pane only the focused row carries its explanation, so moving the focus changes row
    // heights and shifts the rows below. That is why the layout is redone for each frame.
    const char* desc = tall || id == focus ? opt_desc(id) : nullptr;
    corva_settings_measure(&p.layout[id], draw, glyphs, desc, !tall, opt_chip_count(id), w, color_row(id));
    p.row_y[id] = y;
    y += p.layout[id].height;
  }
  p.total = y;
  // The extra 40 points let the last row scroll clear of the list's lower edge. With 1000 points
  // of rows in a 444-point list the limit is 596.
  p.max_scroll = p.total + 40 - p.list_h;
  if (p.max_scroll < 0) p.max_scroll = 0;
  // The row is brought in together with the head above it, if it opens one, so going up to the
  // first row of a section shows its title too.
  if (p.bring && order_index(focus) >= 0) {
    const float top = p.section_y[focus] >= 0 ? p.section_y[focus] - 1
                      : p.group_y[focus] >= 0 ? p.group_y[focus] - 1
                                              : p.row_y[focus];
    const float bottom = p.row_y[focus] + p.layout[focus].height;
    // Taking the smaller of top and scroll tests whether the row would fit after scrolling up.
    // With list_h 444 and scroll 0, a row from 500 to 560 moves the scroll to 116; with scroll
    // 300, a row from 200 to 260 moves it to 200. If head and row together are taller than the
    // list, the bottom edge wins.
    const float m = top < p.scroll ? top : p.scroll;
    if (bottom > m + p.list_h)
      p.scroll = bottom - p.list_h;
    else if (top < p.scroll)
      p.scroll = top;
  }
  // Cleared even when the focused row is not listed, so an unanswered request cannot pull the list
  // back in a later frame.
  p.bring = 0;
  if (p.scroll > p.max_scroll) p.scroll = p.max_scroll;
  if (p.scroll < 0) p.scroll = 0;
  for (int i = 0; i < kOptOrderCount; i++) {
    const int id = kOptOrder[i];
    float* r = p.rect[id];
    r[0] = 0, r[1] = kOptListTop + p.row_y[id] - p.scroll, r[2] = w, r[3] = p.layout[id].height;
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing
// ---------------------------------------------------------------------------------------------

void optv_draw(HaskAppState* app, CorvaDraw* draw, CorvaGlyphs* glyphs, float x, float y, float w, float h,
               float frame_time) {
  HaskOptPage& p = g_page;
  // Layout runs first because everything below uses its positions, and a changed focus or pane
  // size would make the previous ones wrong.
  optv_layout(draw, glyphs, w, h);
  const int focus = opt_view()->focus;
  const float list_top = y + kOptListTop;
  float clip[4] = {x, list_top, w, p.list_h};
  float saved_clip[4];
  // The caller's clip is kept and put back after the rows. When there was none, null is passed
  // instead of the unset array.
  const bool had_clip = corva_draw_clip_get(draw, saved_clip);
  corva_draw_clip(draw, clip);
  float swatches[kOptColorChoices][4];
  char value[256];
  for (int i = 0; i < kOptOrderCount; i++) {
    const int id = kOptOrder[i];
    const CorvaSettingsLayout& l = p.layout[id];
    // Heads are tested for visibility apart from their row and before the skip below, since a head
    // can still be in view when its row has already left the bottom of the list.
    if (p.section_y[id] >= 0) {
      const float hy = list_top + p.section_y[id] - p.scroll;
      if (hy + 22 > list_top && hy < list_top + p.list_h) corva_settings_section(draw, glyphs, opt_section(id), x, hy);
    }
    if (p.group_y[id] >= 0) {
      const float gy = list_top + p.group_y[id] - p.scroll;
      if (gy + 24 > list_top && gy < list_top + p.list_h)
        corva_settings_subsection(draw, glyphs, opt_color_group(id), x, gy);
    }
    const float ry = y + p.rect[id][1];
    if (ry + l.height <= list_top || ry >= list_top + p.list_h) continue;
    const bool hovered = p.hover_row == id;
    const int chip = hovered ? p.hover_chip : -1;
    opt_value_text(app, id, w, chip, value, sizeof value);
    // This must follow the same rule as in optv_layout. A text drawn here but not measured there
    // would not fit the height reserved for the row.
    const char* desc = h >= kOptTallPane || id == focus ? opt_desc(id) : nullptr;
    const CorvaUiRect rect = {x, ry, w, l.height};
    corva_settings_detail(draw, glyphs, &app->ctrls, kRowIdBase + (uint32_t)id, &l, kOptionRows[id], rect,
                          frame_time, value[0] ? value : nullptr, desc, id == focus, hovered,
                          app->reduce_motion != 0);
    const int chips = opt_chip_count(id);
    if (chips) {
      const float(*sw)[4] = nullptr;
      if (color_row(id)) {
        // The first swatch shows what DEFAULT means for this particular slot, so it is filled anew
        // for each colour row; the other ten are the same everywhere.
        rgb(kVisDefaults[id - OPT_COLOR_FIRST], swatches[0]);
        for (int c = 1; c < kOptColorChoices; c++) rgb(kVisPalette[c - 1], swatches[c]);
        sw = swatches;
      }
      corva_settings_choices(draw, glyphs, &l, opt_chip_labels(id), sw, chips, x, ry, w, opt_chip_choice(app, id),
                             chip);
    }
  }
  corva_draw_clip(draw, had_clip ? saved_clip : nullptr);

  // The foot strip with the page's three hints.
  const CorvaTheme* theme = corva_theme();
  const float foot_y = y + h - kOptFootH;
  corva_fill_rect(draw, x, foot_y, w, kOptFootH, theme->c[1]);
  if (glyphs)
    corva_glyph_draw_fit(glyphs, draw, kCorvaGlyphUi, "CLICK TWICE TO USE  /  ARROWS ADJUST  /  ESC CLOSES", 400,
                         x + 18, foot_y + 7, w - 36, 9, theme->c[6]);

  // The scroll bar at the right edge, laid out in list coordinates for the pointer.
  corva_scrollbar_layout(&p.bar, w - 3, 0, p.list_h, p.list_h, p.total, p.scroll);
  // The bar's geometry is refreshed just above, on drawing only. After a call to optv_layout
  // alone, the pointer still meets the bar of the last drawn frame.
  if (corva_scrollbar_visible(&p.bar)) {
    float origin_x = 0, origin_y = 0;
    // The bar is laid out from the list's top left corner, so the origin moves there for the
    // drawing and then goes back. The origin is in scaled units: at scale 2, an x of 10 points
    // moves it by 20.
    corva_draw_origin_get(draw, &origin_x, &origin_y);
    const float scale = corva_draw_scale(draw);
    corva_draw_origin(draw, origin_x + x * scale, origin_y + list_top * scale);
    const float dim[4] = {theme->c[6][0], theme->c[6][1], theme->c[6][2], 0.35f};
    corva_scrollbar_draw(draw, &p.bar, app->reduce_motion != 0, dim, frame_time);
    corva_draw_origin(draw, origin_x, origin_y);
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Pointer and keys
// ---------------------------------------------------------------------------------------------

namespace {

// Sets a chip row's choice from a click on one of its chips.
void choose_chip(HaskAppState* app, int id, int chip) {
  // The chip index is stored as it comes, so callers must pass one that exists on this row;
  // optv_pointer filters out -1. The focus moves along, so one click on a chip is enough, and the
  // settings are saved at once.
  HaskSettings& s = app->settings;
  if (id == OPT_THEME)
    s.theme = chip;
  else if (id == OPT_WAVEFORM)
    s.wave_look = chip;
  else if (id == OPT_WALL_SOURCE)
    s.wall_source = chip;
  else if (color_row(id))
    s.vis_color[id - OPT_COLOR_FIRST] = chip;
  opt_view()->focus = id;
  fall_restart(app);  // the colour caches are stale
  hask_settings_save(&s);
}

// Chips the pointer can name on hover: WAVEFORM, WALL SOURCE and the colour rows.
bool hover_chips(int id) { return id == OPT_WAVEFORM || id == OPT_WALL_SOURCE || color_row(id); }

}  // namespace

// Handles the scroll bar, then the wheel, then the rows, and stops at the first that takes the
// event. Rectangles and scroll limits come from the last layout, so the pointer acts on what was
// last laid out.
void optv_pointer(HaskAppState* app, const CorvaEvent* ev, float cx, float cy) {
  HaskOptPage& p = g_page;
  p.hover_row = -1;
  p.hover_chip = -1;
  // The scroll bar first, in list coordinates.
  const float lx = cx, ly = cy - kOptListTop;
  // A move with no button held also ends a drag, which covers a release that never arrived as an
  // event, for example one outside the window.
  if (ev->type == CORVA_EV_UP || (ev->type == CORVA_EV_MOVE && ev->button == 0)) corva_scrollbar_release(&p.bar);
  if (ev->type == CORVA_EV_DOWN && ev->button == 1 && corva_scrollbar_hit(&p.bar, lx, ly)) {
    float to = p.scroll;
    if (corva_scrollbar_press(&p.bar, &to, lx, ly)) p.scroll = to;
    // A pending request to show the focused row is dropped whenever the user scrolls, or the next
    // layout would undo the scroll.
    p.bring = 0;
    return;
  }
  // Tested before any position check, so a drag goes on when the pointer slips off the narrow bar.
  if (ev->type == CORVA_EV_MOVE && p.bar.dragging) {
    float to = p.scroll;
    if (corva_scrollbar_motion(&p.bar, &to, lx, ly)) p.scroll = to;
    p.bring = 0;
    return;
  }
  // An undragged move is passed on without a scroll target, so it cannot change p.scroll.
  if (ev->type == CORVA_EV_MOVE) corva_scrollbar_motion(&p.bar, nullptr, lx, ly);
  if (corva_scrollbar_hit(&p.bar, lx, ly)) return;

  if (ev->type == CORVA_EV_SCROLL) {
    // A wheel step is 40 points; a trackpad's precise deltas are points already.
    p.scroll -= ev->precise ? ev->dy : ev->dy * kOptWheelStep;
    if (p.scroll > p.max_scroll) p.scroll = p.max_scroll;
    if (p.scroll < 0) p.scroll = 0;
    p.bring = 0;
    return;
  }
  // Rows scrolled partly out keep rectangles that reach under the page chips or the foot strip.
  // This keeps those hidden parts from being hovered or clicked.
  if (cy < kOptListTop || cy >= kOptListTop + p.list_h) return;
  int row = -1;
  for (int i = 0; i < kOptOrderCount && row < 0; i++) {
    const float* r = p.rect[kOptOrder[i]];
    if (cx >= r[0] && cy >= r[1] && cx < r[0] + r[2] && cy < r[1] + r[3]) row = kOptOrder[i];
  }
  if (row < 0) return;
  p.hover_row = row;
  const float* r = p.rect[row];
  const int chips = opt_chip_count(row);
  // THEME takes part in this test but not in the hover rule below, so its chips can be clicked
  // although hover_chip stays -1 over them.
  const int chip = chips ? corva_settings_choice_at(&p.layout[row], chips, color_row(row), r[0], r[1], r[2], cx, cy)
                         : -1;
  if (hover_chips(row)) p.hover_chip = chip;
  if (ev->type != CORVA_EV_DOWN) return;
  // Button 2 on a chip does not choose it; the event goes on to the row, where it focuses or steps
  // the value back.
  if (chip >= 0 && ev->button != 2) {
    choose_chip(app, row, chip);
    return;
  }
  HaskOptView* v = opt_view();
  // The focus does not set bring here, since the clicked row is already at least partly in view.
  if (v->focus != row) {
    v->focus = row;  // the first click focuses, the second uses
    return;
  }
  if (ev->button == 2)
    opt_adjust(app, -1);
  else
    optv_activate(app);
}

// Checks run from general to specific: repeats, Escape, the STATE page, then the row keys. Escape
// therefore closes the pane on either page. A held Escape or Enter is taken but does nothing, so
// holding Enter cannot start an action again and again.
bool optv_key(HaskAppState* app, const CorvaEvent* ev) {
  if (ev->type != CORVA_EV_KEY_DOWN) return false;
  const int key = ev->key;
  const bool arrow = key == CORVA_KEY_UP || key == CORVA_KEY_DOWN || key == CORVA_KEY_LEFT || key == CORVA_KEY_RIGHT;
  // Held keys repeat only on the arrows.
  if (ev->repeat && !arrow) return key == CORVA_KEY_ESCAPE || key == CORVA_KEY_RETURN || key == CORVA_KEY_ENTER;
  HaskOptView* v = opt_view();
  if (key == CORVA_KEY_ESCAPE) {
    v->open = 0;
    return true;
  }
  const bool enter = key == CORVA_KEY_RETURN || key == CORVA_KEY_ENTER;
  if (app->settings.opt_page == 1) return arrow || enter;  // the STATE page takes them for nothing
  if (key == CORVA_KEY_RIGHT || key == CORVA_KEY_LEFT) {
    opt_adjust(app, key == CORVA_KEY_RIGHT ? 1 : -1);
    return true;
  }
  if (key == CORVA_KEY_DOWN || key == CORVA_KEY_UP) {
    // A focus on a row the page does not list has no position to step from, so the first arrow
    // press goes to THEME. At either end of the list the focus stays where it is.
    const int at = order_index(v->focus);
    if (at < 0)
      v->focus = OPT_THEME;
    else {
      const int next = at + (key == CORVA_KEY_DOWN ? 1 : -1);
      if (next >= 0 && next < kOptOrderCount) v->focus = kOptOrder[next];
    }
    // The scroll itself waits for the next layout, because the new focus can change the row
    // heights that it depends on.
    g_page.bring = 1;
    return true;
  }
  if (enter) {
    optv_activate(app);
    return true;
  }
  if (key == CORVA_KEY_A + ('D' - 'A') && !(ev->mods & (CORVA_MOD_COMMAND | CORVA_MOD_CONTROL))) {
    // The key is taken on other rows too, where it does nothing, so D does not reach the frame's
    // own shortcuts from this page. Choice 0 is DEFAULT.
    if (color_row(v->focus)) {
      app->settings.vis_color[v->focus - OPT_COLOR_FIRST] = 0;
      fall_restart(app);  // the colour caches are stale
      hask_settings_save(&app->settings);
    }
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Choosers and the file manager
// ---------------------------------------------------------------------------------------------
// One chooser at a time, run beside the frame (hask_picker): its answer is read without
// blocking once a frame; the row it is for is its tag.

namespace {

HaskPicker g_picker;

void stop_picker() { hask_picker_stop(&g_picker); }

// Starts zenity on an argument vector; false (nothing started) when it could not start.
bool start_picker(int row, const char* title, const char* start, bool folder) {
  // The arguments go out as a vector, so the apostrophe in "Where this root's sessions land" needs
  // no quoting.
  std::string title_arg = std::string("--title=") + title;
  std::string start_arg;
  // The vector holds pointers into title_arg and start_arg. Both strings must be complete before
  // they are added and stay unchanged until the start call returns, which is why the slash is
  // appended first.
  std::vector<const char*> argv = {"--file-selection"};
  if (folder) argv.push_back("--directory");
  argv.push_back(title_arg.c_str());
  if (start && start[0] == '/') {
    // A trailing slash opens the chooser inside the folder rather than on it in its parent.
    start_arg = std::string("--filename=") + start;
    if (start_arg.back() != '/') start_arg += '/';
    argv.push_back(start_arg.c_str());
  }
  // The null ends the list, as the receiver gets only a pointer and no count.
  argv.push_back(nullptr);
  return hask_picker_start(&g_picker, argv.data(), row);
}

// Returns null when a chooser has started and a reason otherwise, after showing a toast. Null does
// not mean that a folder was picked: the answer comes later through optv_tick.
const char* pick(HaskAppState* app, int row) {
  if (hask_picker_open(&g_picker)) {
    toast(app, "A CHOOSER IS OPEN");
    return "a folder chooser is open already";
  }
  if (!hask_picker_available()) {
    toast(app, "NO FOLDER CHOOSER - INSTALL ZENITY");
    return "no folder chooser on this desktop";
  }
  const bool root = row == OPT_ROOT;
  // Only the LANDING row is held back here while the engine is armed; ROOT goes on to its chooser.
  if (!root && app->engine.armed.load(std::memory_order_relaxed)) {
    toast(app, "STOP FIRST");
    return "stop first";
  }
  const char* title = root ? "Choose the root" : "Where this root's sessions land";
  const char* start = root ? app->library.root : app->library.write_dir;
  if (!start_picker(row, title, start, true)) {
    hask_logf("picker: zenity would not start");
    toast(app, "NO FOLDER CHOOSER - INSTALL ZENITY");
    return "the folder chooser would not start";
  }
  return nullptr;
}

// The folder in the file manager: xdg-open on an argument vector, reaped off the main thread.
const char* open_folder(HaskAppState* app) {
  // Before any session has been recorded, the folder that sessions are written to is opened
  // instead.
  const char* folder = app->last_session[0] ? app->last_session : app->library.write_dir;
  char opener[1024];
  // Only an absolute path: the opener must never read the folder as one of its options.
  if (folder[0] != '/' || !hask_find_program("xdg-open", opener, sizeof opener)) {
    toast(app, "NO FOLDER TO OPEN");
    return "the folder did not open";
  }
  const char* argv[] = {opener, folder, nullptr};
  // The file manager it starts outlives us; without a thread to spare the opener is waited for
  // here (it hands off and ends soon).
  if (!corva_spawn_detached(opener, argv, true)) {
    toast(app, "NO FOLDER TO OPEN");
    return "the folder did not open";
  }
  return nullptr;
}

// True means the row was handled here, with *why holding the reason if it failed. The guide, keys,
// training and news rows leave *why untouched, so the caller must set it to null beforehand.
bool window_row(HaskAppState* app, int row, const char** why) {
  // Without a window, every row is refused here and left to the caller's own handling.
  if (corva_headless()) return false;
  if (row == OPT_ROOT || row == OPT_LANDING) {
    *why = pick(app, row);
    return true;
  }
  if (row == OPT_OPEN_FOLDER) {
    *why = open_folder(app);
    return true;
  }
  switch (row) {
    case OPT_HOW_IT_WORKS:  // the guide pane on its first page (closes this pane)
      guide_show(app, 0);
      return true;
    case OPT_KEYS:
      opt_view()->open = 0;
      if (app->draw) corva_keysheet_toggle(&app->keysheet, mono_now());
      return true;
    case OPT_TRAINING:  // the kit guide on its training or notes page (closes both panes)
      guide_show(app, 1);
      return true;
    case OPT_WHATS_NEW:
      guide_show(app, 2);
      return true;
    default:
      return false;
  }
}

}  // namespace

const char* optv_activate(HaskAppState* app) {
  // Starts as null because window_row writes it only for the folder rows, and null is how success
  // is reported.
  const char* why = nullptr;
  if (window_row(app, opt_view()->focus, &why)) return why;
  return opt_activate(app);
}

void optv_boot(void) { opt_set_window_rows(window_row); }

void optv_tick(HaskAppState* app) {
  // Read before the poll, so the answer is matched to the row its chooser was started for,
  // whatever the poll does to the picker's state.
  const int row = g_picker.tag;
  std::string folder;
  // A cancel (or an answer that names no path) changes nothing.
  if (hask_picker_poll(&g_picker, &folder) != 1) return;
  if (row == OPT_ROOT)
    opt_root_chosen(app, folder.c_str());
  else if (row == OPT_LANDING)
    opt_landing_chosen(app, folder.c_str());
}

void optv_teardown(void) {
  // Stops the chooser and then takes the hook out, so a later opt_activate can no longer reach
  // window_row and start another one.
  stop_picker();
  opt_set_window_rows(nullptr);
}

// The tag counts only while a chooser is open, since the picker may still hold the row of an
// earlier one.
int optv_picking(void) { return hask_picker_open(&g_picker) ? g_picker.tag : -1; }
