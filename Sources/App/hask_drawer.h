// hask_drawer: the library drawer's model and the actions that work on it without a window — which
// session is selected and which is opened, the take list of the listed session, the drawer's open
// flag, cuts of the selection and the deletion of cut copies, the rescan that keeps the selection
// by path, and the naming of a session with every path that has to follow its move. Main thread
// only; the drawer's record lives inline in the application record (HaskAppState::drawer).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "hask_layers.h"
#include "hask_library.h"

struct HaskAppState;

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Record
// [SECTION] Start-up, settings and the open flag
// [SECTION] Selection and take list
// [SECTION] Rescans
// [SECTION] Cuts
// [SECTION] Naming and path following
// [SECTION] Session tree and rows (hask_drawer_tree.cpp)
// [SECTION] Kit library and session joins (hask_drawer_klib.cpp, hask_drawer_join.cpp)
// [SECTION] Picture workers (hask_drawer_pics.cpp)
// [SECTION] Name field (hask_drawer_name.cpp)

// ---------------------------------------------------------------------------------------------
// [SECTION] Record
// ---------------------------------------------------------------------------------------------

constexpr int kDrawerTakes = kListTakes;  // takes the listed session's list holds
constexpr int kDrawerPathBytes = 1024;
constexpr int kDrawerWholeFolder = -1;    // the one take index that means a session's whole folder
constexpr int kDrawerSessions = kLibrarySessions;
constexpr int kDrawerCards = 128;         // session card outlines the cache holds
constexpr int kDrawerBins = 80;           // bins of a take or card outline
constexpr int kDrawerSegments = 8;        // pieces of a layer session drawn on its base
constexpr int kDrawerFormats = 4;         // cut formats: mp3, ogg, m4a, wav
constexpr int kDrawerRows = kDrawerTakes * (1 + kDrawerFormats) + kDrawerFormats + 1;  // 2565
constexpr int kDrawerMapColumns = 1024;   // session map overview columns
constexpr int kDrawerSpecColumns = 768;   // session map spectrogram columns
constexpr int kDrawerSpecRows = 56;       // ... and rows per column
constexpr int kDrawerNameBytes = 96;      // the name field's text buffer
constexpr int kDrawerNameMax = 80;        // bytes the name field accepts
constexpr int kDrawerTreeDepth = 64;      // deeper layer sessions are listed after the tree
constexpr uint8_t kDrawerTakeRow = 255;   // row format of a take row (and of the live row)

struct CorvaLibrary;
struct CorvaPlayer;
struct CorvaEvent;
struct CorvaSquare;
struct SDL_Thread;

struct HaskDrawerRect {
  int32_t x, y, w, h;
};

// One entry of the session card cache: the outline of a whole session for its row.
struct HaskDrawerCard {
  char key[120];             // "%s|%d|%llu": relative path, take count, size word; empty when free
  float outline[kDrawerBins];
  std::atomic<int32_t> state;  // 0 being computed, 1 ready, 2 failed
};

// Where one linked take of a layer session lies on its base (fractions of the base's duration) and
// which part of the layer session's own duration it covers.
struct HaskDrawerSegment {
  float base_start, base_length, own_start, own_end;
};

// The session map worker's job: its published results under `lock`, and the words that stop it.
struct HaskDrawerJob {
  SDL_Thread* thread;               // the running or last map worker; null when none
  std::mutex lock;                  // guards the published results below
  std::atomic<int32_t> generation;  // raised to stop the running worker and by every invalidation
  std::atomic<int32_t> running;     // 1 while a worker runs
  int32_t ready;                    // the results belong to `session`
  int32_t session;                  // -1 none
  float columns[kDrawerMapColumns];  // overview: largest magnitude of either channel per column
  float spectrogram[kDrawerSpecColumns * kDrawerSpecRows];  // column-major, 56 rows per column
  float starts[kDrawerTakes];       // start of each take as a fraction of the session's length
  int32_t count;                    // takes in starts
  void* picture;                    // GPU picture of the map, made by the drawing; null when none
  int64_t picture_stamp;            // renderer generation the picture was made for
  int32_t fresh;                    // new results were published (or the picture must be made again)
};

