// corva_image: the kit's image viewer pane. Decodes a picture on a detached worker (the job is
// shared and freed by whichever of viewer and worker lets go last), uploads it as a texture and
// draws it fitted or zoomed, panned by dragging, zoomed by the wheel, over a checkerboard when it
// is transparent, with a cross-fade from the previous picture or a dither dissolve for the first,
// and an information line at the foot. Load, tick, draw and events on the drawing thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct CorvaDraw;
struct CorvaEvent;
struct CorvaImage;

struct CorvaImageStyle {
  float background[4];
  float checker_base[4];
  float checker[4];
  float text[4];
};

void corva_image_style_default(CorvaImageStyle* style);
CorvaImage* corva_image_create();
void corva_image_destroy(CorvaImage* viewer);
void corva_image_clear(CorvaImage* viewer);
// False for a null viewer or a file the picture test refuses; else starts a decode (true, also
// when the worker could not start: the viewer is then failed).
bool corva_image_load_file(CorvaImage* viewer, const char* path);
void corva_image_tick(CorvaImage* viewer, double now);
void corva_image_draw(CorvaDraw* draw, CorvaImage* viewer, const CorvaImageStyle* style, float x, float y, float w,
                      float h, double now);
bool corva_image_event(CorvaImage* viewer, const CorvaEvent* ev, float px, float py);
const char* corva_image_path(const CorvaImage* viewer);
bool corva_image_working(const CorvaImage* viewer, char* buffer, size_t size);
bool corva_image_failed(const CorvaImage* viewer);
bool corva_image_size(const CorvaImage* viewer, int32_t* width, int32_t* height);
void corva_image_view(const CorvaImage* viewer, float* zoom, float* pan_x, float* pan_y);
void corva_image_set_view(CorvaImage* viewer, float zoom, float pan_x, float pan_y);
void corva_image_fit(CorvaImage* viewer);
double corva_image_blend(const CorvaImage* viewer, double now);
void corva_image_set_reduce_motion(CorvaImage* viewer, bool on);
// The foot line the draw writes ("%d X %d   %s   %s%d%%"), for a pane of w x h (tests, status).
void corva_image_info(const CorvaImage* viewer, float w, float h, char* out, size_t size);
// The effective zoom in a pane of w x h: the zoom, or the fit (never above 1).
float corva_image_zoom_in(const CorvaImage* viewer, float w, float h);
