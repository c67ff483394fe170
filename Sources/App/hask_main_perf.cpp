// hask_main perf: the frame's performance report — time per frame section over two-second
// periods, the status line the view shows (how much of each audio buffer the callback uses and
// how long a frame takes to draw), two "perf:" log lines every ten seconds, and the hitch log of
// a section that took 150 ms or more. Main thread only; owns nothing beyond the record's
// HaskPerf.
#include <cstdio>
#include <cstring>

#include "corva_text.h"
#include "hask_compat.h"
#include "hask_log.h"
#include "hask_main.h"

namespace {

constexpr int64_t kPeriodSeconds = 2;    // the status line is worked out this often
constexpr uint32_t kLogEveryMs = 10000;  // and the log lines this often
constexpr double kHitchMs = 150;

// Indexed by the render section number: log_totals prints name i beside total_render[i], so a new
// section needs its name at the same position. A missing name would leave a null pointer for the
// %s.
constexpr const char* kRenderNames[kPerfRenderSections] = {"prep",      "dock", "header", "view.bg", "view.idle",
                                                           "view.wave", "view", "side",   "tape",    "buttons",
                                                           "meters",    "rest", "flush"};

int64_t frequency(void) {
  // Asked once and kept. A failed query gives 1, so the divisions by this value never divide by
  // zero.
  static const int64_t per_second = [] {
    LARGE_INTEGER f;
    return QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? (int64_t)f.QuadPart : (int64_t)1;
  }();
  return per_second;
}

// Counter ticks as milliseconds per frame.
double per_frame_ms(int64_t ticks, int64_t frames, int64_t per_second) {
  // For example, 20,000,000 ticks at 10,000,000 per second over 120 frames are 2000 ms / 120 =
  // 16.7 ms. No frames gives 0.
  return frames > 0 ? (double)ticks * 1000.0 / (double)per_second / (double)frames : 0.0;
}

// Works on the sums perf_frame has gathered since the last log, so the averages weigh each frame
// and callback equally, whichever period it fell in.
void log_totals(HaskPerf* p) {
  const int64_t f = p->frequency;
  const int64_t n = p->total_frames;
  const double cb = p->total_callbacks;
  const double avg = cb > 0 ? p->total_callback_us / cb : 0.0;
  const double buffer = cb > 0 ? p->total_buffer_us / cb : 0.0;
  const double share = p->total_buffer_us > 0 ? p->total_callback_us * 100.0 / p->total_buffer_us : 0.0;
  const double frame = per_frame_ms(p->total_ticks, n, f);
  const double present = per_frame_ms(p->total_section[PERF_PRESENT], n, f);
  const double idle = per_frame_ms(p->total_section[PERF_IDLE], n, f);
  // What is left of the frame once waiting is taken out: a 16.7 ms frame with 10 ms present and 2
  // ms idle has 4.7 ms of ui. The fps figure uses the whole frame, waits included.
  const double ui = frame - present - idle;
  const double fft = per_frame_ms(p->total_section[PERF_TICKS], n, f);
  const double main = per_frame_ms(p->total_section[PERF_MAIN], n, f);
  const double browser = per_frame_ms(p->total_section[PERF_BROWSER], n, f);
  double other = ui - fft - main - browser;
  // The sections are timed separately and may add up to more than ui; the log then shows 0, not a
  // negative time.
  if (other < 0) other = 0;
  hask_logf(
      "perf: audio %.0f us avg / %.0f us max of %.0f us (%.1f%%) | ui %.1f ms/frame (fft %.1f, main %.1f, browser "
      "%.1f, other %.1f) + %.1f ms present wait + %.1f ms idle, %.0f fps (%lld drawn)",
      avg, p->worst_us, buffer, share, ui, fft, main, browser, other, present, idle, frame > 0 ? 1000.0 / frame : 0.0,
      (long long)p->drawn);
  char line[256];
  CorvaTextOut out;
  corva_text_out_init(&out, line, sizeof line);
  corva_text_puts(&out, "perf: main ms/frame:");
  for (int i = 0; i < kPerfRenderSections; i++) {
    corva_text_putf(&out, " %s %.2f", kRenderNames[i], per_frame_ms(p->total_render[i], n, f));
    p->total_render[i] = 0;
  }
  hask_logf("%s", line);
}

}  // namespace

int64_t perf_ticks_per_second(void) { return frequency(); }

int64_t perf_now(void) {
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  return (int64_t)count.QuadPart;
}

