// Tests of the rig's device naming and identifiers: host-API slugs, device keys (and that they agree
// with the keys the capture engine builds), tags, rig file names, the bounded UTF-8 copy, UUIDs,
// instance ids from the shared generator, and the ASCII rendering. Test thread, plus a few
// threads of its own drawing from the generator.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "corva_rig.h"
#include "corva_rig_model.h"

namespace {

TEST(RigKeys, ApiSlugs) {
  struct Case {
    int id;
    int capacity;
    const char* want;
  };
  const Case cases[] = {
      {1, 16, "ds"},       {2, 16, "mme"},     {3, 16, "asio"},   {4, 16, "api4"},      {5, 16, "coreaudio"},
      {8, 16, "alsa"},     {11, 16, "wdmks"},  {12, 16, "jack"},  {13, 16, "wasapi"},   {14, 16, "api14"},
      {0, 16, "file"},     {-2, 16, "api-2"},  {5, 3, "co"},      {5, 10, "coreaudio"}, {5, 9, "coreaudi"},
      {8, 1, ""},
  };
  for (const Case& c : cases) {
    char out[16];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(corva_rig_api_slug(c.id, out, c.capacity), (int)strlen(c.want)) << c.id << "/" << c.capacity;
    EXPECT_STREQ(out, c.want) << c.id << "/" << c.capacity;
  }
  char out[4] = "old";
  EXPECT_EQ(corva_rig_api_slug(5, out, 0), 0);
  EXPECT_STREQ(out, "old");
  EXPECT_EQ(corva_rig_api_slug(5, nullptr, 8), 0);
}

TEST(RigKeys, DeviceKeyCleansTheName) {
  struct Case {
    const char* slug;
    const char* name;
    const char* want;
  };
  const Case cases[] = {
      {"coreaudio", "USB Audio", "coreaudio:USB Audio"},
      {"alsa", "  Scarlett (3- USB)  ", "alsa:Scarlett (USB)"},
      {"alsa", "Microphone (2- USB Audio)", "alsa:Microphone (USB Audio)"},
      {"alsa", "(12) x", "alsa:(12) x"},
      {"alsa", "(- x)", "alsa:(- x)"},
      {"alsa", "(12-x)", "alsa:(12-x)"},
      {"alsa", "a (1- b) (22- c)", "alsa:a (b) (c)"},
      {"alsa", "(3- ", "alsa:(3-"},  // the trailing blank is trimmed before the numbering is looked at
      {"alsa", "\t\n\v\f\r mic \r\n", "alsa:mic"},
      {"alsa", "   ", "alsa:"},
      {"alsa", nullptr, "alsa:"},
      {nullptr, "mic", ":mic"},
      {"alsa", "bad \xFF byte", "alsa:bad \xEF\xBF\xBD byte"},
      // What the engine binds on this platform: the layer's stable device key for the name.
      {"alsa", "hw:CARD=PCH,DEV=0", "alsa:hw:CARD=PCH,DEV=0"},
      {"file", "file", "file:file"},
  };
  for (const Case& c : cases) {
    char out[kCorvaRigKeyBytes];
    EXPECT_EQ(corva_rig_device_key(c.slug, c.name, out, sizeof out), (int)strlen(c.want)) << c.want;
    EXPECT_STREQ(out, c.want);
  }
}

TEST(RigKeys, DeviceKeyRefusesWhatDoesNotFit) {
  // "alsa:" + 5 bytes needs 11 bytes with the terminator.
  char out[16];
  memset(out, 'x', sizeof out);
  EXPECT_EQ(corva_rig_device_key("alsa", "abcde", out, 11), 10);
  EXPECT_STREQ(out, "alsa:abcde");
  memset(out, 'x', sizeof out);
  EXPECT_EQ(corva_rig_device_key("alsa", "abcde", out, 10), -1);
  EXPECT_STREQ(out, "");  // emptied, never cut
  // The length check is on the cleaned name: blanks that get trimmed need no room.
  EXPECT_EQ(corva_rig_device_key("alsa", "  abcde  ", out, 11), 10);
  EXPECT_EQ(corva_rig_device_key("alsa", "abcde", nullptr, 11), -1);
  char keep[4] = "old";
  EXPECT_EQ(corva_rig_device_key("alsa", "abcde", keep, 0), -1);
  EXPECT_STREQ(keep, "old");
}

// The engine writes "<slug>:<device key>" with snprintf into the binding's key and empties it when
// it does not fit; the rig's own key must fit and be refused at exactly the same lengths.
TEST(RigKeys, DeviceKeyAgreesWithTheEngineBindingAtTheLimit) {
  for (int len = 180; len <= 210; len++) {
    const std::string name(len, 'k');
    char engine[kCorvaRigKeyBytes];
    const int n = snprintf(engine, sizeof engine, "%s:%s", "alsa", name.c_str());
    if (n < 0 || (size_t)n >= sizeof engine) engine[0] = '\0';
    char rig[kCorvaRigKeyBytes];
    const int got = corva_rig_device_key("alsa", name.c_str(), rig, sizeof rig);
    EXPECT_STREQ(rig, engine) << len;
    EXPECT_EQ(got, engine[0] ? (int)strlen(engine) : -1) << len;
  }
}

TEST(RigKeys, TagIsFnv1aAndNeverZero) {
  EXPECT_EQ(corva_rig_key_tag(""), 0x811C9DC5u);
  EXPECT_EQ(corva_rig_key_tag(nullptr), 0x811C9DC5u);
  EXPECT_EQ(corva_rig_key_tag("coreaudio:USB Audio"), 0x3C9CCCE6u);
  EXPECT_EQ(corva_rig_key_tag("a"), 0xE40C292Cu);  // the published FNV-1a value of "a"
  // "BR42qf" hashes to 0 under plain FNV-1a; to the mixer 0 means no device.
  EXPECT_EQ(corva_rig_key_tag("BR42qf"), 1u);
}

TEST(RigKeys, FileNames) {
  struct Case {
    const char* name;
    std::string key;
    std::string want_slug;
  };
  const std::string sixty(60, 'Q');
  // Here the dash falls due at slug length 39: it is written and the slug ends in it.
  const std::string dash_at_39 = std::string(39, 'a') + " b";
  const std::string dash_at_38 = std::string(38, 'a') + "!!b";
  const Case cases[] = {
      {"worked example", "coreaudio:USB Audio", "coreaudio-usb-audio"},
      {"sixty letters", sixty, std::string(40, 'q')},
      {"only non-ASCII letters", "\xC3\xA9\xC3\xA8\xC3\xA0", ""},
      {"empty key", "", ""},
      {"leading and trailing separators", "::Mic 2::", "mic-2"},
      {"dash due at 39", dash_at_39, std::string(39, 'a') + "-"},
      {"dash due at 38", dash_at_38, std::string(38, 'a') + "-b"},
      {"digits kept, runs fold", "alsa:hw:CARD=PCH,DEV=0", "alsa-hw-card-pch-dev-0"},
  };
  for (const Case& c : cases) {
    char tag[9];
    snprintf(tag, sizeof tag, "%08x", corva_rig_key_tag(c.key.c_str()));
    const std::string want = c.want_slug + "-" + tag + ".json";
    char out[80];
    EXPECT_EQ(corva_rig_key_file_name(c.key.c_str(), out, sizeof out), (int)want.size()) << c.name;
    EXPECT_EQ(std::string(out), want) << c.name;
  }
  char out[80];
  corva_rig_key_file_name("coreaudio:USB Audio", out, sizeof out);
  EXPECT_STREQ(out, "coreaudio-usb-audio-3c9ccce6.json");
}

TEST(RigKeys, FileNameRefusesWhatDoesNotFit) {
  // "coreaudio-usb-audio-3c9ccce6.json" is 33 bytes: slug 19 + 14.
  char out[40];
  EXPECT_EQ(corva_rig_key_file_name("coreaudio:USB Audio", out, 34), 33);
  memset(out, 'x', sizeof out);
  EXPECT_EQ(corva_rig_key_file_name("coreaudio:USB Audio", out, 33), -1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(corva_rig_key_file_name("k", nullptr, 40), -1);
  EXPECT_EQ(corva_rig_key_file_name(nullptr, out, sizeof out), 14);  // no slug: "-811c9dc5.json"
  EXPECT_STREQ(out, "-811c9dc5.json");
}

TEST(RigText, Utf8CopyNeverWritesInvalidTextNorSplitsACharacter) {
  struct Case {
    const char* name;
    const char* text;
    int capacity;
    const char* want;
  };
  const Case cases[] = {
      {"invalid lead then ASCII", "\xC3\x28", 8, "\xEF\xBF\xBD("},
      {"lone continuation", "a\x80z", 8, "a\xEF\xBF\xBDz"},
      {"cut sequence at the end", "a\xE2\x82", 8, "a\xEF\xBF\xBD"},
      {"overlong slash", "\xC0\xAF", 8, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", 16, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 16, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"valid four-byte", "\xF0\x9D\x84\x9E", 5, "\xF0\x9D\x84\x9E"},
      {"four-byte with no room", "a\xF0\x9D\x84\x9E", 5, "a"},
      {"replacement with no room", "ab\xFF", 5, "ab"},
      {"exact fit", "abc", 4, "abc"},
      {"one short", "abc", 3, "ab"},
      {"only the terminator fits", "abc", 1, ""},
      {"null text", nullptr, 4, ""},
  };
  for (const Case& c : cases) {
    char out[32];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(corva_rig_utf8_copy(out, c.capacity, c.text), (int)strlen(c.want)) << c.name;
    EXPECT_STREQ(out, c.want) << c.name;
  }
  char keep[4] = "old";
  EXPECT_EQ(corva_rig_utf8_copy(keep, 0, "abc"), 0);
  EXPECT_STREQ(keep, "old");
  EXPECT_EQ(corva_rig_utf8_copy(nullptr, 8, "abc"), 0);
}

TEST(RigText, AsciiRendering) {
  struct Case {
    const char* text;
    int capacity;
    const char* want;
  };
  const Case cases[] = {
      {"Mic \xE2\x80\x93 left \xE2\x86\x92 bus", 64, "Mic - left -> bus"},
      {"a\xC2\xB7" "b", 64, "a.b"},
      {"\xE2\x80\x90\xE2\x80\x95\xE2\x88\x92", 64, "---"},
      {"wait\xE2\x80\xA6", 64, "wait..."},
      {"\xC3\xA9t\xC3\xA9", 64, "?t?"},
      {"tab\there", 64, "tab?here"},
      {"\xFF\xF0\x9F\x8E\xB5", 64, "??"},
      {"a\xE2\x80\xA6", 4, "a"},  // "..." would leave no room for the terminator
      {"a\xE2\x80\xA6", 5, "a..."},
      {"ab\xE2\x86\x92", 4, "ab"},
      {nullptr, 8, ""},
  };
  for (const Case& c : cases) {
    char out[64];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(corva_rig_ascii(c.text, out, c.capacity), (int)strlen(c.want)) << c.want;
    EXPECT_STREQ(out, c.want);
  }
  EXPECT_EQ(corva_rig_ascii("abc", nullptr, 8), 0);
}

bool is_upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

TEST(RigIds, UuidShape) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; i++) {
    char id[40];
    memset(id, 'x', sizeof id);
    corva_rig_uuid_v4(id);
    ASSERT_EQ(strlen(id), 36u) << id;
    for (int k = 0; k < 36; k++) {
      if (k == 8 || k == 13 || k == 18 || k == 23) ASSERT_EQ(id[k], '-') << id;
      else ASSERT_TRUE(is_upper_hex(id[k])) << id;
    }
    ASSERT_EQ(id[14], '4') << id;
    ASSERT_TRUE(strchr("89AB", id[19])) << id;
    ASSERT_TRUE(seen.insert(id).second) << "repeated " << id;
  }
  corva_rig_uuid_v4(nullptr);
  corva_rig_instance_id(nullptr);
}

// Known answers of the generator: SplitMix64 seeded with 0 gives E220A8397B1DCDAF, then
// 6E789E6AA1B965F4, 06C45D188009454F.
TEST(RigIds, SeededGeneratorKnownAnswers) {
  corva_rig_seed_random(0);
  char inst[17];
  corva_rig_instance_id(inst);
  EXPECT_STREQ(inst, "e220a8397b1dcdaf");
  corva_rig_seed_random(0);  // restarts the counter
  char id[37];
  corva_rig_uuid_v4(id);
  EXPECT_STREQ(id, "E220A839-7B1D-4DAF-AE78-9E6AA1B965F4");
  corva_rig_instance_id(inst);
  EXPECT_STREQ(inst, "06c45d188009454f");
  corva_rig_seed_random(0x0123456789ABCDEFull);
  char other[17];
  corva_rig_instance_id(other);
  EXPECT_STRNE(other, "e220a8397b1dcdaf");
  for (char c : std::string(other)) EXPECT_TRUE(isdigit((unsigned char)c) || (c >= 'a' && c <= 'f')) << other;
}

TEST(RigIds, ConcurrentDrawsAreDistinct) {
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&got, t] {
      char id[17];
      for (int i = 0; i < kEach; i++) {
        corva_rig_instance_id(id);
        got[t].push_back(id);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& list : got) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), (size_t)kThreads * kEach);
}

}  // namespace
