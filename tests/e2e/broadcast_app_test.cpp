// The recorder as a station and as a listener, each run headless in a network namespace of its
// own with its own homes: BROADCAST off says bye and closes the station port; a taken port at
// start-up leaves broadcast off with its toast; one recorder's tone arrives as another's station
// input and is recorded into its take; while the remote-control port is wide, a private caller
// hears "local only" for what changes programs and folders and a public one is not answered; a
// station replaced on its port by one with another ID is lost to its listener, and a gap in a
// station's sound leaves it live.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "corva_osc.h"
#include "e2e_support.h"
#include "hask_wav.h"
#include "pfrecv.h"
#include "pfstream_proto.h"
#include "test_support_net.h"

namespace {

using hask_e2e::kEndMs;
using hask_e2e::kReady;
using hask_e2e::kStartMs;
using hask_e2e::station_sid;
using hask_e2e::write_settings;
using hask_test::json_member;

constexpr int kPort = PF_STATION_PORT;

// A TCP connection to the station on 127.0.0.1; -1 when it is refused.
int dial_station() { return hask_test::dial_loopback(kPort); }

bool send_subscribe(int fd) {
  char text[256];
  const size_t n = pf_subscribe_text(text, sizeof text, "test", "Test", "here", false);
  uint8_t frame[300];
  const size_t len = pf_frame_text(frame, sizeof frame, PF_SUBSCRIBE, text, n);
  return len > 0 && send(fd, frame, len, MSG_NOSIGNAL) == (ssize_t)len;
}

std::string state_of(const std::string& key) {
  return json_member(json_member(hask_e2e::remote_call("state", "{}"), "result"), key);
}

class BroadcastApp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
    ASSERT_TRUE(hask_e2e::write_tones(tone_, 90.0, {1000, 1000}, 0.5, 0.0));
    ASSERT_TRUE(hask_e2e::write_bursts(quiet_, 90.0, {}));
  }
  hask_e2e::Home home_, other_;
  std::string tone_ = home_.root() + "/tone.wav";
  std::string quiet_ = other_.root() + "/quiet.wav";
};

TEST_F(BroadcastApp, BroadcastOffSaysByeAndClosesThePort) {
  write_settings(home_, "broadcast = 1\n");
  hask_e2e::Process p;
  ASSERT_TRUE(p.start({"--headless"}, home_.env({"PENNFOLD_AUDIO_FILE=" + tone_})));
  ASSERT_TRUE(p.wait_for(kReady, kStartMs)) << p.err();
  EXPECT_EQ("true", json_member(state_of("broadcast"), "on_air"));
  const int fd = dial_station();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_subscribe(fd));
  char head[8];
  ASSERT_EQ(8, recv(fd, head, sizeof head, MSG_PEEK | MSG_WAITALL));  // the hello has come

  const std::string reply = hask_e2e::remote_call("set", "{\"key\":\"broadcast\",\"value\":0}");
  EXPECT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
  const std::vector<int> types = hask_test::stream_frame_types(fd, 3000);
  close(fd);
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(PF_HELLO, types.front());
  EXPECT_EQ(PF_BYE, types.back());
  EXPECT_EQ(-1, dial_station()) << "the station port is closed";
  EXPECT_EQ("false", json_member(state_of("broadcast"), "on_air"));
  EXPECT_TRUE(p.wait_for("OFF AIR", 3000)) << p.err();
  ASSERT_NE(hask_e2e::remote_call("app.quit", "{}").find("\"ok\":true"), std::string::npos);
  ASSERT_EQ(0, p.wait_exit(kEndMs)) << p.err();
}

TEST_F(BroadcastApp, AStationPortTakenAtStartLeavesBroadcastOffWithItsToast) {
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(kPort);
  ASSERT_EQ(0, bind(holder, (const sockaddr*)&any, sizeof any));
  ASSERT_EQ(0, listen(holder, 1));
  write_settings(home_, "broadcast = 1\n");
  hask_e2e::Process p;
  ASSERT_TRUE(p.start({"--headless"}, home_.env({"PENNFOLD_AUDIO_FILE=" + tone_})));
  ASSERT_TRUE(p.wait_for(kReady, kStartMs)) << p.err();
  EXPECT_NE(p.err().find("BROADCAST REFUSED - PORT 47480 BUSY"), std::string::npos) << p.err();
  EXPECT_EQ("false", json_member(state_of("broadcast"), "on_air"));
  ASSERT_NE(hask_e2e::remote_call("app.quit", "{}").find("\"ok\":true"), std::string::npos);
  ASSERT_EQ(0, p.wait_exit(kEndMs)) << p.err();
  close(holder);
  std::string ini;
  ASSERT_TRUE(hask_test::read_file(home_.settings_file(), &ini));
  EXPECT_EQ(std::string::npos, ini.find("broadcast = 1")) << ini;
}

