// corvakit_devices: shell commands for the kit's device modules: publish a test tone as a
// shared-memory tap and list the taps (tap-publish, tap-list), list the output devices
// (outputs), and pass an input through to an output (pass-through). Main thread, with each
// command's own audio thread where it runs one.
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "corva_audio_out.h"
#include "corva_io.h"
#include "corva_tap.h"
#include "corvakit_cli.h"

namespace {

// Set by the signal handler and read by the loops of tap-publish and pass-through, which leave on
// it and then run their own closing steps. Nothing sets it back to false, so one signal ends the
// command for good.
std::atomic<bool> g_stop{false};

// Does no more than an atomic store, because a signal handler may interrupt the program at any
// point, where printing or freeing would not be allowed.
void on_signal(int) { g_stop.store(true); }

// The zeroed struct leaves sa_flags at 0. Until this has run, SIGINT and SIGTERM keep their
// default action and end the process at once, skipping the closing steps after the loops.
void catch_stop_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// Seconds from an arbitrary starting point, so only differences mean anything. The monotonic clock
// keeps the tone's schedule steady when the wall clock is set.
double mono_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// [SECTION] tap-publish, tap-list -----------------------------------------------------------------

int run_tap_publish(int argc, char** argv);
// The function is declared ahead of this constant because each needs the other: the constant holds
// its address, and the function passes the constant to its usage errors.
const CorvakitCommand kTapPublish = {
    "tap-publish", "APP NAME [--tone HZ] [--channels 1|2] [--rate HZ] [--capacity FRAMES] [--seconds S]",
    "publishes a sine tone as a shared-memory tap, written in real time until stopped", run_tap_publish};

int run_tap_publish(int argc, char** argv) {
  const char* app = nullptr;
  const char* name = nullptr;
  double tone = 440, rate = 48000, seconds = 0;
  int64_t channels = 2, capacity = 0;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    const char* v = nullptr;
    if (strcmp(a, "--tone") == 0) {
      // Taking the value also advances i, so the loop doesn't read it again as APP or NAME. A
      // missing value gives null, and the || stops before the parser sees it.
      if (!(v = corvakit_option_value(argc, argv, &i)) || !corvakit_parse_double(v, 1, 100000, &tone))
        return corvakit_usage_error(&kTapPublish, "--tone needs a frequency in Hz");
    } else if (strcmp(a, "--channels") == 0) {
      if (!(v = corvakit_option_value(argc, argv, &i)) || !corvakit_parse_int(v, 1, 2, &channels))
        return corvakit_usage_error(&kTapPublish, "--channels needs 1 or 2");
    } else if (strcmp(a, "--rate") == 0) {
      if (!(v = corvakit_option_value(argc, argv, &i)) || !corvakit_parse_double(v, 1000, 768000, &rate))
        return corvakit_usage_error(&kTapPublish, "--rate needs a rate in Hz");
    } else if (strcmp(a, "--capacity") == 0) {
      if (!(v = corvakit_option_value(argc, argv, &i)) || !corvakit_parse_int(v, 0, 16777216, &capacity))
        return corvakit_usage_error(&kTapPublish, "--capacity needs a frame count");
    } else if (strcmp(a, "--seconds") == 0) {
      if (!(v = corvakit_option_value(argc, argv, &i)) || !corvakit_parse_double(v, 0, 86400, &seconds))
        return corvakit_usage_error(&kTapPublish, "--seconds needs a duration");
    } else if (a[0] == '-') {
      // Tested after the known options and before the positional words, so neither APP nor NAME
      // can begin with a dash.
      return corvakit_usage_error(&kTapPublish, "unknown option %s", a);
    } else if (!app) {
      app = a;
    } else if (!name) {
      name = a;
    } else {
      return corvakit_usage_error(&kTapPublish, "one APP and one NAME");
    }
  }
  if (!app || !name) return corvakit_usage_error(&kTapPublish, "needs APP and NAME");
  char err[256] = "";
  // The casts to int lose nothing: parsing has held channels to 1 or 2 and capacity to at most
  // 16777216.
  CorvaTap* tap = corva_tap_publish(app, name, (int)channels, (int)capacity, err, sizeof err, rate);
  if (!tap) return corvakit_fail(kTapPublish.name, "%s", err);
  char json[1024];
  corva_tap_announce_json(tap, json, sizeof json);
  printf("%s\n", json);
  // Stdout is fully buffered when it goes to a pipe; without the flush a reading program would not
  // get the line while the tone is running.
  fflush(stdout);
  catch_stop_signals();
  // Blocks of 10 ms written on their due time; the tick runs twice a second.
  const int block = (int)(rate / 100);
  std::vector<float> left((size_t)block), right((size_t)block);
  const double start = mono_seconds();
  uint64_t frame = 0;
  double phase = 0, next_tick = start;
  while (!g_stop.load()) {
    // Due times come from the total frame count, not from the previous block, so sleep errors
    // don't add up. At 48000 Hz a block is 480 frames, and after three blocks frame is 1440 and
    // the next is due 0.03 s after start. A late loop writes blocks back to back until it has
    // caught up.
    const double due = start + (double)frame / rate;
    const double now = mono_seconds();
    // With seconds at 0 this never ends the loop, and only a signal does.
    if (seconds > 0 && now - start >= seconds) break;
    if (due > now) {
      const double wait = due - now;
      timespec ts{(time_t)wait, (long)((wait - floor(wait)) * 1e9)};
      // A signal can cut the sleep short. Either way the loop starts over, checking the stop flag
      // and the clock again before it writes.
      nanosleep(&ts, nullptr);
      continue;
    }
    for (int i = 0; i < block; i++) {
      left[(size_t)i] = 0.5f * (float)sin(phase);
      // The right channel runs a quarter cycle ahead of the left, so the two channels differ at
      // the same level.
      right[(size_t)i] = 0.5f * (float)sin(phase + M_PI / 2);
      // Wrapping at one full turn keeps phase small, so sin stays precise on long runs, and
      // carrying it across blocks avoids a click at their edges. At 440 Hz and 48000 Hz each frame
      // adds about 0.0576 radians.
      phase = fmod(phase + 2 * M_PI * tone / rate, 2 * M_PI);
    }
    corva_tap_write(tap, left.data(), right.data(), block, frame);
    frame += (uint64_t)block;
    // next_tick begins at start, so the first block written also brings the first tick and status
    // line. The status goes to stderr, leaving stdout with the JSON line alone.
    if (now >= next_tick) {
      float peak = 0;
      const int listeners = corva_tap_tick(tap, &peak);
      next_tick = now + 0.5;
      fprintf(stderr, "tap %s: %llu frames, peak %.2f, %d listening\n", corva_tap_name(tap), (unsigned long long)frame,
              peak, listeners);
    }
  }
  corva_tap_close(tap);
  return 0;
}

