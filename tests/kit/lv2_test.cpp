// The LV2 host against Debian's lsp-plugins-lv2: scanning with a broken bundle beside the real
// ones, a mono effect on a stereo block, blocks over the maximum, controls, refusals, and the kit
// program's `plugins run` cutting the lows of a tone (measured with sox). Test thread only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corva_lv2.h"
#include "kit/alloc_count.h"
#include "test_support.h"

using namespace hask_test;

namespace {

// Only looked up and linked to, so no test scans the installed folder itself.
constexpr const char* kLsp = "/usr/lib/lv2/lsp-plugins.lv2";
// The part after the last slash is also the base name of the plug-in's .ttl file in the bundle;
// SetUp relies on that.
constexpr const char* kEqStereo = "http://lsp-plug.in/plugins/lv2/para_equalizer_x16_stereo";
constexpr const char* kEqMono = "http://lsp-plug.in/plugins/lv2/para_equalizer_x16_mono";

// A plug-in folder of the test's own (a broken bundle, one without a manifest, one whose binary
// is missing) searched before the system's.
class Lv2 : public testing::Test {
 protected:
  // Builds the whole search folder before each test. A skip or a failed ASSERT in here also keeps
  // the test body from running, so the tests can take path_ and the linked bundle as given.
  void SetUp() override {
    struct stat st;
    if (stat(kLsp, &st) != 0) GTEST_SKIP() << "lsp-plugins-lv2 is not installed";
    mkdir((tmp_ / "lv2").c_str(), 0755);
    // empty.lv2 gets no file after this, which is its whole fault.
    for (const char* b : {"broken.lv2", "empty.lv2", "ghost.lv2"}) mkdir((tmp_ / "lv2/" + b).c_str(), 0755);
    write_file(tmp_ / "lv2/broken.lv2/manifest.ttl", "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                                       "<urn:broken> a lv2:Plugin ;\n  lv2:binary <x.so> \n  oops .\n");
    // Well-formed Turtle with a name and a port, so the absent ghost.so is the only thing left to
    // refuse.
    write_file(tmp_ / "lv2/ghost.lv2/manifest.ttl",
               "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
               "<urn:test:ghost> a lv2:Plugin ; lv2:binary <ghost.so> ; doap:name \"Ghost\" ;\n"
               "  lv2:port [ a lv2:AudioPort, lv2:OutputPort ; lv2:index 0 ; lv2:symbol \"out\" ; lv2:name \"Out\" ] .\n");
    // Two of lsp's plug-ins in a bundle of their own, so a scan does not read all of lsp's.
    const std::string lsp = tmp_ / "lv2/lsp.lv2";
    mkdir(lsp.c_str(), 0755);
    std::string binary;
    // Takes the last .so whose name has no "ui" in it. The size check comes first because size() -
    // 3 would wrap round on a shorter name and compare would throw.
    for (const std::string& e : entries(kLsp))
      if (e.size() > 3 && e.compare(e.size() - 3, 3, ".so") == 0 && e.find("ui") == std::string::npos) binary = e;
    ASSERT_FALSE(binary.empty());
    std::string manifest = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                           "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
    for (const char* uri : {kEqStereo, kEqMono}) {
      // Steps past the last slash, giving for example para_equalizer_x16_stereo.
      const std::string name = strrchr(uri, '/') + 1;
      manifest += "<" + std::string(uri) + "> a lv2:Plugin ; lv2:binary <" + binary + "> ; rdfs:seeAlso <" + name +
                  ".ttl> .\n";
      // The manifest names the .ttl relative to its own bundle, so the link must carry exactly the
      // name written in rdfs:seeAlso.
      ASSERT_EQ(symlink((std::string(kLsp) + "/" + name + ".ttl").c_str(), (lsp + "/" + name + ".ttl").c_str()), 0);
    }
    ASSERT_EQ(symlink((std::string(kLsp) + "/" + binary).c_str(), (lsp + "/" + binary).c_str()), 0);
    write_file(lsp + "/manifest.ttl", manifest);
    path_ = tmp_ / "lv2";
  }

  TempDir tmp_;
  std::string path_;
};

TEST_F(Lv2, ABrokenBundleIsSkippedWithItsReasonAndTheRestAreListed) {
  // In place before the world is made, so the folder is found whether the host reads the variable
  // on creation or on scan.
  ScopedEnv env("LV2_PATH", path_.c_str());
  CorvaLv2World* world = corva_lv2_world_create();
  ASSERT_NE(world, nullptr);
  std::vector<CorvaFxHostEntry> entries(1024);
  std::vector<CorvaLv2Skip> skipped(1024);
  int skipped_count = 0;
  const int n = corva_lv2_scan(world, entries.data(), 1024, skipped.data(), 1024, &skipped_count);
  bool eq = false;
  // The entry's path holds the plug-in's URI, not a file path; wrapping one side in std::string
  // compares the characters.
  for (int i = 0; i < n; i++) eq = eq || entries[(size_t)i].path == std::string(kEqStereo);
  EXPECT_TRUE(eq) << n << " plug-ins";
  std::string reasons;
  // Bounded by the array as well as by the count, since the count may be larger than the room
  // given.
  for (int i = 0; i < skipped_count && i < 1024; i++)
    reasons += std::string(skipped[(size_t)i].what) + ": " + skipped[(size_t)i].reason + "\n";
  // The slash operator joins the folder and the rest of the string, so the text sought is the
  // bundle's full path followed by its reason.
  EXPECT_NE(reasons.find(tmp_ / "lv2/broken.lv2: BAD TURTLE IN manifest.ttl LINE 4"), std::string::npos) << reasons;
  EXPECT_NE(reasons.find(tmp_ / "lv2/empty.lv2: NO manifest.ttl"), std::string::npos) << reasons;
  EXPECT_NE(reasons.find("urn:test:ghost: BINARY MISSING"), std::string::npos) << reasons;
  char err[128] = "";
  // Creating a listed but unusable plug-in repeats the scan's reason, while a URI that no bundle
  // declares gets a different one.
  EXPECT_EQ(corva_au_create(world, "urn:test:ghost", 256, false, err, sizeof err, 48000), nullptr);
  EXPECT_STREQ(err, "BINARY MISSING");
  EXPECT_EQ(corva_au_create(world, "urn:nobody", 256, false, err, sizeof err, 48000), nullptr);
  EXPECT_STREQ(err, "NO UNIT");
  corva_lv2_world_destroy(world);
  const RunResult r = run({CORVAKIT_BINARY, "plugins", "list", "--skipped"}, {"LV2_PATH=" + path_});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The two trailing spaces end the URI, so a longer URI starting the same way does not match.
  EXPECT_NE(r.out.find(std::string(kEqStereo) + "  "), std::string::npos);
  EXPECT_NE(r.out.find("skipped " + tmp_ / "lv2/broken.lv2: BAD TURTLE"), std::string::npos) << r.out;
}

TEST_F(Lv2, AMonoEffectFillsBothSidesAndALongBlockPassesUnchanged) {
  ScopedEnv env("LV2_PATH", path_.c_str());
  CorvaLv2World* world = corva_lv2_world_create();
  char err[128] = "";
  CorvaAu* au = corva_au_create(world, kEqMono, 256, false, err, sizeof err, 48000);
  ASSERT_NE(au, nullptr) << err;
  EXPECT_EQ(corva_au_input_channels(au), 1);
  EXPECT_EQ(corva_au_output_channels(au), 1);
  EXPECT_TRUE(corva_au_set_control(au, "g_out", 0.5f));
  EXPECT_FALSE(corva_au_set_control(au, "no_such", 1));
  // Refusing NAN must also leave the 0.5 in place; the level of 0.1 checked below depends on it.
  EXPECT_FALSE(corva_au_set_control(au, "g_out", NAN));
  // A steady 0.4 left and 0.0 right is mixed to 0.2, halved by the output gain, on both sides.
  std::vector<float> l(257), r(257);
  // 40 blocks of 256 are 10240 frames, about 0.21 s at 48 kHz, and only the last block is checked.
  // Both sides are refilled each time because the output overwrites the input.
  for (int block = 0; block < 40; block++) {
    l.assign(257, 0.4f);
    r.assign(257, 0.0f);
    corva_au_process(au, l.data(), r.data(), 256);
  }
  EXPECT_NEAR(l[255], 0.1f, 0.01f);
  // Exact equality holds because the single output channel is written to both sides.
  EXPECT_EQ(l[255], r[255]);
  EXPECT_EQ(corva_au_sample_time(au), 40 * 256.0);
  EXPECT_EQ(corva_au_last_status(au), 0);
  // One frame over the maximum of 256. The block must come back as 0.4 rather than the processed
  // 0.1, and the clock must not move.
  l.assign(257, 0.4f);
  corva_au_process(au, l.data(), r.data(), 257);
  EXPECT_EQ(l[0], 0.4f);
  EXPECT_EQ(corva_au_sample_time(au), 40 * 256.0);
  CorvaPlugIface* plug = corva_au_plug(au);
  ASSERT_NE(plug, nullptr);
  // The plug interface drives the same unit, so its 16 frames add to the same clock: 10256.
  plug->plug_process(plug->context, l.data(), r.data(), 16);
  EXPECT_EQ(corva_au_sample_time(au), 40 * 256.0 + 16);
  if (alloc_count::kAvailable && alloc_count::install()) {
    EXPECT_EQ(0, alloc_count::count([&] {
                for (int i = 0; i < 4; i++) {
                  // The message is packed with the status in the low byte: 0x90 note on, 0x3C note
                  // 60, 0x7F velocity 127.
                  plug->plug_midi(plug->context, 0x7F3C90);
                  plug->plug_process(plug->context, l.data(), r.data(), 256);
                }
              }));
  }
  // The unit goes before the world it was created from.
  corva_au_destroy(au);
  corva_lv2_world_destroy(world);
}

// The host's own test instrument: MIDI in through an atom port, the caller's input ignored.
TEST_F(Lv2, AnInstrumentPlaysItsMidiAndIgnoresTheInput) {
  const std::string bundle = tmp_ / "lv2/synth.lv2";
  mkdir(bundle.c_str(), 0755);
  const std::string module = std::string(HASK_TEST_PLUGIN_DIR) + "/../test_lv2/tp_lv2_synth.so";
  // symlink succeeds even when its target does not exist, so a wrong module path shows up only
  // when the unit is created.
  ASSERT_EQ(symlink(module.c_str(), (bundle + "/tp_lv2_synth.so").c_str()), 0);
  write_file(bundle + "/manifest.ttl",
             "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
             "<urn:hask:test:synth> a lv2:Plugin ; lv2:binary <tp_lv2_synth.so> ; rdfs:seeAlso <synth.ttl> .\n");
  // Index 0 takes MIDI and 1 and 2 are the audio outputs. With no audio input declared, the unit
  // reports 0 input channels.
  write_file(bundle + "/synth.ttl",
             "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
             "@prefix doap: <http://usefulinc.com/ns/doap#> .\n@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
             "<urn:hask:test:synth> a lv2:Plugin, lv2:InstrumentPlugin ; doap:name \"Test Synth\" ;\n"
             "  lv2:requiredFeature urid:map ;\n"
             "  lv2:port [ a lv2:InputPort, atom:AtomPort ; atom:bufferType atom:Sequence ;\n"
             "    atom:supports <http://lv2plug.in/ns/ext/midi#MidiEvent> ; lv2:index 0 ; lv2:symbol \"midi\" ;\n"
             "    lv2:name \"MIDI\" ] ,\n"
             "  [ a lv2:OutputPort, lv2:AudioPort ; lv2:index 1 ; lv2:symbol \"left\" ; lv2:name \"Left\" ] ,\n"
             "  [ a lv2:OutputPort, lv2:AudioPort ; lv2:index 2 ; lv2:symbol \"right\" ; lv2:name \"Right\" ] .\n");
  ScopedEnv env("LV2_PATH", path_.c_str());
  CorvaLv2World* world = corva_lv2_world_create();
  EXPECT_TRUE(corva_lv2_is_instrument(world, "urn:hask:test:synth"));
  char err[128] = "";
  CorvaAu* au = corva_au_create(world, "urn:hask:test:synth", 128, true, err, sizeof err, 48000);
  ASSERT_NE(au, nullptr) << err;
  EXPECT_EQ(corva_au_input_channels(au), 0);
  CorvaPlugIface* plug = corva_au_plug(au);
  // Filled with 0.9 so that a zero afterwards proves the block was overwritten, not just left
  // alone.
  std::vector<float> l(128, 0.9f), r(128, 0.9f);
  plug->plug_process(plug->context, l.data(), r.data(), 128);
  EXPECT_EQ(l[5], 0.0f) << "silent before a note, whatever came in";
  plug->plug_midi(plug->context, 0x403C90);  // note on, velocity 64
  plug->plug_process(plug->context, l.data(), r.data(), 128);
  // The level is velocity over 127, about 0.504. Checking near the start of one side and at the
  // end of the other shows the note sounding across the block.
  EXPECT_NEAR(l[5], 64.0f / 127, 1e-6);
  EXPECT_NEAR(r[127], 64.0f / 127, 1e-6);
  plug->plug_midi(plug->context, 0x003C80);  // note off
  plug->plug_process(plug->context, l.data(), r.data(), 128);
  EXPECT_EQ(r[0], 0.0f);
  corva_au_destroy(au);
  corva_lv2_world_destroy(world);
}

// RMS of the second half of a WAV as sox's stat reports it.
double rms_of(const std::string& wav) {
  // Dropping the first 0.5 s of the one-second tones leaves out the filter's onset. sox prints
  // stat's report on stderr, hence r.err.
  const RunResult r = run({"sox", wav, "-n", "trim", "0.5", "stat"});
  const size_t at = r.err.find("RMS     amplitude:");
  // 18 is the length of the label sought, and atof skips the blanks after it. A missing label
  // gives -1, which fails the caller's checks on either file.
  return at == std::string::npos ? -1 : atof(r.err.c_str() + at + 18);
}

TEST_F(Lv2, ProgramRunsAToneThroughAHighPass) {
  if (!have_program("sox")) GTEST_SKIP() << "no sox";
  struct Tone {
    int hz;
    double lowest, highest;  // kept share of the RMS after the high-pass at 1 kHz
  } tones[] = {{100, 0, 0.05}, {8000, 0.85, 1.1}};
  // Each tone is made, filtered by the program and compared with itself, one well below the 1 kHz
  // cutoff and one well above.
  for (const Tone& t : tones) {
    const std::string in = tmp_ / ("tone" + std::to_string(t.hz) + ".wav");
    const std::string out = tmp_ / ("cut" + std::to_string(t.hz) + ".wav");
    ASSERT_EQ(run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "32", "-e", "floating-point", in, "synth", "1", "sine",
                   std::to_string(t.hz), "vol", "0.5"})
                  .exit_code,
              0);
    const RunResult r = run({CORVAKIT_BINARY, "plugins", "run", kEqStereo, in, out, "--set", "ft_0=2", "--set",
                             "f_0=1000", "--set", "s_0=3"},
                            {"LV2_PATH=" + path_});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const double before = rms_of(in), after = rms_of(out);
    // A sine at 0.5 has an RMS of about 0.354. This also stops a failed measurement or a silent
    // file from reaching the division.
    ASSERT_GT(before, 0.3);
    EXPECT_GE(after / before, t.lowest) << t.hz << " Hz";
    EXPECT_LE(after / before, t.highest) << t.hz << " Hz";
  }
  // Reuses the tone100.wav left by the loop, so the input is good and the unknown control is what
  // fails the run.
  const RunResult bad = run({CORVAKIT_BINARY, "plugins", "run", kEqStereo, tmp_ / "tone100.wav", tmp_ / "x.wav", "--set",
                             "nothing=1"},
                            {"LV2_PATH=" + path_});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("has no control nothing"), std::string::npos) << bad.err;
}

}  // namespace
