// hask_drawer name: the inline name field on a session row. It opens on a session with its current
// name selected, takes the keyboard while open, accepts at most 80 bytes of what a folder name may
// hold, and on commit names the session (which moves its folder, renames its takes and makes every
// held path follow). Main thread only.
#include <strings.h>

#include <cstring>

#include "corva_keys.h"
#include "corva_text.h"
#include "hask_drawer.h"
#include "hask_sdl.h"
#include "hask_services.h"

namespace {

bool session_ok(const HaskAppState* app, int s) { return s >= 0 && s < app->library.count; }

bool refused(unsigned char c) { return c < 32 || (c != 0 && strchr("\\/:*?\"<>|", c) != nullptr); }

void close_field(HaskAppState* app) {
  HaskDrawer& d = app->drawer;
  d.name_owner[0] = '\0';
  d.name_rect = {};
  corva_keys_release(&d.name_owner);
}

}  // namespace

void sname_begin(HaskAppState* app, int s) {
  if (!session_ok(app, s) || app->library.sessions[s].is_ref) return;
  HaskDrawer& d = app->drawer;
  if (d.name_owner[0]) {
    // Committing may rescan the library: the path of s is read again after it.
    char rel[sizeof HaskSessionEntry::path];
    corva_text_cut(rel, sizeof rel, app->library.sessions[s].path);
    sname_commit(app);
    s = row_of_path(app->library, rel);
    if (!session_ok(app, s) || app->library.sessions[s].is_ref) return;
  }
  const HaskSessionEntry& e = app->library.sessions[s];
  corva_text_cut(d.name_owner, sizeof d.name_owner, e.path);
  char label[kDrawerNameBytes];
  sess_named(&e, label);
  corva_text_cut(d.name_text, kDrawerNameMax + 1, label);
  d.name_replace = 1;
  corva_keys_take(&d.name_owner, sname_keys_u, app);
}

void sname_put(HaskAppState* app, const char* text) {
  HaskDrawer& d = app->drawer;
  if (!text) return;
  if (d.name_replace) {
    d.name_text[0] = '\0';
    d.name_replace = 0;
  }
  size_t n = strlen(d.name_text);
  for (const unsigned char* c = (const unsigned char*)text; *c && n < (size_t)kDrawerNameMax; ++c) {
    if (refused(*c)) continue;
    d.name_text[n++] = (char)*c;
  }
  d.name_text[n] = '\0';
}

void sname_commit(HaskAppState* app) {
  HaskDrawer& d = app->drawer;
  if (!d.name_owner[0]) return;
  const int s = row_of_path(app->library, d.name_owner);
  char text[kDrawerNameBytes];
  corva_text_cut(text, sizeof text, d.name_text);
  close_field(app);
  size_t n = strlen(text);
  while (n > 0 && (text[n - 1] == '.' || text[n - 1] == ' ')) text[--n] = '\0';
  if (!n || s < 0) return;
  char current[kDrawerNameBytes];
  sess_named(&app->library.sessions[s], current);
  if (strcmp(current, text) != 0) session_name(app, s, text, nullptr);
}

bool sname_keys_u(const CorvaEvent* event, void* user) {
  auto* app = static_cast<HaskAppState*>(user);
  HaskDrawer& d = app->drawer;
  SDL_Event e;
  hask_sdl_from_corva(event, &e, 1.0f);
  if (e.type == SDL_KEYDOWN) {
    const int32_t key = e.key.keysym.sym;
    const bool ctrl = (e.key.keysym.mod & (KMOD_LCTRL | KMOD_RCTRL)) != 0;
    if (key == SDLK_BACKSPACE || key == SDLK_DELETE) {
      if (d.name_replace) {
        d.name_text[0] = '\0';
        d.name_replace = 0;
      } else {
        size_t n = strlen(d.name_text);
        while (n > 0 && ((unsigned char)d.name_text[n - 1] & 0xC0) == 0x80) --n;  // continuation bytes
        if (n > 0) --n;                                                          // and their lead
        d.name_text[n] = '\0';
      }
    } else if (key == SDLK_RETURN || key == SDLK_KP_ENTER) {
      sname_commit(app);
    } else if (key == SDLK_ESCAPE) {
      close_field(app);
    } else if (key == 'a' && ctrl) {
      d.name_replace = 1;
    } else if (key == 'v' && ctrl) {
      if (char* clip = SDL_GetClipboardText()) {
        sname_put(app, clip);
        SDL_free(clip);
      }
    } else if (key == SDLK_HOME || key == SDLK_END || key == SDLK_RIGHT || key == SDLK_LEFT) {
      d.name_replace = 0;
    }
  } else if (e.type == SDL_TEXTINPUT) {
    sname_put(app, e.text.text);
  }
  return true;
}
