// corvakit_plugins: the `plugins` command over the kit's LV2 host: list the plug-ins the folders
// hold (and the bundles and plug-ins passed over, with why), show one plug-in's controls, and run
// one over a sound file into a new WAV. Main thread; the file is processed in blocks the way the
// audio thread would.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "corva_audio.h"
#include "corva_lv2.h"
#include "corvakit_cli.h"

namespace {

int run_plugins(int argc, char** argv);
const CorvakitCommand kPlugins = {
    "plugins",
    "[list [--skipped] | controls URI | run URI IN OUT.wav [--set SYMBOL=VALUE ...] [--block FRAMES]]",
    "lists the LV2 plug-ins (and what was skipped, with why), shows one's controls, or runs one over a file",
    run_plugins};

int list(bool with_skipped) {
  CorvaLv2World* world = corva_lv2_world_create();
  if (!world) return corvakit_fail(kPlugins.name, "out of memory");
  // Up to 2048 entries of each kind are passed to the scan, which fills both arrays in one pass.
  std::vector<CorvaFxHostEntry> entries(2048);
  std::vector<CorvaLv2Skip> skipped(2048);
  int skipped_count = 0;
  const int n = corva_lv2_scan(world, entries.data(), (int)entries.size(), skipped.data(), (int)skipped.size(),
                               &skipped_count);
  for (int i = 0; i < n; i++) printf("%s  %s\n", entries[(size_t)i].path, entries[(size_t)i].name);
  // When no plug-in was found the skipped ones are listed even without --skipped, since they may
  // explain the empty list. The loop is bounded by the array as well as by skipped_count, so a
  // count above 2048 cannot read past the end.
  if (with_skipped || n == 0)
    for (int i = 0; i < skipped_count && i < (int)skipped.size(); i++)
      printf("skipped %s: %s\n", skipped[(size_t)i].what, skipped[(size_t)i].reason);
  fprintf(stderr, "%d plug-ins, %d skipped\n", n, skipped_count);
  corva_lv2_world_destroy(world);
  return 0;
}

int controls(const char* uri) {
  CorvaLv2World* world = corva_lv2_world_create();
  char err[256] = "";
  // The plug-in is made only to read its controls and no audio runs through it; 512 frames and
  // 48000 Hz just fill the required arguments.
  CorvaAu* au = corva_au_create(world, uri, 512, corva_lv2_is_instrument(world, uri), err, sizeof err, 48000);
  if (!au) {
    corva_lv2_world_destroy(world);
    return corvakit_fail(kPlugins.name, "%s: %s", uri, err);
  }
  printf("%s: %d in, %d out\n", corva_au_name(au), corva_au_input_channels(au), corva_au_output_channels(au));
  for (int i = 0; i < corva_au_control_count(au); i++) {
    CorvaLv2Control c;
    corva_au_control(au, i, &c);
    printf("  %-16s %g (%g to %g)  %s\n", c.symbol, c.value, c.minimum, c.maximum, c.name);
  }
  // The plug-in goes before the world it was created from; run_file keeps the same order.
  corva_au_destroy(au);
  corva_lv2_world_destroy(world);
  return 0;
}

// The index first is that of the URI, with IN and OUT.wav after it and options from first + 3 on.
// The command line is parsed in full before the sound file is opened, so a bad option costs no
// decoding.
int run_file(int argc, char** argv, int first) {
  if (argc - first < 3) return corvakit_usage_error(&kPlugins, "run needs URI IN OUT.wav");
  const char* uri = argv[first];
  const char* in = argv[first + 1];
  const char* out = argv[first + 2];
  int64_t block = 512;
  std::vector<std::pair<std::string, double>> sets;
  for (int i = first + 3; i < argc; i++) {
    const char* v = nullptr;
    if (strcmp(argv[i], "--block") == 0) {
      if (!(v = corvakit_option_value(argc, argv, &i)) || !corvakit_parse_int(v, 16, 8192, &block))
        return corvakit_usage_error(&kPlugins, "--block needs 16 to 8192 frames");
    } else if (strcmp(argv[i], "--set") == 0) {
      v = corvakit_option_value(argc, argv, &i);
      const char* eq = v ? strchr(v, '=') : nullptr;
      double value = 0;
      // Splits at the first equals sign: gain=0.5 gives gain and 0.5, while =1 is refused for its
      // empty symbol and a missing value for having no sign at all.
      if (!eq || eq == v || !corvakit_parse_double(eq + 1, -1e12, 1e12, &value))
        return corvakit_usage_error(&kPlugins, "--set needs SYMBOL=VALUE");
      sets.emplace_back(std::string(v, (size_t)(eq - v)), value);
    } else {
      return corvakit_usage_error(&kPlugins, "unknown argument %s", argv[i]);
    }
  }
  CorvaAudio audio{};
  char err[256] = "";
  if (corva_audio_decode(in, &audio, nullptr, err, sizeof err) != kCorvaDecodeOk)
    return corvakit_fail(kPlugins.name, "%s: %s", in, err);
  // The loop below has just a left and a right buffer, so more channels have no place to go.
  if (audio.channels < 1 || audio.channels > 2) {
    corva_audio_free(&audio);
    return corvakit_fail(kPlugins.name, "%s: only mono or stereo files", in);
  }
  CorvaLv2World* world = corva_lv2_world_create();
  // Created with the file's own rate and with the block size as its maximum; no later call passes
  // more frames than that.
  CorvaAu* au = corva_au_create(world, uri, (int)block, corva_lv2_is_instrument(world, uri), err, sizeof err, audio.rate);
  if (!au) {
    corva_audio_free(&audio);
    corva_lv2_world_destroy(world);
    return corvakit_fail(kPlugins.name, "%s: %s", uri, err);
  }
  // Controls are set in the order given and before the first block, so they hold for the whole
  // file. An unknown symbol ends the run before anything is written.
  for (const auto& s : sets) {
    if (!corva_au_set_control(au, s.first.c_str(), (float)s.second)) {
      corva_au_destroy(au);
      corva_lv2_world_destroy(world);
      corva_audio_free(&audio);
      return corvakit_fail(kPlugins.name, "%s has no control %s", uri, s.first.c_str());
    }
  }
  const int ch = audio.channels;
  std::vector<float> left((size_t)block), right((size_t)block);
  // The result is exactly as long as the input, so sound a plug-in would still give after the last
  // frame is not kept.
  std::vector<float> result((size_t)audio.frames * (size_t)ch);
  for (int64_t at = 0; at < audio.frames; at += block) {
    // The last block may be short: 1000 frames in blocks of 512 run as 512 and then 488.
    const int n = (int)std::min<int64_t>(block, audio.frames - at);
    for (int i = 0; i < n; i++) {
      left[(size_t)i] = audio.samples[(size_t)(at + i) * (size_t)ch];
      // For mono, ch - 1 is 0 and both sides get the same sample; for stereo, frame 3 reads
      // samples 6 and 7.
      right[(size_t)i] = audio.samples[(size_t)(at + i) * (size_t)ch + (size_t)(ch - 1)];
    }
    // Works in place: the two buffers hold the input before the call and the output after it. A
    // mono file then keeps the left side only.
    corva_au_process(au, left.data(), right.data(), n);
    for (int i = 0; i < n; i++) {
      result[(size_t)(at + i) * (size_t)ch] = left[(size_t)i];
      if (ch == 2) result[(size_t)(at + i) * 2 + 1] = right[(size_t)i];
    }
  }
  // The outcome is held until everything is released, so a failed write takes the same cleanup
  // path; the name printed next needs the plug-in still alive.
  const bool ok = corva_audio_write_wav(out, result.data(), ch, audio.frames, audio.rate);
  printf("%s: %lld frames through %s\n", out, (long long)audio.frames, corva_au_name(au));
  corva_au_destroy(au);
  corva_lv2_world_destroy(world);
  corva_audio_free(&audio);
  if (!ok) return corvakit_fail(kPlugins.name, "could not write %s", out);
  return 0;
}

int run_plugins(int argc, char** argv) {
  // A bare `plugins` acts as `list`. Options are read from index 2, so --skipped needs the word
  // list before it.
  if (argc < 2 || strcmp(argv[1], "list") == 0) {
    bool skipped = false;
    for (int i = 2; i < argc; i++) {
      if (strcmp(argv[i], "--skipped") == 0) skipped = true;
      else return corvakit_usage_error(&kPlugins, "unknown argument %s", argv[i]);
    }
    return list(skipped);
  }
  if (strcmp(argv[1], "controls") == 0) {
    if (argc != 3) return corvakit_usage_error(&kPlugins, "controls needs one URI");
    return controls(argv[2]);
  }
  if (strcmp(argv[1], "run") == 0) return run_file(argc, argv, 2);
  return corvakit_usage_error(&kPlugins, "unknown action %s", argv[1]);
}

}  // namespace

CORVAKIT_COMMAND(kPlugins);
