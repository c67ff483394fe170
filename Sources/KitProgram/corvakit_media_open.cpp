// corvakit_media_open: the gallery's file picker, "OPEN A FILE": the kit's file browser on a folder
// (home at first, or the folder given or dropped); activating a file, or Ctrl+Return on the folder
// shown or selected, hands the path back to the exhibit chosen before the picker and opens it there.
#include <cstdlib>
#include <cstring>
#include <string>

#include "corva_event.h"
#include "corva_file_io.h"
#include "corva_files.h"
#include "corvakit_cli.h"
#include "corvakit_gallery.h"

namespace {

struct Picker {
  CorvaFiles* files;
  CorvakitGalleryHost* host;  // for the browser's open callback, set around each event
  std::string picked;
};

void on_open(const CorvaFilesRow* row, void* user) {
  Picker* p = static_cast<Picker*>(user);
  if (row) p->picked = row->path;
}

void* picker_make(CorvakitGalleryHost* host) {
  Picker* p = new Picker{corva_files_create(), host, {}};
  if (!p->files) {
    delete p;
    host->status = "THE FILE BROWSER COULD NOT START";
    host->status_error = true;
    return nullptr;
  }
  corva_files_set_on_open(p->files, on_open, p);
  const char* home = getenv("HOME");
  corva_files_set_root(p->files, home && *home ? home : "/");
  return p;
}

void picker_destroy(void* self, CorvakitGalleryHost*) {
  Picker* p = static_cast<Picker*>(self);
  corva_files_destroy(p->files);
  delete p;
}

bool picker_open(void* self, CorvakitGalleryHost* host, const char* path) {
  Picker* p = static_cast<Picker*>(self);
  if (!corva_is_folder(path) || !corva_files_set_root(p->files, path)) {
    host->status = std::string("NOT A FOLDER: ") + path;
    host->status_error = true;
    return false;
  }
  return true;
}

void picker_frame(void* self, CorvakitGalleryHost* host, const float* r) {
  Picker* p = static_cast<Picker*>(self);
  corva_files_date_tick(p->files, host->now * 1000);
  corva_files_draw(host->draw, host->glyphs, p->files, nullptr, r[0], r[1], r[2], r[3], host->now, host->dt);
  const std::string target = host->came_from.empty() ? "THE EXHIBIT CHOSEN BEFORE" : host->came_from;
  host->status = "OPENS IN " + target + ": RETURN OR DOUBLE CLICK ON A FILE, CTRL+RETURN FOR THE FOLDER   " +
                 corva_files_root(p->files);
  host->status_error = false;
}

bool picker_event(void* self, CorvakitGalleryHost* host, const CorvaEvent* ev, const float*) {
  Picker* p = static_cast<Picker*>(self);
  if (ev->type == CORVA_EV_KEY_DOWN && (ev->key == CORVA_KEY_RETURN || ev->key == CORVA_KEY_ENTER) &&
      (ev->mods & CORVA_MOD_CONTROL)) {
    const CorvaFilesRow* row = corva_files_entry(p->files, corva_files_selected(p->files));
    p->picked = row && row->folder ? row->path : corva_files_root(p->files);
  } else {
    p->picked.clear();
    const bool used = corva_files_event(p->files, ev, ev->x, ev->y);
    if (p->picked.empty()) return used;
  }
  if (host->came_from.empty()) {
    host->status = "CHOOSE AN EXHIBIT ON THE RAIL FIRST, THEN COME BACK HERE";
    host->status_error = true;
    return true;
  }
  host->open_request = p->picked;
  return true;
}

bool picker_animating(void* self) {
  Picker* p = static_cast<Picker*>(self);
  return corva_files_date_pending(p->files) > 0;
}

CORVAKIT_EXHIBIT({"OPEN A FILE", "PICK A FILE OR A FOLDER TO OPEN IN THE EXHIBIT CHOSEN BEFORE", 199, picker_make,
                  picker_destroy, picker_open, picker_frame, picker_event, picker_animating});

}  // namespace
