// corva_tracks: multi-track decode through libavformat/libavcodec/libswresample, one pass over the
// file's packets (which interleaves the tracks as the container does), each track resampled to the
// common rate as float frames placed by their presentation times.
#include "corva_tracks.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include "corva_chain.h"
#include "corva_text.h"

namespace {

void put_err(char* err, size_t size, const char* text) {
  if (err && size > 0) corva_text_cut(err, size, text);
}

// Takes the text after the last dot only when that dot follows the last slash, so /a.b/clip has no
// extension although a folder in its path has a dot. The result points into path.
const char* extension_of(const char* path) {
  const char* dot = strrchr(path, '.');
  const char* slash = strrchr(path, '/');
  return dot && (!slash || dot > slash) ? dot + 1 : nullptr;
}

// One sound track while it is read.
struct Track {
  int stream = -1;
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  int channels = 0;      // kept channels, 0 when the track can't be read
  int64_t position = -1; // running frame position, -1 before the first frame
  float* conv = nullptr; // resampler output
  int conv_frames = 0;
};

struct Reader {
  AVFormatContext* fmt = nullptr;
  Track tracks[kCorvaTracksMax];
  int n = 0;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
};

// Works at whatever stage decoding stopped, since the library's free calls and free() accept
// pointers that are still null. The decoded samples belong to the caller's CorvaAudio entries and
// are not touched here.
void reader_close(Reader* r) {
  for (int i = 0; i < r->n; ++i) {
    avcodec_free_context(&r->tracks[i].codec);
    swr_free(&r->tracks[i].swr);
    free(r->tracks[i].conv);
  }
  av_packet_free(&r->packet);
  av_frame_free(&r->frame);
  if (r->fmt) avformat_close_input(&r->fmt);
}

// Stores `got` frames at index `first` of track t and raises its peak bins.
void store(CorvaAudio* out, int64_t room, float* row, int32_t bins, double rate, double duration, const float* s,
           int channels, int64_t first, int got) {
  if (row && duration > 0) {
    // Bin of frame index i: floor(i / rate x bins / duration), kept within the row.
    const double per_frame = bins / (rate * duration);
    int64_t bin = static_cast<int64_t>(floor(first * per_frame));
    int64_t next_edge = 0;  // the first index of the following bin
    auto edge_after = [&](int64_t b) { return static_cast<int64_t>(ceil((b + 1) / per_frame)); };
    if (bin >= 0) next_edge = edge_after(bin);
    float peak = 0;
    for (int m = 0; m < got; ++m) {
      const int64_t index = first + m;
      while (bin < 0 || index >= next_edge) {  // crossing into the next bin
        if (bin >= 0 && peak > row[bin < bins ? bin : bins - 1]) row[bin < bins ? bin : bins - 1] = peak;
        peak = 0;
        bin = static_cast<int64_t>(floor(index * per_frame));
        if (bin < 0) {  // before the start: counts as bin 0
          if (fabsf(s[static_cast<size_t>(m) * channels]) > row[0]) row[0] = fabsf(s[static_cast<size_t>(m) * channels]);
          break;
        }
        next_edge = edge_after(bin);
      }
      if (bin < 0) continue;
      const float* f = s + static_cast<size_t>(m) * channels;
      const float a = fabsf(f[0]);
      const float b = channels > 1 ? fabsf(f[1]) : a;
      const float v = a > b ? a : b;
      if (v > peak) peak = v;
    }
    // The last bin is still open when the loop ends, so its peak is written here. Frames past the
    // stated duration are counted in the row's last bin.
    if (bin >= 0 && peak > row[bin < bins ? bin : bins - 1]) row[bin < bins ? bin : bins - 1] = peak;
  }
  // The frames that land within the room, copied at once.
  int64_t from = first < 0 ? -first : 0;
  int64_t to = got;
  if (first + to > room) to = room - first;
  if (to > from) {
    memcpy(out->samples + (first + from) * out->channels, s + from * channels,
           sizeof(float) * static_cast<size_t>((to - from) * channels));
    if (out->frames < first + to) out->frames = first + to;
  }
}

// The resampled output of one decoded frame (or the resampler's tail when frame is null).
bool take_frame(Track* t, AVFrame* frame, const AVStream* st, double rate, int64_t start_pts, CorvaAudio* out,
                int64_t room, float* row, int32_t bins, double duration) {
  const int in = frame ? frame->nb_samples : 0;
  const int want = static_cast<int>(swr_get_out_samples(t->swr, in)) + 16;
  if (want > t->conv_frames) {
    float* grown = static_cast<float*>(realloc(t->conv, sizeof(float) * want * t->channels));
    if (!grown) return false;
    t->conv = grown;
    t->conv_frames = want;
  }
  // One destination pointer is enough because the resampler is set up for packed float, with the
  // channels interleaved.
  uint8_t* dst = reinterpret_cast<uint8_t*>(t->conv);
  const int got = swr_convert(t->swr, &dst, want, frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                              in);
  if (got <= 0) return true;
  // Without a timestamp the block follows straight on from the previous one, which also places the
  // resampler's tail.
  int64_t first = t->position < 0 ? 0 : t->position;
  if (frame) {
    const int64_t pts = frame->best_effort_timestamp;
    if (pts != AV_NOPTS_VALUE) {
      const double seconds = static_cast<double>(pts - start_pts) * av_q2d(st->time_base);
      int64_t f = std::isfinite(seconds) ? llround(seconds * rate) : 0;
      // Small timing jitter leaves neither gap nor overlap.
      if (t->position >= 0 && llabs(f - t->position) <= static_cast<int64_t>(rate / 200)) f = t->position;
      first = f;
    }
  }
  store(out, room, row, bins, rate, duration, t->conv, t->channels, first, got);
  t->position = first + got;
  return true;
}

// Decodes the whole file as one track, then fills the first peak row from the finished samples.
// Bins are spread over the real frame count, not a stated duration. Returns 1, the number of
// tracks, or the decoder's nonzero code unchanged.
int32_t single_track(const char* path, CorvaAudio* tracks, float* peaks, int32_t bins, double* duration,
                     const CorvaCancelWord* cancel, char* err, size_t err_size) {
  const int rc = corva_audio_decode(path, &tracks[0], cancel, err, err_size);
  if (rc != 0) return rc;
  const int64_t n = tracks[0].frames;
  if (peaks) {
    memset(peaks, 0, sizeof(float) * bins);
    const int ch = tracks[0].channels;
    for (int64_t i = 0; i < n; ++i) {
      const float* f = tracks[0].samples + i * ch;
      const float a = fabsf(f[0]), b = ch > 1 ? fabsf(f[1]) : a;
      // As i stays below n the bin stays below bins: with 1000 frames and 10 bins, frame 999 gives
      // 9. An empty file skips the loop, so n is never a zero divisor.
      const int64_t bin = i * bins / n;
      if ((a > b ? a : b) > peaks[bin]) peaks[bin] = a > b ? a : b;
    }
  }
  if (duration) *duration = corva_audio_duration(&tracks[0]);
  return 1;
}

void free_tracks(CorvaAudio* tracks, int n) {
  for (int i = 0; i < n; ++i) corva_audio_free(&tracks[i]);
}

// The container path: -2 with a text when it can't read the file, -1/-3 as the codes say.
int32_t decode_container(const char* path, CorvaAudio* tracks, int32_t limit, float* peaks, int32_t bins,
                         double* duration_out, const CorvaCancelWord* cancel, char* err, size_t err_size) {
  // The log level is global to the process; the static makes the call happen once, on first use.
  static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
  (void)quiet;
  Reader r;
  // A failed open frees the context itself, so returning without reader_close leaks nothing.
  if (avformat_open_input(&r.fmt, path, nullptr, nullptr) != 0) {
    put_err(err, err_size, "COULDN'T READ THAT FILE");
    return kCorvaTracksNoSound;
  }
  int32_t result = kCorvaTracksNoSound;
  // A single-pass loop used as a common exit: a break at this level goes to reader_close. Inside
  // the nested loops a break leaves only that loop, which is why they record the outcome in
  // memory, failed or result.
  do {
    if (avformat_find_stream_info(r.fmt, nullptr) < 0) {
      put_err(err, err_size, "COULDN'T READ THAT FILE");
      break;
    }
    for (unsigned i = 0; i < r.fmt->nb_streams && r.n < limit && r.n < kCorvaTracksMax; ++i) {
      if (r.fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) r.tracks[r.n++].stream = static_cast<int>(i);
    }
    if (r.n == 0) {
      put_err(err, err_size, "NO SOUND IN IT");
      break;
    }
    // The container's duration is in units of AV_TIME_BASE. If it is missing, the longest sound
    // stream decides: 480000 ticks of 1/48000 s make 10 s. Without either the file is refused, as
    // the room and the bins both depend on it.
    double duration = r.fmt->duration > 0 ? r.fmt->duration / static_cast<double>(AV_TIME_BASE) : 0;
    if (duration <= 0) {
      for (int i = 0; i < r.n; ++i) {
        const AVStream* st = r.fmt->streams[r.tracks[i].stream];
        if (st->duration > 0) duration = fmax(duration, st->duration * av_q2d(st->time_base));
      }
    }
    if (duration <= 0) {
      put_err(err, err_size, "COULDN'T READ THAT FILE");
      break;
    }
    double rate = 0;
    int opened = 0;
    for (int i = 0; i < r.n; ++i) {
      Track* t = &r.tracks[i];
      const AVCodecParameters* par = r.fmt->streams[t->stream]->codecpar;
      const int ch = par->ch_layout.nb_channels;
      if (ch <= 0 || par->sample_rate <= 0) continue;
      // The common rate comes from the first track with usable parameters, even if its decoder
      // then fails to open.
      if (rate <= 0) rate = par->sample_rate;
      const AVCodec* codec = avcodec_find_decoder(par->codec_id);
      if (!codec) continue;
      t->codec = avcodec_alloc_context3(codec);
      if (!t->codec || avcodec_parameters_to_context(t->codec, par) < 0 || avcodec_open2(t->codec, codec, nullptr) < 0) {
        avcodec_free_context(&t->codec);
        continue;
      }
      // Set only once the decoder is open, so 0 marks a track that can't be read. Such a track
      // keeps its index, gets a mono buffer below and ends up as silence, so later tracks don't
      // move up.
      t->channels = ch > 2 ? 2 : ch;
      ++opened;
    }
    if (rate <= 0 || opened == 0) {
      put_err(err, err_size, "COULDN'T READ THAT FILE");
      break;
    }
    // Every track gets room for its duration and one second more, zeroed.
    const int64_t room = static_cast<int64_t>(floor(duration * rate)) + static_cast<int64_t>(floor(rate));
    bool memory = true;
    for (int i = 0; i < r.n && memory; ++i) {
      const int ch = r.tracks[i].channels == 2 ? 2 : 1;
      tracks[i].channels = ch;
      tracks[i].rate = rate;
      tracks[i].frames = 0;
      tracks[i].samples = static_cast<float*>(calloc(static_cast<size_t>(room) * ch, sizeof(float)));
      if (!tracks[i].samples) memory = false;
    }
    r.packet = av_packet_alloc();
    r.frame = av_frame_alloc();
    if (!memory || !r.packet || !r.frame) {
      free_tracks(tracks, r.n);
      put_err(err, err_size, "OUT OF MEMORY");
      result = kCorvaTracksBad;
      break;
    }
    if (peaks) memset(peaks, 0, sizeof(float) * r.n * bins);
    for (int i = 0; i < r.n; ++i) {
      Track* t = &r.tracks[i];
      if (!t->codec) continue;
      AVChannelLayout out_layout;
      // The output has one or two channels, so the resampler mixes down a source with more.
      av_channel_layout_default(&out_layout, t->channels);
      const int ok = swr_alloc_set_opts2(&t->swr, &out_layout, AV_SAMPLE_FMT_FLT, static_cast<int>(rate),
                                         &t->codec->ch_layout, t->codec->sample_fmt, t->codec->sample_rate, 0, nullptr);
      if (ok < 0 || swr_init(t->swr) < 0) {  // a track the resampler won't take ends at once
        swr_free(&t->swr);
        // A null codec is what the read and flush loops test to pass over a track, so it has to go
        // together with the resampler.
        avcodec_free_context(&t->codec);
      }
    }
    // Maps a container stream number to a track index, -1 for streams not wanted. Streams numbered
    // 64 or above have no entry, so their packets are passed over.
    int index_of[64];
    for (int& v : index_of) v = -1;
    int map_size = static_cast<int>(r.fmt->nb_streams);
    for (int i = 0; i < r.n; ++i) {
      if (r.tracks[i].stream < 64) index_of[r.tracks[i].stream] = i;
    }
    result = r.n;
    bool failed = false;
    // Empties the decoder after a packet, as one packet may yield no frame or several. It stops at
    // the first nonzero answer, which includes the usual request for more input. Times count from
    // the stream's own start. False means take_frame ran out of memory.
    auto drain = [&](Track* t, int ti, float* row) -> bool {
      const AVStream* st = r.fmt->streams[t->stream];
      const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
      while (avcodec_receive_frame(t->codec, r.frame) == 0) {
        const bool ok = take_frame(t, r.frame, st, rate, start, &tracks[ti], room, row, bins, duration);
        av_frame_unref(r.frame);
        if (!ok) return false;
      }
      return true;
    };
    while (true) {
      // Checked once per packet, so a cancel takes effect within one packet's work. The tracks
      // decoded so far are freed below.
      if (cancel && cancel->load(std::memory_order_relaxed) != 0) {
        result = kCorvaTracksCancelled;
        break;
      }
      const int rc = av_read_frame(r.fmt, r.packet);
      if (rc == AVERROR_EOF) break;
      if (rc < 0) {
        failed = true;
        break;
      }
      const int si = r.packet->stream_index;
      const int ti = si >= 0 && si < map_size && si < 64 ? index_of[si] : -1;
      if (ti >= 0 && r.tracks[ti].codec) {
        Track* t = &r.tracks[ti];
        avcodec_send_packet(t->codec, r.packet);  // a damaged packet is skipped; its frames are lost
        if (!drain(t, ti, peaks ? peaks + static_cast<size_t>(ti) * bins : nullptr)) failed = true;
      }
      // Released before failed is looked at, so the packet's data is let go on that way out too.
      av_packet_unref(r.packet);
      if (failed) break;
    }
    if (result == kCorvaTracksCancelled) {
      free_tracks(tracks, r.n);
      break;
    }
    // A null packet tells the decoder to give up the frames it still holds. They must pass through
    // the resampler before its own tail is asked for with a null frame, or the end of the track
    // would come out of order.
    for (int i = 0; i < r.n && !failed; ++i) {  // flush each decoder and resampler
      Track* t = &r.tracks[i];
      if (!t->codec) continue;
      avcodec_send_packet(t->codec, nullptr);
      float* row = peaks ? peaks + static_cast<size_t>(i) * bins : nullptr;
      if (!drain(t, i, row)) failed = true;
      const AVStream* st = r.fmt->streams[t->stream];
      if (!failed && !take_frame(t, nullptr, st, rate, 0, &tracks[i], room, row, bins, duration)) failed = true;
    }
    if (failed) {
      free_tracks(tracks, r.n);
      put_err(err, err_size, "COULDN'T READ THAT FILE");
      result = kCorvaTracksNoSound;
      break;
    }
    // A track that gave nothing is silence of the file's length.
    for (int i = 0; i < r.n; ++i) {
      // This also covers tracks whose decoder or resampler could not be set up. The length fits,
      // since the room is a second longer.
      if (tracks[i].frames == 0) tracks[i].frames = static_cast<int64_t>(floor(duration * rate));
    }
    if (duration_out) *duration_out = duration;
  } while (false);
  reader_close(&r);
  return result;
}

}  // namespace

