// hask_services: what the application's main unit does for the units it hosts. The library
// drawer calls back through this header, never through hask_main.h: the record
// (hask_app_state.h), the clock, toasts and training marks, the library's rescan and live
// session, starting a session, the controls and the settings, the sensing's release and a frame
// drawn now. Main thread only; the main unit (hask_main*.cpp) defines them.
#pragma once

#include <cstdint>

#include "hask_app_state.h"

// ---------------------------------------------------------------------------------------------
// The record and the clock
// ---------------------------------------------------------------------------------------------

// The process's application record.
HaskAppState* hask_app(void);
// Seconds of the monotonic clock.
double mono_now(void);

// ---------------------------------------------------------------------------------------------
// What the user is told
// ---------------------------------------------------------------------------------------------

constexpr uint32_t kToastMs = 2500;
constexpr uint32_t kToastFmtMs = 4000;
void toast(HaskAppState* app, const char* text);                    // 2.5 s, logged
void toast_fmt(HaskAppState* app, const char* format, ...) __attribute__((format(printf, 2, 3)));  // 4 s

// Training steps the application marks (`train`), by number.
enum HaskTrainStepNo : int {
  kTrainLineMoved = 2,
  kTrainEqMoved = 4,
  kTrainGateHeld = 5,
  kTrainRigOpened = 9,
  kTrainSceneSwitched = 10,
  kTrainChainOpened = 12,
  kTrainPolishFlipped = 13,
  kTrainHeatMoved = 14,
  kTrainGateOn = 15,
  kTrainSessionOpened = 20,
  kTrainPluginLoaded = 21,
  kTrainInTune = 22,
  kTrainSweepMoved = 23,
  kTrainLimiterOn = 24,
  kTrainOwnChain = 25,
};
// Marks a training step done once: its title in the hint chip for 4.5 s and a log line.
void train(HaskAppState* app, int step);

// ---------------------------------------------------------------------------------------------
// Library
// ---------------------------------------------------------------------------------------------

// Rescans the library; the drawer keeps its selected and opened sessions by their paths.
void lib_rescan(HaskAppState* app);
// The library's live session: the open folder's path below write_dir while on, else empty.
void lib_set_live(HaskAppState* app, int on);
// 1 when layers.ref changed (time or size) since the last call; the new stamp is kept.
int layers_changed(HaskAppState* app);

// ---------------------------------------------------------------------------------------------
// Session, controls and settings
// ---------------------------------------------------------------------------------------------

// Arms: the session folder is made unless one is open already (a continued session's), the
// library shows it live, and the toast says the recorder listens.
void session_begin(HaskAppState* app);
// Back to the start: the library player to its region start, the tape's playback to 0.
void transport_zero(HaskAppState* app);
// The faders and the control settings into the engine's control words.
void apply_controls(HaskAppState* app);
// Copies what the window, drawers, panes and INPUTS panel show into the settings before a write.
void settings_sync(HaskAppState* app);

// ---------------------------------------------------------------------------------------------
// Pictures
// ---------------------------------------------------------------------------------------------

// Stops the sensing and forgets its result (the clip it read is being let go).
void sense_forget(HaskAppState* app);
// Draws and presents one frame now (a toast seen before a long step); nothing without a drawer.
void hask_main_render(HaskAppState* app);
