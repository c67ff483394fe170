// Layer links and session bus files: layers.ref as it is written, read and rewritten after a move
// (offsets and rates kept byte for byte, never shifted by what a path holds), groups of layered
// files with their offsets, bus.json with its clamps, and pipes named like either never blocking.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hask_layers.h"
#include "fifo_guard.h"
#include "test_support.h"

using hask_test::TempDir;

namespace {

using hask_test::read;

// Owns one HaskLayers for the length of a test: it starts zeroed and is freed when the scope ends,
// so an ASSERT that returns early still gives the links back. Use get() for the C calls and -> to
// read fields.
struct Layers {
  HaskLayers l = {};
  ~Layers() { hask_layers_free(&l); }
  HaskLayers* operator->() { return &l; }
  HaskLayers* get() { return &l; }
};

// ---------------------------------------------------------------------------------------------
// layers.ref
// ---------------------------------------------------------------------------------------------

TEST(LayersRef, TheFirstLinkCreatesTheFileWithItsHeader) {
  TempDir dir;
  const std::string base = dir.path();
  Layers layers;
  hask_layers_load(layers.get(), base.c_str());
  EXPECT_EQ(0, layers->count);
  // The offset is a count of frames at the rate that follows it, not seconds, so this link says
  // 96000 / 48000 = 2 s.
  ASSERT_EQ(0, hask_layers_add(layers.get(), (base + "/2026-03-14/101500/hask-abc123.wav").c_str(),
                               "/music/song.wav", 96000, 48000.0));
  // The same folder written in other letter case is still inside the base folder.
  std::string upper = base;
  // toupper is undefined for negative values, and a plain char may be negative for non-ASCII path
  // bytes, hence the cast to unsigned char first.
  for (char& c : upper) c = (char)toupper((unsigned char)c);
  ASSERT_EQ(0, hask_layers_add(layers.get(), (upper + "/d/t.wav").c_str(), (base + "/d/base.wav").c_str(), -5,
                               44100.25));
  // Two adds give one header line. Rates are written with three decimals (48000.0 as 48000.000,
  // 44100.25 as 44100.250), and paths inside the base folder are shortened to "./" while
  // /music/song.wav stays absolute.
  EXPECT_EQ("hask-layers 1\n"
            "layer=./2026-03-14/101500/hask-abc123.wav|/music/song.wav|96000|48000.000\n"
            "layer=./d/t.wav|./d/base.wav|-5|44100.250\n",
            read(base + "/layers.ref"));
  // Nothing was reloaded since the adds, so these checks prove that an add updates the list in
  // memory as well as the file.
  ASSERT_EQ(2, layers->count);
  EXPECT_STREQ("/music/song.wav", layers->links[0].base);
  EXPECT_EQ(96000, layers->links[0].offset);

  // Read back: "./" paths are the base folder again.
  Layers again;
  hask_layers_load(again.get(), base.c_str());
  ASSERT_EQ(2, again->count);
  EXPECT_EQ(base + "/2026-03-14/101500/hask-abc123.wav", std::string(again->links[0].layer));
  // Added under the upper-case folder, this path comes back in the base folder's own spelling,
  // because only "./d/t.wav" was stored.
  EXPECT_EQ(base + "/d/t.wav", std::string(again->links[1].layer));
  EXPECT_EQ(base + "/d/base.wav", std::string(again->links[1].base));
  EXPECT_EQ(-5, again->links[1].offset);
  EXPECT_DOUBLE_EQ(44100.25, again->links[1].rate);
}

TEST(LayersRef, AddRefusesWhatItCannotStore) {
  TempDir dir;
  Layers none;
  hask_layers_load(none.get(), nullptr);
  // Loading with a null folder gives an empty list that has nowhere to write, so even a valid link
  // is refused.
  EXPECT_EQ(-1, hask_layers_add(none.get(), "/a.wav", "/b.wav", 0, 48000));  // no folder

  Layers layers;
  hask_layers_load(layers.get(), dir.path().c_str());
  // Three kinds of refusal: an empty path, a rate that is not above zero, and a path holding "|",
  // "\n" or "\r", which would break the one-line, "|"-separated record.
  const struct {
    const char* layer;
    const char* base;
    double rate;
  } cases[] = {
      {"", "/b.wav", 48000},        {"/a.wav", "", 48000},          {"/a.wav", "/b.wav", 0},
      {"/a.wav", "/b.wav", -1},     {"/a|b.wav", "/b.wav", 48000},  {"/a.wav", "/b\n.wav", 48000},
      {"/a.wav", "/b\r.wav", 48000},
  };
  for (const auto& c : cases) EXPECT_EQ(-1, hask_layers_add(layers.get(), c.layer, c.base, 0, c.rate));
  EXPECT_EQ(0, layers->count);
  // A refused add must not leave even a file with only the header behind.
  EXPECT_FALSE(hask_test::exists(dir / "layers.ref"));
}

TEST(LayersRef, ReadingSkipsWhatIsNotALink) {
  TempDir dir;
  ASSERT_TRUE(hask_test::write_file(
      dir / "layers.ref",
      "hask-layers 1\r\n"
      "layer=/a.wav|/b.wav|10|0\n"             // rate 0
      "layer=/a.wav|/b.wav|10|-3\n"            // negative rate
      "layer=|/b.wav|10|48000\n"               // empty path
      "layer=/a.wav|/b.wav|ten|48000\n"        // offset not a number
      "layer=/a.wav|/b.wav|10|48k\n"           // rate not a number
      "layer=/a.wav|/b.wav|10\n"               // a field missing
      "layer=/a|x.wav|/b.wav|10|48000\n"       // a path holding "|": which one is ambiguous
      "comment=/a.wav|/b.wav|1|48000\n"
      "layer=/good.wav|/base.wav|480|48000.000\r\n"));
  Layers layers;
  hask_layers_load(layers.get(), dir.path().c_str());
  // Only the last line survives. It ends in "\r\n", and as trailing characters make a rate invalid
  // ("48k" above), the "\r" has to be dropped before the number is parsed.
  ASSERT_EQ(1, layers->count);
  EXPECT_STREQ("/good.wav", layers->links[0].layer);
  EXPECT_STREQ("/base.wav", layers->links[0].base);
  EXPECT_EQ(480, layers->links[0].offset);
}

TEST(LayersRef, AMovedSessionRewritesItsLinksAndKeepsTheNumbersAsWritten) {
  TempDir dir;
  const std::string base = dir.path();
  // The first link has its layer inside the folder to be moved, the second its base, and the third
  // lies in a folder that merely starts with the same name. 0096000 and 48000.5 are spelled so
  // that printing the parsed values again would show, as 96000 and 48000.500. The last line is no
  // link but has to survive.
  ASSERT_TRUE(hask_test::write_file(base + "/layers.ref",
                                    "hask-layers 1\n"
                                    "layer=./2026-03-14/101500/t1.wav|/music/x.wav|0096000|48000.5\n"
                                    "layer=/elsewhere/t.wav|./2026-03-14/101500/t1.wav|12|44100.000\n"
                                    "layer=./2026-03-14/101500x/t.wav|/music/x.wav|1|48000.000\n"
                                    "a line another version wrote\n"));
  Layers layers;
  hask_layers_load(layers.get(), base.c_str());
  ASSERT_EQ(3, layers->count);
  const std::string old_dir = base + "/2026-03-14/101500";
  const std::string new_dir = base + "/2026-03-14/101500 Talk";
  // Links 0 and 1 each have one path inside the old folder, which makes 2.
  EXPECT_EQ(2, hask_layers_moved(layers.get(), old_dir.c_str(), new_dir.c_str()));
  EXPECT_EQ(new_dir + "/t1.wav", std::string(layers->links[0].layer));
  EXPECT_EQ(new_dir + "/t1.wav", std::string(layers->links[1].base));
  // A prefix counts as a folder only when the path goes on with a separator; a plain string match
  // on ".../101500" would wrongly take "101500x" along.
  EXPECT_EQ(base + "/2026-03-14/101500x/t.wav", std::string(layers->links[2].layer));  // a sibling, not inside
  EXPECT_EQ("hask-layers 1\n"
            "layer=./2026-03-14/101500 Talk/t1.wav|/music/x.wav|0096000|48000.5\n"
            "layer=/elsewhere/t.wav|./2026-03-14/101500 Talk/t1.wav|12|44100.000\n"
            "layer=./2026-03-14/101500x/t.wav|/music/x.wav|1|48000.000\n"
            "a line another version wrote\n",
            read(base + "/layers.ref"));
  EXPECT_TRUE(hask_test::leftover_temps(base).empty());

  // A single file moves too; nothing to do gives 0.
  EXPECT_EQ(2, hask_layers_moved(layers.get(), "/music/X.WAV", "/music/y.wav"));  // letter case ignored
  EXPECT_EQ(0, hask_layers_moved(layers.get(), "/nothing/here", "/x"));
  // An empty old path is a prefix of every path, so it has to be turned away rather than matched.
  EXPECT_EQ(0, hask_layers_moved(layers.get(), "", "/x"));
  // A path the file could not hold is not taken on.
  const std::string before = read(base + "/layers.ref");
  EXPECT_EQ(0, hask_layers_moved(layers.get(), "/elsewhere/t.wav", "/else|where.wav"));
  // The refusal covers the list in memory too, otherwise it would disagree with the file until the
  // next load.
  EXPECT_EQ("/elsewhere/t.wav", std::string(layers->links[1].layer));
  EXPECT_EQ(before, read(base + "/layers.ref"));
}

// ---------------------------------------------------------------------------------------------
// Groups
// ---------------------------------------------------------------------------------------------

TEST(LayersGroup, OffsetsFollowTheLinksBothWays) {
  TempDir dir;
  Layers layers;
  hask_layers_load(layers.get(), dir.path().c_str());
  ASSERT_EQ(0, hask_layers_add(layers.get(), "/L.wav", "/B.wav", 96000, 48000));
  ASSERT_EQ(0, hask_layers_add(layers.get(), "/M.wav", "/L.wav", 44100, 44100));  // a layer over the layer
  HaskLayerMember out[8];
  // Asked for in lower case, /B.wav is still found, and the file asked about is not among its own
  // results. L starts 96000 / 48000 = 2 s after B, and M 44100 / 44100 = 1 s after L, so M is at 2
  // + 1 = 3 s.
  ASSERT_EQ(2, hask_layers_group(layers.get(), "/b.wav", out, 8));
  EXPECT_STREQ("/L.wav", out[0].path);
  EXPECT_DOUBLE_EQ(2.0, out[0].offset);
  EXPECT_STREQ("/M.wav", out[1].path);
  EXPECT_DOUBLE_EQ(3.0, out[1].offset);
  // Seen from L, the link to B is followed backwards and its sign flips to -2 s, while M keeps its
  // +1 s.
  ASSERT_EQ(2, hask_layers_group(layers.get(), "/L.wav", out, 8));
  EXPECT_STREQ("/B.wav", out[0].path);
  EXPECT_DOUBLE_EQ(-2.0, out[0].offset);
  EXPECT_DOUBLE_EQ(1.0, out[1].offset);
  // The last argument is the room in out: two files are linked, but only one is written and
  // counted.
  EXPECT_EQ(1, hask_layers_group(layers.get(), "/L.wav", out, 1));
  EXPECT_EQ(0, hask_layers_group(layers.get(), "/unlinked.wav", out, 8));
}

TEST(LayersGroup, AChainOfMoreThanEightGivesEight) {
  TempDir dir;
  Layers layers;
  hask_layers_load(layers.get(), dir.path().c_str());
  // Each file is a layer over the one before it, 48000 / 48000 = 1 s later: twelve links joining
  // f0 to f12.
  for (int i = 0; i < 12; ++i)
    ASSERT_EQ(0, hask_layers_add(layers.get(), ("/f" + std::to_string(i + 1) + ".wav").c_str(),
                                 ("/f" + std::to_string(i) + ".wav").c_str(), 48000, 48000));
  // There is room for 16, so the stop at eight comes from the group call itself and not from the
  // caller's array.
  HaskLayerMember out[16];
  ASSERT_EQ(8, hask_layers_group(layers.get(), "/f0.wav", out, 16));
  // The nearest files are kept: f1 to f8, at 1 to 8 s.
  for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(i + 1.0, out[i].offset);
}

// ---------------------------------------------------------------------------------------------
// bus.json
// ---------------------------------------------------------------------------------------------

TEST(SessionBus, SavedAndLoadedValues) {
  TempDir dir;
  const HaskBus bus = {-3.5f, 0.25f, 2.0f, -1.5f, 0.4f, -0.2f, 1};
  ASSERT_EQ(1, hask_bus_save(dir.path().c_str(), &bus));
  // The exact text pins the format: two decimals for the dB values, three for pan, heat and tone,
  // and a plain integer for bypass.
  EXPECT_EQ("{ \"gain_db\": -3.50, \"pan\": 0.250, \"low_db\": 2.00, \"high_db\": -1.50, \"heat\": 0.400, "
            "\"tone\": -0.200, \"bypass\": 1 }\n",
            read(dir / "bus.json"));
  HaskBus back;
  ASSERT_EQ(1, hask_bus_load(dir.path().c_str(), &back));
  EXPECT_FLOAT_EQ(-3.5f, back.gain_db);
  EXPECT_FLOAT_EQ(0.25f, back.pan);
  EXPECT_FLOAT_EQ(-0.2f, back.tone);
  EXPECT_EQ(1, back.bypass);
  EXPECT_EQ(0, hask_bus_save("", &bus));
}

TEST(SessionBus, ValuesAreClampedAndMissingOnesAreZero) {
  TempDir dir;
  // In the first case gain 40 becomes 12, pan -9 becomes -1, low -99 becomes -12, high 13 becomes
  // 12, heat 5 becomes 1 and bypass 2 becomes 1, while the absent tone is 0. The second shows the
  // other ends: gain stops at -24, heat at 0 and tone at 1. A nan or a string counts as absent.
  const struct {
    const char* text;
    HaskBus want;
  } cases[] = {
      {"{\"gain_db\": 40, \"pan\":-9, \"low_db\" :\t-99, \"high_db\": 13, \"heat\": 5, \"bypass\": 2}",
       {12, -1, -12, 12, 1, 0, 1}},
      {"{\"gain_db\": -40, \"heat\": -1, \"tone\": 3, \"bypass\": 0}", {-24, 0, 0, 0, 0, 1, 0}},
      {"{\"tone\": nan, \"pan\": \"x\"}", {0, 0, 0, 0, 0, 0, 0}},
      {"not json at all", {0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(hask_test::write_file(dir / "bus.json", c.text));
    HaskBus b;
    // A file that can be read gives 1 even when nothing in it parses; 0 is for a file that could
    // not be loaded.
    ASSERT_EQ(1, hask_bus_load(dir.path().c_str(), &b));
    // Comparing bytes is stricter than comparing fields: a -0.0f would fail against 0.0f, and so
    // could padding if HaskBus ever gained some.
    EXPECT_EQ(0, memcmp(&c.want, &b, sizeof b));
  }
  // Filled with ones so that the zeros below prove the failed load cleared the struct instead of
  // leaving it untouched.
  HaskBus b = {1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(0, hask_bus_load((dir.path() + "/missing").c_str(), &b));
  HaskBus zero = {};
  EXPECT_EQ(0, memcmp(&zero, &b, sizeof b));
  EXPECT_TRUE(hask_bus_is_unity(&b));
  b.tone = 0.5f;
  b.bypass = 1;
  EXPECT_TRUE(hask_bus_is_unity(&b));  // tone and bypass are not part of it
  b.pan = 0.1f;
  EXPECT_FALSE(hask_bus_is_unity(&b));
}

// A pipe named layers.ref or bus.json reads as no file: loading never waits for a writer.
TEST(LayersRef, PipesNamedLikeTheFilesNeverBlock) {
  TempDir dir;
  const std::vector<std::string> fifos = {dir / "layers.ref", dir / "bus.json"};
  for (const std::string& f : fifos) ASSERT_TRUE(fifo_guard::make_fifo(f)) << f;
  Layers layers;
  // Capturing by reference is sound even on a timeout, because returns_within waits for the call
  // to end before it returns.
  EXPECT_TRUE(fifo_guard::returns_within([&] { hask_layers_load(layers.get(), dir.path().c_str()); }, fifos, 5000));
  EXPECT_EQ(0, layers->count);
  HaskBus bus = {1, 1, 1, 1, 1, 1, 1};
  // Starts at a value the load is not expected to give, so the 0 below must come from the call.
  int loaded = -1;
  EXPECT_TRUE(
      fifo_guard::returns_within([&] { loaded = hask_bus_load(dir.path().c_str(), &bus); }, fifos, 5000));
  EXPECT_EQ(0, loaded);
  HaskBus zero = {};
  EXPECT_EQ(0, memcmp(&zero, &bus, sizeof bus));
  // Nor does a link added onto it: refused, the pipe left as it is. (Should the add wait for a
  // reader, the guard's reader goes away at once: the write must fail, not end the test program.)
  void (*was)(int) = signal(SIGPIPE, SIG_IGN);
  // Starts at 0, the success value, so the -1 below can only come from a refusal.
  int added = 0;
  EXPECT_TRUE(fifo_guard::returns_within(
      [&] { added = hask_layers_add(layers.get(), (dir / "a.wav").c_str(), (dir / "b.wav").c_str(), 0, 48000); },
      fifos, 5000));
  // The signal's handling is process-wide, so it is put back for the tests that run after this
  // one.
  signal(SIGPIPE, was);
  EXPECT_EQ(-1, added);
}

}  // namespace
