// The built binary driven headless over its remote-control port, as an outside agent would: ping,
// the function table, refusals, a whole capture road, state pushes, changed values and gate
// events on the ports listeners use, and settings changed through every route. Each test runs in
// a network namespace of its own so the fixed ports never meet another run's.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "corva_ctl.h"
#include "corva_ctl_client.h"
#include "corva_json.h"
#include "corva_net.h"
#include "corva_osc.h"
#include "e2e_support.h"

namespace {

using hask_e2e::kStartMs;
using hask_e2e::kEndMs;
constexpr double kAnswerSeconds = 5.0;
using hask_e2e::kReady;

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

using hask_e2e::private_net;

// One OSC message as received: its address and its string arguments.
struct Msg {
  std::string address;
  std::vector<std::string> strings;
};

bool osc_str(const char* d, size_t n, size_t* p, std::string* out) {
  const void* z = memchr(d + *p, 0, n - *p);
  if (!z) return false;
  out->assign(d + *p);
  *p += (out->size() + 4) & ~size_t(3);
  return *p <= n;
}

bool decode(const char* d, size_t n, Msg* m) {
  size_t p = 0;
  std::string tags;
  if (!osc_str(d, n, &p, &m->address) || !osc_str(d, n, &p, &tags)) return false;
  for (size_t t = 1; t < tags.size(); t++) {
    if (tags[t] != 's') break;
    std::string s;
    if (!osc_str(d, n, &p, &s)) return false;
    m->strings.push_back(s);
  }
  return true;
}

// A listener on a port of the machine, in the group too when asked, as the family's listeners bind.
class Listener {
 public:
  Listener(int port, bool group) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in at = corva_sock_addr(0, port);
    ok_ = bind(fd_, (sockaddr*)&at, sizeof at) == 0;
    if (group) {
      ip_mreq mr{};
      mr.imr_multiaddr.s_addr = htonl(CORVA_GROUP_ADDR);
      mr.imr_interface.s_addr = htonl(CORVA_LOOPBACK_ADDR);
      ok_ = ok_ && setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mr, sizeof mr) == 0;
    }
  }
  ~Listener() { close(fd_); }
  bool ok() const { return ok_; }
  // Everything that arrives within ms.
  std::vector<Msg> collect(int ms) {
    std::vector<Msg> got;
    const double end = now_s() + ms / 1000.0;
    for (double left; (left = end - now_s()) > 0;) {
      pollfd pf{fd_, POLLIN, 0};
      if (poll(&pf, 1, (int)(left * 1000) + 1) <= 0) continue;
      static char buf[CORVA_CTL_BUF];
      const ssize_t r = recv(fd_, buf, sizeof buf, 0);
      Msg m;
      if (r > 0 && decode(buf, (size_t)r, &m)) got.push_back(m);
    }
    return got;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

using hask_test::entries;
using hask_test::read;

std::string member(const std::string& json, const std::string& key) { return hask_e2e::json_member(json, key); }

// What a take's WAV holds: its length, the quiet before the first loud frame, and the time from
// the first to the last loud frame (loud: above a tenth of full scale). Integer PCM of any depth.
struct TakeSound {
  double seconds = -1, quiet_s = -1, loud_s = -1;
};

TakeSound take_sound(const std::string& wav) {
  TakeSound t;
  uint32_t rate = 0, data = 0;
  uint16_t channels = 0, bytes_per_frame = 0;
  size_t data_at = 0;
  for (size_t at = 12; at + 8 <= wav.size();) {
    uint32_t size = 0;
    memcpy(&size, wav.data() + at + 4, 4);
    if (wav.compare(at, 4, "fmt ") == 0 && at + 24 <= wav.size()) {
      memcpy(&channels, wav.data() + at + 10, 2);
      memcpy(&rate, wav.data() + at + 12, 4);
      memcpy(&bytes_per_frame, wav.data() + at + 20, 2);
    } else if (wav.compare(at, 4, "data") == 0) {
      data = size;
      data_at = at + 8;
      break;
    }
    at += 8 + size + (size & 1);
  }
  if (!rate || !channels || !bytes_per_frame || !data_at || data_at + data > wav.size()) return t;
  const int depth = bytes_per_frame / channels;
  const uint32_t frames = data / bytes_per_frame;
  int64_t first = -1, last = -1;
  for (uint32_t i = 0; i < frames; i++) {
    // The first channel, as a signed value scaled to 32 bits.
    int32_t v = 0;
    const unsigned char* p = (const unsigned char*)wav.data() + data_at + (size_t)i * bytes_per_frame;
    for (int b = 0; b < depth; b++) v |= (int32_t)((uint32_t)p[b] << (8 * (4 - depth + b)));
    if (std::fabs((double)v / 2147483648.0) > 0.1) {
      if (first < 0) first = i;
      last = i;
    }
  }
  t.seconds = (double)frames / rate;
  t.quiet_s = first < 0 ? t.seconds : (double)first / rate;
  t.loud_s = first < 0 ? 0 : (double)(last - first + 1) / rate;
  return t;
}

class Remote : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!private_net()) GTEST_SKIP() << "no private network namespace on this machine";
    ASSERT_TRUE(hask_e2e::write_bursts(wav_, 60.0, {{4.0, 0.5}, {6.0, 0.5}, {8.0, 0.5}}));
  }
  void start() {
    ASSERT_TRUE(proc_.start({"--headless"}, home_.env({"PENNFOLD_AUDIO_FILE=" + wav_})));
    ASSERT_TRUE(proc_.wait_for(kReady, kStartMs)) << proc_.err();
  }
  void quit() {
    if (!proc_.running()) return;
    call("app.quit", "{}");
    EXPECT_EQ(0, proc_.wait_exit(kEndMs)) << proc_.err();
  }
  // One call; the reply text, empty when none came.
  std::string call(const std::string& fn, const std::string& args) {
    CorvaCtlAsker a{};
    std::string reply;
    // The first call may arrive before the endpoint opened (refused at once): ask again.
    for (const double end = now_s() + 2 * kAnswerSeconds; reply.empty() && now_s() < end;) {
      if (!corva_ctl_ask(&a, "hask", CORVA_CTL_PORT, fn.c_str(), args.c_str(), now_s())) break;
      static char buf[CORVA_CTL_BUF];
      int32_t r = 0;
      while ((r = corva_ctl_answer(&a, buf, sizeof buf, now_s(), kAnswerSeconds)) == 0) usleep(2000);
      if (r == 1) reply = buf;
      else usleep(100000);
    }
    corva_ctl_ask_end(&a);
    return reply;
  }
  std::string state() { return member(call("state", "{}"), "result"); }
  // Sends one raw message from a socket of its own; the first reply within ms, if any.
  std::vector<Msg> send_raw(const std::string& address, const char* s1, int wait_ms) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    static char buf[CORVA_CTL_BUF];
    const int32_t n = corva_ctl_encode(buf, sizeof buf, address.c_str(), s1, nullptr, false, 0);
    sockaddr_in to = corva_sock_addr(CORVA_LOOPBACK_ADDR, CORVA_CTL_PORT);
    sendto(fd, buf, n, 0, (sockaddr*)&to, sizeof to);
    std::vector<Msg> got;
    pollfd pf{fd, POLLIN, 0};
    if (wait_ms > 0 && poll(&pf, 1, wait_ms) > 0) {
      const ssize_t r = recv(fd, buf, sizeof buf, 0);
      Msg m;
      if (r > 0 && decode(buf, (size_t)r, &m)) got.push_back(m);
    }
    close(fd);
    return got;
  }

  hask_e2e::Home home_;
  std::string wav_ = home_.root() + "/input.wav";
  hask_e2e::Process proc_;
};

