// corvakit_media_commands: shell commands that drive the kit's media modules — the multi-track
// decoder and mixdown, picture decoding, video frames, arrangement files and thumbnails — and print
// what each module reports.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "corva_arrange.h"
#include "corva_audio.h"
#include "corva_file_io.h"
#include "corva_png.h"
#include "corva_picture.h"
#include "corva_thumbs.h"
#include "corva_tracks.h"
#include "corva_vidf.h"
#include "corvakit_cli.h"

namespace {

// Writes premultiplied BGRA pixels as a straight RGBA PNG file.
bool write_png(const char* path, const uint8_t* bgra, int w, int h) {
  // The width is widened before the multiplication, so the byte count of a large picture is not
  // worked out in int.
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    const int a = bgra[i + 3];
    // Divides the alpha back out, rounding to nearest: a stored 64 under alpha 128 gives (64 * 255
    // + 64) / 128 = 128. Alpha 0 has no colour to recover and would divide by zero, so it gives 0.
    auto un = [a](int v) { return static_cast<uint8_t>(a ? (v * 255 + a / 2) / a : 0); };
    rgba[i] = un(bgra[i + 2]);
    rgba[i + 1] = un(bgra[i + 1]);
    rgba[i + 2] = un(bgra[i]);
    rgba[i + 3] = static_cast<uint8_t>(a);
  }
  return corva_png_write(path, rgba.data(), w, h, nullptr, 0);
}

// Drops the folders and the last extension: "/a/song.tar.gz" gives "song.tar". A dot in first
// place is part of the name, so ".cover" stays whole.
std::string base_name(const char* path) {
  const char* slash = strrchr(path, '/');
  std::string name = slash ? slash + 1 : path;
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// Decodes the tracks apart, prints the peak of each, then mixes them and can write the mix as a
// WAV file. Once the tracks are decoded, a failure only sets status, so that the code at the end
// still frees them.
int run_tracks(int argc, char** argv) {
  // Usage errors print this command's name and arguments, so the text here must match the name
  // registered below; corvakit_usage_error reads the pointer without testing it.
  const CorvakitCommand* self = corvakit_command_find("tracks");
  const char* file = nullptr;
  const char* out = nullptr;
  // Without --mask all 32 bits are set. The number is parsed as 64 bits because 4294967295 does
  // not fit a signed 32-bit one, and is narrowed when the mix is made.
  int64_t mask = 0xFFFFFFFFll;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--mask") == 0) {
      // corvakit_parse_int refuses null, so a missing value and a bad number end in the same
      // message.
      if (!corvakit_parse_int(corvakit_option_value(argc, argv, &i), 0, 0xFFFFFFFFll, &mask))
        return corvakit_usage_error(self, "--mask needs a whole number from 0 to 4294967295");
    } else if (strcmp(argv[i], "--out") == 0) {
      if (!(out = corvakit_option_value(argc, argv, &i))) return corvakit_usage_error(self, "--out needs a file");
    } else if (argv[i][0] == '-' && argv[i][1]) {
      return corvakit_usage_error(self, "unknown option %s", argv[i]);
    } else if (!file) {
      file = argv[i];
    } else {
      return corvakit_usage_error(self, "one file at a time");
    }
  }
  if (!file) return corvakit_usage_error(self, "which file?");
  constexpr int kBins = 64;
  std::vector<CorvaAudio> tracks(kCorvaTracksMax);
  // One row of 64 peaks per track, laid end to end: the second track's peaks start at index 64.
  std::vector<float> peaks(static_cast<size_t>(kCorvaTracksMax) * kBins);
  double duration = 0;
  char err[96] = "";
  const int32_t n = corva_audio_decode_each(file, tracks.data(), kCorvaTracksMax, peaks.data(), kBins, &duration,
                                            nullptr, err, sizeof err);
  // Zero tracks count as a failure too. The decoder's own message is preferred, and the fixed text
  // stands in when it left none.
  if (n <= 0) return corvakit_fail("tracks", "%s (%d)", err[0] ? err : "COULD NOT READ THE SOUND", n);
  printf("tracks %d duration %.3f\n", n, duration);
  for (int i = 0; i < n; ++i) {
    float peak = 0;
    for (int b = 0; b < kBins; ++b) peak = fmaxf(peak, peaks[static_cast<size_t>(i) * kBins + b]);
    printf("track %d channels %d rate %.0f frames %lld peak %.4f\n", i + 1, tracks[i].channels, tracks[i].rate,
           static_cast<long long>(tracks[i].frames), peak);
  }
  CorvaAudio mix;
  int status = 0;
  // The mix is freed only in the branch where it was made.
  if (corva_audio_mix_tracks(tracks.data(), n, static_cast<uint32_t>(mask), &mix) != 0) {
    status = corvakit_fail("tracks", "OUT OF MEMORY");
  } else {
    float peak = 0;
    // The mix is stereo, so it holds two samples per frame. The peak is taken from absolute
    // values, as a sample may be negative.
    for (int64_t i = 0; i < mix.frames * 2; ++i) peak = fmaxf(peak, fabsf(mix.samples[i]));
    printf("mix mask %lld frames %lld peak %.4f\n", static_cast<long long>(mask), static_cast<long long>(mix.frames), peak);
    if (out && !corva_audio_write_wav(out, mix.samples, 2, mix.frames, mix.rate)) {
      status = corvakit_fail("tracks", "could not write %s", out);
    } else if (out) {
      printf("wrote %s\n", out);
    }
    corva_audio_free(&mix);
  }
  for (int i = 0; i < n; ++i) corva_audio_free(&tracks[i]);
  return status;
}