// The average use is a ratio of sums, while the worst callback is set against the average buffer.
// With 200 callbacks, 2,000,000 us of audio, 100,000 us busy and a longest of 2500 us, it reads
// 5.0% of each 10.0 ms buffer, worst 25%.
void perf_status_text(const HaskPerfFigures& f, char* out, int size) {
  if (f.callbacks > 0 && f.buffer_us > 0) {
    const double buffer = f.buffer_us / f.callbacks;
    corva_text_printf(out, size, "AUDIO USES %.1F%% OF EACH %.1F MS BUFFER (WORST %.0F%%) - DRAWING TAKES %.1F MS A FRAME",
                      f.callback_us * 100.0 / f.buffer_us, buffer / 1000.0, f.worst_us * 100.0 / buffer, f.frame_ms);
  } else {
    corva_text_printf(out, size, "AUDIO IS NOT RUNNING - DRAWING TAKES %.1F MS A FRAME", f.frame_ms);
  }
}

void perf_frame(HaskAppState* app, uint32_t now_ms) {
  HaskPerf* p = &app->perf;
  const int64_t now = perf_now();
  // A zero frequency marks a fresh record: the first call only sets the starting points and counts
  // no frame.
  if (p->frequency == 0) {
    p->frequency = frequency();
    p->period_start = now;
    p->last_log_ms = now_ms;
    HaskEnginePerf fresh;
    hask_engine_perf(&app->engine, &fresh);  // its counts start afresh
    p->frame_end = 0;
    return;
  }
  // Idle runs from perf_frame_done of the last frame to this call; a zero frame_end means no frame
  // has ended yet.
  if (p->frame_end > 0 && now > p->frame_end) p->section[PERF_IDLE] += now - p->frame_end;
  p->frames++;
  const int64_t elapsed = now - p->period_start;
  if (elapsed < kPeriodSeconds * p->frequency) return;

  HaskEnginePerf e;
  hask_engine_perf(&app->engine, &e);
  HaskPerfFigures f;
  // 2000 ms elapsed with 1400 ms of present and idle over 120 frames gives 5 ms. It must be worked
  // out before the loop below clears the sections.
  f.frame_ms = per_frame_ms(elapsed - p->section[PERF_PRESENT] - p->section[PERF_IDLE], p->frames, p->frequency);
  f.callbacks = (double)e.callbacks;
  f.callback_us = e.busy_us;
  f.buffer_us = e.audio_us;
  f.worst_us = e.longest_us;
  perf_status_text(f, p->status_text, sizeof p->status_text);
  p->status = 1;

  for (int i = 0; i < kPerfSections; i++) {
    p->total_section[i] += p->section[i];
    p->section[i] = 0;
  }
  p->total_ticks += elapsed;
  p->total_frames += p->frames;
  p->total_callbacks += f.callbacks;
  p->total_callback_us += f.callback_us;
  p->total_buffer_us += f.buffer_us;
  if (f.worst_us > p->worst_us) p->worst_us = f.worst_us;
  p->frames = 0;
  p->period_start = now;

  // The unsigned difference stays right when the millisecond counter wraps. The test is reached
  // only at a period's end, so a log can come later than its interval.
  if (now_ms - p->last_log_ms >= kLogEveryMs && p->total_frames > 0) {
    log_totals(p);
    const int64_t keep_frequency = p->frequency, keep_start = p->period_start, keep_end = p->frame_end;
    char keep_text[sizeof p->status_text];
    memcpy(keep_text, p->status_text, sizeof keep_text);
    *p = HaskPerf{};
    // A zero frequency would make the next call start over as the first, and a zero frame_end
    // would drop the next idle gap.
    p->frequency = keep_frequency, p->period_start = keep_start, p->frame_end = keep_end;
    p->status = 1;
    memcpy(p->status_text, keep_text, sizeof keep_text);
    p->last_log_ms = now_ms;
  }
}

void perf_add(HaskAppState* app, int section, int64_t ticks) {
  if (section >= 0 && section < kPerfSections && ticks > 0) app->perf.section[section] += ticks;
}

// Charges the time since the last stamp to this section and restamps, so consecutive closes leave
// no gap. The stamp must be set before the first close.
void perf_section_close(HaskAppState* app, int section) {
  const int64_t now = perf_now();
  perf_render_add(app, section, now - app->perf.render_stamp);
  app->perf.render_stamp = now;
}

void perf_render_add(HaskAppState* app, int section, int64_t ticks) {
  if (section >= 0 && section < kPerfRenderSections && ticks > 0) app->perf.total_render[section] += ticks;
}

void perf_frame_done(HaskAppState* app) { app->perf.frame_end = perf_now(); }

// The mark moves on at every call, logged or not, so one mark can time several sections in a row.
// It must hold a perf_now value beforehand.
void hitch(const char* name, unsigned number, int64_t* mark) {
  const int64_t now = perf_now();
  const double ms = (double)(now - *mark) * 1000.0 / (double)frequency();
  if (ms >= kHitchMs) hask_logf("hitch: %s %u - %.0f ms", name, number, ms);
  *mark = now;
}