// ---------------------------------------------------------------------------------------------
// Ping, the table and refusals
// ---------------------------------------------------------------------------------------------

TEST_F(Remote, PingDescribeAndRefusals) {
  start();
  ASSERT_FALSE(call("state", "{}").empty()) << proc_.err();
  const std::vector<Msg> pong = send_raw("/pennfold/hask/ping", nullptr, 3000);
  ASSERT_EQ(1u, pong.size());
  EXPECT_EQ("/pennfold/hask/pong", pong[0].address);
  ASSERT_EQ(1u, pong[0].strings.size());
  EXPECT_EQ("1.4.0", pong[0].strings[0]);

  const std::string d = call("describe", "{}");
  // The family's fixed texts: agents read app and platform as the other members of the family give them.
  EXPECT_EQ("\"hask\"", member(member(d, "result"), "app"));
  EXPECT_EQ("\"windows\"", member(member(d, "result"), "platform"));
  EXPECT_EQ("\"1.4.0\"", member(member(d, "result"), "version"));
  const std::string fns = member(member(d, "result"), "functions");
  CjValue v{};
  ASSERT_TRUE(cj_parse(fns.data(), fns.size(), &v, nullptr, 0)) << d;
  const char* want[] = {"describe", "state.list", "state.get", "state.set", "state", "record", "stop",
                        "transport.zero", "cull", "latch", "hold", "press", "set", "option", "panel", "view", "key",
                        "library.publish", "library.open", "audio.output", "library.landing", "library.square",
                        "library.copy_path", "library.cut", "library.cut_delete", "library.copy_captions",
                        "library.play", "session.name", "update.status", "update.check", "app.quit",
                        "update.install", "split", "station"};
  const std::vector<std::string> destructive = {"record", "cull", "library.cut_delete", "update.install", "split"};
  CjWalk w;
  cj_iter(&w, v);
  CjValue item;
  size_t i = 0;
  while (cj_next_item(&w, &item)) {
    const std::string obj(item.ptr, item.len);
    ASSERT_LT(i, std::size(want));
    EXPECT_EQ(std::string("\"") + want[i] + "\"", member(obj, "id"));
    const bool d_want = std::find(destructive.begin(), destructive.end(), want[i]) != destructive.end();
    EXPECT_EQ(d_want ? "true" : "false", member(obj, "destructive")) << want[i];
    i++;
  }
  EXPECT_EQ(std::size(want), i);

  struct Case {
    const char* fn;
    const char* args;
    const char* error;
    bool confirm;
  };
  const Case cases[] = {
      {"nosuch", "{}", "no such function - call describe", false},
      {"Describe", "{}", "no such function - call describe", false},
      {"record", "{}", "Arm the session: hask listens, and records whenever sound crosses the threshold.", true},
      {"cull", "{}", "Delete the newest take of this session. No undo.", true},
      {"press", "{\"name\":\"arm\"}", "arm starts or deletes a take: send confirm=true to go ahead", true},
      {"press", "{\"name\":\"cull\",\"confirm\":false}", "cull starts or deletes a take: send confirm=true to go ahead",
       true},
      {"library.square", "{}", "headless", false},
      {"library.copy_path", "{\"take\":1}", "headless", false},
      {"split", "{\"confirm\":true}", "at_s is missing", false},
      {"cull", "{\"confirm\":true}", "nothing to cull", false},
      {"press", "{\"name\":\"BOGUS\"}", "LAYER, ARM, GATE, LATCH, MON, NORM, PLAY or CULL", false},
  };
  for (const Case& c : cases) {
    const std::string r = call(c.fn, c.args);
    SCOPED_TRACE(std::string(c.fn) + " " + c.args + " -> " + r);
    EXPECT_EQ("false", member(r, "ok"));
    std::string quoted(1200, '\0');
    quoted.resize(corva_ctl_json_str(quoted.data(), (int32_t)quoted.size(), c.error));
    EXPECT_EQ(quoted, member(r, "error"));
    EXPECT_EQ(c.confirm ? "true" : "", member(r, "needs_confirm"));
  }
  EXPECT_EQ("false", member(state(), "armed"));  // nothing above armed
  quit();
}

