// Tests of the family's link extras: the link follower's peer table and join/leave decisions (and
// a crafted discovery message heard on the loopback group in a network of the test's own), the
// beat link to zeph (its handshake vector, clock events from a fake sibling on the bus, a panel on
// the loopback WebSocket: one at a time, a foreign Origin refused), and send-to through a peer
// drop folder (the rail's names, numbered second copies, no ".part" left after a killed send).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "corva_clock.h"
#include "corva_link_follow.h"
#include "corva_sendto.h"
#include "corva_zeph.h"
#include "test_support.h"
#include "test_support_net.h"

using namespace hask_test;

namespace {

// Link follower

// A discovery message: header, type, time to live in seconds, node ID big-endian at 12.
std::string discovery(uint8_t type, uint8_t ttl_s, uint64_t node) {
  std::string m("_asdp_v\x01", 8);
  m += (char)type;
  m += (char)ttl_s;
  m += std::string(2, '\0');
  for (int i = 7; i >= 0; --i) m += (char)(node >> (8 * i));
  return m;
}

void hear(CorvaLinkFollow* f, const std::string& m, uint64_t now) {
  corva_link_follow_hear(f, m.data(), (int32_t)m.size(), now);
}

TEST(LinkFollow, ThePeerTableKeepsWhatItHearsForItsTimeToLive) {
  CorvaLinkFollow f;
  corva_link_follow_init(&f);
  EXPECT_STREQ(f.event, "");
  std::string bad_header = discovery(1, 5, 7);
  bad_header[7] = 2;
  hear(&f, bad_header, 0);
  hear(&f, discovery(4, 5, 7), 0);                  // unknown type
  hear(&f, discovery(1, 5, 7).substr(0, 19), 0);    // too short
  hear(&f, discovery(3, 5, 99), 0);                 // an unknown node's bye-bye
  EXPECT_EQ(f.peer_count, 0);
  struct TtlCase {
    uint8_t seconds;
    uint64_t ms;
  };
  for (const TtlCase& k : {TtlCase{0, 2000}, TtlCase{1, 2000}, TtlCase{5, 6000}, TtlCase{10, 11000}, TtlCase{11, 11000}}) {
    hear(&f, discovery(2, k.seconds, 7), 100);
    EXPECT_EQ(f.table[0].ttl_ms, k.ms) << int(k.seconds);
  }
  // Time to live 5: kept at 6000 ms after it was heard, forgotten after.
  hear(&f, discovery(1, 5, 7), 0);
  EXPECT_EQ(corva_link_follow_step(&f, true, 0, false, 6000), 0);
  EXPECT_EQ(f.peers, 1);
  EXPECT_EQ(f.state, CORVA_LINK_CANT_LISTEN);
  corva_link_follow_step(&f, true, 0, false, 6001);
  EXPECT_EQ(f.peers, 0);
  // 32 peers at most; a bye-bye removes one.
  for (uint64_t n = 1; n <= 33; ++n) hear(&f, discovery(1, 5, n), 10);
  EXPECT_EQ(f.peer_count, 32);
  hear(&f, discovery(3, 0, 33), 10);
  EXPECT_EQ(f.peer_count, 32);
  hear(&f, discovery(3, 0, 1), 10);
  EXPECT_EQ(f.peer_count, 31);
}

TEST(LinkFollow, JoinsAfterASecondAndLeavesWhenTheSessionIsAlone) {
  CorvaLinkFollow f;
  corva_link_follow_init(&f);
  hear(&f, discovery(1, 10, 42), 1000);
  EXPECT_EQ(corva_link_follow_step(&f, true, 0, true, 1999), 0);  // 999 ms
  EXPECT_EQ(f.state, CORVA_LINK_WAITING);
  EXPECT_STREQ(corva_link_follow_word(&f.state), "WAITING");
  EXPECT_EQ(corva_link_follow_step(&f, true, 0, false, 2000), 0);  // mature, but no socket
  EXPECT_STREQ(corva_link_follow_word(&f.state), "CAN'T LISTEN");
  EXPECT_EQ(corva_link_follow_step(&f, true, 0, true, 2000), 1);
  EXPECT_TRUE(corva_link_follow_joined(&f));
  // Never reported a peer: 4000 ms of grace.
  EXPECT_EQ(corva_link_follow_step(&f, true, -3, true, 5999), 0);
  EXPECT_EQ(f.session_peers, 0);
  EXPECT_EQ(corva_link_follow_step(&f, true, 0, true, 6000), 2);
  EXPECT_STREQ(f.event, "alone");
  EXPECT_EQ(f.state, CORVA_LINK_WAITING);
  EXPECT_EQ(f.peer_count, 0);
  // Once it reported one, 1000 ms without suffice.
  hear(&f, discovery(1, 10, 42), 7000);
  EXPECT_EQ(corva_link_follow_step(&f, true, 0, true, 8000), 1);
  EXPECT_EQ(corva_link_follow_step(&f, true, 2, true, 8100), 0);
  EXPECT_EQ(corva_link_follow_step(&f, true, 0, true, 9099), 0);
  EXPECT_EQ(corva_link_follow_step(&f, true, 0, true, 9100), 2);
  // Off: an event only when it was linked.
  hear(&f, discovery(1, 10, 42), 9100);
  EXPECT_EQ(corva_link_follow_step(&f, true, 0, true, 10100), 1);
  EXPECT_EQ(corva_link_follow_step(&f, false, 0, true, 10200), 2);
  EXPECT_STREQ(f.event, "off");
  EXPECT_EQ(corva_link_follow_step(&f, false, 0, true, 10300), 0);
  EXPECT_STREQ(corva_link_follow_word(&f.state), "OFF");
  EXPECT_STREQ(corva_link_follow_word(nullptr), "OFF");
  // A failed join goes back to waiting with an empty table.
  hear(&f, discovery(1, 10, 42), 11000);
  EXPECT_EQ(corva_link_follow_step(&f, true, 0, true, 12000), 1);
  corva_link_follow_join_failed(&f);
  EXPECT_EQ(f.state, CORVA_LINK_WAITING);
  EXPECT_EQ(f.peer_count, 0);
}

// A sender of discovery messages to the follower's group on lo.
int discovery_sender() {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  in_addr lo{htonl(INADDR_LOOPBACK)};
  setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
  const unsigned char loop = 1;
  setsockopt(s, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
  return s;
}

bool send_discovery(int s, const std::string& m) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(CORVA_LINK_PORT);
  to.sin_addr.s_addr = htonl(CORVA_LINK_GROUP);
  return sendto(s, m.data(), m.size(), 0, (sockaddr*)&to, sizeof to) == (ssize_t)m.size();
}

// A crafted message on the group: WAITING -> LINKED after the maturity time; a peer whose
// time to live runs out is forgotten and the follower goes on waiting.
int follower_net_body() {
  if (!private_network(false)) return kNetSkip;
  CorvaLinkFollow f;
  corva_link_follow_init(&f);
  HASK_NET_CHECK(corva_link_follow_tick(&f, true, 0, 0) == 0);
  HASK_NET_CHECK(f.state == CORVA_LINK_WAITING && f.sock >= 0);
  const int s = discovery_sender();
  HASK_NET_CHECK(send_discovery(s, discovery(1, 1, 0x1122334455667788ull)));
  HASK_NET_CHECK(wait_until([&] { return corva_link_follow_tick(&f, true, 0, 100) == 0 && f.peers == 1; }, 3000));
  HASK_NET_CHECK(f.table[0].node == 0x1122334455667788ull && f.table[0].ttl_ms == 2000);
  HASK_NET_CHECK(corva_link_follow_tick(&f, true, 0, 1099) == 0 && f.state == CORVA_LINK_WAITING && f.mature == 0);
  HASK_NET_CHECK(corva_link_follow_tick(&f, true, 0, 1100) == 1);
  HASK_NET_CHECK(f.state == CORVA_LINK_LINKED && f.sock < 0);  // the caller's own session takes over
  HASK_NET_CHECK(corva_link_follow_tick(&f, true, 0, 5100) == 2 && f.state == CORVA_LINK_WAITING);
  // Listening again: heard once, then its time to live (2 s) runs out.
  HASK_NET_CHECK(corva_link_follow_tick(&f, true, 0, 6000) == 0 && f.sock >= 0);
  HASK_NET_CHECK(send_discovery(s, discovery(2, 0, 9)));
  HASK_NET_CHECK(wait_until([&] { return corva_link_follow_tick(&f, true, 0, 6000) == 0 && f.peers == 1; }, 3000));
  // Past its time to live it goes before it could count as mature.
  HASK_NET_CHECK(corva_link_follow_tick(&f, true, 0, 8001) == 0 && f.peers == 0 && f.state == CORVA_LINK_WAITING);
  // A bye-bye forgets at once.
  HASK_NET_CHECK(send_discovery(s, discovery(1, 5, 10)));
  HASK_NET_CHECK(wait_until([&] { return corva_link_follow_tick(&f, true, 0, 8100) == 0 && f.peers == 1; }, 3000));
  HASK_NET_CHECK(send_discovery(s, discovery(3, 5, 10)));
  HASK_NET_CHECK(wait_until([&] { return corva_link_follow_tick(&f, true, 0, 8200) == 0 && f.peers == 0; }, 3000));
  corva_link_follow_close(&f);
  HASK_NET_CHECK(f.sock < 0 && f.state == CORVA_LINK_OFF);
  close(s);
  return 0;
}

TEST(LinkFollowNet, ACraftedDiscoveryMessageLinksAfterMaturityAndExpires) { run_net_child(follower_net_body, 20000); }

// Beat link

TEST(BeatLink, HandshakeValueOfTheWebSocketStandard) {
  char out[29];
  ASSERT_TRUE(corva_zeph_ws_accept("dGhlIHNhbXBsZSBub25jZQ==", out, sizeof out));
  EXPECT_STREQ(out, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_FALSE(corva_zeph_ws_accept("dGhlIHNhbXBsZSBub25jZQ==", out, 28));
  EXPECT_FALSE(corva_zeph_ws_accept(std::string(125, 'k').c_str(), out, sizeof out));
  EXPECT_TRUE(corva_zeph_ws_accept(std::string(124, 'k').c_str(), out, sizeof out));  // 160 with the GUID
  EXPECT_EQ(strlen(out), 28u);
}

TEST(BeatLink, PlacementRequestText) {
  char buf[1200];
  ASSERT_TRUE(corva_zeph_place_json("/a/b.wav", 2, buf, sizeof buf, 8));
  EXPECT_STREQ(buf, "{\"path\":\"/a/b.wav\",\"bars\":2,\"beat\":8}");
  ASSERT_TRUE(corva_zeph_place_json("x\ty\"z\\", 0, buf, sizeof buf, -1));
  EXPECT_STREQ(buf, "{\"path\":\"xy\\\"z\\\\\"}");
  EXPECT_FALSE(corva_zeph_place_json("", 0, buf, sizeof buf, -1));
  EXPECT_FALSE(corva_zeph_place_json("/a", 0, buf, 15, -1));
  EXPECT_FALSE(corva_zeph_place_json("/a/b.wav", 2, buf, 20, 8));  // does not fit
  EXPECT_FALSE(corva_zeph_place_json(std::string(1093, 'p').c_str(), 0, buf, sizeof buf, -1));
}

TEST(BeatLink, OriginsAllowed) {
  struct Case {
    const char* origin;
    bool ok;
  };
  const Case cases[] = {{nullptr, true},
                        {"http://localhost", true},
                        {"http://127.0.0.1:8080", true},
                        {"https://[::1]:3000", true},
                        {"http://localhost.evil.example", false},
                        {"http://127.0.0.1:80x", false},
                        {"https://evil.example", false},
                        {"null", false},
                        {"file://", false}};
  for (const Case& k : cases) EXPECT_EQ(corva_zeph_origin_allowed(k.origin), k.ok) << (k.origin ? k.origin : "(none)");
}

TEST(BeatLink, BeatsBarsAndFramesFromTheLastClock) {
  CorvaZeph z{};
  z.open = 1;
  z.bpm = 120;
  z.beats_per_bar = 4;
  EXPECT_EQ(corva_zeph_next_bar(&z, 0), 4);  // never heard: beat 0
  EXPECT_EQ(corva_zeph_frames(&z, 1, 48000), 0);
  z.heard = 1;
  z.heard_at = 10;
  for (auto [beat, next] : {std::pair{8.0, 12.0}, {7.99, 8.0}, {7.9999999999, 12.0}}) {
    z.beat = beat;
    EXPECT_EQ(corva_zeph_next_bar(&z, 10), next) << beat;
  }
  z.playing = 1;
  z.beat = 1;
  EXPECT_DOUBLE_EQ(corva_zeph_beat(&z, 11), 3);  // two beats a second
  EXPECT_DOUBLE_EQ(corva_zeph_beat(&z, 9), 1);   // before the clock: as heard
  EXPECT_EQ(corva_zeph_frames(&z, 2, 48000), 192000);
  EXPECT_EQ(corva_zeph_next_bar(nullptr, 0), 4);
  char word[64];
  corva_zeph_word(&z, word, sizeof word, 12);
  EXPECT_STREQ(word, "ZEPH 120 0/0");
  corva_zeph_word(&z, word, sizeof word, 13.5);
  EXPECT_STREQ(word, "LOST");
  z.answer = CORVA_ZEPH_PLACED;
  z.placed_beat = 8;
  corva_zeph_answer_word(&z, word, sizeof word);
  EXPECT_STREQ(word, "BAR 3");
}

// A WebSocket panel: connects, sends the upgrade request with extra headers, reads the answer.
struct Panel {
  int fd = -1;
  std::string got;
  ~Panel() {
    if (fd >= 0) close(fd);
  }
  bool connect_to(int port) {
    fd = dial_loopback(port);
    if (fd < 0) return false;
    timeval tv{0, 20000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return true;
  }
  bool say(const std::string& bytes) { return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == (ssize_t)bytes.size(); }
  // Reads what arrived while the link polls.
  void pump(CorvaZeph* z, double now, int rounds = 10) {
    for (int i = 0; i < rounds; ++i) {
      corva_zeph_poll(z, now);
      char buf[4096];
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n > 0) got.append(buf, (size_t)n);
    }
  }
  bool closed() {
    char b;
    return recv(fd, &b, 1, MSG_DONTWAIT) == 0;
  }
};

std::string upgrade(const std::string& headers) {
  return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + headers + "\r\n";
}

// A masked frame from the panel, as a browser sends it.
std::string frame(uint8_t opcode, const std::string& payload) {
  std::string f;
  f += (char)(0x80 | opcode);
  if (payload.size() <= 125) {
    f += (char)(0x80 | payload.size());
  } else {
    f += (char)(0x80 | 126);
    f += (char)(payload.size() >> 8);
    f += (char)(payload.size() & 0xFF);
  }
  const char key[4] = {0x11, 0x22, 0x33, 0x44};
  f.append(key, 4);
  for (size_t i = 0; i < payload.size(); ++i) f += (char)(payload[i] ^ key[i & 3]);
  return f;
}

// The fake sibling's clock on the bus, the panel's handshake and frames, a second panel and
// a foreign page turned away.
int beat_net_body() {
  if (!private_network(false)) return kNetSkip;
  static CorvaZeph z;
  HASK_NET_CHECK(corva_zeph_open_port(&z, "tester", 9148));
  HASK_NET_CHECK(corva_zeph_open_ws(&z, 9152, 8) && z.server_port == 9152);
  char word[64];
  corva_zeph_word(&z, word, sizeof word, 0);
  HASK_NET_CHECK(strcmp(word, "WAITING") == 0);

  // The sibling's clock, an OSC message on the bus: tempo and metre; "bar" 0 -> from the metre.
  CorvaBus sibling{};
  HASK_NET_CHECK(corva_bus_open(&sibling));
  HASK_NET_CHECK(corva_bus_event(&sibling, "zeph", 9149, "clock",
                            "{\"bpm\":96,\"beat\":12,\"playing\":0,\"num\":6,\"den\":8,\"bar\":0}", false));
  HASK_NET_CHECK(corva_bus_event(&sibling, "other", 9149, "clock", "{\"bpm\":50}", false));  // not zeph
  HASK_NET_CHECK(wait_until([&] { return corva_zeph_poll(&z, 1.0) > 0 || z.heard; }, 3000));
  corva_zeph_poll(&z, 1.0);
  corva_zeph_word(&z, word, sizeof word, 1.5);
  HASK_NET_CHECK(strcmp(word, "ZEPH 96 6/8") == 0);
  HASK_NET_CHECK(z.beats_per_bar == 3 && corva_zeph_next_bar(&z, 2) == 15);
  HASK_NET_CHECK(corva_bus_event(&sibling, "zeph", 9149, "clock", "{\"bpm\":1000}", false));
  HASK_NET_CHECK(wait_until([&] { return corva_zeph_poll(&z, 2.0) > 0; }, 3000));
  HASK_NET_CHECK(z.bpm == 96 && z.heard_at == 2.0);
  // A sender from another address than this machine's loopback is not heard.
  HASK_NET_CHECK(add_lo_address("10.9.0.1/24"));
  const int outsider = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  from.sin_addr.s_addr = to.sin_addr.s_addr = inet_addr("10.9.0.1");
  to.sin_port = htons(9149);
  HASK_NET_CHECK(bind(outsider, (sockaddr*)&from, sizeof from) == 0);
  char msg[CORVA_BUS_MSG_MAX];
  const int32_t n = corva_bus_encode(msg, sizeof msg, "zeph", "clock", "{\"bpm\":77}");
  HASK_NET_CHECK(n > 0 && sendto(outsider, msg, (size_t)n, 0, (sockaddr*)&to, sizeof to) == n);
  usleep(100000);
  HASK_NET_CHECK(corva_zeph_poll(&z, 2.5) == 0 && z.bpm == 96);
  close(outsider);
  // A placed answer on the bus without "to" is not ours; with our name it is.
  HASK_NET_CHECK(corva_bus_event(&sibling, "zeph", 9149, "placed", "{\"path\":\"/a.wav\",\"beat\":6}", false));
  HASK_NET_CHECK(wait_until([&] { return corva_zeph_poll(&z, 2.0) > 0; }, 3000));
  HASK_NET_CHECK(z.answer == CORVA_ZEPH_NONE);
  HASK_NET_CHECK(corva_bus_event(&sibling, "zeph", 9149, "refused", "{\"to\":\"tester\",\"path\":\"/a.wav\"}", false));
  HASK_NET_CHECK(wait_until([&] { return corva_zeph_poll(&z, 2.0) > 0; }, 3000));
  HASK_NET_CHECK(z.answer == CORVA_ZEPH_REFUSED && strcmp(z.why, "REFUSED") == 0 && strcmp(z.path, "/a.wav") == 0);
  // A request with no panel goes out on the bus to the base port.
  CorvaBus zeph_ear{};
  HASK_NET_CHECK(corva_bus_listen(&zeph_ear, 9148));
  HASK_NET_CHECK(corva_zeph_place(&z, "/b.wav", 2, 3));
  CorvaBusEvent ev{};
  HASK_NET_CHECK(wait_until([&] { return corva_bus_poll(&zeph_ear, &ev); }, 3000));
  HASK_NET_CHECK(strcmp(ev.app, "tester") == 0 && strcmp(ev.event, "place") == 0);
  HASK_NET_CHECK(strcmp(ev.payload, "{\"path\":\"/b.wav\",\"bars\":2,\"beat\":3}") == 0);
  corva_bus_close(&zeph_ear);
  corva_bus_close(&sibling);

  // The panel: a key header written in lower case is found.
  Panel p;
  HASK_NET_CHECK(p.connect_to(9152));
  HASK_NET_CHECK(p.say(upgrade("sec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://localhost:8000\r\n")));
  p.pump(&z, 3);
  HASK_NET_CHECK(p.got.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0) == 0);
  HASK_NET_CHECK(p.got.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n") != std::string::npos);
  HASK_NET_CHECK(p.got.find("{\"event\":\"hello\",\"app\":\"tester\"}") != std::string::npos);
  HASK_NET_CHECK(corva_zeph_panel(&z));
  // A second panel is turned away while the first stays.
  Panel second;
  HASK_NET_CHECK(second.connect_to(9152));
  HASK_NET_CHECK(wait_until([&] { corva_zeph_poll(&z, 3); return second.closed(); }, 3000));
  HASK_NET_CHECK(corva_zeph_panel(&z));
  // Frames: a ping is answered with its payload; an answer without "to" from the panel is taken;
  // a text of 1024 bytes is skipped unread.
  p.got.clear();
  HASK_NET_CHECK(p.say(frame(9, "hi")));
  p.pump(&z, 3);
  HASK_NET_CHECK(p.got == std::string("\x8A\x02hi", 4));
  const std::string big = "{\"event\":\"hello\",\"session\":\"" + std::string(1024 - 30, 'x') + "\"}";
  HASK_NET_CHECK(big.size() == 1024);
  HASK_NET_CHECK(p.say(frame(1, big)));
  HASK_NET_CHECK(p.say(frame(1, "{\"event\":\"placed\",\"path\":\"/b.wav\",\"beat\":8,\"track\":2}")));
  p.pump(&z, 4);
  HASK_NET_CHECK(z.answer == CORVA_ZEPH_PLACED && z.track == 2 && z.session[0] == 0);
  corva_zeph_answer_word(&z, word, sizeof word);
  HASK_NET_CHECK(strcmp(word, "BAR 3") == 0);
  // With a panel, a request goes to it as a frame.
  p.got.clear();
  HASK_NET_CHECK(corva_zeph_place(&z, "/c.wav", 0, -1));
  p.pump(&z, 4, 3);
  const std::string sent = "{\"event\":\"place\",\"path\":\"/c.wav\"}";
  HASK_NET_CHECK(p.got == std::string("\x81") + (char)sent.size() + sent);
  // A close frame ends it.
  HASK_NET_CHECK(p.say(frame(8, "")));
  p.pump(&z, 5, 3);
  HASK_NET_CHECK(!corva_zeph_panel(&z));

  // A page of another site is refused before the handshake.
  Panel foreign;
  HASK_NET_CHECK(foreign.connect_to(9152));
  HASK_NET_CHECK(foreign.say(upgrade("Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: https://evil.example\r\n")));
  foreign.pump(&z, 6);
  HASK_NET_CHECK(foreign.got.rfind("HTTP/1.1 403", 0) == 0 && !corva_zeph_panel(&z) && z.refused_origins == 1);
  // A request without a key is dropped.
  Panel keyless;
  HASK_NET_CHECK(keyless.connect_to(9152));
  HASK_NET_CHECK(keyless.say(upgrade("")));
  keyless.pump(&z, 6);
  HASK_NET_CHECK(keyless.got.empty() && keyless.closed());
  corva_zeph_close(&z);
  corva_zeph_word(&z, word, sizeof word, 6);
  HASK_NET_CHECK(strcmp(word, "OFF") == 0);
  return 0;
}

TEST(BeatLinkNet, ClockOnTheBusAndOnePanelFromAnAllowedOrigin) { run_net_child(beat_net_body, 20000); }

// Send-to

class SendTo : public ::testing::Test {
 protected:
  TempDir dir;
  std::string drop = dir / "drop";
  ScopedEnv env{"PEER_DROP", drop.c_str()};
  std::string machine = drop + "/studio-2";
  void SetUp() override {
    ASSERT_EQ(mkdir(drop.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(machine.c_str(), 0700), 0);
  }
  int32_t send(const std::vector<std::string>& items, const char* to, bool move, std::string* message) {
    std::vector<const char*> p;
    for (const auto& i : items) p.push_back(i.c_str());
    char m[256];
    const int32_t n = corva_sendto(p.data(), (int32_t)p.size(), to, move, m, sizeof m);
    *message = m;
    return n;
  }
};

TEST_F(SendTo, MachinesAreTheWellNamedFoldersInOrder) {
  for (const char* d : {"b-box", "a1", "Upper", "dot.ted", "zz"}) ASSERT_EQ(mkdir((drop + "/" + d).c_str(), 0700), 0);
  ASSERT_TRUE(write_file(drop + "/file", "x"));
  char names[3][CORVA_SENDTO_MACHINE_MAX];
  ASSERT_EQ(corva_sendto_machines(names, 3), 3);
  EXPECT_STREQ(names[0], "a1");
  EXPECT_STREQ(names[1], "b-box");
  EXPECT_STREQ(names[2], "studio-2");
  EXPECT_STREQ(corva_sendto_root(), drop.c_str());
  EXPECT_FALSE(corva_sendto_good_machine(std::string(64, 'a').c_str()));
  EXPECT_TRUE(corva_sendto_good_machine(std::string(63, 'a').c_str()));
}

TEST_F(SendTo, NamesTheRailCarriesAndSkips) {
  struct Case {
    const char* name;
    bool carried;
  };
  const Case cases[] = {{"take.wav", true},  {".hidden", false},      {"~$lock.doc", false}, {"a.PART", false},
                        {"x.download", false}, {"x.crdownload", false}, {"x.tmp", false},    {"Icon\r", false},
                        {"Thumbs.db", false},  {"desktop.ini", false},  {"a:b", false},      {"a?", false},
                        {"tab\there", false},  {"..", false},           {"", false}};
  for (const Case& k : cases)
    EXPECT_EQ(!corva_sendto_rail_skips(k.name) && corva_sendto_rail_names(k.name), k.carried) << k.name;
  EXPECT_TRUE(corva_sendto_rail_names(std::string(180, 'a').c_str()));
  EXPECT_FALSE(corva_sendto_rail_names(std::string(181, 'a').c_str()));
}

TEST_F(SendTo, TheSameFileTwiceArrivesNumberedAndNothingHalfWrittenStays) {
  const std::string wav = dir / "name.wav";
  ASSERT_TRUE(write_file(wav, "RIFF"));
  std::string message;
  EXPECT_EQ(send({wav}, "studio-2", false, &message), 1);
  EXPECT_EQ(send({wav}, "studio-2", false, &message), 1);
  EXPECT_EQ(read(machine + "/name.wav"), "RIFF");
  EXPECT_EQ(read(machine + "/name 2.wav"), "RIFF");
  EXPECT_EQ(entries(machine).size(), 2u);
  // A move takes it away; a name without an extension is numbered at its end.
  const std::string notes = dir / "notes";
  ASSERT_TRUE(write_file(notes, "n"));
  ASSERT_TRUE(write_file(machine + "/notes", "old"));
  EXPECT_EQ(send({notes}, "studio-2", true, &message), 1);
  EXPECT_FALSE(exists(notes));
  EXPECT_EQ(read(machine + "/notes 2"), "n");
}

TEST_F(SendTo, RefusalsSayWhy) {
  ASSERT_TRUE(write_file(dir / "take.part", "x"));
  ASSERT_TRUE(write_file(dir / ".hidden", "x"));
  ASSERT_EQ(mkdir((dir / "empty").c_str(), 0700), 0);
  ASSERT_TRUE(write_file(dir / "empty/.a", "x"));
  ASSERT_TRUE(write_file(dir / "empty/b.tmp", "x"));
  ASSERT_TRUE(write_file(machine + "/inside.wav", "x"));
  struct Case {
    std::string item;
    const char* machine;
    std::string message;
  };
  const std::vector<Case> cases = {
      {dir / "take.part", "studio-2", "the rail does not carry a name like take.part"},
      {dir / ".hidden", "studio-2", "the rail does not carry a name like .hidden"},
      {dir / "empty", "studio-2", "nothing in empty to send"},
      {dir / "missing", "studio-2", "not found: missing"},
      {drop, "studio-2", "drop holds the folder it would go into"},
      {dir.path(), "studio-2", dir.path().substr(dir.path().rfind('/') + 1) + " holds the folder it would go into"},
      {machine + "/inside.wav", "studio-2", "already going to studio-2"},
      {dir / "x", "Studio", "that is not a connected machine"},
      {dir / "x", "a.b", "that is not a connected machine"},
      {dir / "x", "", "(none) is not a connected machine"},
      {dir / "x", "gone-machine", "gone-machine is not a connected machine"},
  };
  for (const Case& k : cases) {
    std::string message;
    EXPECT_EQ(send({k.item}, k.machine, true, &message), 0) << k.item;
    EXPECT_EQ(message, k.message) << k.item;
  }
  EXPECT_TRUE(exists(dir / "take.part"));
}

TEST_F(SendTo, ALinkSentWithMoveCopiesItsTargetAndAFolderGoesWhole) {
  const std::string target = dir / "real.wav";
  ASSERT_TRUE(write_file(target, "data"));
  ASSERT_EQ(symlink(target.c_str(), (dir / "link.wav").c_str()), 0);
  std::string message;
  EXPECT_EQ(send({dir / "link.wav"}, "studio-2", true, &message), 1) << message;
  EXPECT_EQ(read(machine + "/link.wav"), "data");
  struct stat st {};
  EXPECT_EQ(lstat((machine + "/link.wav").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_TRUE(exists(target));
  EXPECT_EQ(lstat((dir / "link.wav").c_str(), &st), 0);
  ASSERT_EQ(mkdir((dir / "set").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / "set/sub").c_str(), 0700), 0);
  ASSERT_TRUE(write_file(dir / "set/sub/a.wav", "a"));
  EXPECT_EQ(send({dir / "set/"}, "studio-2", false, &message), 1) << message;
  EXPECT_EQ(read(machine + "/set/sub/a.wav"), "a");
  EXPECT_TRUE(exists(dir / "set/sub/a.wav"));
}

// A send killed mid-copy leaves its ".part"; the next send to that machine removes it.
TEST_F(SendTo, NoPartLeftAfterAKilledSend) {
  const std::string fifo = dir / "slow.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(CORVAKIT_BINARY, "corvakit", "send-to", "studio-2", fifo.c_str(), (char*)nullptr);
    _exit(127);
  }
  struct Reaped {  // the send is ended however the test ends
    pid_t pid;
    ~Reaped() {
      if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    }
  } child{pid};
  // Opens once the copy has opened it for reading (never blocks: a failed start ends the test).
  int w = -1;
  ASSERT_TRUE(wait_until([&] { return (w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }, 5000));
  ASSERT_EQ(write(w, "RIFF", 4), 4);
  ASSERT_TRUE(wait_until([&] { return entries(machine).size() == 1; }, 5000));
  const std::string part = entries(machine)[0];
  EXPECT_EQ(part[0], '.');
  EXPECT_NE(part.find(".part"), std::string::npos);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  child.pid = -1;
  close(w);
  ASSERT_TRUE(write_file(dir / "next.wav", "x"));
  const auto r = run({CORVAKIT_BINARY, "send-to", "studio-2", dir / "next.wav"}, {"PEER_DROP=" + drop});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "1 of 1 arrived\n");
  EXPECT_EQ(entries(machine), std::vector<std::string>{"next.wav"});
  const auto listed = run({CORVAKIT_BINARY, "send-to", "--list"}, {"PEER_DROP=" + drop});
  EXPECT_EQ(listed.out, "drop folder: " + drop + "\nstudio-2\n");
}

}  // namespace