CORVAKIT_COMMAND({"tracks", "FILE [--mask N] [--out FILE]",
                  "decodes every sound track of a file apart and mixes the masked ones to stereo", run_tracks});

int run_image_info(int argc, char** argv) {
  const CorvakitCommand* self = corvakit_command_find("image-info");
  const char* out = nullptr;
  // The longest side asked of the decoder when --max is absent.
  int64_t max_side = 8192;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--out") == 0) {
      if (!(out = corvakit_option_value(argc, argv, &i))) return corvakit_usage_error(self, "--out needs a file");
    } else if (strcmp(argv[i], "--max") == 0) {
      // The message spells the limit out as a number, so it has to change together with
      // kCorvaPictureMaxSide.
      if (!corvakit_parse_int(corvakit_option_value(argc, argv, &i), 1, kCorvaPictureMaxSide, &max_side))
        return corvakit_usage_error(self, "--max needs a whole number from 1 to 32768");
    } else if (argv[i][0] == '-' && argv[i][1]) {
      return corvakit_usage_error(self, "unknown option %s", argv[i]);
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) return corvakit_usage_error(self, "which picture?");
  // --out names a single file, and a second picture would overwrite the first.
  if (out && files.size() > 1) return corvakit_usage_error(self, "--out takes one picture");
  int status = 0;
  for (const char* f : files) {
    CorvaPicture p;
    char err[64];
    if (!corva_picture_decode(f, static_cast<int32_t>(max_side), &p, err, sizeof err)) {
      // One bad picture does not stop the rest, but the command still ends with 1 after the others
      // are printed.
      status = corvakit_fail("image-info", "%s: %s", f, err);
      continue;
    }
    const uint8_t* tl = p.pixels;
    // The last pixel of tightly packed rows: in a 4 x 3 picture it is number 11, at byte 44.
    const uint8_t* br = p.pixels + (static_cast<size_t>(p.width) * p.height - 1) * 4;
    // Corners as straight #RRGGBBAA.
    auto hex = [](const uint8_t* px, char* buf) {
      const int a = px[3];
      auto un = [a](int v) { return a ? (v * 255 + a / 2) / a : 0; };
      // Pixels are stored blue first, so red is read from px[2]. The text takes nine characters
      // and a terminator.
      snprintf(buf, 16, "#%02X%02X%02X%02X", un(px[2]), un(px[1]), un(px[0]), a);
    };
    char a[16], b[16];
    hex(tl, a);
    hex(br, b);
    printf("%s %d x %d alpha %s top-left %s bottom-right %s\n", f, p.width, p.height, p.has_alpha ? "yes" : "no", a, b);
    if (out && !write_png(out, p.pixels, p.width, p.height)) status = corvakit_fail("image-info", "could not write %s", out);
    corva_picture_free(&p);
  }
  return status;
}