bool corva_tracks_is_video(const char* path) {
  const char* ext = path ? extension_of(path) : nullptr;
  return ext && (!strcasecmp(ext, "mp4") || !strcasecmp(ext, "mov") || !strcasecmp(ext, "m4v"));
}

// Fills one entry per track and returns how many, or a negative code. The peaks are one row of
// bins floats per track, so the caller needs room for limit rows. On success each entry's samples
// belong to the caller, to be freed with corva_audio_free.
int32_t corva_audio_decode_each(const char* path, CorvaAudio* tracks, int32_t limit, float* peaks, int32_t bins,
                                double* duration, const CorvaCancelWord* cancel, char* err, size_t err_size) {
  put_err(err, err_size, "");
  if (!path || !tracks || limit <= 0 || (peaks && bins <= 0)) return kCorvaTracksBad;
  if (limit > kCorvaTracksMax) limit = kCorvaTracksMax;
  // The entries are overwritten, not freed, so samples still held in them from an earlier call
  // would leak.
  for (int i = 0; i < limit; ++i) memset(&tracks[i], 0, sizeof tracks[i]);
  const bool video = corva_tracks_is_video(path);
  if (!corva_audio_can_read(path) && !video) {
    put_err(err, err_size, "COULDN'T READ THAT FILE");
    return kCorvaTracksNoSound;
  }
  const char* ext = extension_of(path);
  // These kinds skip the container path and always give a single track.
  if (corva_chain_is(path) || (ext && !strcasecmp(ext, "wav"))) {
    return single_track(path, tracks, peaks, bins, duration, cancel, err, err_size);
  }
  const int32_t rc = decode_container(path, tracks, limit, peaks, bins, duration, cancel, err, err_size);
  // A sound file the container path can't read gets a second try with the plain decoder. For a
  // video that answer is final, and a cancel or a bad call is not retried for either.
  if (rc == kCorvaTracksNoSound && !video) {
    put_err(err, err_size, "");
    return single_track(path, tracks, peaks, bins, duration, cancel, err, err_size);
  }
  return rc;
}