int run_tap_list(int argc, char** argv);
const CorvakitCommand kTapList = {"tap-list", "[--json]",
                                  "lists the living shared-memory taps and removes those whose writer is gone",
                                  run_tap_list};

int run_tap_list(int argc, char** argv) {
  bool json = false;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--json") == 0) json = true;
    else return corvakit_usage_error(&kTapList, "unknown argument %s", argv[i]);
  }
  std::vector<CorvaTapInfo> rows(256);
  const int n = corva_tap_list(rows.data(), (int)rows.size());
  if (json) printf("[");
  for (int i = 0; i < n; i++) {
    const CorvaTapInfo& r = rows[(size_t)i];
    if (json)
      printf("%s{\"app\":\"%s\",\"name\":\"%s\",\"channels\":%d,\"rate\":%.0f,\"capacity\":%d,\"listeners\":%d,"
             "\"writer\":%d,\"path\":\"%s\"}",
             i ? "," : "", r.app, r.name, r.channels, r.rate, r.capacity, r.listeners, r.writer_pid, r.path);
    else
      printf("%s.%s  %d ch  %.0f Hz  ring %d  %d listening  writer %d  %s\n", r.app, r.name, r.channels, r.rate,
             r.capacity, r.listeners, r.writer_pid, r.path);
  }
  // An empty list still prints as a complete array, "[]"; the plain form names the folder instead.
  if (json) printf("]\n");
  else if (n == 0) printf("no taps in %s\n", corva_tap_dir());
  return 0;
}

