// hask_drawer: the library drawer's model and the actions that work on it without a window — which
// session is selected and which is opened, the take list of the listed session, the drawer's open
// flag, cuts of the selection and the deletion of cut copies, the rescan that keeps the selection
// by path, and the naming of a session with every path that has to follow its move. Main thread
// only; the drawer's record lives inline in the application record (HaskAppState::drawer).
#pragma once

#include <cstdint>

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

// ---------------------------------------------------------------------------------------------
// [SECTION] Record
// ---------------------------------------------------------------------------------------------

constexpr int kDrawerTakes = kListTakes;  // takes the listed session's list holds
constexpr int kDrawerPathBytes = 1024;
constexpr int kDrawerWholeFolder = -1;    // the one take index that means a session's whole folder

// The drawer's state. Session indexes are rows of the library (HaskLibrary::sessions); take indexes
// are entries of `takes`. Zero in a zeroed record; start-up sets the indexes that start at -1.
struct HaskDrawer {
  int32_t open;            // the drawer is open (saved as br_open)
  int32_t tab;             // 0 the sessions tab, 1 the files tab (saved as lib_tab)
  int32_t opened;          // session whose takes are opened below it (saved as lib_open - 1); -1 none
  int32_t take_focus;      // 1 when a take row, not the session row, is the current selection
  int32_t selected_take;   // take index of the selected take row
  int32_t take_list_gen;   // incremented whenever the take list is reloaded
  int32_t cut_scan_gen;    // take list generation + 1 of the last scan of cut copies; 0 forces one
  HaskTakeEntry takes[kDrawerTakes];
  int32_t take_count;
  int32_t listed;    // session the take list was loaded for; -1 forces a reload
  int32_t selected;  // the session the drawer works on; -1 none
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

// True for an index of a session row of the library.
bool drawer_session_valid(const HaskAppState* app, int session);
// Reloads the take list (at most 512) when the selected session differs from the listed one, and
// logs "browser: session %d/%d '%s' -> %d takes".
void browser_sync_takes(HaskAppState* app);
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
