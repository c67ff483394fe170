// hask_view_bg: the scope's background layers, the spectrum view and the TINY meter.
#include "hask_view_bg.h"

#include "hask_main.h"

void render_scope_bg(HaskAppState* app) {
  perf_section_close(app, PERF_R_VIEW_BG);
  perf_section_close(app, PERF_R_VIEW_IDLE);
}