// The state word the listener's state document gives the station sid, empty while it is not listed.
std::string station_word(const std::string& sid) {
  const std::string list = json_member(state_of("broadcast"), "stations");
  const size_t at = list.find("{\"sid\":\"" + sid + "\"");
  if (at == std::string::npos) return std::string();
  const size_t word = list.find("\"state\":\"", at);
  if (word == std::string::npos) return std::string();
  const size_t from = word + 9;
  return list.substr(from, list.find('"', from) - from);
}

// A listener (other_, wanting the station of home_) hears the station live; the test then does
// something to the station while the listener keeps running.
class BroadcastListener : public BroadcastApp {
 protected:
  void start_both() {
    // The station puts its monitor on the air. Both recorders' sum racks leave their polish off:
    // on, as it starts by default, its leveller brings any input toward -20 dB at each end (a 0.5
    // tone leaves the station near 0.16 and lands near 0.145), which is the rack's doing, not the
    // network's.
    write_settings(home_, "broadcast = 1\nmonitor = 1\nchain_on = 0\n");
    sid_ = station_sid(home_);
    ASSERT_TRUE(pf_sid_valid(sid_.c_str(), sid_.size())) << sid_;
    write_settings(other_, "chain_on = 0\npre_roll_s = 0.500\npost_roll_s = 1.000\nlook_back_s = 0\nbc_in = " + sid_ +
                               "|Hask|elsewhere;\n");
    ASSERT_TRUE(listener_.start({"--headless"}, other_.env({"PENNFOLD_AUDIO_FILE=" + quiet_})));
    ASSERT_TRUE(listener_.wait_for(kReady, kStartMs)) << listener_.err();
    ASSERT_TRUE(station_.start({"--headless"}, home_.env({"PENNFOLD_AUDIO_FILE=" + tone_})));
    ASSERT_TRUE(station_.wait_for("(sid " + sid_, kStartMs)) << station_.err();
    ASSERT_TRUE(hask_e2e::wait_until([&] { return station_word(sid_) == "LIVE"; }, 10000))
        << station_word(sid_) << listener_.err();
  }
  void quit_listener() {
    ASSERT_NE(hask_e2e::remote_call("app.quit", "{}").find("\"ok\":true"), std::string::npos);
    ASSERT_EQ(0, listener_.wait_exit(kEndMs)) << listener_.err();
  }
  std::string sid_;
  hask_e2e::Process listener_, station_;
};

