// Tests of the broadcast receiver over loopback, in this process: a real station's tone arrives through
// discovery, connection and the jitter buffer at the right pitch and level with the tap called per
// station; a hand-driven station shows index gaps filled with silence (or resynced when too long) and a
// station replaced on the same port by another session ID marked lost and never mixed. Ephemeral ports
// only; every thread and socket is ended by its test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pfrecv.h"
#include "pfstream.h"
#include "test_support.h"

namespace {

using hask_test::wait_until;

// A station written by hand: accepts one connection at a time on an ephemeral loopback port, answers
// with a hello of the given session ID and then whatever frames the test sends.
struct FakeStation {
  int listen_fd = -1;
  int conn = -1;
  int port = 0;
  FakeStation() {
    listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_fd, (sockaddr*)&a, sizeof a);
    listen(listen_fd, 4);
    socklen_t len = sizeof a;
    getsockname(listen_fd, (sockaddr*)&a, &len);
    port = ntohs(a.sin_port);
  }
  ~FakeStation() {
    if (conn >= 0) close(conn);
    close(listen_fd);
  }
  // Waits for the next connection (a probe's or a listener's) and says hello as sid.
  bool accept_and_hello(const char* sid, int timeout_ms = 3000) {
    pollfd p{listen_fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return false;
    if (conn >= 0) close(conn);
    conn = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    char hello[PF_HELLO_ROOM];
    PfHelloFields f{"hask", "Fake", "monitor", "rig", sid, 480, "in", 0, 0};
    uint8_t frame[PF_HEADER_BYTES + PF_HELLO_ROOM];
    const size_t n = pf_frame_text(frame, sizeof frame, PF_HELLO, hello, pf_hello_text(hello, sizeof hello, f));
    return send(conn, frame, n, MSG_NOSIGNAL) == (ssize_t)n;
  }
  // False when the receiver has already closed the connection.
  bool offer_block(uint64_t index, float value, bool discontinuity) {
    std::vector<float> lr(PF_BLOCK_FRAMES * 2, value);
    uint8_t frame[PF_AUDIO_BYTES];
    const size_t n = pf_audio_frame(frame, PfAudioStamp{0, index, 1, discontinuity}, lr.data());
    return send(conn, frame, n, MSG_NOSIGNAL) == (ssize_t)n;
  }
  void send_block(uint64_t index, float value, bool discontinuity) {
    ASSERT_TRUE(offer_block(index, value, discontinuity));
  }
};

int state_of(PfRecv* r, const std::string& sid) {
  PfRecvListing rows[PFRECV_STATIONS];
  const int n = pfrecv_list(r, rows, PFRECV_STATIONS);
  for (int i = 0; i < n; i++)
    if (sid == rows[i].session_id) return rows[i].state;
  return -1;
}

PfRecvStation* station_of(PfRecv* r, const std::string& sid) {
  for (auto& s : r->stations)
    if (s.used && sid == s.session_id) return &s;
  return nullptr;
}

struct TapSeen {
  std::atomic<int> calls{0};
  char sid[9] = {};
};

void tap_note(void* user, const char* sid, float* left, float* right, int frames, double) {
  auto* t = (TapSeen*)user;
  if (t->calls.fetch_add(1) == 0) memcpy(t->sid, sid, 9);
  for (int i = 0; i < frames; i++) {  // a tap may change the block: halve it
    left[i] *= 0.5f;
    right[i] *= 0.5f;
  }
}

TEST(BroadcastThreaded, StationToneArrivesThroughTheReceiver) {
  hask_test::TempDir dir;
  static PfStream station;
  ASSERT_EQ(pfstream_init(&station, "hask", "Hask", "monitor", "in", 0, dir.path().c_str()), 0);
  ASSERT_EQ(pfstream_start(&station), 0);
  const int port = station.port;
  const std::string sid = station.session_id;

  std::atomic<bool> quit{false};
  std::thread feeder([&] {  // stands in for the audio thread: 1 kHz at 0.5, 10 ms blocks at 44.1 kHz
    std::vector<float> lr(441 * 2);
    double phase = 0;
    auto next = std::chrono::steady_clock::now();
    while (!quit.load()) {
      for (int i = 0; i < 441; i++) {
        lr[2 * i] = lr[2 * i + 1] = (float)(0.5 * std::sin(phase));
        phase += 2 * M_PI * 1000.0 / 44100.0;
      }
      pfstream_push_rate(&station, lr.data(), 441, 44100);
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
  });

  PfRecv* r = pfrecv_create("Ear", "here", "", 0, port, port);
  ASSERT_NE(r, nullptr);
  TapSeen seen;
  pfrecv_set_tap(r, tap_note, &seen);
  pfrecv_browse(r, true);
  EXPECT_TRUE(wait_until([&] { return state_of(r, sid) >= 0; }, 3000)) << "the sweep finds the station";
  pfrecv_want(r, sid.c_str(), nullptr, nullptr, true);
  EXPECT_TRUE(wait_until([&] { return state_of(r, sid) == PFRECV_LIVE; }, 3000));
  EXPECT_TRUE(wait_until([&] { return pfstream_listener_count(&station) == 1; }, 2000));

  // The mix at 48 kHz in 10 ms blocks, paced like a device.
  std::vector<float> heard;
  auto next = std::chrono::steady_clock::now();
  for (int b = 0; b < 150; b++) {
    float l[480] = {}, rr[480] = {};
    pfrecv_mix(r, l, rr, 480, 48000);
    heard.insert(heard.end(), l, l + 480);
    next += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next);
  }
  quit.store(true);
  feeder.join();
  pfrecv_destroy(r);
  pfstream_destroy(&station);

  EXPECT_GT(seen.calls.load(), 0);
  EXPECT_EQ(std::string(seen.sid), sid);
  // The last second: the tone halved by the tap, at 1 kHz.
  const std::vector<float> tail(heard.end() - 48000, heard.end());
  double sum = 0;
  int crossings = 0;
  for (size_t i = 0; i < tail.size(); i++) {
    sum += (double)tail[i] * tail[i];
    if (i && tail[i - 1] < 0 && tail[i] >= 0) crossings++;
  }
  const double level_db = 20 * std::log10(std::sqrt(sum / (double)tail.size()) / (0.25 / std::sqrt(2.0)));
  EXPECT_LT(std::fabs(level_db), 1.0) << level_db;
  EXPECT_NEAR(crossings, 1000, 10);
}

TEST(BroadcastThreaded, IndexGapsAreSilenceUnlessTooLong) {
  const struct {
    uint64_t gap;
    bool resync;
  } cases[] = {{1, false}, {2400, false}, {23999, false}, {24000, true}};
  for (const auto& c : cases) {
    FakeStation fake;
    PfRecv* r = pfrecv_create("Ear", "here", "", 0, 1, 0);
    ASSERT_NE(r, nullptr);
    pfrecv_seen(r, "0badf00d", "Fake", "rig", "monitor", "127.0.0.1", fake.port, 1);
    pfrecv_want(r, "0badf00d", nullptr, nullptr, true);
    ASSERT_TRUE(fake.accept_and_hello("0badf00d"));
    ASSERT_TRUE(wait_until([&] { return station_of(r, "0badf00d")->connected.load() == 1; }, 3000));
    PfRecvStation* s = station_of(r, "0badf00d");
    fake.send_block(1000, 0.5f, true);
    fake.send_block(1480, 0.5f, false);
    ASSERT_TRUE(wait_until([&] { return s->write_position.load() == 960; }, 2000));
    s->reset.store(0);
    const uint64_t anchor = s->anchor.load();
    fake.send_block(1960 + c.gap, 0.25f, false);
    const uint64_t want = c.resync ? 1440 : 1440 + c.gap;
    ASSERT_TRUE(wait_until([&] { return s->write_position.load() == want; }, 2000)) << c.gap;
    EXPECT_EQ(s->reset.load(), c.resync ? 1 : 0) << c.gap;
    EXPECT_EQ(s->anchor.load(), c.resync ? 960 : anchor) << c.gap;
    const uint64_t block_at = want - 480;
    for (uint64_t k = 960; k < block_at; k++) {
      ASSERT_EQ(s->ring[(k % PFRECV_RING_FRAMES) * 2], 0.0f) << "gap " << c.gap << " at " << k;
    }
    EXPECT_NEAR(s->ring[(block_at % PFRECV_RING_FRAMES) * 2], 0.25f, 1e-4) << c.gap;
    EXPECT_NEAR(s->ring[(959 % PFRECV_RING_FRAMES) * 2], 0.5f, 1e-4) << c.gap;
    pfrecv_destroy(r);
  }
}

TEST(BroadcastThreaded, StationReplacedOnItsPortShowsLostAndIsNotMixed) {
  FakeStation fake;
  PfRecv* r = pfrecv_create("Ear", "here", "", 0, 1, 0);
  ASSERT_NE(r, nullptr);
  pfrecv_seen(r, "aaaa0001", "First", "rig", "monitor", "127.0.0.1", fake.port, 1);
  pfrecv_want(r, "aaaa0001", nullptr, nullptr, true);
  ASSERT_TRUE(fake.accept_and_hello("aaaa0001"));
  ASSERT_TRUE(wait_until([&] { return state_of(r, "aaaa0001") == PFRECV_LIVE; }, 3000));
  close(fake.conn);  // the first station goes away without a bye...
  fake.conn = -1;
  ASSERT_TRUE(wait_until([&] { return state_of(r, "aaaa0001") == PFRECV_LOST; }, 3000));
  // ...and another takes its port: the retry hears a hello with another session ID.
  PfRecvStation* s = station_of(r, "aaaa0001");
  ASSERT_NE(s, nullptr);
  uint64_t retry_before;
  {
    std::lock_guard<std::recursive_mutex> g(r->lock);
    retry_before = s->retry_at;
  }
  ASSERT_TRUE(fake.accept_and_hello("bbbb0002", 4000));
  // The receiver may hang up on the wrong hello before these are all sent: that is what it should do.
  for (int i = 0; i < 20 && fake.offer_block(480 * (uint64_t)i, 0.5f, i == 0); i++) {
  }
  ASSERT_TRUE(wait_until(
      [&] {
        std::lock_guard<std::recursive_mutex> g(r->lock);
        return s->retry_at > retry_before && s->socket < 0;
      },
      3000));
  EXPECT_EQ(state_of(r, "aaaa0001"), PFRECV_LOST);
  EXPECT_EQ(s->connected.load(), 0);
  EXPECT_EQ(s->write_position.load(), 0u) << "nothing of the other station reached the ring";
  float l[480] = {}, rr[480] = {};
  pfrecv_mix(r, l, rr, 480, 48000);
  for (float v : l) ASSERT_EQ(v, 0.0f);
  pfrecv_destroy(r);
}

TEST(BroadcastThreaded, ByeMarksOffAirAndUnwantedClosesToIdle) {
  FakeStation fake;
  PfRecv* r = pfrecv_create("Ear", "here", "", 0, 1, 0);
  ASSERT_NE(r, nullptr);
  pfrecv_want(r, "cccc0003", "Named", "box", true);
  EXPECT_EQ(state_of(r, "cccc0003"), PFRECV_LOST) << "wanted without a known host";
  pfrecv_seen(r, "cccc0003", nullptr, nullptr, nullptr, "127.0.0.1", fake.port, 1);
  ASSERT_TRUE(fake.accept_and_hello("cccc0003", 4000));
  ASSERT_TRUE(wait_until([&] { return state_of(r, "cccc0003") == PFRECV_LIVE; }, 3000));
  uint8_t bye[PF_BYE_BYTES];
  pf_put_header(bye, 0, PF_BYE);
  ASSERT_EQ(send(fake.conn, bye, sizeof bye, MSG_NOSIGNAL), (ssize_t)sizeof bye);
  EXPECT_TRUE(wait_until([&] { return state_of(r, "cccc0003") == PFRECV_OFF_AIR; }, 2000));
  ASSERT_TRUE(fake.accept_and_hello("cccc0003", 4000));
  ASSERT_TRUE(wait_until([&] { return station_of(r, "cccc0003")->connected.load() == 1; }, 3000));
  pfrecv_want(r, "cccc0003", nullptr, nullptr, false);
  EXPECT_TRUE(wait_until([&] { return state_of(r, "cccc0003") == PFRECV_IDLE; }, 2000));
  pfrecv_destroy(r);
}

// With nothing wanted and no discovery asked the receiver's threads sleep for up to a second: a want
// still gets its station dialled and read at once, and destroy still ends them at once. The receiver
// says it takes stations in from the want until the unwanted station's connection is closed.
TEST(BroadcastThreaded, AnIdleReceiverWakesForAWantAndForItsEnd) {
  using Clock = std::chrono::steady_clock;
  const auto ms_since = [](Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
  };
  FakeStation fake;
  PfRecv* r = pfrecv_create("Ear", "here", "", 0, 1, 0);
  ASSERT_NE(r, nullptr);
  pfrecv_seen(r, "dddd0004", "Late", "box", "monitor", "127.0.0.1", fake.port, 1);
  EXPECT_FALSE(pfrecv_taking(r)) << "seen, not wanted";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // both threads in their idle waits

  const auto wanted_at = Clock::now();
  pfrecv_want(r, "dddd0004", nullptr, nullptr, true);
  EXPECT_TRUE(pfrecv_taking(r));
  ASSERT_TRUE(fake.accept_and_hello("dddd0004", 4000));
  PfRecvStation* s = station_of(r, "dddd0004");
  ASSERT_TRUE(wait_until([&] { return s->connected.load() == 1; }, 3000));
  fake.send_block(0, 0.5f, true);
  ASSERT_TRUE(wait_until([&] { return s->write_position.load() == 480; }, 3000));
  EXPECT_LT(ms_since(wanted_at), 500) << "dialled and read on the want, not after an idle wait";

  pfrecv_want(r, "dddd0004", nullptr, nullptr, false);
  EXPECT_TRUE(wait_until([&] { return !pfrecv_taking(r); }, 2000));
  EXPECT_EQ(s->connected.load(), 0);
  EXPECT_FALSE(pfrecv_taking(nullptr));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto ended_at = Clock::now();
  pfrecv_destroy(r);
  EXPECT_LT(ms_since(ended_at), 500) << "destroy waited out an idle wait";
}

TEST(BroadcastRecv, ListPeersAndOwnStation) {
  PfRecv* r = pfrecv_create("Ear", "here", "feedf00d", 0, 1, 0);
  ASSERT_NE(r, nullptr);
  pfrecv_seen(r, "feedf00d", "Me", "here", "monitor", "127.0.0.1", 47480, 1);
  const char* ids[] = {"00000001", "00000002", "00000003", "00000004"};
  for (const char* id : ids) pfrecv_seen(r, id, "S", "m", "monitor", "10.0.0.2", 47480, 0);
  PfRecvListing rows[PFRECV_STATIONS];
  ASSERT_EQ(pfrecv_list(r, rows, 3), 3);
  EXPECT_STREQ(rows[0].session_id, "00000001");
  EXPECT_STREQ(rows[2].session_id, "00000003");
  EXPECT_EQ(pfrecv_list(r, rows, PFRECV_STATIONS), 4) << "the own station is never listed";
  // A loopback address is kept when a network sighting comes in, and taken over from a network one.
  pfrecv_seen(r, "00000001", nullptr, nullptr, nullptr, "127.0.0.1", 47481, 1);
  pfrecv_seen(r, "00000001", nullptr, nullptr, nullptr, "box.local", 47480, 0);
  PfRecvStation* s = station_of(r, "00000001");
  EXPECT_STREQ(s->host, "127.0.0.1");
  EXPECT_EQ(s->port, 47481);
  pfrecv_set_peers(r, "alpha, beta;gamma  delta", true);
  EXPECT_EQ(r->peer_count, 4);
  EXPECT_STREQ(r->peers[2], "gamma");
  const std::string longname(200, 'x');
  pfrecv_set_peers(r, longname.c_str(), false);
  EXPECT_EQ(r->peer_count, 3);
  EXPECT_EQ(strlen(r->peers[0]), 95u);
  EXPECT_EQ(strlen(r->peers[2]), 10u);
  EXPECT_EQ(pfrecv_tailnet_count(r), -1);
  EXPECT_EQ(pfrecv_tailnet_count(nullptr), -1);
  pfrecv_destroy(r);
}

}  // namespace