// Adds the chosen tracks into a new stereo buffer, bit i of mask choosing track i: mask 5 mixes
// tracks 0 and 2. Samples are summed index by index with no resampling, so the tracks must share
// one rate. Sums are neither scaled nor clipped and can go beyond 1.
int32_t corva_audio_mix_tracks(const CorvaAudio* tracks, int32_t count, uint32_t mask, CorvaAudio* out) {
  if (out) memset(out, 0, sizeof *out);
  if (!tracks || !out || count <= 0) return -1;
  int64_t length = 0;
  double rate = 0;
  for (int i = 0; i < count; ++i) {
    // Tracks left out by the mask count here too, so the mix keeps the same length whatever is
    // chosen, and a mask of 0 gives silence of that length.
    if (tracks[i].frames > length) length = tracks[i].frames;
    if (rate <= 0 && tracks[i].rate > 0) rate = tracks[i].rate;
  }
  // At least one frame is allocated, because calloc may return null for a size of zero and that
  // would be taken for lack of memory.
  out->samples = static_cast<float*>(calloc(static_cast<size_t>(length > 1 ? length : 1) * 2, sizeof(float)));
  if (!out->samples) return -1;
  out->channels = 2;
  out->rate = rate;
  out->frames = length;
  // The mask has 32 bits, and shifting by more would be undefined.
  const int n = count < 32 ? count : 32;
  for (int i = 0; i < n; ++i) {
    const CorvaAudio& t = tracks[i];
    if (!(mask & (1u << i)) || !t.samples || t.channels <= 0) continue;
    for (int64_t f = 0; f < t.frames; ++f) {
      const float* s = t.samples + f * t.channels;
      out->samples[f * 2] += s[0];
      // A mono track goes equally to both sides.
      out->samples[f * 2 + 1] += t.channels > 1 ? s[1] : s[0];
    }
  }
  return 0;
}

