// corvakit_gallery: the kit program's gallery window. A rail on the left lists the kit's panes and
// visuals (the exhibits, which the program's files register with CORVAKIT_EXHIBIT); the chosen one
// fills the rest of the window and is opened on the files or folders given on the command line or
// dropped on the window. In snapshot mode it draws into an offscreen frame and writes it as a PNG.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

struct CorvaDraw;
struct CorvaEvent;
struct CorvaGlyphs;
struct CorvaWindow;

// What an exhibit is handed each frame and with each event.
struct CorvakitGalleryHost {
  CorvaWindow* window;
  CorvaDraw* draw;
  CorvaGlyphs* glyphs;
  double now;          // monotonic seconds
  float dt;            // seconds since the last frame (1/60 in snapshot mode)
  float pointer_x;     // points, top-down from the window's corner; -1 when outside
  float pointer_y;
  bool snapshot;       // drawing offscreen for a PNG: no live devices, no waiting
  std::string status;  // a line the gallery shows under the exhibit; an exhibit may set it
  bool status_error;   // the status is an error (shown in the alert colour)
  // A file picker's hand-off: an exhibit that sets open_request (after an event) has the gallery
  // go back to the exhibit named came_from (the one chosen before it) and open the path there.
  std::string open_request;
  std::string came_from;  // set by the gallery whenever the rail's choice changes
};

// One exhibit of the rail. `make` returns the exhibit's own state (null when it could not start:
// then `status` says why); the other functions get it back. Every function but make and frame may
// be null.
struct CorvakitExhibit {
  const char* name;   // the rail's label, e.g. "IMAGE VIEWER"
  const char* hint;   // what to drop on it, e.g. "DROP A PICTURE OR A FOLDER OF PICTURES"
  int order;          // the rail's order, small first (ties by name)
  void* (*make)(CorvakitGalleryHost* host);
  void (*destroy)(void* self, CorvakitGalleryHost* host);
  // Opens a file or folder; false with host->status set when it can't.
  bool (*open)(void* self, CorvakitGalleryHost* host, const char* path);
  // Draws the exhibit into rect (x, y, w, h in points) inside an open drawer pass.
  void (*frame)(void* self, CorvakitGalleryHost* host, const float* rect);
  // An event of the window's ring with coordinates in points; true when the exhibit took it.
  bool (*event)(void* self, CorvakitGalleryHost* host, const CorvaEvent* ev, const float* rect);
  // True while the exhibit moves by itself (the window then draws every display frame).
  bool (*animating)(void* self);
};

void corvakit_exhibit_add(const CorvakitExhibit* exhibit);
int corvakit_exhibit_count();
const CorvakitExhibit* corvakit_exhibit_at(int index);  // in rail order; null out of range
// The exhibit whose name matches (case-insensitive); null when none does.
const CorvakitExhibit* corvakit_exhibit_find(const char* name);

// Registers an exhibit: CORVAKIT_EXHIBIT({"IMAGE VIEWER", "DROP A PICTURE", 10, make, ...});
#define CORVAKIT_EXHIBIT(...)                                                      \
  static const CorvakitExhibit CORVAKIT_JOIN(corvakit_exhibit_, __LINE__) = __VA_ARGS__; \
  static const bool CORVAKIT_JOIN(corvakit_exhibit_added_, __LINE__) =            \
      (corvakit_exhibit_add(&CORVAKIT_JOIN(corvakit_exhibit_, __LINE__)), true)