// ---------------------------------------------------------------------------------------------
// A capture road driven only over the port
// ---------------------------------------------------------------------------------------------

TEST_F(Remote, CaptureRoadOverOsc) {
  start();
  std::vector<std::string> before;  // the first-run sample session is already there
  for (const std::string& day : entries(home_.write_dir(), false))
    for (const std::string& s : entries(home_.write_dir() + "/" + day, false)) before.push_back(day + "/" + s);
  ASSERT_EQ("true", member(call("set", "{\"key\":\"pre_roll_s\",\"value\":0.5}"), "ok"));
  ASSERT_EQ("true", member(call("set", "{\"key\":\"post_roll_s\",\"value\":0.25}"), "ok"));
  const std::string armed = call("record", "{\"confirm\":true}");
  ASSERT_EQ("true", member(armed, "ok")) << armed;
  EXPECT_EQ("true", member(state(), "armed"));
  // The input holds bursts at 4, 6 and 8 s of its own time. "takes" counts takes opened, so a
  // take is whole only once its file is in the session folder: wait for two files, then stop.
  auto session_of = [&]() {
    for (const std::string& day : entries(home_.write_dir(), false))
      for (const std::string& s : entries(home_.write_dir() + "/" + day, false))
        if (std::find(before.begin(), before.end(), day + "/" + s) == before.end())
          return home_.write_dir() + "/" + day + "/" + s;
    return std::string();
  };
  auto wavs_in = [](const std::string& folder) {
    std::vector<std::string> wavs;
    for (const std::string& f : entries(folder, false))
      if (f.size() > 4 && f.compare(f.size() - 4, 4, ".wav") == 0) wavs.push_back(f);
    std::sort(wavs.begin(), wavs.end());  // take names sort in recording order
    return wavs;
  };
  std::string session;
  for (double end = now_s() + 25; now_s() < end; usleep(100000)) {
    session = session_of();
    if (!session.empty() && wavs_in(session).size() >= 2) break;
  }
  ASSERT_FALSE(session.empty()) << proc_.err();
  ASSERT_GE(wavs_in(session).size(), 2u) << proc_.err();
  EXPECT_EQ("true", member(call("stop", "{}"), "ok"));
  EXPECT_EQ("false", member(state(), "armed"));

  // The first two takes, whole. The first may have opened mid-burst when the arm landed inside
  // one; it still reaches back by the pre-roll and waits out the post-roll. The second caught a
  // burst from its onset: the pre-roll's half second of quiet, the burst, then the tail.
  const std::vector<std::string> wavs = wavs_in(session);
  for (size_t n = 0; n < 2 && n < wavs.size(); n++) {
    const TakeSound t = take_sound(read(session + "/" + wavs[n]));
    ASSERT_GT(t.seconds, 0) << wavs[n];
    EXPECT_GE(t.seconds, 0.5 + 0.25 - 0.02) << wavs[n];
    if (n == 1) {
      EXPECT_NEAR(0.5, t.quiet_s, 0.05) << wavs[n];
      EXPECT_NEAR(0.5, t.loud_s, 0.05) << wavs[n];
      EXPECT_GE(t.seconds - t.quiet_s - t.loud_s, 0.25 - 0.02) << wavs[n];
    }
  }
  const std::string manifest = read(session + "/session.json");
  EXPECT_NE(std::string::npos, manifest.find("\"takes\"")) << manifest;
  quit();
}