CORVAKIT_COMMAND({"image-info", "PICTURE... [--max SIDE] [--out FILE.png]",
                  "decodes pictures and prints their size, alpha and corner colours", run_image_info});

// Takes one frame for each time, in the order given, either straight from the file or through a
// follower that is asked for the time and then polled. Both ways end with a malloc'd buffer in px,
// so the printing, writing and freeing below are shared.
int run_frames(int argc, char** argv) {
  const CorvakitCommand* self = corvakit_command_find("frames");
  const char* file = nullptr;
  const char* dir = nullptr;
  std::vector<double> times;
  bool follow = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--at") == 0) {
      double t = 0;
      if (!corvakit_parse_double(corvakit_option_value(argc, argv, &i), 0, 1e7, &t))
        return corvakit_usage_error(self, "--at needs seconds");
      times.push_back(t);
      // Takes further times for as long as the arguments read as numbers: in "--at 1 2.5 clip.mp4"
      // the times are 1 and 2.5, and clip.mp4 is left for the loop to take as the file. A video
      // whose name is itself a number must therefore stand before --at.
      while (i + 1 < argc && corvakit_parse_double(argv[i + 1], 0, 1e7, &t)) {
        times.push_back(t);
        ++i;
      }
    } else if (strcmp(argv[i], "--out") == 0) {
      if (!(dir = corvakit_option_value(argc, argv, &i))) return corvakit_usage_error(self, "--out needs a folder");
    } else if (strcmp(argv[i], "--follow") == 0) {
      follow = true;
    } else if (argv[i][0] == '-' && argv[i][1]) {
      return corvakit_usage_error(self, "unknown option %s", argv[i]);
    } else if (!file) {
      file = argv[i];
    } else {
      return corvakit_usage_error(self, "one video at a time");
    }
  }
  if (!file) return corvakit_usage_error(self, "which video?");
  if (times.empty()) return corvakit_usage_error(self, "--at needs at least one time");
  // Made before any decoding, so a folder that can't be created ends the command early.
  if (dir && !corva_make_folders(dir, 0755)) return corvakit_fail("frames", "could not make %s", dir);
  int status = 0;
  // Stays null without --follow, and the loop below picks its way of getting frames by that.
  CorvaVidf* follower = follow ? corva__vidf_create() : nullptr;
  if (follow && !follower) return corvakit_fail("frames", "the follower could not start");
  // Room for a frame of the full kCorvaVidfW by kCorvaVidfH size at four bytes a pixel; the
  // follower's frames are copied into it.
  std::vector<uint8_t> buf(static_cast<size_t>(kCorvaVidfW) * kCorvaVidfH * 4);
  int32_t number = 0;
  for (size_t k = 0; k < times.size(); ++k) {
    int32_t w = 0, h = 0;
    uint8_t* px = nullptr;
    if (follower) {
      // Follow the time and take the first frame published for it.
      corva__vidf_follow(follower, file, times[k]);
      bool got = false;
      // Up to 400 waits of 5 ms, so about two seconds for a time before it is reported as having
      // no frame.
      for (int tries = 0; tries < 400 && !got; ++tries) {
        struct timespec ts = {0, 5000000};
        nanosleep(&ts, nullptr);
        got = corva__vidf_take(follower, file, buf.data(), &w, &h, &number);
      }
      if (got) {
        // Copied out of buf because px is freed at the end of each round. If the allocation fails,
        // px stays null and the time is reported like a missing frame.
        px = static_cast<uint8_t*>(malloc(buf.size()));
        if (px) memcpy(px, buf.data(), buf.size());
      }
    } else {
      px = corva_video_frame(file, times[k], kCorvaVidfW, kCorvaVidfH, &w, &h, nullptr);
    }
    if (!px) {
      status = corvakit_fail("frames", "no frame at %.3f s of %s", times[k], file);
      continue;
    }
    char name[1200] = "";
    if (dir) {
      // Files are numbered from 1 by the place of the time in the list, not by success: if the
      // second of three fails, frame-01.png and frame-03.png are written.
      snprintf(name, sizeof name, "%s/frame-%02zu.png", dir, k + 1);
      if (!write_png(name, px, w, h)) status = corvakit_fail("frames", "could not write %s", name);
    }
    // The pixel at half width and half height: for 160 x 90 it is (45 * 160 + 80) * 4 = byte
    // 29120. Its colour is printed as stored, without dividing by alpha.
    const uint8_t* c = px + (static_cast<size_t>(h / 2) * w + w / 2) * 4;
    printf("at %.3f frame %d x %d centre #%02X%02X%02X%s%s\n", times[k], w, h, c[2], c[1], c[0], dir ? " " : "", name);
    free(px);
  }
  corva__vidf_destroy(follower);
  return status;
}

