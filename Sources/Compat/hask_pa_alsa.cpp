// hask_pa_alsa: the ALSA host API of the device layer, behind its table kAlsaHost: lists the PCMs
// (the "default" device, every card's PCM devices keyed by the card's stable id, and configured
// PCMs that carry a name hint), opens one direction of a PCM with the stream's rate, channels and
// block size, and moves its blocks. Scan and open on the main thread, the block calls on a
// stream's I/O thread; owns each open PCM and a cache of channel counts for busy devices.
#include <alsa/asoundlib.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "corva_text.h"
#include "hask_pa_internal.h"

namespace hask_pa {

namespace {

// Devices are opened as they are: no hidden resampling, channel or format conversion by ALSA's
// plug layer, so the listing shows what the device can do and the stream runs at its real rate.
constexpr int kOpenMode =
    SND_PCM_NONBLOCK | SND_PCM_NO_AUTO_RESAMPLE | SND_PCM_NO_AUTO_CHANNELS | SND_PCM_NO_AUTO_FORMAT;
constexpr unsigned kPreferredRates[] = {48000, 44100};
// A non-hardware PCM offering from at most 2 up to this many channels (or more) converts any
// count (a sound server, a null sink): it is listed as the stereo device it stands for.
constexpr unsigned kConvertingChannels = 32;
constexpr unsigned kCapturePeriods = 4;
constexpr unsigned kPlaybackPeriods = 4;
constexpr int kCacheSize = 128;

struct FormatChoice {
  snd_pcm_format_t alsa;
  SampleFormat ours;
};
// Preference order: float first (no conversion), then the widest integers.
constexpr FormatChoice kFormats[] = {
    {SND_PCM_FORMAT_FLOAT_LE, kFmtF32},  {SND_PCM_FORMAT_S32_LE, kFmtS32},
    {SND_PCM_FORMAT_S24_LE, kFmtS24In32}, {SND_PCM_FORMAT_S24_3LE, kFmtS24Packed},
    {SND_PCM_FORMAT_S16_LE, kFmtS16},
};

void quiet_errors(const char*, int, const char*, int, const char*, ...) {}

void install_quiet_handler() {
  static bool done = false;
  if (!done) snd_lib_error_set_handler(quiet_errors);  // a scan must not spray stderr
  done = true;
}

// An open PCM: what the endpoint's dev points to.
struct AlsaEnd {
  snd_pcm_t* pcm = nullptr;
  int nfds = 0;
  struct pollfd* fds = nullptr;
};

snd_pcm_t* pcm_of(const Endpoint* ep) { return ((const AlsaEnd*)ep->dev)->pcm; }

struct Probe {
  bool ok = false;
  bool busy = false;
  int channels = 0;
  double rate = 0;
};

Probe probe(const char* name, snd_pcm_stream_t dir) {
  Probe p;
  snd_pcm_t* pcm = nullptr;
  int e = snd_pcm_open(&pcm, name, dir, kOpenMode);
  if (e < 0) {
    p.busy = e == -EBUSY;
    return p;
  }
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  bool usable = snd_pcm_hw_params_any(pcm, hw) >= 0 &&
                snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0;
  bool any_format = false;
  for (const FormatChoice& f : kFormats)
    if (usable && snd_pcm_hw_params_test_format(pcm, hw, f.alsa) == 0) any_format = true;
  unsigned cmin = 0, cmax = 0;
  if (usable && any_format && snd_pcm_hw_params_get_channels_min(hw, &cmin) >= 0 &&
      snd_pcm_hw_params_get_channels_max(hw, &cmax) >= 0 && cmax > 0) {
    unsigned ch = cmax;
    if (snd_pcm_type(pcm) != SND_PCM_TYPE_HW && cmin <= 2 && cmax >= kConvertingChannels) ch = 2;
    p.channels = ch > (unsigned)INT_MAX ? INT_MAX : (int)ch;
    for (unsigned r : kPreferredRates)
      if (p.rate == 0 && snd_pcm_hw_params_test_rate(pcm, hw, r, 0) == 0) p.rate = r;
    if (p.rate == 0) {
      unsigned r = kPreferredRates[0];
      int dir_near = 0;
      if (snd_pcm_hw_params_set_rate_near(pcm, hw, &r, &dir_near) >= 0) p.rate = r;
    }
    p.ok = p.rate > 0;
  }
  snd_pcm_close(pcm);
  return p;
}

// Channel counts of devices seen earlier, for a device a scan finds busy (open elsewhere,
// or by one of our own streams on a card that allows one user).
struct CacheEntry {
  char key[kKeyBytes];
  char name[kNameBytes];
  int in_ch, out_ch;
  double rate;
};
CacheEntry g_cache[kCacheSize];
int g_cache_next = 0;

CacheEntry* cache_find(const char* key) {
  for (CacheEntry& c : g_cache)
    if (c.key[0] && strcmp(c.key, key) == 0) return &c;
  return nullptr;
}

void cache_store(const char* key, const char* name, int in_ch, int out_ch, double rate) {
  CacheEntry* c = cache_find(key);
  if (!c) {
    c = &g_cache[g_cache_next];
    g_cache_next = (g_cache_next + 1) % kCacheSize;
  }
  corva_text_cut(c->key, sizeof c->key, key);
  corva_text_cut(c->name, sizeof c->name, name);
  c->in_ch = in_ch;
  c->out_ch = out_ch;
  c->rate = rate;
}

bool name_taken(const DevEntry* table, int count, PaHostApiIndex api, const char* name) {
  for (int i = 0; i < count; i++)
    if (table[i].info.hostApi == api && strcmp(table[i].name, name) == 0) return true;
  return false;
}

// Probes key in the directions it may have and appends it when it has channels in either.
void add_pcm(DevEntry* table, int* count, int capacity, PaHostApiIndex api, const char* key,
             const char* name, bool may_capture, bool may_play) {
  if (*count >= capacity || failed_key(key)) return;
  for (int i = 0; i < *count; i++)
    if (strcmp(table[i].key, key) == 0) return;
  Probe in, out;
  if (may_capture) in = probe(key, SND_PCM_STREAM_CAPTURE);
  if (may_play) out = probe(key, SND_PCM_STREAM_PLAYBACK);
  const CacheEntry* cached = cache_find(key);
  int in_ch = in.ok ? in.channels : 0;
  int out_ch = out.ok ? out.channels : 0;
  double rate = in.ok ? in.rate : out.rate;
  if (cached && (in.busy || out.busy)) {
    if (in.busy) in_ch = cached->in_ch;
    if (out.busy) out_ch = cached->out_ch;
    if (rate == 0) rate = cached->rate;
  }
  if (in_ch == 0 && out_ch == 0) return;
  if (!in.busy && !out.busy) cache_store(key, name, in_ch, out_ch, rate);

  DevEntry* e = &table[*count];
  memset(e, 0, sizeof *e);
  corva_text_cut(e->key, sizeof e->key, key);
  if (name_taken(table, *count, api, name)) {
    char both[kNameBytes + kKeyBytes + 4];
    snprintf(both, sizeof both, "%s (%s)", name, key);
    corva_text_cut(e->name, sizeof e->name, both);
  } else {
    corva_text_cut(e->name, sizeof e->name, name);
  }
  fill_info(e, api, in_ch, out_ch, rate > 0 ? rate : kPreferredRates[0]);
  (*count)++;
}

void scan_cards(DevEntry* table, int* count, int capacity, PaHostApiIndex api) {
  int card = -1;
  while (snd_card_next(&card) == 0 && card >= 0 && *count < capacity) {
    char ctl_name[32];
    snprintf(ctl_name, sizeof ctl_name, "hw:%d", card);
    snd_ctl_t* ctl = nullptr;
    if (snd_ctl_open(&ctl, ctl_name, 0) < 0) continue;
    snd_ctl_card_info_t* ci;
    snd_ctl_card_info_alloca(&ci);
    if (snd_ctl_card_info(ctl, ci) < 0) {
      snd_ctl_close(ctl);
      continue;
    }
    const char* card_id = snd_ctl_card_info_get_id(ci);
    const char* card_name = snd_ctl_card_info_get_name(ci);
    int dev = -1;
    while (snd_ctl_pcm_next_device(ctl, &dev) == 0 && dev >= 0 && *count < capacity) {
      snd_pcm_info_t* pi;
      snd_pcm_info_alloca(&pi);
      char pcm_name[80] = "";
      bool has[2] = {false, false};
      const snd_pcm_stream_t dirs[2] = {SND_PCM_STREAM_CAPTURE, SND_PCM_STREAM_PLAYBACK};
      for (int d = 0; d < 2; d++) {
        snd_pcm_info_set_device(pi, (unsigned)dev);
        snd_pcm_info_set_subdevice(pi, 0);
        snd_pcm_info_set_stream(pi, dirs[d]);
        if (snd_ctl_pcm_info(ctl, pi) < 0) continue;
        has[d] = true;
        if (!pcm_name[0]) corva_text_cut(pcm_name, sizeof pcm_name, snd_pcm_info_get_name(pi));
      }
      char key[kKeyBytes], name[kNameBytes];
      snprintf(key, sizeof key, "hw:CARD=%s,DEV=%d", card_id, dev);
      snprintf(name, sizeof name, "%s: %s", card_name, pcm_name);
      add_pcm(table, count, capacity, api, key, name, has[0], has[1]);
    }
    snd_ctl_close(ctl);
  }
}

// PCMs defined in the configuration with a name hint and no card argument: sound servers'
// plug-ins ("pipewire", "pulse", "jack") and whatever the user defined. "null" is left out:
// nothing paces it.
void scan_hints(DevEntry* table, int* count, int capacity, PaHostApiIndex api) {
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return;
  for (void** h = hints; *h && *count < capacity; h++) {
    char* name = snd_device_name_get_hint(*h, "NAME");
    char* ioid = snd_device_name_get_hint(*h, "IOID");
    if (name && !strchr(name, ':') && strcmp(name, "null") != 0 && strcmp(name, "default") != 0) {
      bool cap = !ioid || strcmp(ioid, "Input") == 0;
      bool play = !ioid || strcmp(ioid, "Output") == 0;
      add_pcm(table, count, capacity, api, name, name, cap, play);
    }
    free(name);
    free(ioid);
  }
  snd_device_name_free_hint(hints);
}

void alsa_scan(DevEntry* table, int* count, int capacity, PaHostApiIndex api, PaHostApiInfo* info) {
  install_quiet_handler();
  const int first = *count;
  add_pcm(table, count, capacity, api, "default", "default", true, true);
  if (*count > first) {
    if (table[first].info.maxInputChannels > 0) info->defaultInputDevice = first;
    if (table[first].info.maxOutputChannels > 0) info->defaultOutputDevice = first;
  }
  scan_cards(table, count, capacity, api);
  scan_hints(table, count, capacity, api);
}

PaError alsa_open(Endpoint* ep, const char* key, bool capture, int want_channels, double rate,
                  bool exact_rate, unsigned frames) {
  install_quiet_handler();
  if (!(rate > 0) || rate > (double)UINT_MAX || rate != std::floor(rate)) return paInvalidSampleRate;
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, key, capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                   kOpenMode) < 0)
    return paDeviceUnavailable;
  auto fail = [&](PaError e) {
    snd_pcm_close(pcm);
    return e;
  };
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  if (snd_pcm_hw_params_any(pcm, hw) < 0 ||
      snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0)
    return fail(paDeviceUnavailable);