// The drawer's state. Session indexes are rows of the library (HaskLibrary::sessions); take indexes
// are entries of `takes`. Zero in a zeroed record; drawer_boot sets the indexes that start at -1.
// Words a worker writes while the main thread reads them are atomics.
struct HaskDrawer {
  // Context menu and square export.
  int32_t menu_take;         // take the open context menu refers to; -1 the session row
  CorvaSquare* square;       // the running square video export; null when none
  int32_t square_waiting;    // session whose square export waits for its joined file; -1 none
  char square_title[128];
  double square_seconds;     // length of what the square export renders

  // The session bus row.
  HaskBus bus;                         // the bus session's bus.json values
  char bus_path[kDrawerPathBytes];     // folder of that session
  int32_t bus_session;                 // -1 none
  int32_t bus_drag;                    // fader (0..4) being dragged; -1 none
  int32_t bus_dirty;                   // the values differ from what bus.json holds
  int32_t bus_row_y;                   // top of the bus row in pane pixels
  HaskDrawerRect bus_faders[5];        // GAIN, PAN, LOW, HIGH, HEAT
  uint32_t bus_click_ms;               // last press on a bus fader (ms)
  int32_t bus_click_fader;
  uint8_t bypass[kDrawerSessions];     // per session: its bus.json says bypass

  int32_t opened;            // session whose takes are opened below it (saved as lib_open - 1); -1 none
  int32_t visible_rows;      // 44-pixel rows the list showed last frame
  int32_t scroll_key[4];     // selected session, selected take, take focus, opened at the last scroll-into-view

  // The inline name field.
  char name_owner[128];              // relative path of the session being named; empty when closed
  char name_text[kDrawerNameBytes];  // at most 80 bytes accepted
  int32_t name_replace;              // the next key replaces the whole text
  HaskDrawerRect name_rect;          // pressing outside it commits

  uint32_t row_click_ms;     // last press on a session row (ms)
  int32_t row_click_session; // -1 after a handled double press

  // The session join (hask-join worker) and the whole-session file the kit library holds.
  char join_target[kDrawerPathBytes];     // path the running join writes
  char join_done[kDrawerPathBytes];       // path of the last finished join (written by the worker)
  char held_session[128];                 // relative path whose whole-session file the kit library holds
  int32_t play_session_wanted;            // play the selected session once its joined file exists
  int32_t join_takes;                     // take count of the session being joined
  int32_t session_playing;                // the kit library audibly plays a whole-session file
  std::atomic<int32_t> join_running;
  std::atomic<int32_t> join_stale;        // the selection moved on: the running join is cancelled
  std::atomic<int32_t> join_progress;     // takes joined so far
  SDL_Thread* join_thread;
  // The last joined-file name worked out, so a frame asks the disk nothing while the session stays.
  char join_key[kDrawerPathBytes + 32];   // what it was named from (hash, session path, cache root)
  char join_named[kDrawerPathBytes];      // the joined file's path
  char join_scratch[kDrawerPathBytes];    // the scratch folder it lies under

  // Session cards.
  HaskDrawerCard cards[kDrawerCards];
  int32_t card_next;                 // slot = card_next AND 127
  std::atomic<int32_t> card_busy;
  SDL_Thread* card_thread;

  HaskDrawerRect import_rect;        // the header's import button
  int32_t ref_marked_take;           // take whose range was last set as the player's marks; -2 after unload
  float ref_marks[2];

  // Take outlines of the listed session.
  float outlines[kDrawerTakes][kDrawerBins];    // normalised to a peak of 1
  std::atomic<uint8_t> outline_ready[kDrawerTakes];
  char outline_names[kDrawerTakes][64];         // take file name each outline belongs to
  char outline_session[128];                    // relative path of the session they belong to
  int32_t outline_count;                        // takes the outlines were requested for
  int32_t take_list_gen;                        // incremented whenever the take list is reloaded
  char listed_source[kDrawerPathBytes];         // a listed reference session's source file
  int32_t listed_source_gen;                    // take_list_gen + 1 it was found for; 0 none
  int32_t outline_gen_seen;                     // take list generation the outlines were requested at
  std::atomic<int32_t> outline_job_gen;         // generation of the running request; a newer one stops it
  std::atomic<int32_t> outlines_done;
  int32_t outlines_asked;
  std::atomic<int32_t> outline_busy;
  SDL_Thread* outline_thread;

