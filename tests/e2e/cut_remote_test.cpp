// The built binary run headless over a library holding one recorded session of two takes: an agent
// opens the session over the port, cuts it whole to MP3 and one take to WAV with the system's
// ffmpeg, follows the cut in the state document, deletes cut copies, goes back to the list and
// names the session it left selected. The cut files are checked with ffprobe. A recorder killed
// mid-cut takes its ffmpeg with it and the next start removes the half-written copy.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using hask_e2e::json_member;
using hask_e2e::remote_call;
using hask_e2e::wait_until;
using hask_test::exists;

using hask_e2e::kStartMs;
using hask_e2e::kEndMs;
constexpr int kCutMs = 30000;
using hask_e2e::kReady;
constexpr const char* kDay = "2026-01-02";
constexpr const char* kTake1 = "hask-000001";  // 24-bit, the older take
constexpr const char* kTake2 = "hask-000002";  // 16-bit

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// What ffprobe says of a file's first audio stream and its length: "codec seconds".
struct Probe {
  std::string codec;
  double seconds = -1;
};

Probe probe(const std::string& path) {
  Probe p;
  const hask_test::RunResult r = hask_test::run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                                 "stream=codec_name:format=duration", "-of",
                                                 "default=noprint_wrappers=1", path},
                                                {}, 30000);
  if (r.exit_code != 0) return p;
  const size_t c = r.out.find("codec_name=");
  if (c != std::string::npos) p.codec = r.out.substr(c + 11, r.out.find('\n', c) - c - 11);
  const size_t d = r.out.find("duration=");
  if (d != std::string::npos) p.seconds = std::strtod(r.out.c_str() + d + 9, nullptr);
  return p;
}

// Every file below a folder whose name ends in ".part".
std::vector<std::string> parts_below(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& name : hask_test::entries(dir, false)) {
    const std::string path = dir + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      for (const std::string& p : parts_below(path)) found.push_back(p);
    } else if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) {
      found.push_back(path);
    }
  }
  return found;
}

class CutRemote : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
    if (!hask_test::have_program("ffmpeg") || !hask_test::have_program("ffprobe"))
      GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
    ASSERT_TRUE(hask_e2e::write_bursts(input_, 60.0, {}));
    mkdir((home_.config() + "/PennFold").c_str(), 0700);
    ASSERT_TRUE(hask_test::write_file(home_.settings_file(), "first_done = 1\n"));
    // One recorded session: a 24-bit take and, a minute later, a 16-bit one.
    for (const std::string& d : {home_.write_dir(), home_.write_dir() + "/" + kDay, session_})
      ASSERT_EQ(0, mkdir(d.c_str(), 0700)) << d;
    const std::string take1 = session_ + "/" + kTake1 + ".wav", take2 = session_ + "/" + kTake2 + ".wav";
    ASSERT_EQ(0, hask_test::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                                 "-ac", "2", "-c:a", "pcm_s24le", take1},
                                {}, 30000)
                     .exit_code);
    ASSERT_TRUE(hask_e2e::write_bursts(take2, 1.0, {{0.2, 0.3}}));
    const timeval t1[2] = {{1767348000, 0}, {1767348000, 0}}, t2[2] = {{1767348060, 0}, {1767348060, 0}};
    utimes(take1.c_str(), t1);
    utimes(take2.c_str(), t2);
  }
  void start() {
    ASSERT_TRUE(proc_.start({"--headless"}, home_.env({"PENNFOLD_AUDIO_FILE=" + input_})));
    ASSERT_TRUE(proc_.wait_for(kReady, kStartMs)) << proc_.err();
  }
  std::string state() { return json_member(remote_call("state", "{}"), "result"); }
  // The call's error text, quoted; "ok" when it succeeded.
  std::string outcome(const std::string& fn, const std::string& args) {
    const std::string r = remote_call(fn, args);
    return json_member(r, "ok") == "true" ? "ok" : json_member(r, "error");
  }
  // Waits until no cut runs and the files are there.
  bool cut_landed(const std::vector<std::string>& files) {
    return wait_until(
        [&] {
          if (json_member(json_member(state(), "cut"), "what") != "\"\"") return false;
          for (const std::string& f : files)
            if (!exists(f)) return false;
          return true;
        },
        kCutMs);
  }

  hask_e2e::Home home_;
  std::string input_ = home_.root() + "/input.wav";
  std::string session_ = home_.write_dir() + "/" + kDay + "/101010";
  hask_e2e::Process proc_;
};