  // Rate first, as a device may offer fewer channels at higher rates.
  unsigned r = (unsigned)rate;
  if (exact_rate) {
    if (snd_pcm_hw_params_set_rate(pcm, hw, r, 0) < 0) return fail(paInvalidSampleRate);
  } else {
    int dir = 0;
    if (snd_pcm_hw_params_set_rate_near(pcm, hw, &r, &dir) < 0) return fail(paDeviceUnavailable);
  }

  SampleFormat fmt = kFmtNone;
  for (const FormatChoice& f : kFormats)
    if (fmt == kFmtNone && snd_pcm_hw_params_test_format(pcm, hw, f.alsa) == 0 &&
        snd_pcm_hw_params_set_format(pcm, hw, f.alsa) >= 0)
      fmt = f.ours;
  if (fmt == kFmtNone) return fail(paDeviceUnavailable);

  // The fewest channels at or above the wanted count: a device that only runs wider gives its
  // first channels; stereo output on a mono device is mixed down.
  unsigned cmax = 0, ch = (unsigned)want_channels;
  snd_pcm_hw_params_get_channels_max(hw, &cmax);
  if (!capture && cmax < ch) ch = cmax;
  if (ch == 0 || cmax < ch) return fail(paInvalidChannelCount);
  if (snd_pcm_hw_params_set_channels_min(pcm, hw, &ch) < 0 ||
      snd_pcm_hw_params_set_channels_first(pcm, hw, &ch) < 0)
    return fail(paInvalidChannelCount);

