// corva_route: the MIDI route panel. A slide-out panel, 300 points wide, that shows and changes an
// application's signal route: MIDI in, a plug-in, MIDI out, a MIDI mode, the audio output and the
// broadcast switch. The panel routes nothing itself: each row is backed by a lane, a small table
// of the owner's functions, and shows only when its lane is set. Choices come from popup menus and
// segment blocks; refusals show at the panel's foot for 4 s. Main thread, immediate mode: the owner
// steps, draws and feeds events every frame. Owns its menu and its plug-in list.
#pragma once

#include <cstdint>

#include "corva_menu.h"
#include "corva_ui.h"
#include "corva_vst.h"

struct CorvaDraw;
struct CorvaEvent;
struct CorvaGlyphs;

constexpr float kCorvaRouteWidth = 300;
constexpr int kCorvaRouteNameBytes = 128;
constexpr int kCorvaRoutePlugins = 512;
constexpr int kCorvaRouteHits = 24;

// MIDI in or out. list fills names (slots of 128 bytes) and returns the count; current gives the
// chosen name ("" none; "*" all inputs); pick answers whether it took the name.
struct CorvaRouteMidi {
  int (*list)(void* user, char (*names)[kCorvaRouteNameBytes], int capacity, const char* current);
  const char* (*current)(void* user);
  bool (*pick)(void* user, const char* name);
  void* user;
};

// The plug-in slot. scan and runs_here may be null: the VST2 host's scan and its architecture
// check are used then.
struct CorvaRoutePlugin {
  const char* (*name)(void* user);        // "" when none is loaded
  bool (*editor_open)(void* user);        // may be null
  bool (*load)(void* user, const char* path);
  void (*edit)(void* user);               // may be null
  void (*remove)(void* user);
  void* user;
  int (*scan)(void* user, CorvaFxHostEntry* entries, int max);
  bool (*runs_here)(void* user, const char* path);
};

struct CorvaRouteModes {
  const char* const* names;
  int count;
  int (*current)(void* user);
  void (*pick)(void* user, int index);
  void* user;
};

struct CorvaRouteOutput {
  int (*list)(void* user, char (*names)[kCorvaRouteNameBytes], int capacity, const char* current);
  const char* (*current)(void* user);
  bool (*automatic)(void* user);  // may be null
  bool (*pick)(void* user, const char* name);  // "" for automatic
  void* user;
};

struct CorvaRouteBroadcast {
  bool (*on)(void* user);
  bool (*set)(void* user, bool on);
  const char* (*status)(void* user);  // may be null
  void* user;
};

struct CorvaRouteHit {
  CorvaUiRect rect;
  int control;  // 1 MIDI in, 2 plug-in/load, 3 edit, 4 remove, 5 MIDI out, 6 mode block, 7 output, 8 broadcast
  int index;
};

struct CorvaRoute {
  uint8_t has_midi_in, allow_all_in, has_plugin, has_midi_out, has_mode, has_output, has_broadcast;
  CorvaRouteMidi midi_in, midi_out;
  CorvaRoutePlugin plugin;
  CorvaRouteModes modes;
  CorvaRouteOutput output;
  CorvaRouteBroadcast broadcast;
  uint8_t open;
  float slide;
  CorvaCtrls ctrls;
  CorvaMenu menu;
  int menu_kind;  // 1 MIDI in, 2 plug-in, 3 MIDI out, 4 output
  char menu_names[kCorvaMenuRows][kCorvaRouteNameBytes];
  int menu_name_count;
  CorvaFxHostEntry* plugins;  // made on the first plug-in menu
  int plugin_count;
  int plugin_first;
  float wheel_rest;
  uint8_t scanned;
  CorvaRouteHit hits[kCorvaRouteHits];
  int hit_count;
  CorvaUiRect mode_rects[8];
  int mode_rect_count;
  CorvaUiRect panel;
  CorvaUiRect clip;
  float pointer_x, pointer_y;
  uint8_t pointer_down;
  char message[64];
  double message_time;
};

CorvaRoute* corva_route_create();
void corva_route_destroy(CorvaRoute* route);  // the menu's GL target too: the context must be current
// Each copies the lane when it is complete (see the header of each lane) and hides the row
// otherwise.
void corva_route_set_midi_in(CorvaRoute* route, const CorvaRouteMidi* lane, bool allow_all);
void corva_route_set_plugin(CorvaRoute* route, const CorvaRoutePlugin* lane);
void corva_route_set_midi_out(CorvaRoute* route, const CorvaRouteMidi* lane);
void corva_route_set_midi_mode(CorvaRoute* route, const CorvaRouteModes* lane);
void corva_route_set_output(CorvaRoute* route, const CorvaRouteOutput* lane);
void corva_route_set_broadcast(CorvaRoute* route, const CorvaRouteBroadcast* lane);
void corva_route_open(CorvaRoute* route, bool open);
bool corva_route_is_open(const CorvaRoute* route);
// Moves the slide toward open (1) or closed (0); snap jumps. Returns the slide.
float corva_route_step(CorvaRoute* route, bool snap, float dt);
float corva_route_offset(const CorvaRoute* route);  // 300 x slide
void corva_route_say(CorvaRoute* route, const char* text, double now);
void corva_route_draw(CorvaRoute* route, CorvaDraw* draw, bool pointer_down, bool snap, float left, float top,
                      float bottom, float pointer_x, float pointer_y, double now, float dt);
void corva_route_draw_menu(CorvaRoute* route, CorvaDraw* draw, CorvaGlyphs* glyphs, bool reduced_motion, float bx,
                           float by, float bw, float bh, double now, double dt);
bool corva_route_hit(const CorvaRoute* route, float x, float y);
// One event with the pointer in points; true when the panel took it.
bool corva_route_event(CorvaRoute* route, const CorvaEvent* event, int button, float x, float y, double now);
