// corva_library_flows: how the library drawer changes files on disk — deleting (to the Trash) a
// row or any path, renaming through the inline field, splitting the previewed WAV in two on a
// worker — and how rows, remembered paths, loop marks and bar offsets follow every move. Main
// thread, except split_main, which runs on the split worker and touches only the split fields
// named in corva_library.h. Every rename refuses to replace what exists.
#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "corva_annot.h"
#include "corva_audio.h"
#include "corva_event.h"
#include "corva_file_io.h"
#include "corva_file_move.h"
#include "corva_files.h"
#include "corva_library_internal.h"
#include "corva_player.h"
#include "corva_text.h"
#include "corva_thread.h"

namespace {

constexpr size_t kNameBytes = 96;    // a name shown in a toast or as a title
constexpr size_t kAskName = 64;      // the name inside the delete question
constexpr size_t kRenameMax = 80;    // bytes the rename field takes
constexpr size_t kPasteBytes = 256;  // one clipboard paste into the rename field
constexpr float kRenameW = 280.0f, kRenameH = 24.0f;
// The preview must last longer than this before split_ok lets it be cut.
constexpr double kSplitMinSeconds = 0.05;

// lstat does not follow a symbolic link, so a link whose target is gone still counts as existing
// and can be deleted or block a rename. A failing lstat of whatever cause reads as "not there".
bool exists(const char* path) {
  struct stat st;
  return path && path[0] && lstat(path, &st) == 0;
}

// The path without trailing "/" (at least one character is kept) into out; false when it does
// not fit.
bool trimmed(char* out, size_t cap, const char* path) {
  // The copy comes before the trimming, so a path that would fit only without its trailing slashes
  // is refused too.
  if (!corva_text_copy(out, cap, path)) return false;
  size_t n = strlen(out);
  while (n > 1 && out[n - 1] == '/') out[--n] = '\0';
  return true;
}

const char* last_part(const char* path) {
  // A path ending in "/" would give an empty name here, which is why the delete functions run
  // trimmed() first.
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Where a file name's extension begins (its last "."), or null: no dot, or a name whose only dot
// is its first character.
const char* ext_of(const char* name) {
  // "a.tar.gz" gives ".gz", ".wav" gives null. The pointer returned points into name and lasts
  // only as long as it does.
  const char* dot = strrchr(name, '.');
  return dot && dot != name ? dot : nullptr;
}

// The name without its extension (folders keep the whole name), cut to cap at a character.
void stem_of(char* out, size_t cap, const char* name, bool folder) {
  // "kick.v2.wav" becomes "kick.v2", while a folder "kick.v2" stays whole. cap must be at least 1,
  // since cap - 1 is unsigned and one byte is kept for the terminator.
  const char* ext = folder ? nullptr : ext_of(name);
  const size_t n = ext ? (size_t)(ext - name) : strlen(name);
  const size_t keep = corva_text_fit(name, n, cap - 1);
  memcpy(out, name, keep);
  out[keep] = '\0';
}

bool local_file(const CorvaLibraryItem& item) {
  return item.source == 1 && !item.is_demo && !corva_is_folder(item.path);
}

void refresh_browser(CorvaLibrary* lib) {
  if (lib->files) corva_files_refresh(lib->files);
}

// Stamped with the last tick's time, because the callers that raise toasts are given no clock of
// their own.
void set_toast(CorvaLibrary* lib, const char* text) {
  corva_text_cut(lib->toast, sizeof lib->toast, text);
  lib->toast_at = lib->last_tick;
}

void close_swipe(CorvaLibrary* lib) {
  lib->swipe_to = 0.0f;
  lib->swipe_row = -1;
}

// The yes answer to the delete question. The path is copied to the stack first, so the deletion
// does not depend on lib->delete_path, which the next question overwrites.
void del_yes(int32_t, void* user) {
  auto* lib = static_cast<CorvaLibrary*>(user);
  char path[kCorvaLibPath];
  if (corva_text_copy(path, sizeof path, lib->delete_path)) corva_library_delete_path(lib, path);
}

// Text, path and the refused flag stay as they are; corva_library_rename_begin sets them afresh at
// the next opening.
void rename_close(CorvaLibrary* lib) {
  lib->rename_open = 0;
  lib->rename_all = 0;
}

// Removes the last character (all of a UTF-8 sequence) of the text.
void drop_last_char(char* text) {
  size_t n = strlen(text);
  if (n == 0) return;
  // Bytes 0x80 to 0xBF continue a UTF-8 character, so the cut walks back to its first byte. For
  // "aé" (61 C3 A9) n goes from 3 to 2, then past A9 to 1, leaving "a".
  --n;
  while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) --n;
  text[n] = '\0';
}

// split_state is 0 when idle, 1 while the split runs and 2 when its result is waiting; a new split
// starts only from 0, because both uses share the same fields.
bool split_ok(const CorvaLibrary* lib, const CorvaLibraryItem* item) {
  if (!lib->player || lib->split_state.load() != 0 || lib->demo || !item) return false;
  if (!local_file(*item) || lib->loading) return false;
  const char* ext = ext_of(last_part(item->path));
  if (!ext || strcasecmp(ext, ".wav") != 0) return false;
  return corva_player_duration(lib->player) > kSplitMinSeconds;
}

// Shared by the worker and by split_begin's fallback. The caller must set split_state to 2 only
// after this returns, since that is what announces the result fields as complete.
void split_run(CorvaLibrary* lib) {
  double at = 0.0;
  lib->split_result =
      corva_audio_split_wav(lib->split_path, lib->split_new, (int)sizeof lib->split_new, &at, lib->split_request);
  lib->split_at = at;
}

void* split_main(void* arg) {
  corva_thread_set_role(CORVA_THREAD_WORKER);
  auto* lib = static_cast<CorvaLibrary*>(arg);
  split_run(lib);
  // Last touch of lib by the worker: whoever reads 2 also sees the result, position and new path
  // written before it.
  lib->split_state.exchange(2);
  return nullptr;
}

// Fills in the whole request before the worker exists, so the worker needs no lock. False means
// that nothing was started and the preview was left playing.
bool split_begin(CorvaLibrary* lib, double seconds, double now) {
  CorvaLibraryItem* item = corva_library_previewing(lib);
  if (!split_ok(lib, item)) return false;
  if (!corva_text_copy(lib->split_path, sizeof lib->split_path, item->path)) return false;
  lib->split_new[0] = '\0';
  lib->split_request = seconds;
  lib->split_at = 0.0;
  lib->split_result = 0;
  // Must be read before the preview is stopped on the next line, or it would come out 0 every
  // time.
  lib->split_play = corva_player_playing(lib->player) ? 1 : 0;
  corva_library_stop_preview(lib);
  // Set before the thread is created: a quick worker could otherwise store its 2 first and have it
  // overwritten by 1, leaving the split running for good.
  lib->split_state.exchange(1);
  lib->split_started = pthread_create(&lib->split_thread, nullptr, split_main, lib) == 0 ? 1 : 0;
  // Without a thread the split runs right here and blocks the caller, yet ends in the same state
  // 2. split_started stays 0 to show that there is no thread to join.
  if (!lib->split_started) {
    split_run(lib);
    lib->split_state.exchange(2);
  }
  corva_text_copy(lib->msg, sizeof lib->msg, "SPLITTING...");
  lib->msg_at = now;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Path tests
// ---------------------------------------------------------------------------------------------

bool path_under(const char* path, const char* target, bool target_is_folder) {
  // With a folder target only what lies below it matches, not the folder itself; with a file
  // target only the path itself does. Case is ignored in both.
  if (!path || !target || !target[0]) return false;
  if (!target_is_folder) return strcasecmp(path, target) == 0;
  size_t n = strlen(target);
  while (n > 1 && target[n - 1] == '/') --n;
  // The root already ends in its slash, so the general test below, which wants a "/" after the
  // target, would fail for everything in it.
  if (n == 1 && target[0] == '/') return path[0] == '/' && path[1] != '\0';
  // The "/" check keeps siblings out: with target "/a/b" (n = 4), "/a/b/x.wav" matches and "/a/bc"
  // does not, its byte 4 being "c".
  return strncasecmp(path, target, n) == 0 && path[n] == '/';
}

// Swaps a leading old_path for new_path: moving "/s/kicks" to "/s/drums" turns "/s/kicks/a.wav"
// into "/s/drums/a.wav" and leaves "/s/kicks2" alone. The buffer must hold kCorvaLibPath bytes,
// and old_path must have no trailing slash or nothing below it matches. On false the buffer is
// unchanged.
bool follow_path(char* buffer, const char* old_path, const char* new_path) {
  if (!buffer || !old_path || !new_path || !old_path[0] || !new_path[0]) return false;
  const size_t n = strlen(old_path);
  if (strncasecmp(buffer, old_path, n) != 0 || (buffer[n] != '/' && buffer[n] != '\0')) return false;
  // Built aside because the tail being appended is still read from the buffer.
  char out[kCorvaLibPath];
  if (!corva_text_printf(out, sizeof out, "%s%s", new_path, buffer + n)) return false;
  memcpy(buffer, out, strlen(out) + 1);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Moves
// ---------------------------------------------------------------------------------------------

void moved(CorvaLibrary* lib, const char* old_path, const char* new_path) {
  // Brings every record of the old path up to date after the disk has changed; it moves no file
  // itself. A folder move works through the same calls, since follow_path also rewrites paths
  // below old_path.
  if (!lib || !old_path || !new_path || !old_path[0] || !new_path[0]) return;
  corva_annot_relocate(old_path, new_path);
  for (int i = 0; i < lib->count; i++) {
    CorvaLibraryItem& item = lib->items[i];
    if (item.source != 1 || item.is_demo) continue;
    // Asked before follow_path rewrites item.path. Only the row that was itself renamed takes a
    // new title; rows inside a moved folder keep theirs, as their file names did not change.
    const bool itself = strcasecmp(item.path, old_path) == 0;
    if (follow_path(item.path, old_path, new_path) && itself)
      stem_of(item.title, sizeof item.title, last_part(item.path), false);
  }
  lib->dirty = 1;
  jobs_moved(lib, old_path, new_path);
  follow_path(lib->preview_path, old_path, new_path);
  follow_path(lib->browsed_path, old_path, new_path);
  follow_path(lib->view.selected_path, old_path, new_path);
  marks_moved(lib, old_path, new_path);
}

// For moves already made on disk by other code. rename_commit calls moved() directly instead,
// because it still has a title to set before the browser refreshes.
void corva_library_moved(CorvaLibrary* lib, const char* old_path, const char* new_path) {
  if (!lib) return;
  moved(lib, old_path, new_path);
  refresh_browser(lib);
}

// ---------------------------------------------------------------------------------------------
// Delete
// ---------------------------------------------------------------------------------------------

bool corva_library_delete_begin(CorvaLibrary* lib, const char* path, float x, float y) {
  // Only asks: nothing is deleted until del_yes runs, and the existence test is made again then.
  if (!lib || lib->demo || !path || !path[0] || !exists(path)) return false;
  char target[kCorvaLibPath];
  if (!trimmed(target, sizeof target, path)) return false;
  char name[kAskName];
  corva_text_cut(name, sizeof name, last_part(target));
  char question[kCorvaAskMessage];
  corva_text_printf(question, sizeof question,
                    corva_is_folder(target) ? "DELETE %s AND EVERYTHING IN IT?" : "DELETE %s?", name);
  corva_text_copy(lib->delete_path, sizeof lib->delete_path, target);
  corva_ask_open(&lib->ask, question, 0, del_yes, lib, x, y);
  return true;
}

// Returns true only once the target has been dealt with by the caller's hook or the Trash. A
// refusal leaves the rows in place and shows a toast.
bool corva_library_delete_path(CorvaLibrary* lib, const char* path) {
  if (!lib || lib->demo || !path || !path[0] || !exists(path)) return false;
  char target[kCorvaLibPath];
  if (!trimmed(target, sizeof target, path)) return false;
  char name[kNameBytes];
  corva_text_cut(name, sizeof name, last_part(target));
  // Must be asked now, as the path can no longer be tested once it is gone.
  const bool folder = corva_is_folder(target);

  // The hook has three answers: true means it did the deletion, false with a message refuses it,
  // and false without one hands the job to the Trash below.
  bool done_by_caller = false;
  if (lib->on_delete_file) {
    char message[96] = "";
    done_by_caller = lib->on_delete_file(target, folder ? 1 : 0, message, (int)sizeof message, lib->on_delete_file_user);
    if (!done_by_caller && message[0]) {
      set_toast(lib, message);
      return false;
    }
  }

  const auto at_or_under = [&](const char* p) { return path_under(p, target, false) || (folder && path_under(p, target, true)); };
  // Stopped before the file goes to the Trash, and not resumed if the Trash then refuses.
  if (lib->preview_path[0] && at_or_under(lib->preview_path)) corva_library_stop_preview(lib);
  if (lib->browse_pending[0] && at_or_under(lib->browse_pending)) lib->browse_pending[0] = '\0';

  if (!done_by_caller) {
    char message[96] = "";
    const bool ok = corva_move_recycle(target, message, (int32_t)sizeof message);
    // A reported success is not enough: if the path is still there, its rows must stay.
    if (!ok || exists(target)) {
      set_toast(lib, message[0] ? message : "THE TRASH REFUSED IT");
      return false;
    }
  }

  // Runs from the end so that a removal does not disturb the indexes still to be visited.
  for (int i = lib->count - 1; i >= 0; i--) {
    const CorvaLibraryItem& item = lib->items[i];
    // The last test spares rows whose file is still on disk. The match ignores case, so where
    // "Kick.wav" and "kick.wav" are two files, deleting one keeps the other's row.
    if (item.source != 1 || item.is_demo || !at_or_under(item.path) || exists(item.path)) continue;
    remove_item(lib, i);
  }
  lib->dirty = 1;
  close_swipe(lib);
  lib->toast[0] = '\0';
  refresh_browser(lib);
  if (lib->on_delete) lib->on_delete(name, 0, lib->on_delete_user);
  return true;
}

// Deletes by row rather than by path. Demo rows just leave the list, and on_delete is then told 1
// for "no file touched".
void delete_item(CorvaLibrary* lib, int index) {
  if (!lib || index < 0 || index >= lib->count) return;
  CorvaLibraryItem& item = lib->items[index];
  if (item.source != 1 || corva_is_folder(item.path)) return;
  const bool untouched = lib->demo || item.is_demo;
  // A failed Trash call keeps the row only if the file is still there; a row whose file had
  // already vanished is removed.
  if (!untouched && !corva_library_mac_trash(item.path) && exists(item.path)) {
    close_swipe(lib);
    return;
  }
  // Copied because item refers into the list and is no longer this row after remove_item, while
  // on_delete still needs the title.
  char title[sizeof item.title];
  memcpy(title, item.title, sizeof title);
  if (lib->preview_path[0] && strcmp(lib->preview_path, item.path) == 0) corva_library_stop_preview(lib);
  remove_item(lib, index);
  lib->dirty = 1;
  if (lib->on_delete) lib->on_delete(title, untouched ? 1 : 0, lib->on_delete_user);
}

// ---------------------------------------------------------------------------------------------
// Rename
// ---------------------------------------------------------------------------------------------

bool corva_library_rename_begin(CorvaLibrary* lib, const char* path) {
  if (!lib || !path || !path[0] || lib->demo) return false;
  char source[kCorvaLibPath];
  char text[sizeof lib->rename_text];
  // A listed row offers its title for editing, which may differ from the file name; any other path
  // offers its name without the extension.
  const int index = find_ref(lib, path);
  if (index >= 0) {
    const CorvaLibraryItem& item = lib->items[index];
    if (!local_file(item)) return false;
    if (!corva_text_copy(source, sizeof source, item.path)) return false;
    corva_text_cut(text, sizeof text, item.title);
  } else {
    if (!trimmed(source, sizeof source, path)) return false;
    stem_of(text, kRenameMax + 1, last_part(source), corva_is_folder(source));
  }
  memcpy(lib->rename_path, source, strlen(source) + 1);
  memcpy(lib->rename_text, text, strlen(text) + 1);
  lib->rename_open = 1;
  // The whole text starts out selected, so the first character typed replaces it.
  lib->rename_all = 1;
  lib->rename_bad = 0;
  lib->filter_typing = 0;
  lib->rename_pos[0] = lib->anchor_x - 8.0f;
  lib->rename_pos[1] = lib->anchor_y - 11.0f;
  lib->rename_size[0] = kRenameW;
  lib->rename_size[1] = kRenameH;
  return true;
}

bool corva_library_renaming(const CorvaLibrary* lib) { return lib && lib->rename_open; }

// Takes typed and pasted text alike and adds it at the end, as the field has no caret. Control
// bytes, "/" and ":" are dropped, so a paste cannot introduce another folder.
void rename_put(CorvaLibrary* lib, const char* text) {
  if (!lib || !text) return;
  if (lib->rename_all) {
    lib->rename_text[0] = '\0';
    lib->rename_all = 0;
  }
  char kept[kPasteBytes * 2];
  size_t k = 0;
  for (const unsigned char* p = (const unsigned char*)text; *p && k + 1 < sizeof kept; p++)
    if (*p >= 32 && *p != '/' && *p != ':') kept[k++] = (char)*p;
  kept[k] = '\0';
  const size_t have = strlen(lib->rename_text);
  if (have < kRenameMax) {
    // Only whole characters are added: with 78 bytes in the field there is room for 2, and a
    // three-byte character is left out entirely.
    const size_t add = corva_text_fit(kept, k, kRenameMax - have);
    memcpy(lib->rename_text + have, kept, add);
    lib->rename_text[have + add] = '\0';
  }
  lib->rename_bad = 0;
}

// Ends in one of three ways: closed with nothing changed, closed after a rename, or still open
// with rename_bad set so that the name can be corrected.
void rename_commit(CorvaLibrary* lib) {
  if (!lib || !lib->rename_open) return;
  char text[sizeof lib->rename_text];
  memcpy(text, lib->rename_text, sizeof text);
  text[sizeof text - 1] = '\0';
  size_t n = strlen(text);
  while (n > 0 && (text[n - 1] == '.' || text[n - 1] == ' ')) text[--n] = '\0';
  // Trailing dots and spaces were cut above, so "..." arrives here empty and counts as a cancel.
  if (n == 0) {
    rename_close(lib);
    return;
  }
  char source[kCorvaLibPath];
  memcpy(source, lib->rename_path, sizeof source);
  const bool folder = corva_is_folder(source);
  const int index = find_ref(lib, source);
  char same[sizeof lib->rename_text];
  // Rebuilds the text the field opened with. Comparing with that rather than the file name means
  // an untouched title that differs from its file does not rename the file.
  if (index >= 0)
    corva_text_cut(same, sizeof same, lib->items[index].title);
  else
    stem_of(same, kRenameMax + 1, last_part(source), folder);
  if (strcmp(text, same) == 0) {
    rename_close(lib);
    return;
  }

  const char* name = last_part(source);
  const char* ext = folder ? nullptr : ext_of(name);
  char target[kCorvaLibPath];
  // Folder, new name, old extension: "/s/old.wav" with "new" keeps the first 3 bytes "/s/" and
  // gives "/s/new.wav".
  if (!corva_text_printf(target, sizeof target, "%.*s%s%s", (int)(name - source), source, text, ext ? ext : "")) {
    lib->rename_bad = 1;
    return;
  }
  if (strcmp(target, source) == 0) {
    rename_close(lib);
    return;
  }
  // A change of case only, "kick.wav" to "Kick.wav", skips the existence test, because on a file
  // system that ignores case the file would be found blocking itself.
  const bool taken = strcasecmp(target, source) != 0 && exists(target);
  if (taken || !corva_rename_no_replace(source, target)) {
    lib->rename_bad = 1;
    if (lib->on_rename) lib->on_rename(source, target, false, lib->on_rename_user);
    return;
  }
  moved(lib, source, target);
  const int now_at = find_ref(lib, target);
  // moved() took the title from the new file name, which loses part of it when the file has no
  // extension: "take.2" would show as "take". The typed text is put back.
  if (now_at >= 0) corva_text_cut(lib->items[now_at].title, sizeof lib->items[now_at].title, text);
  refresh_browser(lib);
  lib->dirty = 1;
  rename_close(lib);
  if (lib->on_rename) lib->on_rename(source, target, true, lib->on_rename_user);
}

// True means the event is used up. While the field is open every key is, so typing cannot set off
// shortcuts elsewhere.
bool rename_event(CorvaLibrary* lib, const CorvaEvent* ev) {
  if (!lib || !ev || !lib->rename_open) return false;
  switch (ev->type) {
    case CORVA_EV_DOWN: {
      const float x = lib->pointer_x, y = lib->pointer_y;
      const bool inside = x >= lib->rename_pos[0] && x < lib->rename_pos[0] + lib->rename_size[0] &&
                          y >= lib->rename_pos[1] && y < lib->rename_pos[1] + lib->rename_size[1];
      if (inside) {
        lib->rename_all = 0;
      } else {
        // A click outside accepts the name; if it is refused, the field closes anyway and the old
        // name stays.
        rename_commit(lib);
        if (lib->rename_open) rename_close(lib);
      }
      return true;
    }
    case CORVA_EV_KEY_UP:
      return true;
    case CORVA_EV_TEXT:
      rename_put(lib, ev->text);
      return true;
    case CORVA_EV_KEY_DOWN:
      break;
    default:
      return false;
  }
  // Ctrl plays the command key's part here (the window sets the command bit for it).
  const bool command = (ev->mods & CORVA_MOD_COMMAND) != 0;
  switch (ev->key) {
    case CORVA_KEY_RETURN:
    case CORVA_KEY_ENTER:
      rename_commit(lib);
      break;
    case CORVA_KEY_ESCAPE:
      rename_close(lib);
      break;
    case CORVA_KEY_BACKSPACE:
    case CORVA_KEY_DELETE:
      if (lib->rename_all) {
        lib->rename_text[0] = '\0';
        lib->rename_all = 0;
      } else {
        drop_last_char(lib->rename_text);
      }
      lib->rename_bad = 0;
      break;
    // With no caret to move, these keys only drop the selection, so that typing adds to the text
    // instead of replacing it.
    case CORVA_KEY_LEFT:
    case CORVA_KEY_RIGHT:
    case CORVA_KEY_HOME:
    case CORVA_KEY_END:
      lib->rename_all = 0;
      break;
    default:
      if (command && ev->key == CORVA_KEY_A) {
        lib->rename_all = 1;
      } else if (command && ev->key == CORVA_KEY_A + ('v' - 'a')) {
        char pasted[kPasteBytes];
        corva_library_mac_paste(pasted, (int)sizeof pasted);
        rename_put(lib, pasted);
      }
      break;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Split
// ---------------------------------------------------------------------------------------------

bool corva_library_split(CorvaLibrary* lib, double seconds) { return lib && split_begin(lib, seconds, lib->last_tick); }

// Still true after the worker has finished, until the state is put back to 0.
bool corva_library_splitting(const CorvaLibrary* lib) { return lib && lib->split_state.load() != 0; }
