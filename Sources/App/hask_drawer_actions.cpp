// hask_drawer_actions: what the user (or the remote control) can do to the drawer's selection —
// the context menu's rows and their actions: play, reveal, open in a sibling application, copy a
// path or the captions, export a square video, cut, rename, continue recording into a session and
// delete a session, a take or a cut copy (the deletes asked for once more through the confirm
// prompt). Main thread only. Owns the confirm prompt and what it will delete, and the static
// buffers a continue and a cut-row action use.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "corva_ask.h"
#include "corva_clipboard.h"
#include "corva_draw.h"
#include "corva_file_io.h"
#include "corva_headless.h"
#include "corva_library.h"
#include "corva_menu.h"
#include "corva_player.h"
#include "corva_square.h"
#include "corva_text.h"
#include "corva_ui.h"
#include "hask_compat.h"
#include "hask_derive.h"
#include "hask_drawer_ui.h"
#include "hask_log.h"
#include "hask_mac.h"
#include "hask_services.h"
#include "hask_takeid.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Helpers
// [SECTION] Context menu
// [SECTION] Confirm prompt
// [SECTION] Play
// [SECTION] Paths, cut copies and captions
// [SECTION] Square export
// [SECTION] Continue
// [SECTION] Deletes

// ---------------------------------------------------------------------------------------------
// [SECTION] Helpers
// ---------------------------------------------------------------------------------------------

