// corva_lv2: the kit's host of Linux's own plug-in format (LV2) through lilv. The world indexes
// the plug-in folders (every bundle's Turtle files are checked first, so one broken bundle is
// skipped with a reason rather than spoiling the rest); the unit host (`CorvaAu`) runs one effect
// or instrument on stereo blocks in place with 32-bit float ports, stereo with a mono fallback,
// feeds an effect's input from the caller's block, and takes MIDI messages through the kit's
// plug-in call interface. Scanning, creation, controls and destruction run on the caller's thread;
// process and MIDI on the audio thread, without locks and without allocating. Owns its lilv world
// and each instance.
#pragma once

#include <cstdint>

#include "corva_vst.h"

struct CorvaLv2World;
struct CorvaAu;

constexpr int kCorvaLv2ReasonBytes = 160;
constexpr int kCorvaLv2PathBytes = 512;

// A bundle or a plug-in the scan passed over, and why.
struct CorvaLv2Skip {
  char what[kCorvaLv2PathBytes];  // the bundle's folder or the plug-in's URI
  char reason[kCorvaLv2ReasonBytes];
};

// One control input of a unit.
struct CorvaLv2Control {
  char symbol[64];
  char name[64];
  float minimum, maximum, fallback, value;
};

// [SECTION] Plug-in folders -----------------------------------------------------------------------

// $LV2_PATH's absolute members (colon-separated) when it is set and not empty, else ~/.lv2 (with
// HOME), /usr/local/lib/lv2 and /usr/lib/lv2. Returns how many were filled.
int corva_lv2_folders(char (*folders)[kCorvaLv2PathBytes], int max);

// Reads every bundle of the folders. Null without memory.
CorvaLv2World* corva_lv2_world_create();
void corva_lv2_world_destroy(CorvaLv2World* world);
// The plug-ins that can run here (name and URI; sorted by name ignoring case), up to max, and
// what was passed over with its reason (bundles first), up to max_skipped (count in
// *skipped_count when given). Returns the number of plug-ins.
int corva_lv2_scan(CorvaLv2World* world, CorvaFxHostEntry* entries, int max, CorvaLv2Skip* skipped, int max_skipped,
                   int* skipped_count);
// True when the plug-in of that URI is an instrument (an LV2 InstrumentPlugin).
bool corva_lv2_is_instrument(CorvaLv2World* world, const char* uri);

// [SECTION] Unit host -----------------------------------------------------------------------------

// Instantiates the plug-in for blocks of at most max_frames at rate and sets up its ports. Null
// with the reason in err: "NO UNIT" (unknown URI or null world), "OUT OF MEMORY", "NO USABLE
// OUTPUT FORMAT" (not 1 or 2 audio outputs), "NO USABLE INPUT FORMAT" (more than 2 audio inputs),
// "NEEDS <feature>" (a required host feature this host lacks), "UNSUPPORTED PORT <symbol>",
// "INITIALIZE FAILED (<n>)" (the plug-in would not instantiate). An instrument gets no input.
CorvaAu* corva_au_create(CorvaLv2World* world, const char* uri, int max_frames, bool instrument, char* err,
                         int err_size, double rate);
void corva_au_destroy(CorvaAu* au);  // null allowed
CorvaPlugIface* corva_au_plug(CorvaAu* au);  // null for null
int corva_au_last_status(const CorvaAu* au);  // 0 after a run (an LV2 run has no result); 0 for null
double corva_au_sample_time(const CorvaAu* au);
const char* corva_au_name(const CorvaAu* au);  // "" for null
int corva_au_input_channels(const CorvaAu* au);
int corva_au_output_channels(const CorvaAu* au);
// Audio thread: runs the unit on the block in place; a block over the maximum passes unchanged.
void corva_au_process(CorvaAu* au, float* left, float* right, int frames);
// Control inputs: count, one by index (false out of range), and setting one by symbol before the
// audio starts (false for an unknown symbol or a value that is not finite; held to its range).
int corva_au_control_count(const CorvaAu* au);
bool corva_au_control(const CorvaAu* au, int index, CorvaLv2Control* out);
bool corva_au_set_control(CorvaAu* au, const char* symbol, float value);

// The LV2 host as the rack's plug-in host table (a process-wide world made on first scan or load;
// main thread). Paths are plug-in URIs.
const CorvaFxHost* corva_fxhost_lv2();
