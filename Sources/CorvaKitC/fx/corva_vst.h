// corva_vst: the plug-in host table a rack calls (CorvaFxHost) and its one implementation, the
// VST2 host: scanning the plug-in folders for shared objects that can run here, loading one with
// dlopen and its entry point, answering its calls, running it on stereo blocks and saving and
// restoring its state. Main thread for everything but corva_vst2_process (the audio thread) and
// the block bracket (the audio thread). Owns each loaded plug-in record and its library handle.
#pragma once

#include <cstddef>
#include <cstdint>

// [SECTION] Host table ----------------------------------------------------------------------------

// One plug-in the scan found: its file name without ".so" and its real path.
struct CorvaFxHostEntry {
  char name[128];
  char path[512];
};

// A plug-in standard's operations. Every member may be null; callers check. `user` is the first
// argument of every operation but `process`, which runs on the audio thread with the handle first.
struct CorvaFxHost {
  const char* name;  // short name of the standard, for messages ("VST")
  void* user;
  int (*scan)(void* user, CorvaFxHostEntry* entries, int max);
  void* (*load)(void* user, const char* path, int block, char* error, int error_size, double rate);
  void (*dispose)(void* user, void* handle);
  const char* (*plug_name)(void* user, void* handle);
  void (*process)(void* handle, float* left, float* right, int frames);
  bool (*editor_open)(void* user, void* handle);
  void (*editor_close)(void* user, void* handle);
  bool (*editor_is_open)(void* user, void* handle);
  bool (*state_save)(void* user, void* handle, const char* path);
  bool (*state_restore)(void* user, void* handle, const char* path);
};

// The VST2 table: constant data; the three editor members are null.
const CorvaFxHost* corva_fxhost_vst2();

// [SECTION] Audio-thread block bracket ------------------------------------------------------------
// The audio thread brackets every block in which it may fetch a plug-in handle and process it.
// Disposal waits (bounded) until a block that was in flight when the plug-in left the audio path
// has ended, so a handle fetched just before it was taken out is never run on freed memory. With
// no block in flight (the stream stopped) disposal goes at once. One audio thread; no nesting.
// Lock-free: each is one atomic increment.
void corva_vst2_block_enter();
void corva_vst2_block_leave();

// [SECTION] Refusals ------------------------------------------------------------------------------

#define CORVA_VST2_ERR_BAD_PATH "BAD PATH"
#define CORVA_VST2_ERR_NOT_LIBRARY "NOT A SHARED LIBRARY"
#define CORVA_VST2_ERR_NOT_LISTED "NOT IN A PLUGIN FOLDER"
#define CORVA_VST2_ERR_WRITABLE "PLUGIN FILE WRITABLE BY OTHERS"
#define CORVA_VST2_ERR_NOT_HERE "NO X86-64 LINUX BUILD"
#define CORVA_VST2_ERR_WONT_LOAD "WON'T LOAD (MISSING LIBRARY OR SYMBOL)"
#define CORVA_VST2_ERR_NOT_VST2 "NOT A VST2 PLUGIN"
#define CORVA_VST2_ERR_NO_EFFECT "PLUGIN RETURNED NO EFFECT"
#define CORVA_VST2_ERR_NO_REPLACING "PLUGIN LACKS PROCESSREPLACING"
#define CORVA_VST2_ERR_CHANNELS "MORE THAN 8 INPUTS OR OUTPUTS"
#define CORVA_VST2_ERR_INSTRUMENT "AN INSTRUMENT, NOT AN EFFECT"

// [SECTION] Scan ----------------------------------------------------------------------------------

// The plug-in folders: $VST_PATH's absolute members (colon-separated) when it is set and not
// empty, else ~/.vst (when HOME is set), /usr/local/lib/vst, /usr/lib/vst. Fills up to max
// folder paths; returns how many.
int corva_vst2_folders(char (*folders)[512], int max);

// Scans every plug-in folder and the folders directly inside it for plug-ins that run here,
// sorted by name ignoring ASCII case (equal names keep scan order). Returns the count.
int corva_vst2_scan(CorvaFxHostEntry* entries, int max);

// True when the file is an x86-64 ELF shared object (read from its header, never loaded).
bool corva_vst2_bundle_runs_here(const char* path);
// True when it also exports "VSTPluginMain" or "main" among its dynamic symbols.
bool corva_vst2_exports_entry(const char* path);

// [SECTION] Plug-ins ------------------------------------------------------------------------------

struct CorvaVst2Plug;

// The three-word process and MIDI interface a loaded plug-in offers.
struct CorvaPlugIface {
  void (*plug_process)(void* context, float* left, float* right, int frames);
  void (*plug_midi)(void* context, uint32_t message);  // low three bytes, lowest first
  void* context;
};

// Loads the plug-in at `path` for blocks of at most `block` frames at `rate`. Null on failure,
// with one of the refusal texts above cut into `error` when error_size > 0.
CorvaVst2Plug* corva_vst2_load(const char* path, int block, char* error, int error_size, float rate);
// Stops and closes the plug-in and unloads its library, once no audio block can still run it.
void corva_vst2_dispose(CorvaVst2Plug* plug);
// Audio thread: runs the plug-in on the stereo block in place; a block longer than the plug's
// block size, or one arriving while the main thread holds the plug-in, passes unchanged.
void corva_vst2_process(CorvaVst2Plug* plug, float* left, float* right, int frames);

const char* corva_vst2_name(const CorvaVst2Plug* plug);  // "" for null
bool corva_vst2_is_synth(const CorvaVst2Plug* plug);
CorvaPlugIface* corva_vst2_plug(CorvaVst2Plug* plug);
int corva_vst2_num_params(const CorvaVst2Plug* plug);
float corva_vst2_get_param(CorvaVst2Plug* plug, int index);
// Sets a parameter; an invalid index or a value that is not finite changes nothing.
void corva_vst2_set_param(CorvaVst2Plug* plug, int index, float value);
void corva_vst2_param_name(CorvaVst2Plug* plug, int index, char* buf, int size);     // "---" when none
void corva_vst2_param_display(CorvaVst2Plug* plug, int index, char* buf, int size);  // "" when invalid

// The plug-in's state: its own bank chunk when it has one, else "CKP0" and one little-endian
// float per parameter. The caller frees the bytes with free(). Null with length 0 when there is
// nothing, or when the audio thread did not leave the plug-in in time.
uint8_t* corva_vst2_get_state(CorvaVst2Plug* plug, size_t* length);
// Hands saved state back. Non-finite values of a parameter dump are skipped (the old value stays).
void corva_vst2_set_state(CorvaVst2Plug* plug, const uint8_t* bytes, size_t length);

bool corva_vst2_has_editor(CorvaVst2Plug* plug);
bool corva_vst2_editor_rect(CorvaVst2Plug* plug, int* width, int* height);
bool corva_vst2_editor_open(CorvaVst2Plug* plug, void* parent_view);
void corva_vst2_editor_close(CorvaVst2Plug* plug);
bool corva_vst2_editor_is_open(const CorvaVst2Plug* plug);
void corva_vst2_set_size_fn(CorvaVst2Plug* plug, void (*fn)(void* user, int width, int height), void* user);
void corva_vst2_idle(CorvaVst2Plug* plug);

// State files: writes the state to "<path>.tmp" and renames it over `path`; reads a file of 1
// byte to under 64 MiB back. False when there is nothing to save or the file fails.
bool corva_vst2_state_save_file(CorvaVst2Plug* plug, const char* path);
bool corva_vst2_state_restore_file(CorvaVst2Plug* plug, const char* path);