// ---------------------------------------------------------------------------------------------
// State pushes, changed values, gate events and the last "bye"
// ---------------------------------------------------------------------------------------------

TEST_F(Remote, ListenersSeeStateChangesAndGateEvents) {
  Listener pushes(CORVA_CTL_PORT + 1, true);  // state pushes to callers, and the bus's gate events
  Listener changes(CORVA_CTL_CHANGES_PORT, false);
  ASSERT_TRUE(pushes.ok() && changes.ok());
  start();
  ASSERT_EQ("true", member(call("record", "{\"confirm\":true}"), "ok"));
  ASSERT_EQ("true", member(call("hold", "{}"), "ok"));  // the gate held open until quit
  ASSERT_EQ("true", member(call("set", "{\"key\":\"threshold_db\",\"value\":-33}"), "ok"));

  const std::vector<Msg> got = pushes.collect(3500);
  int states = 0, gates = 0;
  for (const Msg& m : got) {
    if (m.address == "/pennfold/hask/state") states++;
    if (m.address == "/pennfold/hask/event" && m.strings.size() == 2 && m.strings[0] == "gate") gates++;
  }
  EXPECT_GE(states, 1);
  EXPECT_GE(gates, 3) << "at least one gate event a second while armed";
  // Changed top-level values go out one by one: arming and holding change two of them.
  bool armed_seen = false, held_seen = false;
  for (const Msg& m : changes.collect(1500)) {
    armed_seen = armed_seen || m.address == "/pennfold/hask/s/armed";
    held_seen = held_seen || m.address == "/pennfold/hask/s/held";
  }
  EXPECT_TRUE(armed_seen);
  EXPECT_TRUE(held_seen);

  quit();
  std::string last;
  for (const Msg& m : pushes.collect(500))
    if (m.address == "/pennfold/hask/event" && m.strings.size() == 2 && m.strings[0] == "gate") last = m.strings[1];
  EXPECT_NE(std::string::npos, last.find("\"bye\":1")) << last;
}

// ---------------------------------------------------------------------------------------------
// Settings through every route, and their refusals
// ---------------------------------------------------------------------------------------------