// Decodes the tracks into a temporary array, mixes those in mask into out and frees the array. The
// peaks cover each decoded track, chosen or not. Returns the number of tracks decoded, not mixed,
// or the negative code from decoding, in which case out stays zeroed.
int32_t corva_audio_decode_tracks(const char* path, uint32_t mask, CorvaAudio* out, float* peaks, int32_t bins,
                                  int32_t limit, double* duration, const CorvaCancelWord* cancel, char* err,
                                  size_t err_size) {
  if (out) memset(out, 0, sizeof *out);
  put_err(err, err_size, "");
  if (!out) return kCorvaTracksBad;
  CorvaAudio* tracks = static_cast<CorvaAudio*>(calloc(kCorvaTracksMax, sizeof(CorvaAudio)));
  if (!tracks) {
    put_err(err, err_size, "OUT OF MEMORY");
    return kCorvaTracksBad;
  }
  const int32_t n = corva_audio_decode_each(path, tracks, limit < kCorvaTracksMax ? limit : kCorvaTracksMax, peaks,
                                            bins, duration, cancel, err, err_size);
  int32_t result = n;
  if (n > 0 && corva_audio_mix_tracks(tracks, n, mask, out) != 0) {
    put_err(err, err_size, "OUT OF MEMORY");
    result = kCorvaTracksBad;
  }
  // The mix has its own buffer, so the tracks can go whether or not it succeeded.
  free_tracks(tracks, n > 0 ? n : 0);
  free(tracks);
  return result;
}
