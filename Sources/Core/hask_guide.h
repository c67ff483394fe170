// hask_guide: the application's built-in guide content as constant tables — help pages, the four
// training tracks with their numbered steps, the release notes — and the step lookup. Read-only
// data, any thread; owns nothing that changes.
#pragma once

#include <cstdint>

struct HaskHelpPage {
  const char* title;
  const char* body;
};

// `number` is the bit of settings train_done that marks the step done (0..25).
struct HaskTrainStep {
  int32_t number;
  const char* id;
  const char* title;
  const char* hint;
};

struct HaskTrack {
  const char* id;
  const char* title;
  const HaskTrainStep* steps;
  int32_t count;
};

struct HaskRelease {
  const char* version;
  const char* date;
  const char* title;
  const char* const* items;
  int32_t count;
  const char* link;  // null for none
};

constexpr int HASK_HELP_COUNT = 28;
constexpr int HASK_RELEASE_COUNT = 31;
constexpr int HASK_TRACK_COUNT = 4;
constexpr int HASK_STEP_LIMIT = 26;  // step numbers are 0..25

extern const HaskHelpPage HASK_HELP[HASK_HELP_COUNT];
extern const HaskTrack HASK_TRACKS[HASK_TRACK_COUNT];
extern const HaskRelease HASK_RELEASES[HASK_RELEASE_COUNT];  // newest first

// The step with that number, scanning the tracks and their steps in order; null when none.
const HaskTrainStep* hask_step(int32_t number);