CORVAKIT_COMMAND({"frames", "VIDEO --at SECONDS... [--follow] [--out DIR]",
                  "takes small frames of a video at the given times (through the follower with --follow)",
                  run_frames});

// Loads the file if there is one, places the new blocks in the order given, prints the result and
// saves it last. A place that is malformed or refused returns before the save, so the file keeps
// its old contents.
int run_arrangement(int argc, char** argv) {
  const CorvakitCommand* self = corvakit_command_find("arrangement");
  const char* file = nullptr;
  std::vector<const char*> places;
  // Below the range --at accepts, so it marks that no bar was asked for; bar 0 is a valid request.
  double at = -1;
  bool save = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--place") == 0) {
      const char* v = corvakit_option_value(argc, argv, &i);
      if (!v) return corvakit_usage_error(self, "--place needs LANE:START:LEN:REPEATS[:NAME]");
      places.push_back(v);
      // Only --place asks for a save. Without it the file is just read.
      save = true;
    } else if (strcmp(argv[i], "--at") == 0) {
      if (!corvakit_parse_double(corvakit_option_value(argc, argv, &i), 0, 1e9, &at))
        return corvakit_usage_error(self, "--at needs a bar position");
    } else if (argv[i][0] == '-' && argv[i][1]) {
      return corvakit_usage_error(self, "unknown option %s", argv[i]);
    } else if (!file) {
      file = argv[i];
    } else {
      return corvakit_usage_error(self, "one file at a time");
    }
  }
  if (!file) return corvakit_usage_error(self, "which arrangement file?");
  // Static storage, so the arrangement takes no room on the stack. It is initialised before a file
  // is loaded into it or blocks are placed.
  static CorvaArrange a;
  corva_arrange_init(&a, 4);
  std::string text;
  struct stat st;
  // A file that isn't there is no error: the arrangement starts empty, and with --place the save
  // creates it.
  if (stat(file, &st) == 0) {
    if (!corva_read_file(file, 1 << 24, &text) || !corva_arrange_load(&a, text.c_str()))
      return corvakit_fail("arrangement", "%s is not an arrangement", file);
  }
  for (const char* p : places) {
    int lane = 0, start = 0, len = 1, repeats = 1;
    char name[48] = "";
    // The name is optional, so four matches are enough: "2:8:4:3" leaves it empty, and
    // "2:8:4:3:Chorus two" reads lane 2, start 8, length 4, 3 repeats and the name with its space.
    // The limit of 47 characters leaves room for the terminator.
    if (sscanf(p, "%d:%d:%d:%d:%47[^\n]", &lane, &start, &len, &repeats, name) < 4)
      return corvakit_usage_error(self, "--place needs LANE:START:LEN:REPEATS[:NAME]");
    // A lane past the current count is set up before the block is placed: with 4 lanes, lane 5
    // gives 6 > 4. Lanes at or above kCorvaArrangeLanes are left for corva_arrange_place to judge.
    if (lane + 1 > a.lanes && lane < kCorvaArrangeLanes) corva_arrange_set_lane(&a, lane, nullptr, nullptr);
    const int32_t id = corva_arrange_place(&a, lane, start, len, repeats, name, nullptr);
    if (!id) return corvakit_fail("arrangement", "no room for %s", p);
    // The start is read back from the placed block instead of repeating the one asked for.
    printf("placed %d at lane %d bar %d\n", id, lane, corva_arrange_find(&a, id)->start);
  }
  printf("lanes %d blocks %d end %d bar_w %g\n", a.lanes, a.count, corva_arrange_end(&a), a.bar_w);
  for (int i = 0; i < a.count; ++i) {
    const CorvaArrangeBlock& b = a.blocks[i];
    printf("block %d lane %d start %d len %d repeats %d name \"%s\"\n", b.id, b.lane, b.start, b.len, b.repeats, b.name);
  }
  if (at >= 0) {
    // One slot per possible lane; the index into both arrays is printed as the lane.
    int32_t ids[kCorvaArrangeLanes];
    float phases[kCorvaArrangeLanes];
    const int n = corva_arrange_sounding(&a, ids, phases, kCorvaArrangeLanes, at);
    for (int i = 0; i < n; ++i) printf("at %g lane %d block %d phase %.4f\n", at, i, ids[i], phases[i]);
  }
  if (save) {
    // Called twice: without a buffer to learn the length, then to fill a string of that size.
    const size_t len = corva_arrange_save(&a, nullptr, 0);
    std::string out(len, '\0');
    corva_arrange_save(&a, out.data(), out.size());
    FILE* f = fopen(file, "wb");
    // fclose belongs to the test because buffered bytes may reach the disk only then, and a full
    // disk would show up there.
    if (!f || fwrite(out.data(), 1, out.size(), f) != out.size() || fclose(f) != 0) {
      return corvakit_fail("arrangement", "could not write %s", file);
    }
    printf("saved %s\n", file);
  }
  return 0;
}

