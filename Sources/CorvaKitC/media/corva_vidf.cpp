// corva_vidf: reads video frames through libavformat/libavcodec and scales them with libswscale
// (point sampling) into small BGRA pictures; the follower's worker keeps one reader open and reads
// forward from the last seek.
#include "corva_vidf.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace {

// One open video track and its decoder.
struct Video {
  // The container, owned by this record. video_close resets it to null, so a closed record can be
  // opened again.
  AVFormatContext* fmt = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  int stream = -1;
  // Seconds per timestamp tick of the chosen stream. video_seek divides by it and video_next
  // multiplies, so callers deal only in seconds counted from start_pts.
  double time_base = 0;
  int64_t start_pts = 0;
  bool eof = false;     // no packet left: the decoder is being drained
  bool drained = false; // the decoder gave everything
  // Kept between frames and rebuilt only when the frame's size or format, or the wanted size,
  // changes.
  SwsContext* sws = nullptr;
  int rotation = 0;     // display rotation in degrees (0, 90, 180, 270), clockwise
};

// Also works on a half-opened record, which is how video_open uses it on its failure paths. The
// final reset clears the end flags and the rotation along with the pointers.
void video_close(Video* v) {
  avcodec_free_context(&v->codec);
  av_packet_free(&v->packet);
  if (v->fmt) avformat_close_input(&v->fmt);
  sws_freeContext(v->sws);
  *v = Video();
}

// On failure everything opened so far is already released, so callers close only after a true
// result.
bool video_open(Video* v, const char* path) {
  // The static makes this run once, at the first open; it silences the FFmpeg log for the whole
  // process.
  static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
  (void)quiet;
  *v = Video();
  // No close is needed here: avformat_open_input frees its own context when it fails.
  if (!path || !*path || avformat_open_input(&v->fmt, path, nullptr, nullptr) != 0) return false;
  if (avformat_find_stream_info(v->fmt, nullptr) < 0) {
    video_close(v);
    return false;
  }
  for (unsigned i = 0; i < v->fmt->nb_streams; ++i) {
    const AVStream* st = v->fmt->streams[i];
    // Cover art in a music file is listed as a video stream holding one picture; skipping it keeps
    // such a file from counting as a video.
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      v->stream = static_cast<int>(i);
      break;
    }
  }
  if (v->stream < 0) {
    video_close(v);
    return false;
  }
  AVStream* st = v->fmt->streams[v->stream];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  v->codec = codec ? avcodec_alloc_context3(codec) : nullptr;
  v->packet = av_packet_alloc();
  if (!v->codec || !v->packet || avcodec_parameters_to_context(v->codec, st->codecpar) < 0 ||
      avcodec_open2(v->codec, codec, nullptr) < 0) {
    video_close(v);
    return false;
  }
  v->time_base = av_q2d(st->time_base);
  v->start_pts = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  size_t side_size = 0;
  const uint8_t* side = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &side_size);
  if (side && side_size >= 9 * 4) {
    // The library gives the angle counterclockwise, and NaN for a matrix it can't invert, hence
    // the finite test and the minus sign below.
    const double angle = av_display_rotation_get(reinterpret_cast<const int32_t*>(side));
    if (std::isfinite(angle)) {
      int r = static_cast<int>(lround(-angle)) % 360;
      if (r < 0) r += 360;
      // Rounds to the nearest quarter turn: 80 gives 125 / 90 * 90 = 90, and 350 gives 395 / 90 *
      // 90 = 360, which the last % turns into 0.
      v->rotation = (r + 45) / 90 * 90 % 360;
    }
  }
  return true;
}