namespace {

constexpr const char* kGorse = "gorse";  // the sibling that browses a session's files
constexpr const char* kKelp = "kelp";    // the sibling that opens a layer stack
constexpr const char* kLayersRef = "layers.ref";
constexpr const char* kSpaceKey = "\xE2\x90\xA3";
// Caps how many takes a continue lays out: it sizes the static starts table and clamps the take
// count in browser_continue, so the two cannot drift apart.
constexpr int kContinueTakes = kSessionTakes;

char g_stack_file[kDrawerPathBytes];  // the playing layer stack's file, as its owner last set it

HaskDrawer& drawer(HaskAppState* app) { return app->drawer; }

// A null or empty path counts as missing, so callers can pass a cleared buffer. A folder passes as
// well as a file.
bool exists(const char* path) {
  struct stat st;
  return path && path[0] && stat(path, &st) == 0;
}

// Puts text on the clipboard and reads it back: false when the board did not take it.
bool clip_put(const char* text) {
  corva_clipboard_set(text);
  char* back = corva_clipboard_dup();
  // A null read-back counts as a refusal, and freeing null is harmless, so both outcomes share the
  // one exit.
  const bool ok = back && strcmp(back, text) == 0;
  free(back);
  return ok;
}

// Take k of the listed session, when the listed session is the selected one.
bool valid_take(const HaskAppState* app, int k) {
  const HaskDrawer& d = app->drawer;
  // The take table belongs to the listed session while the menu's actions work on the selected
  // one. When the two differ, k would index another session's takes, so the take is refused.
  return k >= 0 && k < d.take_count && d.listed >= 0 && d.listed == d.selected &&
         drawer_session_valid(app, d.listed);
}

// An empty result is the signal for "no take". Callers pass menu_take straight in, and its value
// of -1 ends up here as an empty path, which makes them fall back to the session's folder.
void take_path(const HaskAppState* app, int k, char* out, int size) {
  out[0] = '\0';
  if (valid_take(app, k)) hask_library_take_path(&app->library, app->drawer.listed, app->drawer.takes[k].name, out, size);
}

// Falls back to the library's root when the session is not valid or gives no path, so opening a
// location or copying a path still has a target with nothing picked.
void session_folder(const HaskAppState* app, int s, char* out, int size) {
  out[0] = '\0';
  if (drawer_session_valid(app, s)) hask_library_session_path(&app->library, s, out, size);
  if (!out[0]) corva_text_copy(out, (size_t)size, app->library.root);
}

// Reveals a file in the file manager (its folder opened with it picked).
bool reveal_file(const char* path) {
  // The path is quoted because Explorer reads its command line itself, and a space or comma in a
  // folder name would otherwise split the argument.
  std::string arg = std::string("/select,\"") + path + "\"";
  // ShellExecute reports success as a value above 32; smaller values are error codes. The final 1
  // shows the window normally.
  return (intptr_t)ShellExecuteA(nullptr, "open", "explorer.exe", arg.c_str(), nullptr, 1) > 32;
}

bool open_folder(const char* path) { return (intptr_t)ShellExecuteA(nullptr, "explore", path, nullptr, nullptr, 1) > 32; }

// Starts a sibling application from an argument vector; false when it is not installed or would
// not start.
bool run_sibling(const char* name, const char* const* args) {
  char exe[1024];
  if (!hask_mac_app_exe(name, exe, sizeof exe)) return false;
  // Twelve slots hold the program, up to ten arguments and the closing null: the loop stops at n =
  // 11, which leaves argv[11] for the terminator. Further arguments would be dropped, so a longer
  // call needs a larger array.
  const char* argv[12];
  int n = 0;
  argv[n++] = exe;
  for (int i = 0; args[i] && n < 11; i++) argv[n++] = args[i];
  argv[n] = nullptr;
  return corva_spawn_detached(exe, argv, false);
}

bool sibling_installed(const char* name) {
  char exe[1024];
  return hask_mac_app_exe(name, exe, sizeof exe);
}

// The pointer's visible row, -1 outside the list.
int row_under(float y) {
  const HaskBrowserFrame* f = browser_frame();
  // The test must come before the division: the cast truncates towards zero, so a pointer slightly
  // above the list would otherwise land on row 0. With a top of 100 and a pitch of 20, y = 145
  // gives 45 / 20, row 2.
  if (y < f->list_top || y >= f->list_bottom) return -1;
  return (int)((y - (float)f->list_top) / kBrowserPitch);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Context menu
// ---------------------------------------------------------------------------------------------

namespace {

// Appends rows to the caller's array and silently drops those past capacity, so count can be
// returned as it stands.
struct RowList {
  CorvaMenuRow* rows;
  int capacity, count;
  void add(const char* label, const char* hint, int code, bool disabled, bool show_hints) {
    if (count >= capacity) return;
    CorvaMenuRow& r = rows[count++];
    r = CorvaMenuRow{};
    corva_text_copy(r.label, sizeof r.label, label);
    // The label is copied into the row but the hint is kept as a pointer, so a hint must outlive
    // the menu. String literals and the constants above do; a local buffer would not.
    r.keys = show_hints ? hint : nullptr;
    r.code = code;
    r.disabled = disabled ? 1 : 0;
  }
};

bool g_menu_cut_open = false;  // the context menu was last opened on a cut row

}  // namespace

// A null path clears the buffer, which disables OPEN IN KELP the next time the menu is built and
// makes the action itself refuse to start.
void drawer_set_stack_file(const char* path) { corva_text_copy(g_stack_file, sizeof g_stack_file, path ? path : ""); }

// True for the cut row the menu was opened on. The flag is tested besides the row kind because the
// kind, take and format stay in the drawer after an action has run, while the flag is dropped.
bool lib_menu_on_row(int take, int format) {
  const HaskDrawer& d = hask_app()->drawer;
  return g_menu_cut_open && d.menu_row_kind == 1 && d.menu_cut_take == take && d.menu_cut_format == format;
}

// Builds the menu for whatever lies under the pointer, testing cut rows first, then the layer
// stack strip, then sessions and takes. It also changes state: a session or take under the pointer
// becomes the selection, so the actions chosen later work on it. A return of 0 means there is
// nothing to open.
int lib_menu_rows(HaskAppState* app, float px, float py, bool hints, CorvaMenuRow* rows, int capacity) {
  HaskDrawer& d = drawer(app);
  // The -1 stands for "the whole session" in the actions below. Without this reset, a take from an
  // earlier menu would be played, exported or deleted in place of the session.
  d.menu_take = -1;
  d.menu_row_kind = 0;
  g_menu_cut_open = false;
  if (d.tab == 1 || !rows || capacity <= 0) return 0;
  RowList list{rows, capacity, 0};
  const int v = row_under(py);

  // A cut row.
  int ct = -1, cf = -1;
  // A cut row returns early and leaves the selection alone. Its target travels in menu_cut_take
  // and menu_cut_format, where a negative take stands for the session's whole set of copies in
  // that format.
  if (v >= 0 && der_at(app, v, &ct, &cf)) {
    d.menu_row_kind = 1;
    d.menu_cut_take = ct;
    d.menu_cut_format = cf;
    g_menu_cut_open = true;
    char label[40];
    snprintf(label, sizeof label, "DELETE %s", hask_derive_word(cf));
    list.add("OPEN LOCATION", nullptr, LIB_MENU_CUT_REVEAL, false, hints);
    list.add("COPY PATH", nullptr, LIB_MENU_CUT_COPY_PATH, false, hints);
    list.add(label, nullptr, LIB_MENU_CUT_DELETE, hask_derive_busy() != 0, hints);
    return list.count;
  }

  // The layer stack strip.
  const HaskDrawerRect& st = d.stack_strip_rect;
  // The right and bottom edges are outside, and a strip with zero width cannot be hit, so a stale
  // rectangle needs no more than its width cleared.
  if (st.w > 0 && px >= st.x && py >= st.y && px < st.x + st.w && py < st.y + st.h) {
    const bool kelp = sibling_installed(kKelp) && g_stack_file[0];
    list.add("OPEN IN KELP", nullptr, LIB_MENU_KELP, !kelp, hints);
    list.add("OPEN LOCATION", nullptr, LIB_MENU_STACK_REVEAL, false, hints);
    return list.count;
  }

  // A session or take row.
  if (v >= 0) {
    int take = -1;
    const int s = screen_at(app, v, &take);
    // screen_at returns a session index or, when that is negative, may fill in take. A session is
    // picked through lib_pick; a take moves the focus and selection within the list already shown.
    if (s >= 0) {
      lib_pick(app, s);
    } else if (take >= 0) {
      d.take_focus = 1;
      d.menu_take = take;
      d.selected_take = take;
    }
  }
  // Runs after the pick, because valid_take later demands that the listed session is the selected
  // one.
  browser_sync_takes(app);
  const HaskLibrary& lib = app->library;
  const bool any = lib.count > 0;
  const int s = d.selected;
  const bool valid = drawer_session_valid(app, s);
  const bool take_row = d.menu_take >= 0;
  const bool live = valid && lib_item_is_live(app, s);
  const bool is_ref = valid && lib.sessions[s].is_ref;
  const int takes = valid ? lib.sessions[s].takes : 0;

  if (any) list.add("PLAY", kSpaceKey, LIB_MENU_PLAY, false, hints);
  list.add("OPEN LOCATION", "O", LIB_MENU_REVEAL, false, hints);
  list.add("COPY PATH", nullptr, LIB_MENU_COPY_PATH, false, hints);
  list.add("COPY CAPTIONS", nullptr, LIB_MENU_COPY_CAPTIONS, !any, hints);
  if (sibling_installed(kGorse)) list.add("OPEN IN GORSE", nullptr, LIB_MENU_GORSE, false, hints);
  // A single take can be exported while its session is live, but the whole session cannot, which
  // is why the live test below applies to session rows alone. A running or waiting export disables
  // both.
  if (any && corva_square_can() && (take_row || takes > 0)) {
    const bool busy = d.square != nullptr || d.square_waiting >= 0;
    list.add("EXPORT SQUARE", nullptr, LIB_MENU_SQUARE, busy || (!take_row && live), hints);
  }
  if (any && valid && !is_ref && hask_derive_can()) {
    // The label order is the format order: index f picks the label and is also added to
    // LIB_MENU_CUT_MP3 to form the code, which lib_menu_confirmed turns back into f. A new format
    // needs a label here and a free code in that run.
    static const char* const kCuts[] = {"CUT MP3", "CUT OGG", "CUT M4A", "CUT WAV"};
    const bool off = hask_derive_busy() || (!take_row && (live || takes <= 0));
    for (int f = 0; f < kDeriveFormats; f++) list.add(kCuts[f], nullptr, LIB_MENU_CUT_MP3 + f, off, hints);
  }
  if (!take_row) {
    list.add("RENAME", "F2", LIB_MENU_RENAME, is_ref || !valid, hints);
    // Uses the same test as browser_continue, so a row shown as available and the action behind it
    // agree on the reasons to refuse.
    list.add("CONTINUE", "C", LIB_MENU_CONTINUE, continue_blocked(app) != nullptr, hints);
    list.add("DELETE SESSION", "Del", LIB_MENU_DELETE_SESSION, live || !valid, hints);
  } else {
    list.add("DELETE TAKE", "Del", LIB_MENU_DELETE_TAKE, live, hints);
  }
  return list.count;
}

// Takes two positions: px and py find the row under the pointer, while mx and my say where the
// menu opens.
void lib_menu_open(HaskAppState* app, CorvaMenu* menu, float px, float py, bool hints, float mx, float my) {
  static CorvaMenuRow rows[kCorvaMenuRows];
  const int n = lib_menu_rows(app, px, py, hints, rows, kCorvaMenuRows);
  if (n > 0 && menu) corva_menu_open(menu, rows, n, mx, my, mono_now());
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Confirm prompt
// ---------------------------------------------------------------------------------------------
// A delete from the menu is one press away from losing a session, so it asks once more. What it
// will delete is taken down when it asks (the session's path and the take's name) and checked
// again on yes: a library that changed meanwhile deletes nothing.

namespace {

CorvaAsk g_ask;
struct AskWhat {
  int code;
  char session[128];  // relative path of the selected session when asked
  char take[kTakeNameBytes];
  int take_index;
  // The take index is checked against the name stored in take before it is used. A negative
  // cut_take carries no name and means the copies of the whole session.
  int cut_take, cut_format;
};
AskWhat g_what;

void ask_yes(int32_t, void* user) {
  HaskAppState* app = static_cast<HaskAppState*>(user);
  HaskDrawer& d = app->drawer;
  const AskWhat w = g_what;
  // Compares the path and not the index, because a library that changed while the prompt was up
  // may have another session at the same index.
  const bool same_session = drawer_session_valid(app, d.selected) && strcmp(app->library.sessions[d.selected].path, w.session) == 0;
  if (!same_session) {
    toast(app, "IT'S GONE");
    return;
  }
  if (w.code == LIB_MENU_DELETE_TAKE) {
    // The take is looked up again by name. If it was index 2 when asked and an earlier take has
    // since gone, it is found at 1 and menu_take becomes 1, so the delete still hits the take that
    // was named.
    browser_sync_takes(app);
    int k = -1;
    for (int i = 0; i < d.take_count; i++)
      if (strcmp(d.takes[i].name, w.take) == 0) k = i;
    if (k < 0) {
      toast(app, "IT'S GONE");
      return;
    }
    d.menu_take = k;
  } else if (w.code == LIB_MENU_CUT_DELETE) {
    d.menu_cut_take = w.cut_take;
    d.menu_cut_format = w.cut_format;
    // Unlike a take, a cut copy is not searched for: the name must still sit at the same index,
    // and a list that shifted cancels the delete. The range test comes first so the name lookup
    // stays inside the table.
    if (w.cut_take >= 0 && (w.cut_take >= d.take_count || strcmp(d.takes[w.cut_take].name, w.take) != 0)) {
      toast(app, "IT'S GONE");
      return;
    }
  }
  lib_menu_confirmed(app, w.code);
}

}  // namespace

bool drawer_ask_shown(void) { return corva_ask_shown(&g_ask); }
void drawer_ask_close(void) { corva_ask_close(&g_ask); }

bool drawer_ask_event(HaskAppState*, const CorvaEvent* ev, float x, float y) {
  // False while no prompt is up lets the caller go on handling the event itself.
  if (!corva_ask_shown(&g_ask)) return false;
  return corva_ask_event(&g_ask, ev, x, y);
}

void drawer_ask_draw(HaskAppState* app, CorvaDraw* draw, float ox, float oy, float w, float h) {
  if (!corva_ask_shown(&g_ask) || !draw) return;
  const HaskBrowserFrame* f = browser_frame();
  // The prompt works in drawer pixels: its pass is moved to the drawer's origin.
  float px = 0, py = 0;
  corva_draw_origin_get(draw, &px, &py);
  const float s = corva_draw_scale(draw);
  // The drawer's offset is in drawer units and the current origin in scaled ones, so the offset is
  // multiplied first: origin 100, offset 30 and scale 2 give 160. The prompt can then be drawn at
  // 0, 0 with the frame's own pointer position.
  corva_draw_begin(draw, px + ox * s, py + oy * s, s);
  corva_ask_draw(&g_ask, draw, &app->ctrls, f->has_pointer != 0, app->pointer_down != 0, app->reduce_motion != 0, 0, 0, w, h,
                 f->px, f->py, 1.0f / 60.0f);
  corva_draw_end(draw);
}

// The entry point for a chosen row. The three delete codes open the prompt and return, to be
// finished by ask_yes; other codes go straight to lib_menu_confirmed.
void lib_menu_do(HaskAppState* app, int code) {
  HaskDrawer& d = drawer(app);
  const char* message = nullptr;
  char text[96];
  switch (code) {
    case LIB_MENU_DELETE_SESSION:
      // Tested before asking so that no question appears for something that cannot be deleted.
      // lib_delete_session tests the same again, since a recording can start while the prompt is
      // up.
      if (!drawer_session_valid(app, d.selected) || lib_item_is_live(app, d.selected)) return;
      message = "DELETE THIS SESSION AND ITS TAKES?";
      break;
    case LIB_MENU_DELETE_TAKE:
      if (!valid_take(app, d.menu_take)) return;
      // Takes are counted from 1 on screen, so index 0 asks "DELETE TAKE 1?".
      snprintf(text, sizeof text, "DELETE TAKE %d?", d.menu_take + 1);
      message = text;
      break;
    case LIB_MENU_CUT_DELETE:
      snprintf(text, sizeof text, d.menu_cut_take < 0 ? "DELETE EVERY %s COPY?" : "DELETE THIS %s COPY?",
               hask_derive_word(d.menu_cut_format));
      message = text;
      break;
    default: lib_menu_confirmed(app, code); return;
  }
  // Cleared first so that a name from an earlier prompt cannot pass the checks in ask_yes when
  // this one has no session or take to write down.
  g_what = AskWhat{};
  g_what.code = code;
  if (drawer_session_valid(app, d.selected)) corva_text_copy(g_what.session, sizeof g_what.session, app->library.sessions[d.selected].path);
  // The stored name has to belong to the index this code will act on: the cut row's take for a cut
  // copy, the menu's take otherwise.
  const int t = code == LIB_MENU_CUT_DELETE ? d.menu_cut_take : d.menu_take;
  if (t >= 0 && t < d.take_count) corva_text_copy(g_what.take, sizeof g_what.take, d.takes[t].name);
  g_what.take_index = d.menu_take;
  g_what.cut_take = d.menu_cut_take;
  g_what.cut_format = d.menu_cut_format;
  const HaskBrowserFrame* f = browser_frame();
  corva_ask_open(&g_ask, message, code, ask_yes, app, f->has_pointer ? f->px : (float)f->w / 2,
                 f->has_pointer ? f->py : (float)f->h / 2);
}

// Carries an action out without asking. A delete code must come here through ask_yes; a direct
// call skips the question and the check that the target is still the same.
void lib_menu_confirmed(HaskAppState* app, int code) {
  HaskDrawer& d = drawer(app);
  const HaskLibrary& lib = app->library;
  char path[kDrawerPathBytes], folder[kDrawerPathBytes];
  switch (code) {
    case LIB_MENU_PLAY:
      if (d.menu_take < 0)
        browser_play_current(app);
      else
        browser_play_take(app, d.menu_take);
      break;
    case LIB_MENU_REVEAL:
      take_path(app, d.menu_take, path, sizeof path);
      if (path[0]) {
        reveal_file(path);
      } else {
        session_folder(app, d.selected, folder, sizeof folder);
        open_folder(folder);
      }
      break;
    case LIB_MENU_GORSE: {
      session_folder(app, d.selected, folder, sizeof folder);
      take_path(app, d.menu_take, path, sizeof path);
      // Both lists end in null, which is how run_sibling finds their length. The folder may be the
      // library's root if the session is not valid.
      const char* with_take[] = {"--root", folder, "--select", path, nullptr};
      const char* without[] = {"--root", folder, nullptr};
      if (!run_sibling(kGorse, path[0] ? with_take : without)) toast(app, "GORSE DIDN'T OPEN");
      break;
    }
    case LIB_MENU_SQUARE: square_start(app); break;
    case LIB_MENU_CONTINUE: browser_continue(app); break;
    case LIB_MENU_DELETE_SESSION: lib_delete_session(app); break;
    case LIB_MENU_DELETE_TAKE: browser_delete_take(app, d.menu_take); break;
    case LIB_MENU_KELP: {
      // A layers path cut to fit would name another file: the sibling is then not started.
      const bool fits = corva_text_printf(path, sizeof path, "%s/%s", lib.root, kLayersRef);
      const char* args[] = {"--stack", g_stack_file, "--layers", path, nullptr};
      if (!fits || !g_stack_file[0] || !run_sibling(kKelp, args)) toast(app, "KELP DIDN'T OPEN");
      break;
    }
    case LIB_MENU_STACK_REVEAL:
      // Falls back to the library's folder when the layers file is absent or its path does not fit
      // the buffer.
      if (corva_text_printf(path, sizeof path, "%s/%s", lib.root, kLayersRef) && exists(path))
        reveal_file(path);
      else
        open_folder(lib.root);
      break;
    case LIB_MENU_RENAME:
      if (drawer_session_valid(app, d.selected)) sname_begin(app, d.selected);
      break;
    case LIB_MENU_COPY_PATH: lib_copy_path(app, d.menu_take); break;
    case LIB_MENU_COPY_CAPTIONS: lib_copy_captions(app, d.menu_take); break;
    case LIB_MENU_CUT_REVEAL:
    case LIB_MENU_CUT_COPY_PATH: {
      static char f1[1][kDrawerPathBytes];
      f1[0][0] = '\0';
      // For a negative take the target is the format's folder of copies, dropped if it is not on
      // disk. For a single take der_files checks the file itself. Either way an empty string
      // afterwards means there is nothing to show or copy.
      if (d.menu_cut_take < 0) {
        if (drawer_session_valid(app, d.listed)) {
          hask_library_session_path(&lib, d.listed, folder, sizeof folder);
          hask_derive_dir(folder, d.menu_cut_format, f1[0], kDrawerPathBytes);
          if (!corva_is_folder(f1[0])) f1[0][0] = '\0';
        }
      } else if (der_files(app, d.menu_cut_take, d.menu_cut_format, f1, 1) < 1) {
        f1[0][0] = '\0';
      }
      if (!f1[0][0]) {
        toast(app, "IT'S GONE");
        d.cut_scan_gen = 0;
        break;
      }
      if (code == LIB_MENU_CUT_COPY_PATH)
        toast(app, clip_put(f1[0]) ? "PATH COPIED" : "COPY FAILED");
      else if (d.menu_cut_take < 0)
        open_folder(f1[0]);
      else
        reveal_file(f1[0]);
      break;
    }
    case LIB_MENU_CUT_DELETE: der_delete(app, d.menu_cut_take, d.menu_cut_format); break;
    default:
      // Reverses the code made in lib_menu_rows: LIB_MENU_CUT_MP3 + 2 becomes format 2. Codes
      // outside that run are ignored.
      if (code >= LIB_MENU_CUT_MP3 && code < LIB_MENU_CUT_MP3 + kDeriveFormats) cut_start(app, d.menu_take, code - LIB_MENU_CUT_MP3);
      break;
  }
  // A cut row stays marked while its delete prompt is up, because this line is reached only after
  // the answer is yes.
  g_menu_cut_open = false;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Play
// ---------------------------------------------------------------------------------------------

namespace {

// A file the drawer loaded on its own waits paused and silent; asked to play, it gets the
// listening gain and starts (or, while it still decodes, starts once it is in).
void unquiet(HaskAppState* app) {
  HaskDrawer& d = drawer(app);
  d.klib_quiet = 0;
  corva_library_set_gain(d.klib, app->settings.lib_gain);
  // klib_toggle flips between playing and paused, so a file already playing is left alone. A
  // missing player means the file is still decoding. The gain is raised before this, so playback
  // does not start silent.
  if (!d.klib_player || !corva_player_playing(d.klib_player)) klib_toggle(app);
}

}  // namespace

// Plays, pauses or switches to take k of the listed session. A file that is already loaded is
// reused; another path is loaded anew. An index outside the list does nothing.
void browser_play_take(HaskAppState* app, int k) {
  HaskDrawer& d = drawer(app);
  if (k < 0 || k >= d.take_count || !drawer_session_valid(app, d.listed)) return;
  d.selected = d.listed;
  d.take_focus = 1;
  // Drops a pending request to play the whole session, which could otherwise start later in place
  // of this take.
  d.play_session_wanted = 0;
  d.selected_take = k;
  char path[kDrawerPathBytes];
  hask_library_take_path(&app->library, d.listed, d.takes[k].name, path, sizeof path);
  if (d.klib && strcmp(path, d.klib_path) == 0) {
    // In a reference session several takes can resolve to the same file, so an equal path does not
    // mean the same take. Another take moves the marks and seeks to the first one, and toggles
    // only if nothing is playing; a plain toggle would pause the file.
    if (app->library.sessions[d.listed].is_ref && k != d.klib_take) {
      d.klib_take = k;
      klib_ref_mark(app, d.ref_marks);
      if (d.klib_quiet) {
        d.klib_quiet = 0;
        corva_library_set_gain(d.klib, app->settings.lib_gain);
      }
      if (d.klib_player) corva_player_seek(d.klib_player, d.ref_marks[0]);
      if (!d.klib_player || !corva_player_playing(d.klib_player)) klib_toggle(app);
    } else if (d.klib_quiet) {
      unquiet(app);
    } else {
      klib_toggle(app);
    }
    train(app, 7);
    return;
  }
  klib_load_path(app, path, k, 1);
  // A null library after the load means it did not take, so nothing is announced as playing.
  if (d.klib) {
    const char* slash = strrchr(path, '/');
    toast_fmt(app, "PLAYING %s", slash ? slash + 1 : path);
  }
  train(app, 7);
}

void browser_play_current(HaskAppState* app) {
  HaskDrawer& d = drawer(app);
  if (d.take_focus) {
    browser_play_take(app, d.selected_take);
    return;
  }
  if (!drawer_session_valid(app, d.selected)) return;
  // If the session's file is already loaded, the press toggles it. Otherwise this function loads
  // nothing and only leaves a request in play_session_wanted.
  if (klib_holds_session(app, &app->library.sessions[d.selected])) {
    if (d.klib_quiet) {
      unquiet(app);
    } else {
      klib_toggle(app);
    }
  } else {
    d.play_session_wanted = 1;
  }
  train(app, 7);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Paths, cut copies and captions
// ---------------------------------------------------------------------------------------------

const char* lib_copy_path(HaskAppState* app, int k) {
  // Returns null on success and a reason on failure, besides the toast, so a caller without a
  // screen learns the outcome. With no valid take the session's folder is copied, or the library's
  // root failing that.
  char path[kDrawerPathBytes];
  take_path(app, k, path, sizeof path);
  if (!path[0]) session_folder(app, app->drawer.selected, path, sizeof path);
  if (!clip_put(path)) {
    toast(app, "COPY FAILED");
    return "the clipboard refused";
  }
  toast(app, "PATH COPIED");
  return nullptr;
}

// Fills out with existing copies in format f and returns how many. A negative k walks the format's
// folder for the listed session, up to capacity; otherwise the single path derived from take k is
// tested. Bad arguments give 0.
int der_files(HaskAppState* app, int k, int f, char (*out)[1024], int capacity) {
  const HaskDrawer& d = app->drawer;
  if (!out || capacity < 1 || f < 0 || f >= kDeriveFormats || !drawer_session_valid(app, d.listed)) return 0;
  if (k < 0) {
    char folder[kDrawerPathBytes], dir[kDrawerPathBytes];
    hask_library_session_path(&app->library, d.listed, folder, sizeof folder);
    hask_derive_dir(folder, f, dir, sizeof dir);
    DIR* dp = opendir(dir);
    if (!dp) return 0;
    const char* ext = hask_derive_ext(f);
    const size_t el = strlen(ext);
    int n = 0;
    while (n < capacity) {
      const struct dirent* e = readdir(dp);
      if (!e) break;
      const size_t len = strlen(e->d_name);
      // Needs at least one character before the dot. With the extension "mp3", "a.mp3" has length
      // 5, its dot at index 1 and the compare starts at 2, while ".mp3" has length 4 and is
      // skipped. Case is ignored.
      if (len <= el + 1 || e->d_name[len - el - 1] != '.' || strcasecmp(e->d_name + len - el, ext) != 0) continue;
      char full[kDrawerPathBytes];
      // A path cut to fit would name another file, so an entry that does not fit is left out.
      if (snprintf(full, sizeof full, "%s/%s", dir, e->d_name) >= (int)sizeof full) continue;
      if (corva_is_folder(full)) continue;
      // Copies a whole row. Passing a table of kDrawerPathBytes rows as char (*)[1024] compiles
      // only while that constant is 1024, so the two sizes have to change together.
      memcpy(out[n++], full, sizeof full);
    }
    closedir(dp);
    return n;
  }
  if (k >= d.take_count) return 0;
  char take[kDrawerPathBytes];
  hask_library_take_path(&app->library, d.listed, d.takes[k].name, take, sizeof take);
  hask_derive_path(take, f, out[0], 1024);
  struct stat st;
  // A folder that happens to have the derived name does not count as a copy.
  return out[0][0] && stat(out[0], &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

namespace {

constexpr uint64_t kCaptionBytes = 16u << 20;  // a larger words file is not a transcript

// Reads one transcript: 1 with its trimmed text, 0 when there is none, -1 with the error text.
int read_caption(const char* path, std::string* text, const char** error) {
  std::string buf;
  if (!corva_read_file(path, kCaptionBytes, &buf)) {
    struct stat st;
    // The read gives no reason for failing, so stat tells the cases apart: a file that does not
    // exist is simply a take without captions, and anything else, an oversized file included, is
    // an error.
    if (stat(path, &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return 0;
    *error = "caption file could not be read";
    return -1;
  }
  size_t a = 0, b = buf.size();
  // Skips a UTF-8 byte order mark, which would otherwise end up in the middle of the joined text.
  // The trimming below then drops spaces and control characters at both ends.
  if (b >= 3 && (unsigned char)buf[0] == 0xEF && (unsigned char)buf[1] == 0xBB && (unsigned char)buf[2] == 0xBF) a = 3;
  while (a < b && (unsigned char)buf[a] <= 32) a++;
  while (b > a && (unsigned char)buf[b - 1] <= 32) b--;
  *text = buf.substr(a, b - a);
  // A file holding nothing but white space counts as no transcript, so it adds no blank gap to the
  // joined text.
  return text->empty() ? 0 : 1;
}

}  // namespace

const char* lib_copy_captions(HaskAppState* app, int k) {
  HaskDrawer& d = drawer(app);
  const HaskLibrary& lib = app->library;
  const int s = d.selected;
  if (!drawer_session_valid(app, s) || lib.sessions[s].is_ref) {
    toast(app, "NO CAPTIONS YET");
    return "no captions available";
  }
  static HaskTakeEntry all[kListTakes];
  int count = 0;
  const HaskTakeEntry* list = nullptr;
  // A whole session is read from the library into its own table, so it works whichever session is
  // listed. A single take comes from the drawer's table and therefore needs the listed session to
  // be s.
  if (k < 0) {
    count = hask_library_takes(&lib, s, all, kListTakes);
    list = all;
  } else {
    if (d.listed != s || k >= d.take_count) return "no such take";
    list = &d.takes[k];
    count = 1;
  }
  std::string joined;
  const char* error = nullptr;
  // Takes without captions are skipped, but one unreadable file ends the loop and the copy, so the
  // clipboard does not receive a transcript with a silent hole.
  for (int i = 0; i < count && !error; i++) {
    char take[kDrawerPathBytes], words[kDrawerPathBytes];
    hask_library_take_path(&lib, s, list[i].name, take, sizeof take);
    hask_take_transcript(take, words, sizeof words);
    std::string text;
    if (read_caption(words, &text, &error) == 1) {
      if (!joined.empty()) joined += "\n\n";
      joined += text;
    }
  }
  if (error) {
    toast(app, "COPY FAILED");
    return error;
  }
  if (joined.empty()) {
    toast(app, "NO CAPTIONS YET");
    return "no captions available";
  }
  if (!clip_put(joined.c_str())) {
    toast(app, "COPY FAILED");
    return "the clipboard refused";
  }
  toast(app, "CAPTIONS COPIED");
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Square export
// ---------------------------------------------------------------------------------------------

void square_start(HaskAppState* app) {
  HaskDrawer& d = drawer(app);
  if (!app->draw || !corva_square_can()) {
    toast(app, "NO FFMPEG");
    return;
  }
  // Covers a running export as well as one still waiting for its session's joined file; a
  // square_waiting of -1 means none is waiting.
  if (d.square || d.square_waiting >= 0) {
    toast(app, "ONE SQUARE AT A TIME");
    return;
  }
  const int s = d.selected;
  if (!drawer_session_valid(app, s)) return;
  if (!valid_take(app, d.menu_take)) {
    if (lib_item_is_live(app, s)) {
      toast(app, "THAT ONE IS STILL RECORDING");
      return;
    }
    // A whole session needs one joined file, which may not exist yet. The request is parked here
    // as a session index and square_tick starts the export once the file is ready.
    if (app->library.sessions[s].takes > 0) d.square_waiting = s;
    return;
  }
  char input[kDrawerPathBytes], output[kDrawerPathBytes + 8];
  take_path(app, d.menu_take, input, sizeof input);
  const size_t n = strlen(input);
  // Swaps a .wav ending for .mp4: "x/take.wav" has 10 characters, keeps 6 and becomes
  // "x/take.mp4". A name without that ending keeps all of itself and gets .mp4 added, which the 8
  // spare bytes in output allow for.
  const size_t keep = n > 4 && strcasecmp(input + n - 4, ".wav") == 0 ? n - 4 : n;
  snprintf(output, sizeof output, "%.*s.mp4", (int)keep, input);
  square_begin(app, input, output, s, d.menu_take);
}

void square_begin(HaskAppState* app, const char* input, const char* output, int s, int take) {
  HaskDrawer& d = drawer(app);
  if (!drawer_session_valid(app, s)) return;
  const HaskSessionEntry& e = app->library.sessions[s];
  // A negative take exports the whole session under its display name and total length. Otherwise
  // the title is the input's file name without .wav, and the length comes from the take table, or
  // 0 when the index is past its end.
  if (take < 0) {
    hask_session_name(app, s, d.square_title, sizeof d.square_title);
    if (!d.square_title[0]) corva_text_copy(d.square_title, sizeof d.square_title, e.name);
    d.square_seconds = e.seconds;
  } else {
    const char* slash = strrchr(input, '/');
    corva_text_copy(d.square_title, sizeof d.square_title, slash ? slash + 1 : input);
    const size_t n = strlen(d.square_title);
    if (n > 4 && strcasecmp(d.square_title + n - 4, ".wav") == 0) d.square_title[n - 4] = '\0';
    d.square_seconds = take < d.take_count ? d.takes[take].seconds : 0;
  }
  // Allocated by hask_sections_of and owned here; it is freed as soon as the export has been asked
  // to begin, whether or not that worked.
  CorvaLibrarySection* sections = nullptr;
  const int count = hask_sections_of(app, s, take, &sections);
  CorvaSquareOptions o = {};
  o.size = 1080, o.fps = 30, o.scale = 3, o.zoom = 4;
  o.sections = sections;
  o.section_count = count;
  o.title = d.square_title;
  d.square = corva_square_begin(app->draw, input, output, nullptr, &o);
  free(sections);
  if (!d.square) toast(app, "SQUARE DIDN'T START");
}

// Must be called repeatedly. A running export is stepped until it finishes and is then reported
// and released; with none running, a parked session request is examined.
void square_tick(HaskAppState* app) {
  HaskDrawer& d = drawer(app);
  if (d.square) {
    if (corva_square_step(d.square, 8.0)) return;
    char message[160] = "";
    if (corva_square_done(d.square, message, sizeof message)) {
      toast(app, "SQUARE SAVED BESIDE IT");
      train(app, 17);
      const char* out = corva_square_out(d.square);
      if (out && out[0]) {
        // The bus's own "add" payload (every text escaped); one too long for the bus is not sent.
        char event[CORVA_BUS_PAYLOAD_MAX];
        if (corva_bus_add_payload(event, sizeof event, out, "hask", "square", d.square_title, d.square_seconds) > 0) {
          corva_bus_event(&app->bus, "stage", CORVA_BUS_PORT, "add", event, false);
          hask_logf("stage: %s", event);
        }
      }
    } else {
      toast(app, message[0] ? message : "SQUARE FAILED");
    }
    // Comes last because the message, the output path and the bus event are all taken from the
    // export object. Clearing the pointer is what lets square_start accept another one.
    corva_square_end(d.square);
    d.square = nullptr;
    return;
  }
  const int s = d.square_waiting;
  if (s < 0) return;
  // The picked session's playable file (its join is started when it is not there yet). A request
  // for a session that is no longer picked is dropped.
  if (s != d.selected || !drawer_session_valid(app, s)) {
    d.square_waiting = -1;
    return;
  }
  char joined[kDrawerPathBytes];
  if (klib_session_path(app, joined)) {
    // Cleared before the export begins, so a failed start is reported once and not retried on the
    // next tick.
    d.square_waiting = -1;
    char folder[kDrawerPathBytes], name[128], out[kDrawerPathBytes + 160];
    hask_library_session_path(&app->library, s, folder, sizeof folder);
    hask_session_name(app, s, name, sizeof name);
    snprintf(out, sizeof out, "%s/%s.mp4", folder, name[0] ? name : "square");
    square_begin(app, joined, out, s, -1);
    return;
  }
  // While a join runs the request stays parked for a later tick. With no file and no join running,
  // nothing is left to wait for, so the request is dropped as failed.
  if (d.join_running.load()) return;
  d.square_waiting = -1;
  toast(app, "JOIN FAILED");
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Continue
// ---------------------------------------------------------------------------------------------

void browser_continue(HaskAppState* app) {
  HaskDrawer& d = drawer(app);
  HaskEngine& e = app->engine;
  if (const char* why = continue_blocked(app)) {
    toast(app, why);
    return;
  }
  const int s = d.selected;
  // The first take's rate stands for the session. If the device runs at another rate it has to be
  // switched before the takes are laid out, since their frame counts below use the engine's rate.
  const int rate = d.takes[0].rate;
  if (rate > 0 && (double)rate != e.rate) {
    toast_fmt(app, "SWITCHING TO %dK FOR THIS SESSION...", rate / 1000);
    hask_main_render(app);
    if (hask_engine_set_rate(&e, (double)rate) != 0) {
      apply_controls(app);
      toast_fmt(app, "DEVICE WON'T RUN AT %dK - CAN'T CONTINUE", rate / 1000);
      return;
    }
    // Stored only after the device has accepted the rate, so a refused switch leaves the setting
    // as it was.
    app->settings.sample_rate = rate;
    apply_controls(app);
  }
  static int64_t starts[kContinueTakes];
  const int n = std::min(d.take_count, kContinueTakes);
  const double erate = e.rate > 0 ? e.rate : kHaskEngineDefaultRate;
  int64_t total = 0;
  const int64_t now = (int64_t)time(nullptr);
  for (int i = 0; i < n && i < kTakeTableRows; i++) {
    // Rounds to the nearest frame and keeps at least one, so a take with zero length still has a
    // segment that is not empty. At 48000 Hz, 2.5 seconds gives 120000 frames, and the next take
    // starts at frame 120000 if this one started at 0.
    const int64_t frames = std::max<int64_t>(1, (int64_t)(d.takes[i].seconds * erate + 0.5));
    starts[i] = total;
    app->take_segs[i] = HaskTakeSeg{total, total + frames, 0};
    total += frames;
    // The modified time is in Windows file time, 100 ns steps since 1601; the constant is 1970 on
    // that scale. A value 600000000 above it is Unix second 60, and a take of 12.7 seconds then
    // gets the start 60 - 12 = 48. Times before 1970 are replaced by now.
    const int64_t unix_end = (d.takes[i].modified - 116444736000000000LL) / 10000000LL;
    app->take_starts[i] = d.takes[i].modified < 116444736000000000LL ? now : unix_end - (int64_t)d.takes[i].seconds;
    app->take_link[i] = 0;
  }
  int rc;
  {
    // The engine is handed the map job's column table, which is shared under this lock, so the
    // lock has to be held for the whole call.
    std::lock_guard<std::mutex> hold(d.map_job.lock);
    rc = hask_engine_resume_session(&e, total, starts, n, d.map_job.columns, kDrawerMapColumns);
  }
  if (rc != 0) {
    toast(app, "COULDN'T SEAT THE SESSION - AUDIO DOWN?");
    // The segment table has already been overwritten at this point, so the count is zeroed to keep
    // those entries from being taken for seated takes.
    app->take_count = 0;
    return;
  }
  HaskOpenSession& os = app->open_session;
  // Zeroed first, so a take without an id keeps an empty one and nothing of an earlier session
  // remains.
  memset(&os, 0, sizeof os);
  hask_library_session_path(&app->library, s, os.dir, sizeof os.dir);
  for (int i = 0; i < n; i++) {
    corva_text_cut(os.files[i], kTakeNameBytes, d.takes[i].name);
    char path[kDrawerPathBytes], id[16];
    hask_library_take_path(&app->library, s, d.takes[i].name, path, sizeof path);
    if (hask_take_id_of(path, id, sizeof id) > 0) corva_text_cut(os.ids[i], sizeof os.ids[i], id);
  }
  os.count = n;
  app->take_count = n;
  app->take_base = 0;
  app->continued_takes = n;
  // Called once the open session, its files and ids, and the take counts are in place.
  session_begin(app);
  train(app, 8);
  app->view_motion.flash[1] = 1.0f;
  toast_fmt(app, "CONTINUING %s - %d TAKES - LISTENING", app->library.sessions[std::max(0, d.selected)].name, n);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Deletes
// ---------------------------------------------------------------------------------------------

void lib_delete_session(HaskAppState* app) {
  HaskDrawer& d = drawer(app);
  const int s = d.selected;
  if (!drawer_session_valid(app, s) || lib_item_is_live(app, s)) return;
  // The player lets go of its file before the folder is deleted, since Windows can refuse to
  // delete a file that is still open.
  klib_unload(app);
  hask_library_delete(&app->library, s);
  // Keeps the same position, or the new last row: deleting index 4 of 5 leaves a count of 4 and
  // selects 3. An empty library gives 0, so users of the index still have to check it.
  d.selected = std::max(0, std::min(s, app->library.count - 1));
  d.opened = -1;
  d.listed = -1;
  drawer_maps_stale(app);
  toast(app, "DELETED");
}

void browser_delete_take(HaskAppState* app, int k) {
  HaskDrawer& d = drawer(app);
  if (!valid_take(app, k)) return;
  const int s = d.selected;
  if (lib_item_is_live(app, s)) {
    toast(app, "THAT ONE IS STILL RECORDING");
    return;
  }
  char path[kDrawerPathBytes];
  hask_library_take_path(&app->library, s, d.takes[k].name, path, sizeof path);
  // The copies are found through the take's path, so they are removed while the take is still in
  // place.
  hask_derive_remove(path);
  klib_unload(app);
  char name[kTakeNameBytes];
  corva_text_copy(name, sizeof name, d.takes[k].name);
  const int row = hask_library_delete_take(&app->library, s, name);
  if (row == -2) {
    toast(app, "DELETE FAILED");
    return;
  }
  // A row of 0 or more is where the session stands after the delete, and the selection follows it.
  // Other negative values besides -2 give no row, so the selection is clamped to a neighbour as
  // after deleting a session.
  d.selected = row >= 0 ? row : std::max(0, std::min(s, app->library.count - 1));
  if (d.opened == s) d.opened = row >= 0 ? row : -1;
  // The list still describes the session before the delete, so it is invalidated before the sync
  // and the clamping below uses the new count.
  d.listed = -1;
  browser_sync_takes(app);
  // Selects the take that moved into the gap, or the new last one: deleting index 3 of 4 selects
  // 2. With no takes left the index is 0 and the focus goes back to the session.
  d.selected_take = std::max(0, std::min(k, d.take_count - 1));
  if (d.take_count == 0) d.take_focus = 0;
  drawer_maps_stale(app);
  toast(app, "DELETED");
}