TEST_F(CutRemote, OpenCutFollowDeleteAndNameOverThePort) {
  start();
  std::string s = state();
  EXPECT_EQ("true", json_member(json_member(s, "cut"), "ffmpeg"));
  EXPECT_EQ("-1", json_member(json_member(s, "cut"), "progress"));
  EXPECT_EQ("0", json_member(s, "library_open"));
  EXPECT_EQ("false", json_member(json_member(s, "panels"), "library"));

  // Nothing is picked yet.
  struct Refusal {
    const char* fn;
    const char* args;
    const char* error;
  };
  const Refusal before[] = {
      {"library.cut", "{\"format\":\"mp3\"}", "pick a recorded session (state.library)"},
      {"library.cut", "{\"format\":\"wav\",\"take\":1}", "open the session first (library.open)"},
      {"library.cut_delete", "{\"format\":\"mp3\",\"confirm\":true}", "open the session first (library.open)"},
      {"library.open", "{\"session\":2}", "no such session (state.library numbers them)"},
  };
  for (const Refusal& r : before) EXPECT_EQ(quoted(r.error), outcome(r.fn, r.args)) << r.fn << " " << r.args;

  ASSERT_EQ("ok", outcome("library.open", "{\"session\":1}"));
  s = state();
  EXPECT_EQ("1", json_member(s, "library_open"));
  EXPECT_EQ("true", json_member(json_member(s, "panels"), "library"));

  const Refusal opened[] = {
      {"library.cut", "{\"format\":\"flac\"}", "format: mp3, ogg or m4a"},
      {"library.cut", "{\"format\":\"mp3\",\"take\":3}", "no such take"},
      {"library.cut_delete", "{\"format\":\"mp3\",\"take\":3,\"confirm\":true}", "no such take"},
  };
  for (const Refusal& r : opened) EXPECT_EQ(quoted(r.error), outcome(r.fn, r.args)) << r.fn << " " << r.args;

  // The whole session to MP3.
  const std::string mp3_1 = session_ + "/mp3/" + kTake1 + ".mp3", mp3_2 = session_ + "/mp3/" + kTake2 + ".mp3";
  ASSERT_EQ("ok", outcome("library.cut", "{\"format\":\"mp3\"}"));
  ASSERT_TRUE(cut_landed({mp3_1, mp3_2})) << proc_.err();
  EXPECT_EQ("-1", json_member(json_member(state(), "cut"), "progress"));
  for (const std::string& f : {mp3_1, mp3_2}) {
    const Probe p = probe(f);
    EXPECT_EQ("mp3", p.codec) << f;
    EXPECT_NEAR(1.0, p.seconds, 0.1) << f;
  }

  // One take to WAV, at its own depth.
  const std::string wav_1 = session_ + "/wav/" + kTake1 + ".wav";
  ASSERT_EQ("ok", outcome("library.cut", "{\"format\":\"wav\",\"take\":1}"));
  ASSERT_TRUE(cut_landed({wav_1})) << proc_.err();
  const Probe w = probe(wav_1);
  EXPECT_EQ("pcm_s24le", w.codec);
  EXPECT_NEAR(1.0, w.seconds, 0.01);
  EXPECT_EQ(std::vector<std::string>{std::string(kTake1) + ".wav"}, hask_test::entries(session_ + "/wav", false));
  EXPECT_EQ(std::vector<std::string>{}, parts_below(session_));

  // Deleting asks for confirm; one take's copy, then the whole folder. The takes stay.
  const std::string unconfirmed = remote_call("library.cut_delete", "{\"format\":\"mp3\",\"take\":1}");
  EXPECT_EQ("true", json_member(unconfirmed, "needs_confirm")) << unconfirmed;
  EXPECT_TRUE(exists(mp3_1));
  ASSERT_EQ("ok", outcome("library.cut_delete", "{\"format\":\"mp3\",\"take\":1,\"confirm\":true}"));
  EXPECT_FALSE(exists(mp3_1));
  EXPECT_TRUE(exists(mp3_2));
  ASSERT_EQ("ok", outcome("library.cut_delete", "{\"format\":\"mp3\",\"confirm\":true}"));
  EXPECT_FALSE(exists(session_ + "/mp3"));
  EXPECT_TRUE(exists(wav_1));
  EXPECT_EQ((std::vector<std::string>{std::string(kTake1) + ".wav", std::string(kTake2) + ".wav", "wav"}),
            hask_test::entries(session_, false));

  // Back to the list: nothing is open, and the session stays picked, so naming without a number
  // names it, cut copy and all.
  ASSERT_EQ("ok", outcome("library.open", "{\"session\":0}"));
  s = state();
  EXPECT_EQ("0", json_member(s, "library_open"));
  EXPECT_EQ("true", json_member(json_member(s, "panels"), "library"));
  ASSERT_EQ("ok", outcome("session.name", "{\"name\":\"Evening\"}"));
  const std::string named = home_.write_dir() + "/" + kDay + "/Evening";
  EXPECT_FALSE(exists(session_));
  ASSERT_TRUE(exists(named));
  const std::vector<std::string> cut_copies = hask_test::entries(named + "/wav", false);
  ASSERT_EQ(1u, cut_copies.size());
  // The copy is named after its renamed take: the 24-bit one.
  EXPECT_EQ(0u, cut_copies[0].find("Evening-")) << cut_copies[0];
  EXPECT_EQ("pcm_s24le", probe(named + "/" + cut_copies[0]).codec) << cut_copies[0];

  // The registry's LIBRARY row closes the drawer as the panel does.
  const std::string closed = remote_call("state.set", "{\"key\":\"library\",\"value\":\"off\"}");
  EXPECT_EQ("true", json_member(closed, "ok")) << closed;
  EXPECT_EQ("false", json_member(json_member(state(), "panels"), "library"));

  ASSERT_EQ("ok", outcome("app.quit", "{}"));
  ASSERT_EQ(0, proc_.wait_exit(kEndMs)) << proc_.err();
  const std::string log = home_.log();
  EXPECT_NE(std::string::npos, log.find("2 CUT")) << log;
  EXPECT_NE(std::string::npos, log.find("DELETED")) << log;
}

