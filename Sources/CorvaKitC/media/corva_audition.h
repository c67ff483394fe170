// corva_audition: the audition pane — a media file heard track by track. A decode worker reads
// every sound track (corva_tracks) into lanes with levels; the mix of the heard tracks plays
// through the pane's own in-memory player; a change of mute or solo remixes on a second worker and
// the new mix is swapped in at the same play position. For a video the frame of the play position
// comes from a video frame follower. The record, workers and tick are here; the drawing and the
// pointer and key handling in corva_audition_draw.cpp. Drawing thread, plus the two workers.
#pragma once

#include <cstdint>

#include "corva_player.h"

struct CorvaAudition;
struct CorvaCtrls;
struct CorvaDraw;
struct CorvaEvent;

constexpr int32_t kCorvaAuditionLanes = 20;
constexpr int32_t kCorvaAuditionLevels = 1024;

struct CorvaAuditionLane {
  char name[48];
  uint8_t heard;
  uint8_t silent;
  float levels[kCorvaAuditionLevels];  // 0..1 on a 48 dB scale
};

// (path, names 20 x 48 bytes, heard flags 20 bytes all 1 on entry, 20, user) -> lanes it named.
using CorvaAuditionNames = int32_t (*)(const char* path, char (*names)[48], uint8_t* heard, int32_t count, void* user);
// (path, unmuted mask, solo, user) after every mute or solo change the user makes.
using CorvaAuditionChange = void (*)(const char* path, uint32_t unmuted, int32_t solo, void* user);

CorvaAudition* corva_audition_create();
void corva_audition_destroy(CorvaAudition* pane);
void corva_audition_set_names(CorvaAudition* pane, CorvaAuditionNames fn, void* user);
void corva_audition_set_on_change(CorvaAudition* pane, CorvaAuditionChange fn, void* user);
CorvaPlayer* corva_audition_player(CorvaAudition* pane);
// 0 when the decode started (or for a null or empty path, with nothing done); 1 for a null pane;
// another code when the thread could not start.
int32_t corva_audition_open(CorvaAudition* pane, const char* path, bool play, double start_at);
void corva_audition_space(CorvaAudition* pane, const char* path);
void corva_audition_close(CorvaAudition* pane);
void corva_audition_tick(CorvaAudition* pane, double now);
void corva_audition_set_ms(CorvaAudition* pane, uint32_t unmuted, int32_t solo);
uint32_t corva_audition_heard(const CorvaAudition* pane);
uint32_t corva_audition_unmuted(const CorvaAudition* pane);
int32_t corva_audition_solo(const CorvaAudition* pane);
const char* corva_audition_path(const CorvaAudition* pane);
bool corva_audition_shown(const CorvaAudition* pane);
bool corva_audition_busy(const CorvaAudition* pane);
const char* corva_audition_err(CorvaAudition* pane);
int32_t corva_audition_lanes(const CorvaAudition* pane);
const CorvaAuditionLane* corva_audition_lane(const CorvaAudition* pane, int32_t index);
void corva_audition_set_picture(CorvaAudition* pane, bool on);
bool corva_audition_picture_ready(CorvaAudition* pane);
// Remixes started since creation (tests: changes during a running remix coalesce).
int32_t corva__audition_remixes(const CorvaAudition* pane);
// Whether a remix is running (tests).
bool corva__audition_mixing(const CorvaAudition* pane);

// --- drawing and events (corva_audition_draw.cpp) ---
void corva_audition_draw(CorvaAudition* pane, CorvaDraw* draw, CorvaCtrls* ctrls, bool hover, bool click,
                         bool reduce_motion, float x, float y, float w, float h, float px, float py, double now,
                         float dt);
// 0 not used, 1 used, 2 playback started (or will start when the decode lands), 3 closed.
int32_t corva_audition_event(CorvaAudition* pane, const CorvaEvent* ev, float px, float py);
void corva_audition_draw_picture(CorvaAudition* pane, CorvaDraw* draw, bool hover, float x, float y, float w, float h,
                                 float px, float py);
float corva_audition_height(const CorvaAudition* pane, float available);
// The lane rectangles the last draw laid out: mute and solo buttons of lane i (tests, the gallery).
bool corva__audition_buttons(const CorvaAudition* pane, int32_t lane, float* mute, float* solo);