// [SECTION] outputs -------------------------------------------------------------------------------

int run_outputs(int argc, char** argv);
const CorvakitCommand kOutputs = {"outputs", "[--find NAME]",
                                  "lists the output devices (the default marked) or says what a stored name gives",
                                  run_outputs};

int run_outputs(int argc, char** argv) {
  const char* find = nullptr;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--find") == 0) {
      if (!(find = corvakit_option_value(argc, argv, &i))) return corvakit_usage_error(&kOutputs, "--find needs a name");
    } else {
      return corvakit_usage_error(&kOutputs, "unknown argument %s", argv[i]);
    }
  }
  // A lookup prints its three lines and returns without listing the devices.
  if (find) {
    printf("device %d\nautomatic %s\ncurrent %s\n", corva_audio_out_device(find),
           corva_audio_out_is_auto(find) ? "yes" : "no", corva_audio_out_current(find));
    return 0;
  }
  // Static storage keeps the whole name table off the stack. Sharing it between calls is fine
  // because commands run on the main thread only.
  static char names[kCorvaAudioOutMax][kCorvaAudioOutNameBytes];
  const int n = corva_audio_out_list(nullptr, names, kCorvaAudioOutMax);
  const char* fallback = corva_audio_out_current(nullptr);
  for (int i = 0; i < n; i++) {
    char desc[160];
    corva_audio_out_describe(names[i], desc, sizeof desc);
    printf("%c %s%s%s\n", strcmp(names[i], fallback) == 0 ? '*' : ' ', names[i], desc[0] ? "  - " : "", desc);
  }
  if (n == 0) printf("no output devices\n");
  return 0;
}

// [SECTION] pass-through --------------------------------------------------------------------------

struct Gain {
  // A linear factor, not decibels: 1 leaves the samples unchanged.
  float gain;
};

// Called by the CorvaIo for each block, with the Gain given to corva_io_set_process as user. The
// gain is set before the runner starts and not changed afterwards, so it is read without a lock.
void gain_process(void* user, const float* in_left, const float* in_right, float* out_left, float* out_right,
                  int frames) {
  const float g = ((Gain*)user)->gain;
  for (int i = 0; i < frames; i++) {
    out_left[i] = in_left[i] * g;
    out_right[i] = in_right[i] * g;
  }
}

int run_pass_through(int argc, char** argv);
const CorvakitCommand kPassThrough = {
    "pass-through",
    "[--in PCM] [--out PCM] [--channels N] [--out-channels 1|2] [--rate HZ] [--block FRAMES] [--gain DB] [--seconds S]",
    "passes a capture device's inputs straight to an output device (ALSA names; no --in plays silence)",
    run_pass_through};

