// The built binary starting its library: on a new account without a music folder it makes one
// (never writing the source tree), and restarted over a library in which a killed run left takes
// half-written (the writer's temporary files, their headers claiming the whole take) it makes each
// one with sound whole, puts it on its take name and lists it in the state document; an empty one
// goes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "hask_wav.h"

namespace {

using hask_e2e::json_member;
using hask_e2e::remote_call;
using hask_test::exists;
using hask_test::read;

using hask_e2e::kStartMs;
using hask_e2e::kEndMs;
using hask_e2e::kReady;

uint32_t u32_at(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | (unsigned char)bytes[at + (size_t)i];
  return v;
}

// What a write cut short leaves: the header of a take of `claimed` frames, then only `present`
// frames of 16-bit stereo and a stray part of the next frame.
std::string cut_short(int64_t claimed, int64_t present) {
  unsigned char header[kHaskWavHeaderBytes];
  hask_wav_make_header(header, claimed, 16, 48000);
  std::string bytes((const char*)header, sizeof header);
  for (int64_t i = 0; i < present * 2; ++i) {
    const int16_t v = (int16_t)((i % 200) * 100 - 10000);
    bytes.push_back((char)(v & 0xFF));
    bytes.push_back((char)((v >> 8) & 0xFF));
  }
  bytes.append(3, '\x11');
  return bytes;
}

TEST(LibraryRecover, AKilledWriteIsRecoveredAndListedAtTheNextStart) {
  if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
  hask_e2e::Home home;
  const std::string input = home.root() + "/input.wav";
  ASSERT_TRUE(hask_e2e::write_bursts(input, 30.0, {}));
  mkdir((home.config() + "/PennFold").c_str(), 0700);
  ASSERT_TRUE(hask_test::write_file(home.settings_file(), "first_done = 1\n"));
  const std::string day = home.write_dir() + "/2026-01-02";
  const std::string kept = day + "/101010", empty = day + "/111111";
  for (const std::string& d : {home.write_dir(), day, kept, empty}) ASSERT_EQ(0, mkdir(d.c_str(), 0700)) << d;
  ASSERT_TRUE(hask_test::write_file(kept + "/session.json",
                                    "{\n  \"app\": \"hask\",\n  \"platform\": \"windows\",\n  \"sample_rate\": 48000,\n"
                                    "  \"bit_depth\": 16,\n  \"takes\": [\n  ]\n}\n"));
  ASSERT_TRUE(hask_test::write_file(kept + "/hask-00000a.wav.tmp-4242", cut_short(48000, 24000)));
  ASSERT_TRUE(hask_test::write_file(empty + "/hask-00000b.wav.tmp-4243", ""));

  hask_e2e::Process p;
  ASSERT_TRUE(p.start({"--headless"}, home.env({"PENNFOLD_AUDIO_FILE=" + input})));
  ASSERT_TRUE(p.wait_for(kReady, kStartMs)) << p.err();
  const std::string library = json_member(json_member(remote_call("state", "{}"), "result"), "library");
  p.signal(SIGTERM);
  ASSERT_EQ(p.wait_exit(kEndMs), 0) << p.err();

  // Listed with its one take of half a second; the empty leftover's session is not there.
  EXPECT_NE(library.find("\"name\":\"2026-01-02 101010\",\"takes\":1,\"seconds\":0.5"), std::string::npos)
      << library;
  EXPECT_EQ(library.find("111111"), std::string::npos) << library;

  const std::string take = read(kept + "/hask-00000a.wav");
  ASSERT_EQ(take.size(), (size_t)kHaskWavHeaderBytes + 24000 * 4);
  EXPECT_EQ(u32_at(take, 40), 24000u * 4);
  EXPECT_EQ(u32_at(take, 4), 36u + 24000 * 4);
  EXPECT_FALSE(exists(kept + "/hask-00000a.wav.tmp-4242"));
  EXPECT_NE(read(kept + "/session.json").find("\"hask-00000a.wav\""), std::string::npos);
  EXPECT_FALSE(exists(empty + "/hask-00000b.wav.tmp-4243"));
  const std::string log = home.log();
  EXPECT_NE(log.find("recover: take hask-00000a.wav"), std::string::npos) << log;
  EXPECT_NE(log.find("recover: removed"), std::string::npos) << log;
}

// A new account has no music folder: it is made, and the library lands there rather than in the
// program's resource folder.
TEST(LibraryRecover, ANewAccountGetsItsMusicFolderMade) {
  if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
  hask_e2e::Home home;
  ASSERT_EQ(0, rmdir(home.music().c_str()));
  const std::string input = home.root() + "/input.wav";
  ASSERT_TRUE(hask_e2e::write_bursts(input, 30.0, {}));
  const std::vector<std::string> shipped = hask_test::entries(HASK_SOURCE_RESOURCES);

  hask_e2e::Process p;
  ASSERT_TRUE(p.start({"--headless"}, home.env({"PENNFOLD_AUDIO_FILE=" + input})));
  ASSERT_TRUE(p.wait_for(kReady, kStartMs)) << p.err();
  const std::string state = json_member(remote_call("state", "{}"), "result");
  p.signal(SIGTERM);
  ASSERT_EQ(p.wait_exit(kEndMs), 0) << p.err();

  EXPECT_EQ("\"" + home.music() + "\"", json_member(state, "root")) << state;
  EXPECT_EQ("\"" + home.write_dir() + "\"", json_member(state, "library_dir")) << state;
  struct stat st;
  EXPECT_EQ(0, stat(home.write_dir().c_str(), &st));
  EXPECT_EQ(shipped, hask_test::entries(HASK_SOURCE_RESOURCES));
}

}  // namespace