// The listener starts first and answers port 9120; the station's remote control finds it taken and
// keeps retrying, which is all it does. The station's ID is made in its folder beforehand, so that
// the listener's settings can want it from the start, as a click leaves them.
TEST_F(BroadcastListener, OneRecordersToneIsAStationInputOfTheOtherAndLandsInItsTake) {
  ASSERT_NO_FATAL_FAILURE(start_both());
  const std::string& sid = sid_;
  hask_e2e::Process& listener = listener_;
  hask_e2e::Process& station = station_;
  auto station_state = [&]() {
    const std::string list = json_member(state_of("broadcast"), "stations");
    return list.find(sid) == std::string::npos ? std::string() : list;
  };
  EXPECT_NE(station_state().find("\"wanted\":true"), std::string::npos);

  // Let go over the port and taken in again: the settings follow.
  ASSERT_NE(hask_e2e::remote_call("station", "{\"sid\":\"" + sid + "\",\"on\":false}").find("\"ok\":true"),
            std::string::npos);
  EXPECT_NE(station_state().find("\"wanted\":false"), std::string::npos) << station_state();
  ASSERT_NE(hask_e2e::remote_call("station", "{\"sid\":\"" + sid + "\",\"on\":true}").find("\"ok\":true"),
            std::string::npos);
  ASSERT_TRUE(hask_e2e::wait_until([&] { return station_state().find("\"LIVE\"") != std::string::npos; }, 10000))
      << station_state();
  EXPECT_NE(hask_e2e::remote_call("station", "{\"sid\":\"00000000\"}").find("no such station"), std::string::npos);

  ASSERT_NE(hask_e2e::remote_call("record", "{\"confirm\":true}").find("\"ok\":true"), std::string::npos);
  ASSERT_TRUE(hask_e2e::wait_until([&] { return state_of("gate_open") == "true"; }, 10000)) << listener.err();
  listener.wait_for("\n\n", 3000);
  ASSERT_NE(hask_e2e::remote_call("stop", "{}").find("\"ok\":true"), std::string::npos);
  for (int i = 0; i < 100 && hask_test::count_of(listener.err(), "session ended, 1 take") < 1; ++i)
    listener.wait_for("\n\n", 100);
  ASSERT_NE(hask_e2e::remote_call("app.quit", "{}").find("\"ok\":true"), std::string::npos);
  ASSERT_EQ(0, listener.wait_exit(kEndMs)) << listener.err();
  station.signal(SIGTERM);
  station.wait_exit(kEndMs);

  std::string ini;
  ASSERT_TRUE(hask_test::read_file(other_.settings_file(), &ini));
  EXPECT_NE(ini.find("bc_in = " + sid + "|Hask|"), std::string::npos) << ini;

  std::string take;
  for (const std::string& day : hask_test::entries(other_.write_dir(), false))
    for (const std::string& s : hask_test::entries(other_.write_dir() + "/" + day, false))
      for (const std::string& f : hask_test::entries(other_.write_dir() + "/" + day + "/" + s, false))
        if (f.size() > 4 && f.compare(f.size() - 4, 4, ".wav") == 0) take = other_.write_dir() + "/" + day + "/" + s + "/" + f;
  ASSERT_FALSE(take.empty()) << listener.err();
  float* frames = nullptr;
  int64_t count = 0;
  double rate = 0;
  ASSERT_EQ(0, hask_wav_read(take.c_str(), &frames, &count, &rate)) << take;
  ASSERT_GE(count, 48000 * 2);
  // One second from inside the take, past the pre-roll: the station's 1 kHz tone at the level it
  // was sent (0.5) within 1 dB, in every 20 ms of it, so a jitter buffer running dry (silence
  // let in) shows too. Short windows keep the measure blind to the receiver's drift correction,
  // which may read up to 0.3% fast or slow and so shift the tone by up to 3 Hz.
  constexpr int kWindow = 960;  // 20 ms, 20 cycles of the tone
  constexpr double kSent = 0.5;
  const double low = kSent * std::pow(10.0, -1.0 / 20.0), high = kSent * std::pow(10.0, 1.0 / 20.0);
  int outside = 0;
  double lowest = 1e9, highest = 0;
  for (int64_t w = 0; w < 48000 / kWindow; w++) {
    const double level = hask_e2e::tone_level(frames + 2 * (2 * 48000 + w * kWindow), 2, kWindow, 1000.0);
    lowest = std::min(lowest, level);
    highest = std::max(highest, level);
    outside += level < low || level > high;
  }
  const double other = hask_e2e::tone_level(frames + 2 * 2 * 48000, 2, 48000, 440.0);
  free(frames);
  EXPECT_EQ(0, outside) << "1 kHz between " << lowest << " and " << highest << ", sent at " << kSent;
  EXPECT_LT(other, lowest * 0.1);
}

// An address on lo in the namespace: the recorder sees the call come from it.
bool add_address(const char* alias, const char* address) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq r{};
  snprintf(r.ifr_name, sizeof r.ifr_name, "%s", alias);
  sockaddr_in* a = (sockaddr_in*)&r.ifr_addr;
  a->sin_family = AF_INET;
  inet_pton(AF_INET, address, &a->sin_addr);
  const bool ok = s >= 0 && ioctl(s, SIOCSIFADDR, &r) == 0;
  if (s >= 0) close(s);
  return ok;
}

// One call from `from` to the recorder's port on that same address; the answer's bytes, empty
// when none came within the time.
std::string call_from(const char* from, const std::string& fn, const std::string& args) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in me{};
  me.sin_family = AF_INET;
  inet_pton(AF_INET, from, &me.sin_addr);
  std::string answer;
  if (bind(fd, (const sockaddr*)&me, sizeof me) == 0) {
    uint8_t msg[1024];
    const std::string address = "/pennfold/hask/fn/" + fn;
    const int32_t n = corva_ctl_encode(msg, sizeof msg, address.c_str(), args.c_str(), nullptr, false, 0);
    sockaddr_in to = me;
    to.sin_port = htons(9120);
    if (n > 0 && sendto(fd, msg, (size_t)n, 0, (const sockaddr*)&to, sizeof to) == n) {
      pollfd p{fd, POLLIN, 0};
      char buf[4096];
      if (poll(&p, 1, 1500) > 0) {
        const ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r > 0) answer.assign(buf, (size_t)r);
      }
    }
  }
  close(fd);
  return answer;
}