int run_pass_through(int argc, char** argv) {
  // Zeroed, so input and output stay null unless named. When given, they point into argv, which
  // lives as long as the program.
  CorvaIoAlsaConfig config{};
  int64_t channels = 2, out_channels = 2, block = 256;
  double rate = 48000, seconds = 0, gain_db = 0;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    const char* v = nullptr;
    if (strcmp(a, "--in") == 0) {
      if (!(config.input = corvakit_option_value(argc, argv, &i))) return corvakit_usage_error(&kPassThrough, "--in needs a PCM");
    } else if (strcmp(a, "--out") == 0) {
      if (!(config.output = corvakit_option_value(argc, argv, &i)))
        return corvakit_usage_error(&kPassThrough, "--out needs a PCM");
    } else if (strcmp(a, "--channels") == 0) {
      if (!(v = corvakit_option_value(argc, argv, &i)) || !corvakit_parse_int(v, 1, kCorvaIoMaxChannels, &channels))
        return corvakit_usage_error(&kPassThrough, "--channels needs 1 to 64");
    } else if (strcmp(a, "--out-channels") == 0) {
      if (!(v = corvakit_option_value(argc, argv, &i)) || !corvakit_parse_int(v, 1, 2, &out_channels))
        return corvakit_usage_error(&kPassThrough, "--out-channels needs 1 or 2");
    } else if (strcmp(a, "--rate") == 0) {
      if (!(v = corvakit_option_value(argc, argv, &i)) || !corvakit_parse_double(v, 8000, 384000, &rate))
        return corvakit_usage_error(&kPassThrough, "--rate needs a rate in Hz");
    } else if (strcmp(a, "--block") == 0) {
      if (!(v = corvakit_option_value(argc, argv, &i)) || !corvakit_parse_int(v, 16, 4096, &block))
        return corvakit_usage_error(&kPassThrough, "--block needs 16 to 4096 frames");
    } else if (strcmp(a, "--gain") == 0) {
      // The word after the option is taken whatever it starts with, so "--gain -6" reads as a
      // negative value and not as another option.
      if (!(v = corvakit_option_value(argc, argv, &i)) || !corvakit_parse_double(v, -96, 24, &gain_db))
        return corvakit_usage_error(&kPassThrough, "--gain needs decibels from -96 to 24");
    } else if (strcmp(a, "--seconds") == 0) {
      if (!(v = corvakit_option_value(argc, argv, &i)) || !corvakit_parse_double(v, 0, 86400, &seconds))
        return corvakit_usage_error(&kPassThrough, "--seconds needs a duration");
    } else {
      return corvakit_usage_error(&kPassThrough, "unknown argument %s", a);
    }
  }
  config.channels = (int)channels;
  config.out_channels = (int)out_channels;
  config.rate = (int)rate;
  config.block = (int)block;
  // Rounded to the nearest frame: 1.5 s at 44100 Hz gives 66150. The count needs 64 bits, since a
  // day at 384000 Hz is over 33 billion frames. Without --seconds it is 0.
  config.frames = seconds > 0 ? (int64_t)(seconds * rate + 0.5) : 0;
  CorvaIo* io = corva_io_create((int)block);
  // Decibels to amplitude: 0 dB gives 1, -6 dB about 0.5 and 24 dB about 15.8. This local is used
  // through a pointer while audio runs, so the runner must be stopped before the function returns.
  Gain gain{(float)pow(10.0, gain_db / 20)};
  corva_io_set_process(io, gain_process, &gain);
  char err[256] = "";
  CorvaIoAlsa* runner = corva_io_alsa_start(io, &config, err, sizeof err);
  if (!runner) {
    // No runner took over the io, so it is released here before the error is reported.
    corva_io_destroy(io);
    return corvakit_fail(kPassThrough.name, "%s", err);
  }
  catch_stop_signals();
  // Ends on a signal or when the runner reports itself done. The 20 ms sleep bounds how long
  // either can go unnoticed.
  while (!g_stop.load() && !corva_io_alsa_done(runner)) {
    timespec ts{0, 20 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  // Read before the stop, since the runner is not touched after that call.
  const int64_t frames = corva_io_alsa_frames(runner);
  corva_io_alsa_stop(runner, err, sizeof err);
  printf("passes %d\nframes %lld\ninput %s\n", corva_io_passes(io), (long long)frames,
         corva_io_input_ok(io) ? "ok" : "silent");
  // Destroyed only after the runner that uses it has stopped and its pass count and input state
  // have been printed.
  corva_io_destroy(io);
  // An error left by the stop makes the exit status 1, though the figures above have already been
  // printed.
  if (err[0]) return corvakit_fail(kPassThrough.name, "%s", err);
  return 0;
}

}  // namespace

// The macro copies the constant into a static of its own and registers that copy's address. The
// copy's name is built from the line number, so each registration needs its own line.
CORVAKIT_COMMAND(kTapPublish);
CORVAKIT_COMMAND(kTapList);
CORVAKIT_COMMAND(kOutputs);
CORVAKIT_COMMAND(kPassThrough);