  snd_pcm_uframes_t period = frames ? frames : kDefaultFrames;
  int dir = 0;
  snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir);  // the nearest is fine
  snd_pcm_uframes_t buffer = period * (capture ? kCapturePeriods : kPlaybackPeriods);
  snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
  if (snd_pcm_hw_params(pcm, hw) < 0) return fail(paDeviceUnavailable);
  snd_pcm_hw_params_get_period_size(hw, &period, &dir);
  snd_pcm_hw_params_get_buffer_size(hw, &buffer);
  if (period == 0 || buffer < period) return fail(paDeviceUnavailable);

  // The I/O thread starts the device itself, and wakes when a block can move.
  snd_pcm_sw_params_t* sw;
  snd_pcm_sw_params_alloca(&sw);
  snd_pcm_uframes_t boundary = 0;
  const snd_pcm_uframes_t block = period < (snd_pcm_uframes_t)kMaxBlockFrames ? period : kMaxBlockFrames;
  if (snd_pcm_sw_params_current(pcm, sw) < 0 ||
      snd_pcm_sw_params_get_boundary(sw, &boundary) < 0 ||
      snd_pcm_sw_params_set_start_threshold(pcm, sw, boundary) < 0 ||
      snd_pcm_sw_params_set_avail_min(pcm, sw, block) < 0 || snd_pcm_sw_params(pcm, sw) < 0)
    return fail(paDeviceUnavailable);

  int nfds = snd_pcm_poll_descriptors_count(pcm);
  if (nfds <= 0) return fail(paDeviceUnavailable);
  AlsaEnd* a = new (std::nothrow) AlsaEnd();
  if (a) a->fds = (struct pollfd*)calloc((size_t)nfds, sizeof(struct pollfd));
  if (!a || !a->fds) {
    delete a;
    return fail(paInsufficientMemory);
  }
  a->nfds = snd_pcm_poll_descriptors(pcm, a->fds, (unsigned)nfds);
  a->pcm = pcm;
  ep->dev = a;
  ep->format = fmt;
  ep->dev_channels = (int)ch;
  ep->rate = r;
  ep->period = (unsigned)period;
  ep->buffer = (unsigned)buffer;
  corva_text_cut(ep->key, sizeof ep->key, key);
  return paNoError;
}