TEST_F(BroadcastApp, WhileWideAPrivateCallerHearsLocalOnlyAndAPublicOneIsNotAnswered) {
  constexpr const char* kPrivate = "10.9.8.7";
  constexpr const char* kPublic = "203.0.113.7";
  ASSERT_TRUE(add_address("lo:1", kPrivate));
  ASSERT_TRUE(add_address("lo:2", kPublic));
  write_settings(home_, std::string("broadcast = 1\npeers = ") + kPrivate + " " + kPublic + "\n");
  hask_e2e::Process p;
  ASSERT_TRUE(p.start({"--headless"}, home_.env({"PENNFOLD_AUDIO_FILE=" + tone_})));
  ASSERT_TRUE(p.wait_for(kReady, kStartMs)) << p.err();
  std::string served;
  ASSERT_TRUE(hask_e2e::wait_until([&] { return !(served = call_from(kPrivate, "state", "{}")).empty(); }, 5000));
  EXPECT_NE(served.find("\"on_air\":true"), std::string::npos);

  struct Case {
    const char* fn;
    const char* args;
  };
  const Case kLocal[] = {
      {"set", "{\"key\":\"words_cmd\",\"value\":\"/bin/sh -c x\"}"},
      {"set", "{\"key\":\"library_dir\",\"value\":\"/tmp\"}"},
      {"state.set", "{\"key\":\"landing\",\"value\":\"x\"}"},
      {"set", "{\"key\":\"vst3_0\",\"value\":\"/tmp/x.so\"}"},
      {"library.cut_delete", "{\"format\":\"mp3\",\"confirm\":true}"},
      {"cull", "{\"confirm\":true}"},
      {"library.landing", "{\"folder\":\"x\"}"},
      {"library.open", "{\"session\":1}"},
      {"option", "{\"name\":\"OPEN FOLDER\"}"},
  };
  for (const Case& c : kLocal) {
    const std::string a = call_from(kPrivate, c.fn, c.args);
    EXPECT_NE(a.find("local only"), std::string::npos) << c.fn << " " << c.args << ": " << a;
  }
  // The same call from this machine is answered as before.
  EXPECT_EQ(std::string::npos, hask_e2e::remote_call("library.open", "{\"session\":0}").find("local only"));
  // A public source is never answered, even when the peers name it.
  EXPECT_TRUE(call_from(kPublic, "state", "{}").empty());
  EXPECT_TRUE(call_from(kPublic, "set", "{\"key\":\"threshold_db\",\"value\":-30}").empty());

  ASSERT_NE(hask_e2e::remote_call("app.quit", "{}").find("\"ok\":true"), std::string::npos);
  ASSERT_EQ(0, p.wait_exit(kEndMs)) << p.err();
}

// The station ends without its bye and another recorder, with another ID, takes the port: the
// listener reaches it on its retries and, hearing another ID, never mixes it as the wanted one.
TEST_F(BroadcastListener, AStationReplacedOnItsPortByAnotherIdIsLost) {
  ASSERT_NO_FATAL_FAILURE(start_both());
  station_.signal(SIGKILL);
  station_.wait_exit(kEndMs);
  hask_e2e::Home third;
  write_settings(third, "broadcast = 1\n");
  const std::string other_sid = station_sid(third);
  ASSERT_NE(other_sid, sid_);
  hask_e2e::Process replacement;
  ASSERT_TRUE(replacement.start({"--headless"}, third.env({"PENNFOLD_AUDIO_FILE=" + tone_})));
  ASSERT_TRUE(replacement.wait_for("(sid " + other_sid, kStartMs)) << replacement.err();
  // Three retries of the listener while the other station answers on the port.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(PFRECV_RETRY_MS * 7 / 2);
  while (std::chrono::steady_clock::now() < until) {
    EXPECT_EQ("LOST", station_word(sid_)) << listener_.err();
    listener_.wait_for("\n\n", 250);
  }
  EXPECT_EQ(std::string::npos, json_member(state_of("broadcast"), "stations").find("\"LIVE\""));
  // The listener did reach the port: the other station is listed beside the lost one.
  EXPECT_NE("", station_word(other_sid)) << state_of("broadcast");
  quit_listener();
  replacement.signal(SIGTERM);
  replacement.wait_exit(kEndMs);
}

// The station stops for a moment (its process held), so blocks go missing: the gap is filled with
// silence (which the receiver's own tests check to the sample) and the station stays live, its
// connection kept.
TEST_F(BroadcastListener, AGapInTheStationsSoundKeepsItLive) {
  ASSERT_NO_FATAL_FAILURE(start_both());
  station_.signal(SIGSTOP);
  listener_.wait_for("\n\n", 300);
  station_.signal(SIGCONT);
  ASSERT_TRUE(hask_e2e::wait_until([&] { return station_word(sid_) == "LIVE"; }, 3000)) << station_word(sid_);
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ("LIVE", station_word(sid_)) << listener_.err();
    listener_.wait_for("\n\n", 250);
  }
  EXPECT_EQ(std::string::npos, listener_.err().find("LOST")) << listener_.err();
  quit_listener();
  station_.signal(SIGTERM);
  station_.wait_exit(kEndMs);
}

}  // namespace