  // The kit library object that plays the selected file, and what it holds.
  CorvaLibrary* klib;                 // null when none
  CorvaPlayer* klib_player;           // the application's library player it plays through (set at boot)
  char klib_path[kDrawerPathBytes];   // the file loaded; empty when none
  int32_t klib_take;                  // take loaded; -1 a whole session's file
  int32_t klib_quiet;                 // loaded with gain 0, not yet asked to play
  int32_t klib_files_used;            // its file browser was used in the FILES tab
  int32_t klib_tab;                   // the tab the kit library was made for (a change unloads it)
  int32_t klib_press;                 // a press went to the kit library and is still held
  int32_t klib_was_playing;           // the player played at the end of the last frame
  int32_t klib_look_forced;           // the TINY theme's wave look is on the kit library
  int32_t klib_look_before;           // the look it had before, given back when the theme changes
  char klib_parts_of[128];            // the session (relative path) whose sections and title it shows
  char klib_marks[kDrawerPathBytes];  // the marks file it was made with (a reference session uses none)

  // Layer groups of the listed takes and the session tree.
  uint8_t take_layers[kDrawerTakes];  // files in each take's layer group (at most 8); 0 none
  int32_t take_layers_key[3];         // listed session, take count, layer link count
  int16_t tree_order[kDrawerSessions];     // flat position -> session
  int16_t tree_position[kDrawerSessions];  // session -> flat position
  int16_t tree_parent[kDrawerSessions];    // session it is layered over; -1 a root
  uint8_t tree_depth[kDrawerSessions];
  uint8_t tree_children[kDrawerSessions];  // saturating at 255
  float span_start[kDrawerSessions];       // a layer session's span inside its base (fractions)
  float span_length[kDrawerSessions];      // 0 when none
  HaskDrawerSegment segments[kDrawerSessions][kDrawerSegments];
  uint8_t segment_count[kDrawerSessions];
  float stack_strip_h;                     // eased height of the layer-stack strip
  HaskDrawerRect stack_strip_rect;
  HaskDrawerRect stack_seek_rect;
  int32_t tree_key_sessions;               // session count + 1 at the last build; 0 forces one
  int32_t tree_key_links;                  // layer link count + 1
  double tree_key_sum;                     // sum of (take count + seconds) over sessions

  // Words of the listed takes.
  char take_words[kDrawerTakes][56];       // first words of each sidecar, upper-cased
  uint8_t take_words_flags[kDrawerTakes];  // the sidecar exists
  int32_t take_words_key[2];               // listed session, take count
  int64_t take_words_done;                 // the transcriber's finished count

  HaskDrawerRect player_area;              // where the player strip (or file browser) was drawn
  int32_t player_origin[2];

  // Drags out of the drawer.
  int32_t drag_armed;
  int32_t drag_start[2];
  int32_t drag_session;
  int32_t drag_take;                       // -1 a session or format-folder row

  int32_t take_focus;      // 1 when a take row, not the session row, is the current selection
  int32_t tab;             // 0 the sessions tab ("HASKS"), 1 the files tab ("FILES") (saved as lib_tab)
  HaskDrawerRect tab_rects[2];
  int32_t player_out;      // the player strip is popped out into its own window
  HaskDrawerRect button_rects[4];  // PLAYER, RE-ATTACH, NEXT, SHUFFLE
  int32_t selected_take;   // take index of the selected take row
  HaskTakeEntry takes[kDrawerTakes];
  int32_t take_count;
  int32_t listed;          // session the take list was loaded for; -1 forces a reload
  int32_t playing_take;    // take the kit library audibly plays; -1 nothing or a whole session
  HaskDrawerJob map_job;   // the session map worker's job
  HaskDrawerJob map_spare; // invalidated and waited for with map_job; nothing starts a worker on it
  HaskDrawerRect continue_rect;
  float continue_hover;

