// hask_main remote side: the application's state rows and their mirror, the state document,
// the command set the remote-control endpoint serves (the function table, its routes, set, panel
// and key) and the small JSON writers they share. Main thread only; owns the mirror, the
// endpoint's reply buffer and the current call.
#pragma once

#include <cstdint>

#include "corva_ctl.h"
#include "hask_cput.h"
#include "hask_main.h"

// ---------------------------------------------------------------------------------------------
// State rows
// ---------------------------------------------------------------------------------------------

// Live values that are not plain settings, as the registry sees them.
struct HaskStateMirror {
  int32_t armed;
  int32_t gate_open;
  int32_t playing;
  int32_t depth_index;  // 1 for 24-bit
  int32_t bars_index;   // 0..3 for 1, 2, 4, 8 bars
  int32_t library_open;
  int32_t inputs_open;
  int32_t chain_open;
  int32_t headless;
  char root[1024];
  char landing[1024];
  char output[128];
  char output_shown[160];  // what the OUTPUT row shows while the setting is empty: AUTO and where it plays
};

constexpr int kStateRowCount = 48;

HaskStateMirror* st_mirror_record(void);
void st_mirror(HaskAppState* app);
// Registers the 48 rows in order; the count registered.
int st_register(HaskAppState* app);
// The registry's change callback (writers 1 and 2 only): the application's own reaction.
void state_changed(int32_t row, int32_t writer, void* user, double t);

// The landing folder as a remote caller may choose it: only a folder inside the library root.
// 0, or -1 with the reason in why.
int hask_remote_landing(HaskAppState* app, const char* folder, char* why, int why_size);
// The output device by name (empty: the input's own pair); 0, or -1 with the reason in why.
int hask_remote_output(HaskAppState* app, const char* name, char* why, int why_size);

// ---------------------------------------------------------------------------------------------
// State document and writers
// ---------------------------------------------------------------------------------------------

// Appends text as a JSON string (null counts as empty; a text that does not fit in 1,200 bytes
// once quoted is written as "").
void cstr(HaskCput* w, const char* text);
// Appends the whole state document.
void ctl_state(HaskAppState* app, HaskCput* w);

// ---------------------------------------------------------------------------------------------
// Command set
// ---------------------------------------------------------------------------------------------

struct HaskCtlFn {
  const char* id;
  const char* does;
  const char* params;
  int32_t destructive;
};

constexpr int kCtlFnCount = 34;
constexpr int kCtlAliasCount = 6;
extern const HaskCtlFn CTL_FN[kCtlFnCount];
extern const CorvaCtlRoute CTL_ALIAS[kCtlAliasCount];

// 1 when equal ignoring letter case and every space, "-" and "_".
int ctl_streq(const char* a, const char* b);
// Answers one call into out (always one JSON object).
void ctl_answer(HaskAppState* app, const CorvaCtlCall* call, char* out, int32_t cap, double now);
// The call being answered: its confirm argument (0 outside a call), and a refusal the state
// registry's change callback hands back, which replaces the registry's own reply.
double ctl_call_confirm(void);
void ctl_call_refuse(const char* why);
// Opens or closes the chain drawer (its flag; opening marks the training step).
void panel_chain(HaskAppState* app, bool open);
// The endpoint (for tests that point its side ports elsewhere before the first tick).
CorvaCtl* ctl_endpoint(void);