void alsa_close(Endpoint* ep) {
  AlsaEnd* a = (AlsaEnd*)ep->dev;
  if (!a) return;
  snd_pcm_unlink(a->pcm);
  snd_pcm_close(a->pcm);
  free(a->fds);
  delete a;
  ep->dev = nullptr;
}

bool alsa_link(Endpoint* in, Endpoint* out) { return snd_pcm_link(pcm_of(in), pcm_of(out)) == 0; }

// Writes frames of silence ahead of the output's start, from its (zeroed) scratch.
void write_silence(Endpoint* ep, snd_pcm_uframes_t frames) {
  memset(ep->scratch, 0, (size_t)kMaxBlockFrames * (size_t)ep->dev_channels * (size_t)sample_bytes(ep->format));
  while (frames > 0) {
    snd_pcm_uframes_t n = frames < (snd_pcm_uframes_t)kMaxBlockFrames ? frames : kMaxBlockFrames;
    if (snd_pcm_writei(pcm_of(ep), ep->scratch, n) <= 0) return;
    frames -= n;
  }
}

bool alsa_prepare(Endpoint* ep, unsigned prefill, bool linked) {
  snd_pcm_t* pcm = pcm_of(ep);
  if (snd_pcm_stream(pcm) == SND_PCM_STREAM_CAPTURE) {
    snd_pcm_drop(pcm);  // a linked output stops with it
    return snd_pcm_prepare(pcm) >= 0;
  }
  if (!linked) snd_pcm_drop(pcm);
  if (snd_pcm_state(pcm) != SND_PCM_STATE_PREPARED && snd_pcm_prepare(pcm) < 0) return false;
  write_silence(ep, prefill);
  return true;
}

