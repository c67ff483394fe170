// corva_audition_internal: the audition pane's record, shared by its worker side
// (corva_audition.cpp) and its drawing side (corva_audition_draw.cpp). Drawing thread and workers.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "corva_audio.h"
#include "corva_audition.h"
#include "corva_lanemap.h"

struct CorvaTexture;
struct CorvaVidf;

struct CorvaAudition {
  CorvaPlayer player;  // first: the record is also the player
  std::mutex lock;     // decode path, hand-off slots, mixer result, error text
  std::thread decode_thread, mix_thread;
  bool decode_started = false, mix_started = false;
  CorvaCancelWord cancel{0};
  std::atomic<int32_t> decoding{0};
  std::atomic<int32_t> mixing{0};
  CorvaAuditionNames names_fn = nullptr;
  void* names_user = nullptr;
  CorvaAuditionChange change_fn = nullptr;
  void* change_user = nullptr;
  char decode_path[1024] = "";
  // A finished decode waiting for the tick.
  CorvaAudio* hand_mix = nullptr;
  CorvaAudio* hand_tracks = nullptr;
  CorvaAuditionLane* hand_lanes = nullptr;
  int32_t hand_count = 0;
  uint32_t hand_mask = 0;
  char hand_path[1024] = "";
  char error[64] = "";
  char error_copy[64] = "";  // handed out by corva_audition_err
  uint32_t mixed_mask = 0;
  CorvaAudio* mixer_result = nullptr;
  bool remix_pending = false;
  CorvaAuditionLane* lanes = nullptr;  // kCorvaAuditionLanes
  CorvaAudio* tracks = nullptr;
  int32_t track_count = 0;
  uint32_t unmuted = 0;
  uint32_t loaded_mask = 0;
  int32_t solo = -1;
  bool pending_choice = false;
  uint32_t pending_unmuted = 0;
  int32_t pending_solo = -1;
  char path[1024] = "";
  bool play_on_load = false;
  double start_at = 0;
  CorvaLanemapState lanemap{};
  // Drawing state.
  float pane[4] = {0, 0, 0, 0};
  float lane_area[4] = {0, 0, 0, 0};
  float play_btn[4] = {0, 0, 0, 0};
  float close_btn[4] = {0, 0, 0, 0};
  float mute_btn[kCorvaAuditionLanes][4] = {};
  float solo_btn[kCorvaAuditionLanes][4] = {};
  float pointer_x = 0, pointer_y = 0;
  bool hover = false;
  CorvaLanemapLane map_lanes[kCorvaAuditionLanes] = {};
  CorvaLanemapLanes map{};
  float picture[4] = {0, 0, 0, 0};
  bool picture_on = false;
  CorvaVidf* follower = nullptr;
  uint8_t* frame = nullptr;
  int32_t frame_w = 0, frame_h = 0, frame_number = 0;
  CorvaTexture* frame_tex = nullptr;
  int32_t remixes = 0;
};

// Remixes the heard tracks (coalesced while one runs).
void corva__audition_remix(CorvaAudition* pane);
// The Space action's toggle with its result (1 paused or will not start, 2 started or will start).
int32_t corva__audition_toggle(CorvaAudition* pane);