CORVAKIT_COMMAND({"arrangement", "FILE [--place LANE:START:LEN:REPEATS[:NAME]]... [--at BAR]",
                  "reads an arrangement file, places blocks and saves it, and tells what sounds at a bar",
                  run_arrangement});

// Makes one thumbnail per path. A folder is first summed up and then stands for its cover, and a
// path that fails is reported without stopping the others.
int run_thumbs(int argc, char** argv) {
  const CorvakitCommand* self = corvakit_command_find("thumbs");
  const char* dir = nullptr;
  int64_t max = 256;
  std::vector<const char*> paths;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--out") == 0) {
      if (!(dir = corvakit_option_value(argc, argv, &i))) return corvakit_usage_error(self, "--out needs a folder");
    } else if (strcmp(argv[i], "--max") == 0) {
      if (!corvakit_parse_int(corvakit_option_value(argc, argv, &i), 1, 4096, &max))
        return corvakit_usage_error(self, "--max needs a whole number from 1 to 4096");
    } else if (argv[i][0] == '-' && argv[i][1]) {
      return corvakit_usage_error(self, "unknown option %s", argv[i]);
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (paths.empty()) return corvakit_usage_error(self, "which files or folders?");
  if (dir && !corva_make_folders(dir, 0755)) return corvakit_fail("thumbs", "could not make %s", dir);
  int status = 0;
  for (const char* p : paths) {
    const char* source = p;
    char cover[1024] = "";
    if (corva_is_folder(p)) {
      CorvaFolderSum sum;
      corva_thumbs_folder_sum(p, 3, 1500, &sum);
      // The plus sign marks a picture count that was not finished: "40+" means at least 40 were
      // seen.
      printf("%s folder images %d%s videos %d\n", p, sum.images, sum.complete ? "" : "+", sum.videos);
      // A folder without a cover has had its line printed already; it is skipped without counting
      // as a failure.
      if (!corva_thumbs_cover_find(p, cover, sizeof cover)) continue;
      source = cover;
    }
    int32_t w = 0, h = 0;
    uint8_t* px = corva_thumbs_decode(source, static_cast<int32_t>(max), &w, &h);
    if (!px) {
      status = corvakit_fail("thumbs", "%s: no thumbnail", source);
      continue;
    }
    std::string name;
    if (dir) {
      // Named after the path given, not after the cover: the folder "trips" gives "trips.png"
      // whichever picture inside it was used.
      name = std::string(dir) + "/" + base_name(p) + ".png";
      if (!write_png(name.c_str(), px, w, h)) status = corvakit_fail("thumbs", "could not write %s", name.c_str());
    }
    printf("%s %d x %d%s%s\n", source, w, h, dir ? " " : "", name.c_str());
    free(px);
  }
  return status;
}

CORVAKIT_COMMAND({"thumbs", "PATH... [--max SIDE] [--out DIR]",
                  "makes thumbnails of pictures, videos and folders (their cover)", run_thumbs});

}  // namespace