TEST_F(Remote, SetThroughEveryRoute) {
  start();
  struct Case {
    const char* fn;
    const char* args;
    const char* key;
    const char* doc;  // the settings member's value after it
    const char* ini;  // hask.ini's line value
  };
  const Case cases[] = {
      {"set", "{\"key\":\"threshold_db\",\"value\":-42.5}", "threshold_db", "-42.50", "-42.50"},
      {"set", "{\"key\":\"wave_look\",\"value\":\"2\"}", "wave_look", "2", "2"},
      {"set", "{\"key\":\"peers\",\"value\":\"studio \\\"a\\\"\"}", "peers", "\"studio \\\"a\\\"\"",
       "studio \"a\""},
      {"state.set", "{\"key\":\"theme\",\"value\":\"TINY\"}", "theme", "1", "1"},
  };
  for (const Case& c : cases) {
    const std::string r = call(c.fn, c.args);
    EXPECT_EQ("true", member(r, "ok")) << c.args << " -> " << r;
  }
  // s/<key> and the gate/<key> route as an outside client sends them.
  send_raw("/pennfold/hask/s/pre_roll_s", "0.75", 0);
  const std::string gate = "oscsend 127.0.0.1 9120 /pennfold/hask/gate/post_roll_s f 1.5";
  ASSERT_EQ(0, system(gate.c_str()));
  usleep(300000);
  const std::string settings = member(state(), "settings");
  for (const Case& c : cases) EXPECT_EQ(c.doc, member(settings, c.key)) << c.key;
  EXPECT_EQ("0.750", member(settings, "pre_roll_s").substr(0, 5)) << settings;
  EXPECT_EQ("1.500", member(settings, "post_roll_s").substr(0, 5)) << settings;

  struct Refusal {
    const char* fn;
    const char* args;
    const char* error;
  };
  const Refusal refusals[] = {
      {"set", "{\"key\":\"words_cmd\",\"value\":\"/bin/sh\"}", "names a program or folder"},
      {"set", "{\"key\":\"vst3_1\",\"value\":\"/tmp/x.vst3\"}", "names a program or folder"},
      {"set", "{\"key\":\"library_dir\",\"value\":\"/tmp\"}", "pick it with option ROOT"},
      {"set", "{\"key\":\"threshold_db\",\"value\":\"nan\"}", "value not usable"},
      {"set", "{\"key\":\"no_such\",\"value\":1}", "no such key"},
      {"set", "{\"key\":\"remote\",\"value\":0}", "needs confirm"},
      {"set", "{\"key\":\"threshold_db\"}", "value is missing"},
      {"state.set", "{\"key\":\"theme\",\"value\":\"PURPLE\"}", ""},
      {"set", "{\"key\":\"bit_depth\",\"value\":20}", "16 or 24"},
      {"state.set", "{\"key\":\"armed\",\"value\":\"ON\"}", "read only"},
      {"state.set", "{\"key\":\"remote\",\"value\":\"OFF\"}", "confirm"},
      {"library.landing", "{\"folder\":\"../outside\"}", "inside the library root"},
      {"library.landing", "{\"folder\":\"/tmp\"}", "inside the library root"},
  };
  for (const Refusal& r : refusals) {
    const std::string reply = call(r.fn, r.args);
    SCOPED_TRACE(std::string(r.args) + " -> " + reply);
    EXPECT_EQ("false", member(reply, "ok"));
    EXPECT_NE(std::string::npos, member(reply, "error").find(r.error));
  }
  const std::string after = member(state(), "settings");
  EXPECT_EQ("-42.50", member(after, "threshold_db"));
  EXPECT_EQ("1", member(after, "remote"));
  quit();
  const std::string ini = read(home_.settings_file());
  for (const Case& c : cases)
    EXPECT_NE(std::string::npos, ini.find(std::string(c.key) + " = " + c.ini)) << c.key << "\n" << ini;
  EXPECT_EQ(std::string::npos, ini.find("/bin/sh"));
}

// ---------------------------------------------------------------------------------------------
// An outside client: liblo's own sender and dumper
// ---------------------------------------------------------------------------------------------

TEST_F(Remote, OutsideClientArmsAndHearsTheChange) {
  start();
  ASSERT_FALSE(call("state", "{}").empty());
  const std::string dump = home_.root() + "/dump.txt";
  const std::string listen = "timeout 4 oscdump -L " + std::to_string(CORVA_CTL_CHANGES_PORT) + " > " + dump + " &";
  ASSERT_EQ(0, system(listen.c_str()));
  usleep(500000);
  ASSERT_EQ(0, system("oscsend 127.0.0.1 9120 /pennfold/hask/fn/record s '{\"confirm\":true}'"));
  ASSERT_EQ(0, system("oscsend 127.0.0.1 9120 /pennfold/hask/gate/threshold_db f -36"));
  const std::string armed = "/pennfold/hask/s/armed f 1.0";
  for (double end = now_s() + 5; now_s() < end && read(dump).find(armed) == std::string::npos;) usleep(100000);
  EXPECT_NE(std::string::npos, read(dump).find(armed)) << read(dump);
  const std::string doc = state();
  EXPECT_EQ("true", member(doc, "armed"));
  EXPECT_EQ("-36.00", member(member(doc, "settings"), "threshold_db"));
  quit();
  usleep(300000);
}

}  // namespace
