// corvakit_midi: the gallery's MIDI exhibits. MIDI ROUTES is the route panel with real lanes:
// the ALSA sequencer's ports for MIDI in and out, the LV2 host for the plug-in slot, the output
// devices, a MIDI mode and a broadcast switch of the exhibit's own. CONTROLLER MAP binds control
// changes from the chosen MIDI inputs (or from the exhibit's own TEST CC strip) to eight
// on-screen controls. In snapshot mode no device is opened: the lanes list sample names. Main
// thread only.
//
// [SECTION] Shared MIDI input
// [SECTION] MIDI ROUTES
// [SECTION] CONTROLLER MAP
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "corva_audio_out.h"
#include "corva_ccmap.h"
#include "corva_draw.h"
#include "corva_event.h"
#include "corva_glyph.h"
#include "corva_lv2.h"
#include "corva_midi_seq.h"
#include "corva_route.h"
#include "corva_theme.h"
#include "corva_ui.h"
#include "corvakit_cli.h"
#include "corvakit_gallery.h"

namespace {

// Red, green, blue and alpha: the brighter one for values, kDim for their labels.
constexpr float kText[4] = {0.86f, 0.86f, 0.88f, 1};
constexpr float kDim[4] = {0.50f, 0.50f, 0.54f, 1};

// [SECTION] Shared MIDI input ---------------------------------------------------------------------

// The exhibit's sequencer, or sample ports in snapshot mode (and the reason when there is none).
struct Midi {
  // Three states are possible: a live sequencer here, `sample` set for a snapshot, or neither,
  // with the reason in `why`. The helpers below test them in that order.
  CorvaMidiSeq* seq = nullptr;
  bool sample = false;
  std::string why;
  std::string sample_in, sample_out;
};

// midi_list repeats the lengths of these two lists, 3 and 2, as plain numbers; a name added here
// has to be counted there as well.
const char* const kSampleIns[] = {"Keyboard 49:Keyboard MIDI 1", "Control Surface:CTRL", "Midi Through:Port-0"};
const char* const kSampleOuts[] = {"Synth Module:In", "Midi Through:Port-0"};

void midi_open(Midi& m, CorvakitGalleryHost* host, const char* client) {
  if (host->snapshot) {
    m.sample = true;
    // A snapshot starts with "Control Surface:CTRL" chosen as input and no output, so the route
    // text shows "none" for MIDI OUT.
    m.sample_in = kSampleIns[1];
    return;
  }
  char err[160] = "";
  m.seq = corva_midi_seq_open(client, err, sizeof err);
  if (!m.seq) m.why = err;
}

// Fills at most `capacity` names and returns how many. With neither sequencer nor samples the list
// is empty, not an error.
int midi_list(Midi& m, bool inputs, char (*names)[kCorvaRouteNameBytes], int capacity) {
  if (m.seq) return corva_midi_seq_list(m.seq, inputs, names, capacity);
  if (!m.sample) return 0;
  int n = 0;
  // The two lists differ in length and so in type; wrapping both in vectors lets one conditional
  // choose between them. Names too long for a slot are cut by snprintf.
  for (const char* s : inputs ? std::vector<const char*>(kSampleIns, kSampleIns + 3)
                              : std::vector<const char*>(kSampleOuts, kSampleOuts + 2))
    if (n < capacity) snprintf(names[n++], kCorvaRouteNameBytes, "%s", s);
  return n;
}

// For samples the pointer leads into the strings of `m`, so it is good until the next pick changes
// them.
const char* midi_current(Midi& m, bool inputs) {
  if (m.seq) return corva_midi_seq_current(m.seq, inputs);
  return inputs ? m.sample_in.c_str() : m.sample_out.c_str();
}

bool midi_pick(Midi& m, bool inputs, const char* name) {
  if (m.seq) return corva_midi_seq_pick(m.seq, inputs, name);
  (inputs ? m.sample_in : m.sample_out) = name;
  // Without a sequencer a pick is accepted in snapshot mode alone.
  return m.sample;
}

// [SECTION] MIDI ROUTES ---------------------------------------------------------------------------

const char* const kModes[] = {"OMNI", "POLY", "MONO", "DRUM"};

// State behind the route panel's lanes. The lane_ functions below get it back as their `u`
// pointer, so it has to stay at one address and outlive the panel.
struct Routes {
  CorvaRoute* route = nullptr;
  Midi midi;
  // Owned; null while the slot is empty, and also in a snapshot, where just the name is filled in.
  CorvaAu* plug = nullptr;
  // Created by the first live scan and kept until the exhibit closes. Plug-ins are made from it,
  // so it must outlive `plug`.
  CorvaLv2World* world = nullptr;
  std::string plug_name;
  // Index into kModes; 1 is "POLY".
  int mode = 1;
  std::string output;  // "" automatic
  bool on_air = false;
  bool down = false;
  std::vector<std::string> heard;  // the last MIDI messages, newest last
  // Kept for the lane callbacks, which receive no host of their own but need its status line and
  // snapshot flag.
  CorvakitGalleryHost* host = nullptr;
};

int lane_in_list(void* u, char (*names)[kCorvaRouteNameBytes], int cap, const char*) {
  return midi_list(((Routes*)u)->midi, true, names, cap);
}
int lane_out_list(void* u, char (*names)[kCorvaRouteNameBytes], int cap, const char*) {
  return midi_list(((Routes*)u)->midi, false, names, cap);
}
const char* lane_in_current(void* u) { return midi_current(((Routes*)u)->midi, true); }
const char* lane_out_current(void* u) { return midi_current(((Routes*)u)->midi, false); }
bool lane_in_pick(void* u, const char* name) { return midi_pick(((Routes*)u)->midi, true, name); }
bool lane_out_pick(void* u, const char* name) { return midi_pick(((Routes*)u)->midi, false, name); }

const char* lane_plug_name(void* u) { return ((Routes*)u)->plug_name.c_str(); }
int lane_plug_scan(void* u, CorvaFxHostEntry* entries, int max) {
  Routes* r = (Routes*)u;
  // A fixed list keeps the picture the same on every machine, whatever plug-ins are installed.
  if (r->host->snapshot) {
    const char* names[] = {"Compressor Stereo", "Graphic Equalizer x16 Stereo", "Limiter Stereo", "Slap-back Delay"};
    int n = 0;
    for (const char* name : names)
      if (n < max) {
        snprintf(entries[n].name, sizeof entries[n].name, "%s", name);
        snprintf(entries[n].path, sizeof entries[n].path, "urn:sample:%d", n);
        n++;
      }
    return n;
  }
  // Made on the first scan, so the exhibit opens without the cost, and used again by later scans
  // and by lane_plug_load.
  if (!r->world) r->world = corva_lv2_world_create();
  return corva_lv2_scan(r->world, entries, max, nullptr, 0, nullptr);
}
bool lane_plug_runs(void*, const char*) { return true; }
bool lane_plug_load(void* u, const char* uri) {
  Routes* r = (Routes*)u;
  // Before a live scan there is no world to load from. Snapshot scans never make one, so loading
  // is refused there too.
  if (!r->world) return false;
  char err[160] = "";
  // The new plug-in is created before the old one is given up, so a failed load leaves the slot
  // and its name as they were.
  CorvaAu* au = corva_au_create(r->world, uri, 1024, corva_lv2_is_instrument(r->world, uri), err, sizeof err, 48000);
  if (!au) {
    r->host->status = std::string("PLUGIN: ") + err;
    r->host->status_error = true;
    return false;
  }
  corva_au_destroy(r->plug);
  r->plug = au;
  // Copied into a string of our own, so the lane's name does not hang on the life of the plug-in.
  r->plug_name = corva_au_name(au);
  r->host->status = "LOADED " + r->plug_name + " (LV2)";
  r->host->status_error = false;
  return true;
}
void lane_plug_remove(void* u) {
  Routes* r = (Routes*)u;
  corva_au_destroy(r->plug);
  // Cleared so that the next load or routes_destroy does not destroy the same plug-in twice.
  r->plug = nullptr;
  r->plug_name.clear();
}

int lane_mode_current(void* u) { return ((Routes*)u)->mode; }
// The index is stored as it comes and routes_frame looks it up in kModes, so it has to be 0 to 3;
// the panel is told there are 4 modes.
void lane_mode_pick(void* u, int index) { ((Routes*)u)->mode = index; }

int lane_output_list(void* u, char (*names)[kCorvaRouteNameBytes], int cap, const char*) {
  if (((Routes*)u)->host->snapshot) {
    const char* names_[] = {"default", "hw:CARD=PCH,DEV=0", "hdmi:CARD=HDMI,DEV=0"};
    int n = 0;
    for (const char* s : names_)
      if (n < cap) snprintf(names[n++], kCorvaRouteNameBytes, "%s", s);
    return n;
  }
  return corva_audio_out_list(nullptr, names, cap);
}
const char* lane_output_current(void* u) {
  Routes* r = (Routes*)u;
  // An empty choice means automatic, which a snapshot shows as "default". Live, the stored name is
  // resolved to the device it stands for at the moment.
  if (r->host->snapshot) return r->output.empty() ? "default" : r->output.c_str();
  return corva_audio_out_current(r->output.c_str());
}
bool lane_output_auto(void* u) {
  Routes* r = (Routes*)u;
  return r->host->snapshot ? r->output.empty() : corva_audio_out_is_auto(r->output.c_str());
}
bool lane_output_pick(void* u, const char* name) {
  Routes* r = (Routes*)u;
  // The empty name is the automatic choice and skips the device test. Any other name must resolve
  // to a device, or the pick is refused and the former output stays; a snapshot takes any name.
  if (!r->host->snapshot && *name && corva_audio_out_device(name) == 0) return false;
  r->output = name;
  return true;
}

// The switch is just this flag: setting it can't fail, and routes_frame shows it as "on air" or
// "off".
bool lane_air_on(void* u) { return ((Routes*)u)->on_air; }
bool lane_air_set(void* u, bool on) {
  ((Routes*)u)->on_air = on;
  return true;
}
const char* lane_air_status(void*) { return "gallery switch: nothing is sent"; }

void* routes_make(CorvakitGalleryHost* host) {
  Routes* r = new Routes();
  // Set before the lanes are attached, because their callbacks read the host through `r`.
  r->host = host;
  r->route = corva_route_create();
  if (!r->route) {
    delete r;
    host->status = "OUT OF MEMORY";
    host->status_error = true;
    return nullptr;
  }
  midi_open(r->midi, host, "corvakit routes");
  // Without MIDI the two MIDI lanes are left out and the reason goes to the status line; the
  // plug-in, mode, output and broadcast lanes are still set up.
  if (r->midi.seq || r->midi.sample) {
    const CorvaRouteMidi in = {lane_in_list, lane_in_current, lane_in_pick, r};
    const CorvaRouteMidi out = {lane_out_list, lane_out_current, lane_out_pick, r};
    corva_route_set_midi_in(r->route, &in, true);
    corva_route_set_midi_out(r->route, &out);
  } else {
    host->status = r->midi.why + ": NO MIDI LANES";
    host->status_error = true;
  }
  const CorvaRoutePlugin plug = {lane_plug_name, nullptr, lane_plug_load, nullptr, lane_plug_remove,
                                 r, lane_plug_scan, lane_plug_runs};
  corva_route_set_plugin(r->route, &plug);
  const CorvaRouteModes modes = {kModes, 4, lane_mode_current, lane_mode_pick, r};
  corva_route_set_midi_mode(r->route, &modes);
  const CorvaRouteOutput output = {lane_output_list, lane_output_current, lane_output_auto, lane_output_pick, r};
  corva_route_set_output(r->route, &output);
  const CorvaRouteBroadcast air = {lane_air_on, lane_air_set, lane_air_status, r};
  corva_route_set_broadcast(r->route, &air);
  // Fills the picture without loading anything: the name is set while `plug` stays null.
  if (host->snapshot) r->plug_name = "Compressor Stereo";
  if (host->snapshot) r->on_air = true;
  corva_route_open(r->route, true);
  return r;
}

void routes_destroy(void* self, CorvakitGalleryHost*) {
  Routes* r = (Routes*)self;
  // The panel goes first, as its lanes call into `r`. The plug-in goes before the world it was
  // created from, and `r` itself last.
  corva_route_destroy(r->route);
  corva_au_destroy(r->plug);
  corva_lv2_world_destroy(r->world);
  corva_midi_seq_close(r->midi.seq);
  delete r;
}

void routes_frame(void* self, CorvakitGalleryHost* host, const float* rect) {
  Routes* r = (Routes*)self;
  corva_route_step(r->route, host->snapshot, host->dt);
  if (r->midi.seq) {
    uint8_t bytes[256];
    // MIDI is taken in here, once a frame and up to 256 bytes, so the HEARD list moves on only
    // while frames are drawn.
    const int n = corva_midi_seq_read(r->midi.seq, bytes, sizeof bytes);
    for (int i = 0; i < n; i++) {
      // Only status bytes have the top bit set, so each message starts one line: 90 3C 64 prints
      // once, at the 90, and the two data bytes are passed over. Places beyond the end of the
      // buffer print as 00.
      if (!(bytes[i] & 0x80)) continue;
      char line[32];
      snprintf(line, sizeof line, "%02X %02X %02X", bytes[i], i + 1 < n ? bytes[i + 1] : 0, i + 2 < n ? bytes[i + 2] : 0);
      r->heard.push_back(line);
      // Keeps the last 12 messages by dropping the oldest from the front.
      if (r->heard.size() > 12) r->heard.erase(r->heard.begin());
    }
  }
  corva_route_draw(r->route, host->draw, r->down, host->snapshot, rect[0], rect[1], rect[1] + rect[3], host->pointer_x,
                   host->pointer_y, host->now, host->dt);
  // The route as it stands, beside the panel.
  const float x = rect[0] + corva_route_offset(r->route) + 24;
  // `x` follows the panel's offset, so this text slides along as the panel opens. `y` is moved
  // down by the lambda below, which captures it by reference.
  float y = rect[1] + 20;
  auto line = [&](const char* label, const std::string& value) {
    corva_glyph_draw(host->glyphs, host->draw, kCorvaGlyphUi, label, 600, 0, x, y, 11, kDim);
    // Values start 110 right of their label and stop 20 short of the right edge, but get at least
    // 40. With the area from 0 to 800 and x at 324, the width is 800 - 324 - 130 = 346, so they
    // run from 434 to 780.
    corva_glyph_draw_fit(host->glyphs, host->draw, kCorvaGlyphUi, value.empty() ? "none" : value.c_str(), 400, x + 110,
                         y, std::max(40.0f, rect[0] + rect[2] - x - 130), 11, kText);
    y += 20;
  };
  line("MIDI IN", midi_current(r->midi, true));
  line("PLUG-IN", r->plug_name);
  line("MIDI OUT", midi_current(r->midi, false));
  line("MODE", kModes[r->mode]);
  line("OUTPUT", r->output.empty() ? std::string("automatic") : r->output);
  line("BROADCAST", r->on_air ? "on air" : "off");
  y += 10;
  corva_glyph_draw(host->glyphs, host->draw, kCorvaGlyphUi, "HEARD", 600, 0, x, y, 11, kDim);
  y += 18;
  for (const std::string& h : r->heard) {
    corva_glyph_draw(host->glyphs, host->draw, kCorvaGlyphMono, h.c_str(), 400, 0, x, y, 11, kText);
    y += 16;
  }
  // Drawn last so that an open menu lies over the panel and the text beside it.
  corva_route_draw_menu(r->route, host->draw, host->glyphs, host->snapshot, rect[0], rect[1], rect[2], rect[3],
                        host->now, host->dt);
}

bool routes_event(void* self, CorvakitGalleryHost* host, const CorvaEvent* ev, const float*) {
  Routes* r = (Routes*)self;
  if (ev->type == CORVA_EV_DOWN && ev->button == 1) r->down = true;
  // Any button's release clears the pressed look, though only the left button sets it.
  if (ev->type == CORVA_EV_UP) r->down = false;
  return corva_route_event(r->route, ev, ev->button, ev->x, ev->y, host->now);
}

bool routes_animating(void* self) {
  Routes* r = (Routes*)self;
  // A live sequencer needs frames all the time, as its input is read in routes_frame. Otherwise
  // they go on while the panel slides, while a menu is open, and for a second after it closes:
  // closed at 10.0, it still counts at 10.4 but not at 11.0.
  return r->midi.seq || r->route->slide != (r->route->open ? 1.0f : 0.0f) || corva_menu_is_open(&r->route->menu) ||
         r->route->menu.close_time > r->host->now - 1;
}

// [SECTION] CONTROLLER MAP ------------------------------------------------------------------------

struct Control {
  // The key the map knows the control by, as in "vol=7" in the stored text.
  const char* id;
  const char* name;
  int kind;
  float value;
  // Written by ccmap_frame and read by ccmap_event. Until the first frame it is empty and no click
  // can hit it.
  CorvaUiRect rect;
};

struct CcMapExhibit {
  CorvaCcMap map;
  Midi midi;
  // A control's place in this array is also its index in the map, because ccmap_make adds them in
  // this order. `presses` and the map's events and picks all rely on that.
  Control controls[8] = {{"vol", "VOLUME", kCorvaCcRange, 0.8f, {}},  {"pan", "PAN", kCorvaCcRange, 0.5f, {}},
                         {"cut", "CUTOFF", kCorvaCcRange, 0.3f, {}},  {"res", "RESONANCE", kCorvaCcRange, 0.2f, {}},
                         {"rec", "RECORD", kCorvaCcPress, 0, {}},     {"play", "PLAY", kCorvaCcPress, 0, {}},
                         {"mute", "MUTE", kCorvaCcGate, 0, {}},       {"hold", "HOLD", kCorvaCcGate, 0, {}}};
  // Counted apart from `value`, since a press leaves no lasting state to show.
  int presses[8] = {};
  CorvaCtrls ctrls;
  CorvaUiRect learn_rect{}, forget_rect{}, strip_rect{};
  float test_value = 0;  // the TEST CC strip (controller 20, channel 1)
  bool dragging = false;
  // Starts outside the layout, so nothing looks hovered before the first pointer move.
  float px = -1, py = -1;
  bool down = false;
};

// The one way in for control changes, from the sequencer and from the test strip alike. The map
// turns a message into up to 8 events, each naming a control by index; press controls count up,
// the others take the new value.
void ccmap_feed(CcMapExhibit* c, const uint8_t* msg, int len) {
  CorvaCcEvent events[8];
  const int n = corva_ccmap_midi(&c->map, msg, len, events, 8);
  for (int i = 0; i < n; i++) {
    Control& ctl = c->controls[events[i].index];
    if (ctl.kind == kCorvaCcPress) c->presses[events[i].index]++;
    else ctl.value = events[i].value;
  }
}

void* ccmap_make(CorvakitGalleryHost* host) {
  CcMapExhibit* c = new CcMapExhibit();
  corva_ccmap_init(&c->map);
  corva_ctrls_init(&c->ctrls);
  for (const Control& ctl : c->controls) corva_ccmap_add(&c->map, ctl.id, ctl.name, ctl.kind);
  midi_open(c->midi, host, "corvakit map");
  if (c->midi.seq) corva_midi_seq_pick(c->midi.seq, true, "*");
  else if (!c->midi.sample) {
    // Without MIDI the exhibit stays usable, because the strip feeds the same map.
    host->status = c->midi.why + ": USE THE TEST CC STRIP";
    host->status_error = true;
  }
  if (host->snapshot) {
    // 135 is 128 + 7, so the `key & 0x7F` in ccmap_frame marks MUTE with 7, the same number as
    // VOLUME. The pick below is index 2, CUTOFF, which this text leaves unbound.
    corva_ccmap_load(&c->map, "vol=7 pan=10 rec=64 mute=135");
    corva_ccmap_set_on(&c->map, true);
    corva_ccmap_pick(&c->map, 2);
  }
  return c;
}

void ccmap_destroy(void* self, CorvakitGalleryHost*) {
  CcMapExhibit* c = (CcMapExhibit*)self;
  corva_midi_seq_close(c->midi.seq);
  delete c;
}

// Left and top edges count as inside, right and bottom do not: a box at 24 that is 120 wide holds
// 143 but not 144. An empty box holds nothing.
bool in_rect(const CorvaUiRect& r, float x, float y) { return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h; }

// Besides drawing, this reads MIDI input and lays out the boxes that ccmap_event tests, so clicks
// are matched against what the last frame showed.
void ccmap_frame(void* self, CorvakitGalleryHost* host, const float* rect) {
  CcMapExhibit* c = (CcMapExhibit*)self;
  CorvaDraw* d = host->draw;
  if (c->midi.seq) {
    uint8_t bytes[256];
    const int n = corva_midi_seq_read(c->midi.seq, bytes, sizeof bytes);
    // Looks for control changes at every byte that has two more after it. The mask drops the
    // channel, so B3 07 40 matches as B0; data bytes are below 80 and can't match.
    for (int i = 0; i + 2 < n; i++)
      if ((bytes[i] & 0xF0) == 0xB0) ccmap_feed(c, bytes + i, 3);
  }
  corva_ctrls_frame(&c->ctrls);
  const CorvaTheme* theme = corva_theme();
  const float x0 = rect[0] + 24, y0 = rect[1] + 20;
  c->learn_rect = {x0, y0, 120, 28};
  c->forget_rect = {x0 + 128, y0, 120, 28};
  const bool h1 = in_rect(c->learn_rect, c->px, c->py), h2 = in_rect(c->forget_rect, c->px, c->py);
  corva_button(d, &c->ctrls, corva_ctrl_id("MAPLEARN", 1), c->map.on ? "LEARNING" : "LEARN", c->map.on, nullptr, x0, y0,
               120, 28, host->dt, h1, h1 && c->down, false, host->snapshot);
  corva_button(d, &c->ctrls, corva_ctrl_id("MAPFORGET", 1), "FORGET", false, nullptr, x0 + 128, y0, 120, 28, host->dt,
               h2, h2 && c->down, false, host->snapshot);
  corva_glyph_draw(host->glyphs, d, kCorvaGlyphUi, c->map.status[0] ? c->map.status : "MAP OFF", 600, 0, x0 + 268,
                   y0 + 8, 12, kText);
  // Eight controls: four knobs, two press buttons, two gates.
  for (int i = 0; i < 8; i++) {
    Control& ctl = c->controls[i];
    // Four to a row, 130 apart, which leaves gaps of 20 between boxes of 110. Control 5 sits in
    // column 1 of row 1, at x0 + 130 and y0 + 190.
    const float cx = x0 + (float)(i % 4) * 130, cy = y0 + 60 + (float)(i / 4) * 130;
    ctl.rect = {cx, cy, 110, 110};
    const bool hovered = in_rect(ctl.rect, c->px, c->py);
    const uint32_t id = corva_ctrl_id(ctl.id, 7);
    if (ctl.kind == kCorvaCcRange) {
      corva_knob(d, &c->ctrls, id, ctl.name, cx + 15, cy + 10, 80, 80, ctl.value, theme->c[2], host->dt, hovered, false,
                 host->snapshot);
    } else {
      char label[32];
      // A press button carries its count, as in "RECORD 3", so each hit is visible; a gate is lit
      // instead while its value is above 0.5.
      if (ctl.kind == kCorvaCcPress) snprintf(label, sizeof label, "%s %d", ctl.name, c->presses[i]);
      else snprintf(label, sizeof label, "%s", ctl.name);
      corva_button(d, &c->ctrls, id, label, ctl.kind == kCorvaCcGate && ctl.value > 0.5f, nullptr, cx + 5, cy + 35, 100,
                   36, host->dt, hovered, false, false, host->snapshot);
    }
    // A negative key means nothing is bound. The low seven bits are the controller number, and
    // only they are shown on the mark.
    const int key = corva_ccmap_cc(&c->map, i);
    corva_ccmap_mark(d, cx, cy, 110, 110, c->map.on && c->map.waiting == i, key >= 0, key >= 0 ? key & 0x7F : -1,
                     theme->c[2]);
  }
  // The TEST CC strip: controller 20 on channel 1, for machines without a controller.
  const float sy = y0 + 330;
  // The same box the fader is drawn in below, so a drag starts exactly where the strip is seen.
  c->strip_rect = {x0, sy + 16, 510, 20};
  corva_glyph_draw(host->glyphs, d, kCorvaGlyphUi, "TEST CC 20 CH 1 - DRAG", 600, 0, x0, sy, 11, kDim);
  corva_fader_h(d, &c->ctrls, corva_ctrl_id("MAPTEST", 1), in_rect(c->strip_rect, c->px, c->py), c->dragging,
                host->snapshot, x0, sy + 16, 510, 20, c->test_value, theme->c[2], host->dt);
  char line[512];
  corva_ccmap_store(&c->map, line, sizeof line);
  corva_glyph_draw(host->glyphs, d, kCorvaGlyphUi, "STORED", 600, 0, x0, sy + 52, 11, kDim);
  corva_glyph_draw_fit(host->glyphs, d, kCorvaGlyphMono, line[0] ? line : "(nothing bound)", 400, x0 + 70, sy + 52,
                       rect[2] - 120, 11, kText);
  // Static to keep 4 KB off the stack. It is written anew in each frame before it is drawn, and
  // sharing it relies on all drawing being on the main thread.
  static char json[4096];
  corva_ccmap_json(&c->map, json, sizeof json);
  corva_glyph_draw(host->glyphs, d, kCorvaGlyphUi, "JSON", 600, 0, x0, sy + 72, 11, kDim);
  corva_glyph_draw_fit(host->glyphs, d, kCorvaGlyphMono, json, 400, x0 + 70, sy + 72, rect[2] - 120, 11, kText);
}

void test_cc(CcMapExhibit* c, float x) {
  float v = (x - c->strip_rect.x) / c->strip_rect.w;
  // A drag may leave the strip, so the position is held to 0 to 1. That also keeps the last byte
  // at 127 or less, as a MIDI data byte must be.
  v = v < 0 ? 0 : v > 1 ? 1 : v;
  c->test_value = v;
  // Control change on channel 1, controller 20. With the strip at 24 and 510 wide, x = 279 gives
  // 0.5; 63.5 rounds up to 64, so the message is B0 14 40.
  const uint8_t msg[3] = {0xB0, 20, (uint8_t)lroundf(v * 127)};
  ccmap_feed(c, msg, 3);
}

bool ccmap_event(void* self, CorvakitGalleryHost*, const CorvaEvent* ev, const float*) {
  CcMapExhibit* c = (CcMapExhibit*)self;
  if (ev->type == CORVA_EV_MOVE) {
    c->px = ev->x;
    c->py = ev->y;
    // The drag goes on wherever the pointer is, even off the strip. A move without a drag just
    // updates the hover position and is left unclaimed.
    if (c->dragging) test_cc(c, ev->x);
    return c->dragging;
  }
  if (ev->type == CORVA_EV_UP) {
    c->down = false;
    const bool was = c->dragging;
    c->dragging = false;
    // Only a release that ends a strip drag counts as used.
    return was;
  }
  if (ev->type != CORVA_EV_DOWN || ev->button != 1) return false;
  c->down = true;
  if (in_rect(c->learn_rect, ev->x, ev->y)) {
    corva_ccmap_set_on(&c->map, !c->map.on);
    return true;
  }
  if (in_rect(c->forget_rect, ev->x, ev->y)) {
    // FORGET works on the control now waiting to be bound. With none waiting the click is still
    // taken, but changes nothing.
    if (c->map.waiting >= 0) corva_ccmap_forget(&c->map, c->map.waiting);
    return true;
  }
  if (in_rect(c->strip_rect, ev->x, ev->y)) {
    c->dragging = true;
    test_cc(c, ev->x);
    return true;
  }
  for (int i = 0; i < 8; i++) {
    if (!in_rect(c->controls[i].rect, ev->x, ev->y)) continue;
    // Outside learn mode a click on a control is taken without effect: the controls move by MIDI
    // or the test strip, not by the pointer.
    if (c->map.on) corva_ccmap_pick(&c->map, i);
    return true;
  }
  return false;
}

// Sequencer input is read in ccmap_frame, so frames have to keep coming while it is open. The test
// strip needs none of this, as it feeds the map straight from the event.
bool ccmap_animating(void* self) { return ((CcMapExhibit*)self)->midi.seq != nullptr; }

}  // namespace

// Neither of these exhibits opens files, hence the null between the destroy and frame functions,
// where the media panes pass their open function.
CORVAKIT_EXHIBIT({"MIDI ROUTES", "CLICK A ROW TO CHOOSE; REFUSALS SHOW AT THE FOOT", 400, routes_make, routes_destroy,
                  nullptr, routes_frame, routes_event, routes_animating});
CORVAKIT_EXHIBIT({"CONTROLLER MAP", "LEARN, CLICK A CONTROL, MOVE A MIDI CONTROL (OR DRAG THE TEST CC STRIP)", 410,
                  ccmap_make, ccmap_destroy, nullptr, ccmap_frame, ccmap_event, ccmap_animating});
