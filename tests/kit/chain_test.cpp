// Tests of chains: the timeline (slides limited by both links, gaps), the mixdown's crossfade and
// resampling, links that can't be read, the span cache, the file written byte for byte with links
// beside it relative, a chain read as audio through the decoder, and the bounds a hostile file
// meets (gaps, link count, mix length, a mix shorter than a frame, one decode per source).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

#include "corva_audio.h"
#include "corva_chain.h"
#include "test_support.h"

namespace {

using hask_test::TempDir;

// A mono file of `seconds` at `rate` holding one constant level.
std::string level_file(const TempDir& tmp, const std::string& name, double seconds, double rate, float level) {
  const std::string path = tmp / name;
  std::vector<float> s((size_t)(seconds * rate), level);
  EXPECT_TRUE(corva_audio_write_wav(path.c_str(), s.data(), 1, (int64_t)s.size(), rate));
  return path;
}

CorvaChain make(const std::string& path, const std::vector<std::string>& files, const std::vector<double>& slides) {
  CorvaChain c;
  corva_chain_init(&c, path.c_str());
  for (size_t i = 0; i < files.size(); i++) {
    EXPECT_TRUE(corva_chain_insert(&c, (int)i, files[i].c_str()));
    c.links[i].slide = slides[i];
  }
  return c;
}

TEST(ChainLayout, SlidesAreLimitedByBothLinksAndANegativeSlideIsAGap) {
  CorvaChain c = make("/x/a.chain", {"/a", "/b", "/c"}, {0, 5, -1});
  const double durations[] = {3, 10, 4};
  double starts[3], kept[3], slides[3], total = 0;
  EXPECT_EQ(corva_chain_layout(&c, durations, starts, kept, slides, &total), 3);
  EXPECT_EQ(starts[0], 0);
  EXPECT_EQ(starts[1], 0) << "a 5 s slide against a 3 s link is 3 s";
  EXPECT_EQ(slides[1], 3);
  EXPECT_EQ(starts[2], 11) << "a slide of -1 leaves a second of silence";
  EXPECT_EQ(slides[2], 0);
  EXPECT_EQ(total, 15);
  // A link that was not read takes no room.
  const double unread[] = {3, 0, 4};
  corva_chain_layout(&c, unread, starts, kept, slides, &total);
  EXPECT_EQ(kept[1], 0);
  EXPECT_EQ(starts[2], 4) << "the gap follows the last link that kept something";
  corva_chain_free(&c);
  CorvaChainLink l{};
  l.in = 2;
  l.out = 50;
  EXPECT_EQ(corva_chain_kept(&l, 10), 8);
  EXPECT_EQ(corva_chain_kept(&l, 0), 0);
}

TEST(ChainMix, TwoLinksCrossfadeLinearlyAndTheLaterWinsInTheOverlap) {
  TempDir tmp;
  const std::string a = level_file(tmp, "a.wav", 10, 8000, 0.5f), b = level_file(tmp, "b.wav", 10, 8000, 0.25f);
  CorvaChain c = make(tmp / "two.chain", {a, b}, {0, 2});
  CorvaAudio out{};
  CorvaChainSpans spans{};
  char err[96] = "x";
  ASSERT_EQ(corva_chain_flatten(&c, &out, &spans, nullptr, err, sizeof err), 0);
  EXPECT_STREQ(err, "");
  EXPECT_EQ(out.channels, 2);
  EXPECT_EQ(out.rate, 8000);
  EXPECT_EQ(out.frames, 18 * 8000);
  auto left = [&](double t) { return out.samples[2 * (int64_t)(t * 8000)]; };
  EXPECT_NEAR(left(5), 0.5f, 1e-4);
  EXPECT_NEAR(left(9), 0.5f * 0.5f + 0.25f * 0.5f, 1e-3) << "halfway through the 2 s crossfade";
  EXPECT_NEAR(left(15), 0.25f, 1e-4);
  EXPECT_EQ(corva_chain_link_at(&spans, 9), 1);
  EXPECT_EQ(corva_chain_link_at(&spans, 7.9), 0);
  EXPECT_EQ(corva_chain_link_at(&spans, 18), -1);
  CorvaChainSpans cached{};
  ASSERT_TRUE(corva_chain_spans((tmp / "TWO.chain").c_str(), &cached)) << "kept by path, ignoring case";
  EXPECT_EQ(cached.count, 2);
  EXPECT_EQ(cached.total, 18);
  corva_chain_map_free(&cached);
  corva_chain_map_free(&spans);
  corva_audio_free(&out);
  corva_chain_free(&c);
}

TEST(ChainMix, UnreadableLinksTakeNoTimeAndOtherRatesAreResampled) {
  TempDir tmp;
  const std::string a = level_file(tmp, "a.wav", 1, 48000, 0.5f), b = level_file(tmp, "b.wav", 2, 44100, 0.25f);
  CorvaChain c = make(tmp / "c.chain", {a, tmp / "missing.wav", b}, {0, 0, 0});
  CorvaAudio out{};
  char err[96] = "";
  ASSERT_EQ(corva_chain_flatten(&c, &out, nullptr, nullptr, err, sizeof err), 0);
  EXPECT_STREQ(err, "") << "a mix that succeeds says nothing";
  EXPECT_EQ(out.rate, 48000);
  EXPECT_EQ(out.frames, 3 * 48000);
  EXPECT_NEAR(out.samples[2 * 48000 * 2], 0.25f, 1e-4) << "the 44.1 kHz link plays at its own speed";
  corva_audio_free(&out);
  corva_chain_free(&c);

  CorvaChain none = make(tmp / "none.chain", {tmp / "missing.wav"}, {0});
  EXPECT_EQ(corva_chain_flatten(&none, &out, nullptr, nullptr, err, sizeof err), -2);
  EXPECT_STREQ(err, "FILE NOT FOUND") << "the first link's failure";
  corva_chain_free(&none);
  CorvaChain empty;
  corva_chain_init(&empty, "/x/e.chain");
  EXPECT_EQ(corva_chain_flatten(&empty, &out, nullptr, nullptr, err, sizeof err), -2);
  EXPECT_STREQ(err, "EMPTY CHAIN");
}

TEST(ChainFile, WritesTheLayoutAndLinksBesideItRelative) {
  TempDir tmp;
  const std::string a = level_file(tmp, "a.wav", 1, 8000, 0.5f);
  CorvaChain c = make(tmp / "set.chain", {a, "/elsewhere/q\"t.wav"}, {0, 0.25});
  c.links[0].in = 0.5;
  ASSERT_TRUE(corva_chain_save(&c));
  EXPECT_EQ(hask_test::read(tmp / "set.chain"),
            "{\"chain\":1,\"name\":\"set\",\"links\":[\n  {\"file\":\"a.wav\",\"in\":0.5,\"out\":-1,\"slide\":0},\n"
            "  {\"file\":\"/elsewhere/q\\\"t.wav\",\"in\":0,\"out\":-1,\"slide\":0.25}\n]}\n");
  CorvaChain back;
  ASSERT_TRUE(corva_chain_load(&back, (tmp / "set.chain").c_str()));
  ASSERT_EQ(back.count, 2);
  EXPECT_EQ(std::string(back.links[0].file), a) << "made absolute again";
  EXPECT_EQ(std::string(back.links[1].file), "/elsewhere/q\"t.wav");
  EXPECT_EQ(back.links[1].slide, 0.25);
  EXPECT_EQ(corva_chain_find(&back, (tmp / "A.WAV").c_str()), 0);
  EXPECT_TRUE(corva_chain_move(&back, 1, 0));
  EXPECT_EQ(corva_chain_find(&back, a.c_str()), 1);
  EXPECT_FALSE(corva_chain_move(&back, 0, 2));
  corva_chain_remove(&back, 0);
  EXPECT_EQ(back.count, 1);
  corva_chain_free(&back);
  corva_chain_free(&c);

  ASSERT_TRUE(hask_test::write_file(tmp / "plain.chain", "{\"links\":[{\"file\":\"a.wav\"}]}"));
  EXPECT_FALSE(corva_chain_load(&back, (tmp / "plain.chain").c_str())) << "no \"chain\" key: no chain";
  EXPECT_EQ(back.count, 0);
  corva_chain_free(&back);
  char path[64];
  EXPECT_TRUE(corva_chain_default_path("/m/take 1.wav", path, sizeof path));
  EXPECT_STREQ(path, "/m/take 1.chain");
  EXPECT_FALSE(corva_chain_default_path("/m/take.wav", path, 8));
  EXPECT_TRUE(corva_chain_is("x.CHAIN"));
  EXPECT_FALSE(corva_chain_is(".chain"));
}

// A link in a folder named like the chain's but for case is another folder: written absolute, it
// loads back as the same file, not as one beside the chain.
TEST(ChainFile, ALinkInAFolderThatDiffersOnlyByCaseStaysWhereItIs) {
  TempDir tmp;
  ASSERT_EQ(0, mkdir((tmp / "Set").c_str(), 0700));
  ASSERT_EQ(0, mkdir((tmp / "set").c_str(), 0700));
  const std::string other = tmp / "Set/a.wav";
  CorvaChain c = make(tmp / "set/mix.chain", {other}, {0});
  ASSERT_TRUE(corva_chain_save(&c));
  CorvaChain back;
  ASSERT_TRUE(corva_chain_load(&back, (tmp / "set/mix.chain").c_str()));
  ASSERT_EQ(back.count, 1);
  EXPECT_EQ(std::string(back.links[0].file), other);
  corva_chain_free(&back);
  corva_chain_free(&c);
}

TEST(ChainFile, AChainReadsAsAudioThroughTheDecoder) {
  TempDir tmp;
  level_file(tmp, "a.wav", 1, 8000, 0.5f);
  ASSERT_TRUE(hask_test::write_file(tmp / "song.chain",
                                    "{\"chain\":1,\"links\":[{\"file\":\"a.wav\"},{\"file\":\"a.wav\",\"slide\":0.5}]}"));
  CorvaAudio out{};
  char err[96];
  ASSERT_EQ(corva_audio_decode((tmp / "song.chain").c_str(), &out, nullptr, err, sizeof err), 0) << err;
  EXPECT_EQ(out.frames, (int64_t)(1.5 * 8000));
  EXPECT_EQ(out.channels, 2);
  corva_audio_free(&out);
  ASSERT_TRUE(hask_test::write_file(tmp / "bad.chain", "{\"links\":[]}"));
  EXPECT_EQ(corva_audio_decode((tmp / "bad.chain").c_str(), &out, nullptr, err, sizeof err), -2);
  EXPECT_STREQ(err, "NOT A CHAIN");
}

// ---------------------------------------------------------------------------------------------
// Bounds: what a chain file can make the mixdown do
// ---------------------------------------------------------------------------------------------

// Two 1 s links at 8 kHz with the second link's slide as the file gives it, mixed through the
// decoder: a slide that is no number counts as none, a gap longer than the bound as the bound.
struct SlideCase {
  const char* name;
  const char* slide;  // JSON number text
  double seconds;     // the mix's length
};

class ChainBoundsSlides : public ::testing::TestWithParam<SlideCase> {};

TEST_P(ChainBoundsSlides, AGapIsBoundedBeforeItBecomesFrames) {
  TempDir tmp;
  level_file(tmp, "a.wav", 1, 8000, 0.5f);
  ASSERT_TRUE(hask_test::write_file(tmp / "s.chain", std::string("{\"chain\":1,\"links\":[{\"file\":\"a.wav\"},"
                                                                 "{\"file\":\"a.wav\",\"slide\":") +
                                                         GetParam().slide + "}]}"));
  CorvaAudio out{};
  char err[96];
  ASSERT_EQ(corva_audio_decode((tmp / "s.chain").c_str(), &out, nullptr, err, sizeof err), 0) << err;
  EXPECT_EQ(out.frames, (int64_t)(GetParam().seconds * 8000));
  EXPECT_EQ(out.channels, 2);
  // The second link sounds at the very end, after the gap.
  if (out.frames > 0) {
    EXPECT_NEAR(out.samples[(out.frames - 1) * 2], 0.5f, 1e-4);
  }
  corva_audio_free(&out);
}

INSTANTIATE_TEST_SUITE_P(
    Slides, ChainBoundsSlides,
    ::testing::Values(SlideCase{"half_overlap", "0.5", 1.5}, SlideCase{"gap_of_two", "-2", 4},
                      SlideCase{"gap_past_the_bound", "-30000", 2 + kCorvaChainMaxGapSeconds},
                      SlideCase{"gap_past_any_frame_count", "-1e300", 2 + kCorvaChainMaxGapSeconds},
                      SlideCase{"overlap_past_any_number", "1e300", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChainBounds, ASlideThatIsNoNumberCountsAsNone) {
  CorvaChain c = make("/x/a.chain", {"/a", "/b"}, {0, std::numeric_limits<double>::quiet_NaN()});
  const double durations[] = {1, 1};
  double total = 0;
  corva_chain_layout(&c, durations, nullptr, nullptr, nullptr, &total);
  EXPECT_EQ(total, 2);
  c.links[1].slide = -std::numeric_limits<double>::infinity();
  corva_chain_layout(&c, durations, nullptr, nullptr, nullptr, &total);
  EXPECT_EQ(total, 2);
  corva_chain_free(&c);
}

TEST(ChainBounds, AFileWithMoreLinksThanTheBoundIsRefusedWhole) {
  TempDir tmp;
  level_file(tmp, "a.wav", 0.01, 8000, 0.5f);
  auto chain_of = [&](int links) {
    std::string text = "{\"chain\":1,\"links\":[";
    for (int i = 0; i < links; i++) text += std::string(i ? "," : "") + "{\"file\":\"a.wav\"}";
    return text + "]}";
  };
  ASSERT_TRUE(hask_test::write_file(tmp / "full.chain", chain_of(kCorvaChainMaxLinks)));
  ASSERT_TRUE(hask_test::write_file(tmp / "over.chain", chain_of(kCorvaChainMaxLinks + 1)));
  CorvaChain c;
  const char* why = nullptr;
  EXPECT_TRUE(corva_chain_load(&c, (tmp / "full.chain").c_str(), &why));
  EXPECT_EQ(c.count, kCorvaChainMaxLinks);
  EXPECT_FALSE(corva_chain_insert(&c, 0, "/more.wav")) << "an edit does not pass the bound either";
  corva_chain_free(&c);
  EXPECT_FALSE(corva_chain_load(&c, (tmp / "over.chain").c_str(), &why));
  EXPECT_EQ(c.count, 0);
  EXPECT_STREQ(why, "TOO MANY LINKS");
  corva_chain_free(&c);

  CorvaAudio out{};
  char err[96];
  EXPECT_EQ(corva_audio_decode((tmp / "over.chain").c_str(), &out, nullptr, err, sizeof err), -2);
  EXPECT_STREQ(err, "TOO MANY LINKS");
  EXPECT_EQ(out.samples, nullptr);
}

TEST(ChainBounds, AMixLongerThanTheBoundIsRefusedBeforeAnythingIsAllocated) {
  TempDir tmp;
  // 0.1 s at 48 kHz, then links each a minute's gap after the one before: 50 of them reach past
  // the bound's 2^27 frames (46.6 minutes at 48 kHz).
  level_file(tmp, "a.wav", 0.1, 48000, 0.5f);
  std::string text = "{\"chain\":1,\"links\":[";
  for (int i = 0; i < 50; i++) text += std::string(i ? "," : "") + "{\"file\":\"a.wav\",\"slide\":-60}";
  ASSERT_TRUE(hask_test::write_file(tmp / "long.chain", text + "]}"));
  CorvaAudio out{};
  char err[96];
  EXPECT_EQ(corva_audio_decode((tmp / "long.chain").c_str(), &out, nullptr, err, sizeof err), -2);
  EXPECT_STREQ(err, "CHAIN TOO LONG");
  EXPECT_EQ(out.samples, nullptr);
}

// A link kept for a ten-millionth of a second: the mix is shorter than one frame, so it holds no
// frame at all and is refused as nothing to mix rather than read as audio of no length.
TEST(ChainBounds, AMixShorterThanOneFrameIsNothingToMix) {
  TempDir tmp;
  level_file(tmp, "a.wav", 0.1, 48000, 0.5f);
  ASSERT_TRUE(
      hask_test::write_file(tmp / "blink.chain", "{\"chain\":1,\"links\":[{\"file\":\"a.wav\",\"out\":1e-7}]}"));
  CorvaAudio out{};
  char err[96];
  EXPECT_EQ(corva_audio_decode((tmp / "blink.chain").c_str(), &out, nullptr, err, sizeof err), -2);
  EXPECT_STREQ(err, "NOTHING TO MIX");
  EXPECT_EQ(out.samples, nullptr);
  EXPECT_EQ(out.frames, 0);
  corva_audio_free(&out);
}

// Many links to one long file, each keeping a hundredth of a second: the mix is small, so what a
// flatten holds at its peak is the decoded sources. Each source is decoded once, however many
// links name it. Measured with the address sanitizer's count of live heap bytes.
#if defined(__SANITIZE_ADDRESS__)
size_t g_peak = 0;
bool g_watching = false;
void watch_malloc(const volatile void*, size_t) {
  if (!g_watching) return;
  const size_t now = __sanitizer_get_current_allocated_bytes();
  if (now > g_peak) g_peak = now;
}
void watch_free(const volatile void*) {}
#endif

TEST(ChainBounds, EachSourceIsDecodedOnceHoweverManyLinksNameIt) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the live heap is counted by the address sanitizer";
#else
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(watch_malloc, watch_free) != 0;
  ASSERT_TRUE(hooked);
  TempDir tmp;
  const std::string file = level_file(tmp, "long.wav", 10, 8000, 0.5f);  // 320 KB decoded
  constexpr int kLinks = 200;
  std::string text = "{\"chain\":1,\"links\":[";
  for (int i = 0; i < kLinks; i++)
    text += std::string(i ? "," : "") + "{\"file\":\"long.wav\",\"in\":1,\"out\":1.01}";
  ASSERT_TRUE(hask_test::write_file(tmp / "many.chain", text + "]}"));
  CorvaChain c;
  ASSERT_TRUE(corva_chain_load(&c, (tmp / "many.chain").c_str()));
  CorvaAudio out{};
  char err[96];
  const size_t before = __sanitizer_get_current_allocated_bytes();
  g_peak = before;
  g_watching = true;
  const int32_t r = corva_chain_flatten(&c, &out, nullptr, nullptr, err, sizeof err);
  g_watching = false;
  ASSERT_EQ(r, 0) << err;
  EXPECT_EQ(out.frames, (int64_t)(kLinks * 0.01 * 8000 + 0.5));
  const size_t one_decode = (size_t)(10 * 8000) * sizeof(float);
  EXPECT_LT(g_peak - before, 4 * one_decode) << "the 200 links held " << (g_peak - before) << " bytes at once";
  corva_audio_free(&out);
  corva_chain_free(&c);
#endif
}

}  // namespace