  // Cut copies and the opened session's rows.
  int32_t cut_scan_gen;    // take list generation + 1 of the last scan of cut copies; 0 forces one
  int32_t rows_gen;        // incremented by each cut-copy scan
  uint8_t cut_mask[kDrawerTakes];          // bit k: a cut copy of format k exists
  int64_t cut_sizes[kDrawerTakes][kDrawerFormats];
  int32_t format_files[kDrawerFormats];
  int64_t format_bytes[kDrawerFormats];
  int32_t row_count;       // rows under the opened session; 0 forces a rebuild
  int32_t row_key[4];      // opened session, take count, rows generation, live flag
  int16_t row_take[kDrawerRows];           // take index, -1 a format-folder row
  uint8_t row_format[kDrawerRows];         // cut format 0..3, 255 a take row (and the live row)
  int16_t take_row[kDrawerTakes + 1];      // take -> its row; [take count] the row after the last take
  int32_t menu_row_kind;   // 1 when the context menu was opened on a cut row
  int32_t menu_cut_take;   // take of that cut row (-1 a format-folder row)
  int32_t menu_cut_format;
  int32_t drag_cut_format; // -1 unless a drag started on a cut row
  int32_t selected;        // the session the drawer works on; -1 none
  int32_t scroll;          // flat index of the first visible row