// Moves the reader so that the next frames start at the key frame at or before `seconds`.
bool video_seek(Video* v, double seconds) {
  // With a time base of 1/90000, 2 s becomes 180000 ticks after start_pts. Negative times count as
  // 0.
  const int64_t ts = v->start_pts + static_cast<int64_t>((seconds > 0 ? seconds : 0) / v->time_base);
  // If no key frame can be found for the wanted time, the start of the track is tried before
  // giving up.
  if (av_seek_frame(v->fmt, v->stream, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
      av_seek_frame(v->fmt, v->stream, v->start_pts, AVSEEK_FLAG_BACKWARD) < 0) {
    return false;
  }
  // The decoder still holds frames from the old place and, after the end of the track, refuses
  // packets until it is flushed. The two flags must be cleared with it or video_next would stop at
  // once.
  avcodec_flush_buffers(v->codec);
  v->eof = false;
  v->drained = false;
  return true;
}

// The next decoded frame into `frame` with its time in seconds; false at the end of the track.
bool video_next(Video* v, AVFrame* frame, double* seconds) {
  // The decoder is asked for a frame first and fed only when it has none, because one packet may
  // yield no frame or several.
  while (!v->drained) {
    const int rc = avcodec_receive_frame(v->codec, frame);
    if (rc == 0) {
      const int64_t pts = frame->best_effort_timestamp;
      *seconds = pts == AV_NOPTS_VALUE ? 0 : (pts - v->start_pts) * v->time_base;
      return true;
    }
    if (rc == AVERROR_EOF) {
      v->drained = true;
      break;
    }
    if (v->eof) {  // drained but no EOF yet: keep asking
      continue;
    }
    while (true) {
      const int r = av_read_frame(v->fmt, v->packet);
      // Any read error counts as the end. The null packet puts the decoder into draining, so the
      // frames it held back for reordering still come out.
      if (r < 0) {
        v->eof = true;
        avcodec_send_packet(v->codec, nullptr);
        break;
      }
      const bool ours = v->packet->stream_index == v->stream;
      if (ours) avcodec_send_packet(v->codec, v->packet);
      // Packets of other streams are dropped here too; the loop goes on until one of our stream
      // has been sent or the file ends.
      av_packet_unref(v->packet);
      if (ours) break;
    }
  }
  return false;
}

// Scales a frame into dst (dw x dh, packed BGRA) by nearest pixel, alpha forced to 255, turning it
// by the track's rotation when `rotate` is set.
bool video_scale(Video* v, const AVFrame* frame, uint8_t* dst, int dw, int dh, bool rotate) {
  const int turn = rotate ? v->rotation : 0;
  const bool swap = turn == 90 || turn == 270;
  // For a quarter turn the picture is scaled with its sides swapped: a 270 x 480 target is first
  // filled as 480 x 270, then turned.
  const int sw = swap ? dh : dw, sh = swap ? dw : dh;  // the size before turning
  v->sws = sws_getCachedContext(v->sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), sw, sh,
                                AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
  if (!v->sws) return false;
  // Without a turn the scaler writes straight into dst; a turn can't be done in place, so it needs
  // a second buffer.
  uint8_t* tmp = turn ? static_cast<uint8_t*>(malloc(static_cast<size_t>(sw) * sh * 4)) : dst;
  if (!tmp) return false;
  uint8_t* planes[4] = {tmp, nullptr, nullptr, nullptr};
  int strides[4] = {sw * 4, 0, 0, 0};
  sws_scale(v->sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
  if (turn) {
    for (int y = 0; y < dh; ++y) {
      for (int x = 0; x < dw; ++x) {
        // For each target pixel, the source pixel it comes from. At 90 the target's top left takes
        // the source's bottom left (0, sh - 1), which is a clockwise turn.
        int sx = x, sy = y;
        if (turn == 90) { sx = y; sy = sh - 1 - x; }
        else if (turn == 180) { sx = sw - 1 - x; sy = sh - 1 - y; }
        else { sx = sw - 1 - y; sy = x; }
        memcpy(dst + (static_cast<size_t>(y) * dw + x) * 4, tmp + (static_cast<size_t>(sy) * sw + sx) * 4, 4);
      }
    }
    free(tmp);
  }
  for (size_t i = 3; i < static_cast<size_t>(dw) * dh * 4; i += 4) dst[i] = 255;
  return true;
}

// Compares the two aspect ratios by cross-multiplying in 64 bits, so nothing is rounded or
// overflows. 1920 x 800 into 480 x 270: 384000 < 518400, so the width is the limit and the result
// is 480 x 200. Small pictures are enlarged.
void fit_box(int w, int h, int max_w, int max_h, int* ow, int* oh) {
  if (static_cast<int64_t>(h) * max_w < static_cast<int64_t>(w) * max_h) {
    *ow = max_w;
    *oh = static_cast<int>(static_cast<int64_t>(h) * max_w / w);
  } else {
    *oh = max_h;
    *ow = static_cast<int>(static_cast<int64_t>(w) * max_h / h);
  }
  // A very thin picture would round down to 0: 10000 x 10 into 480 wide gives a height of 0,
  // raised to 1.
  if (*ow < 1) *ow = 1;
  if (*oh < 1) *oh = 1;
}

// The container's duration comes first, in AV_TIME_BASE units; the stream's own, in its time base,
// is the fallback.
double file_duration(const Video* v) {
  if (v->fmt && v->fmt->duration > 0) return v->fmt->duration / static_cast<double>(AV_TIME_BASE);
  const AVStream* st = v->fmt && v->stream >= 0 ? v->fmt->streams[v->stream] : nullptr;
  if (st && st->duration > 0) return st->duration * av_q2d(st->time_base);
  return 0;
}

}  // namespace

// Shared by the caller and the worker. The target and frame fields and wakes are touched only
// under lock; stop is atomic because the worker also reads it between frames without the lock.
struct CorvaVidf {
  std::thread thread;
  bool started = false;
  std::mutex lock;
  std::condition_variable signal;
  std::atomic<int32_t> stop{0};
  std::string target_path;
  std::string frame_path;
  double target_time = 0;
  uint8_t frame[kCorvaVidfW * kCorvaVidfH * 4];
  int32_t frame_w = 0, frame_h = 0;
  // Goes up by one per published frame and never back, so it also serves as the version number
  // that corva__vidf_take compares.
  int32_t frame_count = 0;
  int32_t wakes = 0;
};

void corva_vidf_frame_size(int32_t w, int32_t h, int32_t* out_w, int32_t* out_h) {
  int ow = 1, oh = 1;
  if (w > 0 && h > 0) fit_box(w, h, kCorvaVidfW, kCorvaVidfH, &ow, &oh);
  if (out_w) *out_w = ow;
  if (out_h) *out_h = oh;
}

namespace {

// The worker's own reading state.
struct Follow {
  Video video;
  bool open = false;
  bool reading = false;  // a reader has been positioned
  std::string path;
  // After a seek it holds the seek's target until a frame is published, so the window test in the
  // worker always has a place to measure from.
  double published = -1;  // time of the last published frame
  bool shown = false;     // a frame was shown since the last seek
  // A frame decoded past the target. The reader can't step back, so it is held here for a later
  // pass instead of being lost.
  AVFrame* ahead = nullptr;
  double ahead_time = 0;
  bool have_ahead = false;
  uint8_t* scratch = nullptr;
};

// Scales into scratch before taking the lock, so the caller waits only for one copy. The path is
// stored with the picture, which keeps a frame of the previous file from being handed out for a
// new one. The track's rotation isn't applied here.
void publish(CorvaVidf* f, Follow* w, const AVFrame* frame, double t) {
  int fw = 0, fh = 0;
  if (frame->width <= 0 || frame->height <= 0) return;
  corva_vidf_frame_size(frame->width, frame->height, &fw, &fh);
  if (!video_scale(&w->video, frame, w->scratch, fw, fh, false)) return;
  {
    std::lock_guard<std::mutex> hold(f->lock);
    memcpy(f->frame, w->scratch, static_cast<size_t>(fw) * fh * 4);
    f->frame_w = fw;
    f->frame_h = fh;
    ++f->frame_count;
    f->frame_path = w->path;
  }
  w->published = t;
  w->shown = true;
}

// Each pass copies the target, reopens on a new path, seeks if the target left the window, then
// decodes up to the target and publishes the newest frame that is due.
void worker(CorvaVidf* f) {
  Follow w;
  w.scratch = static_cast<uint8_t*>(malloc(kCorvaVidfW * kCorvaVidfH * 4));
  w.ahead = av_frame_alloc();
  AVFrame* candidate = av_frame_alloc();
  AVFrame* frame = av_frame_alloc();
  if (!w.scratch || !w.ahead || !candidate || !frame) {
    free(w.scratch);
    av_frame_free(&w.ahead);
    av_frame_free(&candidate);
    av_frame_free(&frame);
    return;
  }
  std::string path;
  double target = 0;
  while (true) {
    {
      std::unique_lock<std::mutex> hold(f->lock);
      // The wait has no condition: a timeout or a stray wake just runs a pass, which does little
      // when nothing changed, and a signal sent while the worker was busy costs at most 15 ms.
      f->signal.wait_for(hold, std::chrono::milliseconds(15));
      if (f->stop.load()) break;
      path = f->target_path;
      target = f->target_time;
    }
    if (path != w.path) {
      w.have_ahead = false;
      av_frame_unref(w.ahead);
      if (w.open) video_close(&w.video);
      w.open = false;
      w.reading = false;
      // Set even when the open fails, so an unreadable file is tried once and not on every pass.
      w.path = path;
      if (!path.empty()) w.open = video_open(&w.video, path.c_str());
      w.published = -1;
      w.shown = false;
    }
    if (!w.open) continue;
    // With the last frame at 10.0 s, targets from 9.95 to 11.5 are reached by reading on. Outside
    // that the reader seeks, which means decoding again from a key frame.
    if (!w.reading || w.published < 0 || target < w.published - 0.05 || target > w.published + 1.5) {
      w.have_ahead = false;
      av_frame_unref(w.ahead);
      w.reading = video_seek(&w.video, target);
      if (!w.reading) continue;
      w.published = target;
      w.shown = false;
    }
    // Kept apart because target may be refreshed inside the loop; a jump is measured from where
    // this pass began.
    const double pass_target = target;
    bool have_candidate = false;
    double candidate_time = 0;
    int counted = 0;
    while (true) {
      double t = 0;
      if (w.have_ahead) {
        // av_frame_move_ref needs an empty destination; without the unref the old picture's
        // buffers would leak.
        av_frame_unref(frame);
        av_frame_move_ref(frame, w.ahead);
        t = w.ahead_time;
        w.have_ahead = false;
      } else if (!video_next(&w.video, frame, &t)) {
        if (have_candidate) publish(f, &w, candidate, candidate_time);
        break;
      }
      // The 0.001 s allows for rounding: a frame at 2.0004 still counts as due for a target of
      // 2.0.
      if (t > target + 0.001) {
        av_frame_move_ref(w.ahead, frame);
        w.ahead_time = t;
        w.have_ahead = true;
        // With frames at 1.00, 1.04 and 1.08 and a target of 1.05, the 1.04 frame is published and
        // 1.08 waits in ahead. If nothing is due and nothing was shown since the seek, the frame
        // ahead is shown instead.
        if (have_candidate) publish(f, &w, candidate, candidate_time);
        else if (!w.shown) publish(f, &w, w.ahead, t);
        break;
      }
      av_frame_unref(candidate);
      av_frame_move_ref(candidate, frame);
      candidate_time = t;
      have_candidate = true;
      if (f->stop.load()) {
        publish(f, &w, candidate, candidate_time);
        break;
      }
      // A long run from a key frame can outlast its target, so every eighth frame looks at the
      // current one. A small move just extends the run; a larger one publishes what there is and
      // lets the next pass seek.
      if (++counted % 8 == 0) {
        {
          std::lock_guard<std::mutex> hold(f->lock);
          target = f->target_time;
        }
        if (target < t - 0.05 || target > pass_target + 1.5) {
          publish(f, &w, candidate, candidate_time);
          break;
        }
      }
    }
    av_frame_unref(candidate);
    if (f->stop.load()) break;
  }
  if (w.open) video_close(&w.video);
  av_frame_free(&w.ahead);
  av_frame_free(&candidate);
  av_frame_free(&frame);
  free(w.scratch);
}

}  // namespace

CorvaVidf* corva__vidf_create() {
  CorvaVidf* f = new (std::nothrow) CorvaVidf;
  if (!f) return nullptr;
  try {
    // The worker may be running before this assignment ends, so it must not use thread or started.
    f->thread = std::thread(worker, f);
  } catch (...) {
    delete f;
    return nullptr;
  }
  f->started = true;
  return f;
}

void corva__vidf_destroy(CorvaVidf* f) {
  if (!f) return;
  {
    std::lock_guard<std::mutex> hold(f->lock);
    f->stop.store(1);
    f->signal.notify_all();
  }
  // The join must come after the lock is released: the worker has to take the lock to leave its
  // wait, and would never end otherwise.
  if (f->started) f->thread.join();
  delete f;
}

void corva__vidf_follow(CorvaVidf* f, const char* path, double seconds) {
  if (!f) return;
  std::lock_guard<std::mutex> hold(f->lock);
  // A null path becomes an empty one, which makes the worker close its file and idle.
  const char* p = path ? path : "";
  const bool changed = f->target_path != p;
  const bool moved = fabs(seconds - f->target_time) > 0.0001;
  f->target_path = p;
  f->target_time = seconds;
  if (changed || moved) {
    ++f->wakes;
    f->signal.notify_one();
  }
}

bool corva__vidf_ready(CorvaVidf* f, const char* path) {
  if (!f || !path) return false;
  std::lock_guard<std::mutex> hold(f->lock);
  return f->frame_count > 0 && f->frame_w > 0 && f->frame_path == path;
}

bool corva__vidf_take(CorvaVidf* f, const char* path, uint8_t* dst, int32_t* width, int32_t* height,
                      int32_t* frame_number) {
  if (!f || !path || !dst || !frame_number) return false;
  std::lock_guard<std::mutex> hold(f->lock);
  // Any difference in the number counts as new, so a caller holding 0 gets the first frame. On
  // false, dst and the number stay as they were.
  if (f->frame_count == *frame_number || f->frame_w <= 0 || f->frame_path != path) return false;
  memcpy(dst, f->frame, static_cast<size_t>(f->frame_w) * f->frame_h * 4);
  if (width) *width = f->frame_w;
  if (height) *height = f->frame_h;
  *frame_number = f->frame_count;
  return true;
}

int32_t corva__vidf_wakes(CorvaVidf* f) {
  if (!f) return 0;
  std::lock_guard<std::mutex> hold(f->lock);
  return f->wakes;
}

uint8_t* corva_video_frame(const char* path, double seconds, int32_t max_w, int32_t max_h, int32_t* width,
                           int32_t* height, double* duration) {
  if (duration) *duration = 0;
  if (max_w <= 0 || max_h <= 0) return nullptr;
  Video v;
  if (!video_open(&v, path)) return nullptr;
  const double length = file_duration(&v);
  if (duration) *duration = length;
  // A 12 s file gives 1.2 s, a 60 s file 2 s.
  if (seconds < 0) seconds = length > 0 ? fmin(length / 10, 2.0) : 2.0;
  AVFrame* frame = av_frame_alloc();
  AVFrame* best = av_frame_alloc();
  uint8_t* out = nullptr;
  bool have = false;
  if (frame && best && video_seek(&v, seconds)) {
    double t = 0;
    while (video_next(&v, frame, &t)) {
      // Each frame replaces the last, so a time past the end of the track still yields the final
      // frame.
      av_frame_unref(best);
      av_frame_move_ref(best, frame);
      have = true;
      if (t >= seconds - 0.1) break;  // the first frame within the tolerance, or the last one
    }
  }
  if (have && best->width > 0 && best->height > 0) {
    const bool swap = v.rotation == 90 || v.rotation == 270;
    int ow = 0, oh = 0;
    // The box is fitted to the turned size: 1920 x 1080 turned by 90 into 320 x 320 gives 180 x
    // 320.
    fit_box(swap ? best->height : best->width, swap ? best->width : best->height, max_w, max_h, &ow, &oh);
    out = static_cast<uint8_t*>(malloc(static_cast<size_t>(ow) * oh * 4));
    if (out && video_scale(&v, best, out, ow, oh, true)) {
      if (width) *width = ow;
      if (height) *height = oh;
    } else {
      free(out);
      out = nullptr;
    }
  }
  av_frame_free(&frame);
  av_frame_free(&best);
  video_close(&v);
  return out;
}

double corva_video_duration(const char* path) {
  Video v;
  if (!video_open(&v, path)) return 0;
  const double d = file_duration(&v);
  video_close(&v);
  return d;
}