bool alsa_start(Endpoint* ep) { return snd_pcm_start(pcm_of(ep)) >= 0; }

void alsa_stop(Endpoint* ep) { snd_pcm_drop(pcm_of(ep)); }

int alsa_poll_fds(const Endpoint* ep, struct pollfd* fds, int max) {
  const AlsaEnd* a = (const AlsaEnd*)ep->dev;
  int n = 0;
  for (; n < a->nfds && n < max; n++) fds[n] = a->fds[n];
  return n;
}

unsigned short alsa_revents(Endpoint* ep, struct pollfd* fds, int n) {
  unsigned short rev = 0;
  snd_pcm_poll_descriptors_revents(pcm_of(ep), fds, (unsigned)n, &rev);
  return rev;
}

long alsa_read(Endpoint* ep, void* dst, unsigned frames) {
  return snd_pcm_readi(pcm_of(ep), dst, frames);
}

long alsa_write(Endpoint* ep, const void* src, unsigned frames) {
  return snd_pcm_writei(pcm_of(ep), src, frames);
}

long alsa_avail(Endpoint* ep) { return snd_pcm_avail_update(pcm_of(ep)); }

bool alsa_gone(const Endpoint* ep) {
  return snd_pcm_state(pcm_of(ep)) == SND_PCM_STATE_DISCONNECTED;
}

bool alsa_recover(Endpoint* ep, long err) {
  if (alsa_gone(ep)) return false;
  snd_pcm_recover(pcm_of(ep), (int)err, 1);  // resumes a suspended device where it can
  return true;
}

}  // namespace

const HostOps kAlsaHost = {
    .name = "ALSA",
    .slug = "alsa",
    .type = paALSA,
    .scan = alsa_scan,
    .open = alsa_open,
    .close = alsa_close,
    .link = alsa_link,
    .forget = nullptr,
    .prepare = alsa_prepare,
    .start = alsa_start,
    .stop = alsa_stop,
    .poll_fds = alsa_poll_fds,
    .revents = alsa_revents,
    .read = alsa_read,
    .write = alsa_write,
    .avail = alsa_avail,
    .recover = alsa_recover,
    .gone = alsa_gone,
};

}  // namespace hask_pa