  int32_t open;            // the drawer is open (saved as br_open)
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Start-up, settings and the open flag
// ---------------------------------------------------------------------------------------------

// Start values: nothing selected or listed, the tab from lib_tab, the opened session from
// lib_open - 1 (none when that is no session of the library), and, with a window, the drawer open
// when br_open says so. The library is scanned before.
void drawer_boot(HaskAppState* app, int with_window);
// Writes the drawer's saved form into the settings: br_open, lib_tab and lib_open.
void drawer_settings(HaskAppState* app);
// Opens or closes the drawer as a panel request does: nothing when it already is as wished; a
// closed drawer opens with its take list cleared and the library rescanned.
void drawer_set_open(HaskAppState* app, bool open);

// ---------------------------------------------------------------------------------------------
// [SECTION] Selection and take list
// ---------------------------------------------------------------------------------------------

// The session row whose relative path is `path` (any letter case), -1 for none.
int row_of_path(const HaskLibrary& lib, const char* path);
// True for an index of a session row of the library.
bool drawer_session_valid(const HaskAppState* app, int session);
// Reloads the take list (at most 512) when the selected session differs from the listed one, and
// logs "browser: session %d/%d '%s' -> %d takes".
void browser_sync_takes(HaskAppState* app);
// The full path of take k of the listed session (a reference session's takes are ranges of its
// source file, found once per take list); empty for an invalid k.
void listed_take_path(HaskAppState* app, int k, char* out, int size);
// Selects a session, closing an opened other one; take focus cleared.
void lib_pick(HaskAppState* app, int session);
// Opens a session's takes below it and selects it (take 0, no take focus); training step 20.
void lib_open_session(HaskAppState* app, int session);
// True when the session is the one being recorded now.
bool lib_item_is_live(const HaskAppState* app, int session);
// A take was written into a session row: its take list must be read again when it is the listed one.
void drawer_take_written(HaskAppState* app, int session);
// A finished cut changed what the session's format folders hold.
void drawer_cuts_stale(HaskAppState* app);

// ---------------------------------------------------------------------------------------------
// [SECTION] Rescans
// ---------------------------------------------------------------------------------------------

// What lib_rescan remembers across the library scan: the relative paths of the selected and the
// opened session (empty when none).
struct HaskDrawerKeep {
  char selected[sizeof(HaskSessionEntry::path)];
  char opened[sizeof(HaskSessionEntry::path)];
};
HaskDrawerKeep drawer_keep(const HaskAppState* app);
// After the scan: the opened session found again by its path (none when gone); the selected one
// too, or, when gone, its index kept inside the new session count. A selection that moved to
// another index or lost its session makes the take list load again.
void drawer_refind(HaskAppState* app, const HaskDrawerKeep& keep);

// ---------------------------------------------------------------------------------------------
// [SECTION] Cuts
// ---------------------------------------------------------------------------------------------

// Starts a cut of take k of the listed session (k < 0: every take of the selected session) to
// format f (0 mp3, 1 ogg, 2 m4a, 3 wav). Null when it started, else the reason ("format: mp3,
// ogg, m4a or wav", "ffmpeg is not on the PATH", "a cut is running", "pick a recorded session
// (state.library)", "that session is still recording", "no such take", "nothing to cut"), with
// its toast where the user needs one.
const char* cut_start(HaskAppState* app, int k, int f);
// Deletes take k's cut copy in format f, and the format folder when that left it empty; k = -1
// (kDrawerWholeFolder): the listed session's whole format folder; any other k that is no take of
// the list: "no such take", nothing deleted. Toasts "DELETED" or "DELETE FAILED". Null when done,
// else the reason; refused while a cut runs.
const char* der_delete(HaskAppState* app, int k, int f);

// ---------------------------------------------------------------------------------------------
// [SECTION] Naming and path following
// ---------------------------------------------------------------------------------------------

// Names session s: its folder moves, its takes take the naming, everything that held an old path
// follows, and the selected and opened sessions stay on it. *error (when given) is null on
// success, else "the folder would not move (something has it open)", "the name is empty, or
// another session that day has it" or "named, but some files would not move (open somewhere?)".
void session_name(HaskAppState* app, int s, const char* name, const char** error);
// After a session folder moved from old_dir to new_dir: paths follow, the takes are renamed to the
// folder's naming (with their cut copies), the outbox records are written again and the library
// rescanned. *renamed gets the files given new names; returns the files that would not move.
int session_named(HaskAppState* app, const char* old_dir, const char* new_dir, int* renamed);
// The toast after naming: "NAMED %s", "NAMED %s - %d FILE%s" or "NAMED %s - %d WOULD NOT MOVE".
void session_named_say(HaskAppState* app, const char* new_dir, int renamed, int failed);
// The session's folder name (after the last '/' of its relative path); "" for no session.
int hask_session_name(const HaskAppState* app, int s, char* out, int size);
// Every path the application holds follows a file or folder that moved from old_path to new_path.
void path_moved(HaskAppState* app, const char* old_path, const char* new_path);
// Replaces a leading old (a whole path component, any letter case) in a 1,024-byte buffer by new;
// 1 when it changed, 0 when it did not apply or the result would not fit.
int path_follow(char* buffer, const char* old_path, const char* new_path);

// ---------------------------------------------------------------------------------------------
// [SECTION] Session tree and rows (hask_drawer_tree.cpp)
// ---------------------------------------------------------------------------------------------
// The flat list the drawer shows: the sessions in tree order (a session recorded as a layer over
// another stands directly above its base), with the opened session's rows (cut-format folders,
// takes and their cut copies, the take being recorded) right after the opened session.

// Rebuilds the session tree when its key (session count, layer link count, takes and seconds)
// changed; the bypass flags are read from each session's bus.json then.
void lib_tree(HaskAppState* app);
// The session whose full folder path is `path` (name ""), or that holds `path` directly (name:
// the file name inside it, at most 127 characters); -1 for none. `name` may be null.
int tree_session_of(const HaskAppState* app, const char* path, char* name);
// Start (seconds) of the take named `name` inside session s: the sum of the lengths of the takes
// before it; -1 when not found. *seconds (when given) gets that take's length.
double tree_take_place(const HaskAppState* app, int s, const char* name, double* seconds);
// Depth-first emission of the tree order from session s at `depth` (layers first, then s).
void tree_emit(HaskAppState* app, int s, int depth, int* position);
// (Re)builds the opened session's rows; their count, 0 when no session is opened or its take list
// is not loaded.
int open_takes(HaskAppState* app);
// Flat index of session s' row; -1 for an invalid s.
int flat_of_sess(HaskAppState* app, int s);
// Flat index of take t's row of the opened session.
int flat_of_take(HaskAppState* app, int t);
// Session of flat row i, -1 for an opened-session row or none. *take (when given): the take of a
// take row, -2 for a cut-format or cut-copy row, -1 otherwise.
int flat_at(HaskAppState* app, int i, int* take);
// As flat_at for visible row v; row 0 is the pinned opened session while lib_pinned.
int screen_at(HaskAppState* app, int v, int* take);
// The opened session's row is scrolled off while some of its rows still show.
bool lib_pinned(HaskAppState* app);
// One of the drawer's workers runs (outlines, cards, the session map), a session join runs or a
// square export is under way: the pointer shows it is busy.
bool drawer_busy(const HaskAppState* app);
// Both map job slots forget their results and stop a running worker.
void drawer_maps_stale(HaskAppState* app);
// The kit library holds this session's whole-session file.
bool klib_holds_session(const HaskAppState* app, const HaskSessionEntry* entry);
// The session's card: its outline when ready, else null; *found: 1 when a card has its key.
const float* scard_find(HaskAppState* app, const HaskSessionEntry* entry, int* found);
// One member of the layer stack the library player plays, as stack_member reads it.
struct HaskStackPart {
  const char* path;    // the node it plays through (a session folder, or a file)
  double start;        // seconds from the stack's start
  int64_t frames;
  double rate;
  int32_t bypass;
  const float* bins;   // its outline, kDrawerBins values normalised to 1; null when none
  int32_t base;        // 1: what the player itself plays (the node being played), not a member
};
// What plays now as a layer stack: fills at most `capacity` parts and gives the player's position
// in seconds; -1 when no layer stack plays. The part the player itself plays comes first, marked
// base, when its node is known; the members follow. Set by the layer mix's owner; null: none ever
// plays.
using HaskStackPartsFn = int (*)(HaskAppState* app, HaskStackPart* parts, int capacity, double* seconds);
void drawer_set_stack_parts(HaskStackPartsFn fn);
// The playing stack's parts as the source gives them (the drawing's lanes, seeks in the stack);
// -1 without a source.
int drawer_stack_parts(HaskAppState* app, HaskStackPart* parts, int capacity, double* seconds);
// Whether path is a member of the playing layer stack; *fraction: the playhead's place in it as a
// fraction of session_seconds (0 before it is reached), -1 when false.
bool stack_member(HaskAppState* app, const char* path, float* fraction, double session_seconds);
// Whether the session folder carries a name (not only a time stamp); label (96 bytes, may be
// null) gets the name, empty for a bare time stamp.
bool sess_named(const HaskSessionEntry* entry, char* label);
// Why the selected session cannot be continued, null when it can.
const char* continue_blocked(HaskAppState* app);

// ---------------------------------------------------------------------------------------------
// [SECTION] Kit library and session joins (hask_drawer_klib.cpp, hask_drawer_join.cpp)
// ---------------------------------------------------------------------------------------------

// The joined file of session s: "<tmp>hask-corva/<hash>/<relative path, '/' as blanks>.wav",
// its folders made; the hash changes when the session gains a take or changes length or size.
// Empty for an invalid s.
void join_path_for(HaskAppState* app, int s, char* out);
// The 32-bit hash naming a session's join folder: FNV-1a over the relative path, then the take
// count, the low 32 bits of the length in milliseconds and of the size word.
uint32_t join_hash(const char* rel, int takes, double seconds, uint64_t size_word);
// Joins the takes of `folder` into `destination` (any thread): written to a temporary file of its
// own beside the destination and renamed onto it at the end, one join per destination at a time
// (a join that finds the file made while it waited is done). 0 or -1; nothing left on failure.
int hask_join_session(const char* folder, const char* destination, const std::atomic<int32_t>* cancel,
                      std::atomic<int32_t>* progress);
// Starts the "hask-join" worker on `folder` into `output` (the previous worker waited for first):
// join target, stale, progress, takes and running set. 0, or -1 when it could not start.
int join_start(HaskAppState* app, const char* folder, const char* output, int takes);
// Waits for the join worker, when one was started.
void join_wait(HaskAppState* app);

struct CorvaLibrarySection;

// The full path of take k of the listed session (empty unless it is the selected one and k valid).
void klib_take_path(HaskAppState* app, int k, char* out);
// Loads a file into the kit library (take -1: a whole session's file), creating the object with the
// library player and the split, rename and copy callbacks when there is none for this tab (one
// made for the tab stays and takes the next file); quiet (gain 0) unless play. The same path
// already loaded only changes the take, unless it is now another session's (two reference
// sessions of one source): then that session's sections and title replace the first's. A file
// that does not read: "READ FAILED", nothing loaded. A whole session's file in the sessions tab
// gets the session's sections and title.
void klib_load_path(HaskAppState* app, const char* path, int take, int play);
// Saves the file browser's state when it was used, destroys the kit library, empties the player
// (its buffers freed) and forgets what was loaded.
void klib_unload(HaskAppState* app);
// A reference session's take range as the player's marks (fractions of the source); (0, 0) for
// other sessions. Returns `marks`.
float* klib_ref_mark(HaskAppState* app, float marks[2]);
// Plays or pauses the item being previewed, else the selected one.
void klib_toggle(HaskAppState* app);
// Bars mode on for the kit library, with the lib_bars setting's bars per block (1, 2, 4 or 8;
// anything else 4). Nothing without a kit library.
void klib_bars(HaskAppState* app);
// A pointer event for the kit library the drawer shows: (x, y) where the kit drew (window or pane
// points), (dx, dy) the drawer's own points. Taken when it falls inside the kit's area, or any
// while a press the kit took is held; a press there focuses the drawer.
bool klib_pointer(HaskAppState* app, const CorvaEvent* ev, float x, float y, float dx, float dy);
// The loop fade of each loop_fade setting, in ms (a value out of the table means 10 ms).
float klib_loop_fade_ms(int32_t setting);
// Sections of session s (take -1: all takes, laid end to end; else that one take from 0): one
// block holding the sections and their transcript texts, free() it. Returns the count, 0 (no
// block) when none.
int hask_sections_of(HaskAppState* app, int s, int take, CorvaLibrarySection** out);
// 1 with the selected session's playable file in out (a reference session's source, else its
// joined file); otherwise 0 and out empty, and a join is started (or a join of another target
// cancelled) so that a later call finds the file.
int klib_session_path(HaskAppState* app, char* out);
// Kit library callbacks (user: the application record).
void klib_split(const char* split_path, const char* new_path, void* user, double at);
void klib_renamed(const char* old_path, const char* new_path, bool ok, void* user);
void klib_copied(const char* path, int copied, void* user);

// ---------------------------------------------------------------------------------------------
// [SECTION] Picture workers (hask_drawer_pics.cpp)
// ---------------------------------------------------------------------------------------------
// Started by the drawing, at most one of each kind at a time; each reads audio on its own thread
// and publishes by a flag written after the data.

// Starts one of the drawer's workers: `busy` is raised and `fn` runs on a thread named `name`
// with `request`. False when the thread can't start: busy is lowered again and the request is
// still the caller's to free.
bool drawer_worker_start(SDL_Thread** thread, std::atomic<int32_t>* busy, int (*fn)(void*), const char* name,
                         void* request);
// The listed takes' outlines ("hask-thumb"): when the take list changed, outlines of takes whose
// file names stay are carried over and the rest computed; a running request is stopped first.
void thumb_request(HaskAppState* app);
// Session s' card outline ("hask-scard"), when it has no card yet and no card is being computed.
void scard_request(HaskAppState* app, int s);
// The selected session's map ("hask-map"), when the map job holds another session or none.
void map_request(HaskAppState* app);
// Shut-down: stops every picture worker and the join worker and waits for them.
void drawer_workers_stop(HaskAppState* app);

// ---------------------------------------------------------------------------------------------
// [SECTION] Name field (hask_drawer_name.cpp)
// ---------------------------------------------------------------------------------------------


// Opens the name field on session s (not a reference session), committing one open elsewhere
// first; its text is the session's current name, all of it selected; the keyboard goes to it.
void sname_begin(HaskAppState* app, int s);
// Closes the field and names its session with the text (trailing dots and blanks dropped) when
// that is not empty and differs from the current name.
void sname_commit(HaskAppState* app);
// The name field's keyboard callback (user: the application record); consumes every event.
bool sname_keys_u(const CorvaEvent* event, void* user);
// Types text into the field: characters below 32 and \ / : * ? " < > | are skipped, at most 80 bytes.
void sname_put(HaskAppState* app, const char* text);
// One frame of the kit library (window and snapshot modes): unloaded when the tab changed; in the
// open sessions tab the selected take (or, once its joined file exists, the selected session's
// file) loaded quietly and a wanted session play started once the player holds it; in the files
// tab the object made in browse mode; then the object ticked and the playing take and
// session-playing words set.
void drawer_klib_tick(HaskAppState* app);