// True when the process is gone, or dead and waiting only to be reaped by whoever took it over.
bool ended(pid_t pid) {
  const std::string stat = hask_test::read("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const size_t close_paren = stat.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < stat.size() && stat[close_paren + 2] == 'Z';
}

// SIGKILL while ffmpeg (the stand-in, which hangs once it made its output) writes the cut: the
// stand-in ends with the recorder instead of writing on, and the next start removes its ".part".
TEST_F(CutRemote, AKilledCutTakesItsFfmpegAlongAndTheNextStartRemovesItsPart) {
  const std::string bin = home_.root() + "/bin", ctl = home_.root() + "/ffmpeg-ctl";
  ASSERT_EQ(0, mkdir(bin.c_str(), 0700));
  ASSERT_EQ(0, mkdir(ctl.c_str(), 0700));
  ASSERT_EQ(0, symlink(HASK_SOURCE_DIR "/tests/fixtures/fake_ffmpeg.sh", (bin + "/ffmpeg").c_str()));
  ASSERT_TRUE(hask_test::write_file(ctl + "/hang", ""));
  const std::vector<std::string> env =
      home_.env({"PENNFOLD_AUDIO_FILE=" + input_, "PATH=" + bin + ":/usr/bin:/bin", "FAKE_FFMPEG_DIR=" + ctl});
  ASSERT_TRUE(proc_.start({"--headless"}, env));
  ASSERT_TRUE(proc_.wait_for(kReady, kStartMs)) << proc_.err();
  ASSERT_EQ("ok", outcome("library.open", "{\"session\":1}"));
  ASSERT_EQ("ok", outcome("library.cut", "{\"format\":\"mp3\"}"));
  ASSERT_TRUE(wait_until([&] { return !hask_test::read(ctl + "/pid").empty(); }, kCutMs)) << proc_.err();
  const pid_t ffmpeg = (pid_t)std::stol(hask_test::read(ctl + "/pid"));
  const std::string part = session_ + "/mp3/" + kTake1 + ".mp3.part";
  ASSERT_TRUE(exists(part));

  proc_.signal(SIGKILL);
  EXPECT_EQ(128 + SIGKILL, proc_.wait_exit(kEndMs));
  EXPECT_TRUE(wait_until([&] { return ended(ffmpeg); }, 5000)) << "ffmpeg " << ffmpeg << " wrote on";
  kill(ffmpeg, SIGKILL);  // nothing, once the fix holds
  EXPECT_TRUE(exists(part)) << "nothing but the next start removes it";

  hask_e2e::Process again;
  ASSERT_TRUE(again.start({"--headless"}, env));
  ASSERT_TRUE(again.wait_for(kReady, kStartMs)) << again.err();
  EXPECT_FALSE(exists(part));
  EXPECT_FALSE(exists(session_ + "/mp3")) << "the format folder it left empty goes too";
  again.signal(SIGTERM);
  EXPECT_GE(again.wait_exit(kEndMs), 0);
}

// The session's mp3 folder is a link to a folder outside the library: cutting and deleting cut
// copies over the port neither write into that folder nor delete from it.
TEST_F(CutRemote, ALinkedFormatFolderIsNeverWrittenOrEmptiedOverThePort) {
  const std::string outside = home_.root() + "/outside";
  ASSERT_EQ(0, mkdir(outside.c_str(), 0700));
  for (const std::string& f : {std::string(kTake1) + ".mp3", std::string(kTake2) + ".mp3", std::string("theirs.txt")})
    ASSERT_TRUE(hask_test::write_file(outside + "/" + f, "theirs"));
  const std::vector<std::string> theirs = hask_test::entries(outside, true);
  auto untouched = [&] {
    if (hask_test::entries(outside, true) != theirs) return false;
    for (const std::string& f : theirs)
      if (hask_test::read(outside + "/" + f) != "theirs") return false;
    return true;
  };
  ASSERT_EQ(0, symlink(outside.c_str(), (session_ + "/mp3").c_str()));
  start();
  ASSERT_EQ("ok", outcome("library.open", "{\"session\":1}"));

  ASSERT_EQ("ok", outcome("library.cut", "{\"format\":\"mp3\"}"));
  ASSERT_TRUE(wait_until([&] { return json_member(json_member(state(), "cut"), "what") == "\"\""; }, kCutMs));
  EXPECT_TRUE(untouched());
  EXPECT_EQ(quoted("that cut copy would not delete (gone, or open somewhere?)"),
            outcome("library.cut_delete", "{\"format\":\"mp3\",\"take\":1,\"confirm\":true}"));
  EXPECT_TRUE(untouched());
  ASSERT_EQ("ok", outcome("library.cut_delete", "{\"format\":\"mp3\",\"confirm\":true}"));
  EXPECT_TRUE(untouched());
  struct stat st;
  EXPECT_NE(0, lstat((session_ + "/mp3").c_str(), &st));  // the link went, as a link
  EXPECT_EQ((std::vector<std::string>{std::string(kTake1) + ".wav", std::string(kTake2) + ".wav"}),
            hask_test::entries(session_, false));

  ASSERT_EQ("ok", outcome("app.quit", "{}"));
  ASSERT_EQ(0, proc_.wait_exit(kEndMs)) << proc_.err();
  EXPECT_NE(std::string::npos, home_.log().find("COULDN'T WRITE")) << home_.log();
}

}  // namespace
