// Tests of the remote-control carrier over loopback sockets with a fake clock: opening and
// announcing, pings, acks to the sender, state pushes and changed values, remembered callers, the
// allow-list used while wide, a taken port, and the client side of one call. Every endpoint uses
// free ports, so parallel runs never meet. Test thread only.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "corva_ctl.h"
#include "corva_ctl_client.h"
#include "corva_headless.h"
#include "ctl_test_osc.h"

using osc_test::ip;
using osc_test::Osc;
using osc_test::parse;
using osc_test::Udp;

namespace {

using Fields = std::vector<std::string>;

class CtlCarrier : public ::testing::Test {
 protected:
  void SetUp() override {
    corva_headless_set(false);
    port_ = osc_test::free_port_pair();
    ASSERT_NE(port_, 0);
    ASSERT_TRUE(changes_.ok());
    ctl_ = std::make_unique<CorvaCtl>();
    corva_ctl_init(ctl_.get(), "hask", port_, "1.4.0", nullptr, 0);
    ctl_->changes_port = changes_.port;
    ctl_->announce_port = osc_test::free_port();
  }
  void TearDown() override {
    corva_ctl_close(ctl_.get());
    corva_headless_set(false);
  }

  bool tick(double now) { return corva_ctl_tick(ctl_.get(), true, false, now); }

  // Polls until a request arrives or nothing more comes within a short wait.
  bool poll(CorvaCtlCall* call) {
    for (int i = 0; i < 20; i++) {
      if (corva_ctl_poll(ctl_.get(), call)) return true;
      pollfd p{ctl_->sock, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) return false;
    }
    return false;
  }

  // Makes the endpoint hear a ping from this socket (and answer it).
  void ping_from(const Udp& u) {
    ASSERT_TRUE(u.send(Osc().str("/pennfold/hask/ping").b, port_));
    CorvaCtlCall call;
    EXPECT_FALSE(poll(&call));
    std::string pong;
    ASSERT_TRUE(u.recv(&pong));
  }

  // Messages that reached the changes port, without announcements.
  std::vector<Fields> changes() {
    std::vector<Fields> out;
    for (const std::string& m : changes_.drain(100)) {
      Fields f = parse(m);
      if (!f.empty() && f[0] != "/pennfold/hask/announce") out.push_back(f);
    }
    return out;
  }

  uint16_t port_ = 0;
  Udp changes_;
  std::unique_ptr<CorvaCtl> ctl_;
};

TEST_F(CtlCarrier, OpensOnFirstEnabledTickAndAnnouncesEvery30s) {
  EXPECT_FALSE(corva_ctl_listening(ctl_.get()));
  EXPECT_FALSE(corva_ctl_tick(ctl_.get(), false, false, 0));  // disabled and not headless
  EXPECT_FALSE(corva_ctl_listening(ctl_.get()));
  EXPECT_FALSE(ctl_->started);

  EXPECT_TRUE(tick(10));  // a fresh socket wants a state push at once
  EXPECT_TRUE(corva_ctl_listening(ctl_.get()));
  EXPECT_TRUE(ctl_->started);
  EXPECT_FALSE(corva_ctl_busy(ctl_.get()));
  std::string m;
  ASSERT_TRUE(changes_.recv(&m));
  EXPECT_EQ(parse(m),
            (Fields{"/pennfold/hask/announce", ",si", "s:1.4.0", "i:" + std::to_string(port_)}));
  tick(39.9);
  EXPECT_FALSE(changes_.recv(&m, 50));
  tick(40);
  ASSERT_TRUE(changes_.recv(&m));
  EXPECT_EQ(parse(m)[0], "/pennfold/hask/announce");
}

TEST_F(CtlCarrier, PingIsAnsweredWithPongAndRequestsAreAckedToTheirSender) {
  tick(0);
  Udp a, b;
  // A ping without a type-tag string, and one inside a bundle.
  for (const std::string& ping : {Osc().str("/pennfold/hask/ping").b,
                                  osc_test::bundle({Osc().str("/pennfold/hask/ping").b})}) {
    ASSERT_TRUE(a.send(ping, port_));
    CorvaCtlCall call;
    EXPECT_FALSE(poll(&call));
    std::string pong;
    ASSERT_TRUE(a.recv(&pong));
    EXPECT_EQ(parse(pong), (Fields{"/pennfold/hask/pong", ",s", "s:1.4.0"}));
  }

  ASSERT_TRUE(a.send(Osc().str("/pennfold/hask/fn/first").str(",s").str("{\"x\":1}").b, port_));
  ASSERT_TRUE(b.send(Osc().str("/pennfold/hask/fn/second").b, port_));
  CorvaCtlCall one, two;
  ASSERT_TRUE(poll(&one));
  ASSERT_TRUE(poll(&two));
  EXPECT_STREQ(one.fn, "first");
  EXPECT_STREQ(one.args, "{\"x\":1}");
  EXPECT_EQ(one.addr, ip("127.0.0.1"));
  EXPECT_EQ(one.port, a.port);
  EXPECT_EQ(two.port, b.port);
  corva_ctl_ack(ctl_.get(), &two, "{\"ok\":2}");
  corva_ctl_ack(ctl_.get(), &one, "{\"ok\":1}");
  std::string r;
  ASSERT_TRUE(a.recv(&r));
  EXPECT_EQ(parse(r), (Fields{"/pennfold/hask/ack", ",ss", "s:first", "s:{\"ok\":1}"}));
  ASSERT_TRUE(b.recv(&r));
  EXPECT_EQ(parse(r), (Fields{"/pennfold/hask/ack", ",ss", "s:second", "s:{\"ok\":2}"}));

  // A reply that cannot fit the message buffer is not sent at all.
  corva_ctl_ack(ctl_.get(), &one, std::string(CORVA_CTL_BUF, 'r').c_str());
  EXPECT_FALSE(a.recv(&r, 100));
}

TEST_F(CtlCarrier, DatagramsThatAreNoRequestsLeaveNoTrace) {
  tick(0);
  Udp u;
  ASSERT_TRUE(u.send(Osc().str("/pennfold/other/ping").b, port_));  // not for this app
  ASSERT_TRUE(u.send(std::string("\x01\x02\x03", 3), port_));       // junk
  ASSERT_TRUE(u.send(Osc().str("/pennfold/hask/fn/after").b, port_));
  CorvaCtlCall call;
  ASSERT_TRUE(poll(&call));
  EXPECT_STREQ(call.fn, "after");
  std::string r;
  EXPECT_FALSE(u.recv(&r, 50));  // no pong for the other application
  // Only the request was remembered.
  int remembered = 0;
  for (const CorvaCtlCaller& c : ctl_->callers) remembered += c.addr != 0;
  EXPECT_EQ(remembered, 1);
}

// Requests too long to hold are answered with an error naming the function, as every other
// refusal is, and never reach the application: neither a datagram past the buffer (which the
// kernel cuts) nor arguments past 2,047 bytes.
TEST_F(CtlCarrier, RequestsTooLongToHoldAreAnsweredWithAnError) {
  tick(0);
  Udp u;
  struct Case {
    const char* name;
    std::string datagram;
    const char* fn;
    const char* error;
  } cases[] = {
      {"datagram_past_the_buffer",
       Osc().str("/pennfold/hask/fn/big").str(",s").str(std::string(CORVA_CTL_BUF + 100, 'b')).b, "big",
       CORVA_CTL_REQUEST_TOO_LONG},
      {"datagram_past_the_buffer_arguments_whole",
       Osc().str("/pennfold/hask/fn/pad").str(",si").str(std::string(CORVA_CTL_BUF, 'b')).i32(1).b, "pad",
       CORVA_CTL_REQUEST_TOO_LONG},
      {"object_past_2047", Osc().str("/pennfold/hask/fn/set").str(",s").str("{\"a\":\"" + std::string(3000, 'x') + "\"}").b,
       "set", CORVA_CTL_ARGS_TOO_LONG},
      {"argument_past_2047", Osc().str("/pennfold/hask/fn/name").str(",s").str(std::string(2500, 'n')).b, "name",
       CORVA_CTL_ARGS_TOO_LONG},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(u.send(c.datagram, port_)) << c.name;
    CorvaCtlCall call;
    EXPECT_FALSE(poll(&call)) << c.name << ": the application got " << call.fn;
    std::string r;
    ASSERT_TRUE(u.recv(&r)) << c.name << ": no answer";
    const std::string reply = std::string("{\"ok\":false,\"function\":\"") + c.fn + "\",\"error\":\"" + c.error + "\"}";
    EXPECT_EQ(parse(r), (Fields{"/pennfold/hask/ack", ",ss", std::string("s:") + c.fn, "s:" + reply})) << c.name;
  }
  // The endpoint goes on serving.
  ASSERT_TRUE(u.send(Osc().str("/pennfold/hask/fn/after").b, port_));
  CorvaCtlCall call;
  ASSERT_TRUE(poll(&call));
  EXPECT_STREQ(call.fn, "after");
}

TEST_F(CtlCarrier, StatePushesFollowTheClockAndChanges) {
  Udp caller("127.0.0.2");  // 127.0.0.1 never gets pushes on port + 1
  Udp pushes("127.0.0.2", (uint16_t)(port_ + 1));
  ASSERT_TRUE(caller.ok() && pushes.ok());
  const std::string s1 = "{\"armed\":false,\"rate\":48000}";
  const std::string s2 = "{\"armed\":true,\"rate\":48000}";
  std::string m;

  ASSERT_TRUE(tick(100));
  ping_from(caller);
  corva_ctl_state(ctl_.get(), s1.c_str());
  ASSERT_TRUE(pushes.recv(&m));
  EXPECT_EQ(parse(m), (Fields{"/pennfold/hask/state", ",s", "s:" + s1}));

  EXPECT_FALSE(tick(100.5));  // not due before a second has passed
  EXPECT_TRUE(tick(101));
  corva_ctl_state(ctl_.get(), s1.c_str());  // unchanged: nothing goes out
  EXPECT_FALSE(pushes.recv(&m, 50));
  EXPECT_TRUE(tick(102));
  corva_ctl_state(ctl_.get(), s2.c_str());
  ASSERT_TRUE(pushes.recv(&m));
  EXPECT_EQ(parse(m)[2], "s:" + s2);

  // A "state" request makes a push due at once, and the same text goes out again.
  ASSERT_TRUE(caller.send(Osc().str("/pennfold/hask/state").b, port_));
  CorvaCtlCall call;
  ASSERT_TRUE(poll(&call));
  EXPECT_STREQ(call.fn, "state");
  EXPECT_TRUE(tick(102.1));
  corva_ctl_state(ctl_.get(), s2.c_str());
  ASSERT_TRUE(pushes.recv(&m));
  EXPECT_EQ(parse(m)[2], "s:" + s2);

  // A text of 32,768 bytes or more is never pushed.
  tick(104);
  const std::string huge = "{\"a\":\"" + std::string(CORVA_CTL_STATE_MAX, 'x') + "\"}";
  corva_ctl_state(ctl_.get(), huge.c_str());
  EXPECT_FALSE(pushes.recv(&m, 50));
  EXPECT_STREQ(ctl_->last_state, s2.c_str());
}

TEST_F(CtlCarrier, ChangedTopLevelValuesGoOutAsTheirOwnAddresses) {
  tick(0);
  changes_.drain(50);  // the announcement
  const std::string s1 =
      "{\"app\":\"hask\",\"armed\":false,\"gate_open\":true,\"rate\":48000,\"panels\":{\"a\":1},"
      "\"devices\":[],\"none\":null,\"a/b c#\":1,\"big\":1e39,\"\":\"x\",\"q\":\"x\\\"y\"}";
  corva_ctl_state(ctl_.get(), s1.c_str());
  EXPECT_EQ(changes(), (std::vector<Fields>{
                           {"/pennfold/hask/s/app", ",s", "s:hask"},
                           {"/pennfold/hask/s/armed", ",f", "f:0"},
                           {"/pennfold/hask/s/gate_open", ",f", "f:1"},
                           {"/pennfold/hask/s/rate", ",f", "f:48000"},
                           {"/pennfold/hask/s/a_b_c_", ",f", "f:1"},
                           {"/pennfold/hask/s/q", ",s", "s:x\"y"},
                       }));

  // Only members whose value text changed, and members that are new, go out the next time.
  tick(1);
  const std::string s2 =
      "{\"app\":\"hask\",\"armed\":true,\"gate_open\":true,\"rate\":44100,\"panels\":{\"a\":2},"
      "\"devices\":[],\"none\":null,\"a/b c#\":1,\"big\":1e39,\"\":\"x\",\"q\":\"x\\\"y\","
      "\"new\":\"v\"}";
  corva_ctl_state(ctl_.get(), s2.c_str());
  EXPECT_EQ(changes(), (std::vector<Fields>{
                           {"/pennfold/hask/s/armed", ",f", "f:1"},
                           {"/pennfold/hask/s/rate", ",f", "f:44100"},
                           {"/pennfold/hask/s/new", ",s", "s:v"},
                       }));

  // A text that is no object is pushed but sends no values.
  tick(2);
  corva_ctl_state(ctl_.get(), "[1,2]");
  EXPECT_TRUE(changes().empty());
  // After it, the comparison has nothing to compare with: every value goes out.
  tick(3);
  corva_ctl_state(ctl_.get(), "{\"armed\":true}");
  EXPECT_EQ(changes(), (std::vector<Fields>{{"/pennfold/hask/s/armed", ",f", "f:1"}}));
}

TEST_F(CtlCarrier, CallersAreRememberedFor120Seconds) {
  Udp caller("127.0.0.2");
  Udp pushes("127.0.0.2", (uint16_t)(port_ + 1));
  ASSERT_TRUE(caller.ok() && pushes.ok());
  tick(0);
  ping_from(caller);
  std::string m;
  const double times[] = {60, 120, 120.5};
  const bool reached[] = {true, true, false};
  for (int i = 0; i < 3; i++) {
    tick(times[i]);
    corva_ctl_state(ctl_.get(), ("{\"t\":" + std::to_string(i) + "}").c_str());
    EXPECT_EQ(pushes.recv(&m, 100), reached[i]) << "at " << times[i];
  }
  // Heard again, it is pushed to again.
  ping_from(caller);
  tick(121);
  corva_ctl_state(ctl_.get(), "{\"t\":9}");
  EXPECT_TRUE(pushes.recv(&m));
}

TEST_F(CtlCarrier, NewCallerTakesAnExpiredSlotElseTheOldest) {
  std::vector<std::unique_ptr<Udp>> peers;
  auto hear = [&](int host, double now) {
    tick(now);
    const std::string addr = "127.0.0." + std::to_string(host);
    peers.push_back(std::make_unique<Udp>(addr.c_str()));
    ping_from(*peers.back());
  };
  for (int i = 0; i < 8; i++) hear(2 + i, i);  // 127.0.0.2 .. 127.0.0.9 at 0 .. 7 s
  hear(10, 8);                                 // a ninth: replaces the one heard longest ago
  EXPECT_EQ(ctl_->callers[0].addr, ip("127.0.0.10"));
  hear(3, 9);  // heard again: keeps its slot
  EXPECT_EQ(ctl_->callers[1].addr, ip("127.0.0.3"));
  EXPECT_EQ(ctl_->callers[1].heard, 9);
  // At 126 s the slots heard at 2 .. 5 s have expired; the first of them is taken, although
  // slot 0 (heard at 8 s) is not the oldest.
  hear(11, 126);
  EXPECT_EQ(ctl_->callers[2].addr, ip("127.0.0.11"));
  EXPECT_EQ(ctl_->callers[0].addr, ip("127.0.0.10"));
}

TEST_F(CtlCarrier, DisabledClosesAndForgetsUnlessHeadless) {
  tick(0);
  Udp caller("127.0.0.2");
  ping_from(caller);
  EXPECT_FALSE(corva_ctl_tick(ctl_.get(), false, false, 1));
  EXPECT_FALSE(corva_ctl_listening(ctl_.get()));
  EXPECT_EQ(ctl_->callers[0].addr, 0u);

  corva_headless_set(true);  // headless keeps the port open whatever the setting says
  EXPECT_TRUE(corva_ctl_tick(ctl_.get(), false, false, 2));
  EXPECT_TRUE(corva_ctl_listening(ctl_.get()));

  corva_ctl_close(ctl_.get());
  EXPECT_FALSE(corva_ctl_listening(ctl_.get()));
  EXPECT_FALSE(ctl_->started);
}

TEST_F(CtlCarrier, TakenPortIsBusyAndTriedAgainAfterFiveSeconds) {
  {
    Udp squatter("127.0.0.1", port_);
    ASSERT_TRUE(squatter.ok());
    EXPECT_FALSE(tick(0));
    EXPECT_TRUE(corva_ctl_busy(ctl_.get()));
    EXPECT_FALSE(corva_ctl_listening(ctl_.get()));
  }
  EXPECT_FALSE(tick(4.9));  // the port is free now, but the retry waits
  EXPECT_FALSE(corva_ctl_listening(ctl_.get()));
  EXPECT_TRUE(tick(5));
  EXPECT_TRUE(corva_ctl_listening(ctl_.get()));
  EXPECT_FALSE(corva_ctl_busy(ctl_.get()));
}

TEST(CtlAllow, WideAcceptsLoopbackAndKnownHostsOnly) {
  auto ctl = std::make_unique<CorvaCtl>();
  corva_ctl_init(ctl.get(), "hask", 9120, "1.4.0", nullptr, 0);
  EXPECT_TRUE(corva_ctl_allow_add(ctl.get(), ip("100.64.0.7")));
  EXPECT_TRUE(corva_ctl_allow_add(ctl.get(), ip("100.64.0.7")));  // kept once
  EXPECT_EQ(ctl->allow_count, 1);
  EXPECT_FALSE(corva_ctl_allow_add(ctl.get(), 0));
  struct Case {
    const char* sender;
    bool narrow;
    bool wide;
  };
  const Case cases[] = {
      {"127.0.0.1", true, true},   {"127.3.2.1", true, true},    {"100.64.0.7", true, true},
      {"100.64.0.8", true, false}, {"203.0.113.9", true, false},
  };
  for (const Case& c : cases) {
    ctl->wide = 0;
    EXPECT_EQ(corva_ctl_accepts(ctl.get(), ip(c.sender)), c.narrow) << c.sender;
    ctl->wide = 1;
    EXPECT_EQ(corva_ctl_accepts(ctl.get(), ip(c.sender)), c.wide) << c.sender;
  }
  corva_ctl_allow_clear(ctl.get());
  EXPECT_FALSE(corva_ctl_accepts(ctl.get(), ip("100.64.0.7")));
  for (uint32_t i = 1; i <= CORVA_CTL_ALLOW_MAX; i++)
    EXPECT_TRUE(corva_ctl_allow_add(ctl.get(), i));
  EXPECT_FALSE(corva_ctl_allow_add(ctl.get(), 0xFFFF));
}

// ---------------------------------------------------------------------------------------------
// The client side of one call

TEST_F(CtlCarrier, AskerGetsTheAckForItsFunction) {
  tick(0);
  CorvaCtlAsker asker{};
  char reply[64];
  ASSERT_TRUE(corva_ctl_ask(&asker, "hask", port_, "state.get", "{\"key\":\"gain\"}", 0));
  EXPECT_TRUE(asker.waiting);
  EXPECT_EQ(corva_ctl_answer(&asker, reply, sizeof reply, 0.1, 2), 0);
  CorvaCtlCall call;
  ASSERT_TRUE(poll(&call));
  EXPECT_STREQ(call.fn, "state.get");
  EXPECT_STREQ(call.args, "{\"key\":\"gain\"}");
  // An ack for another function is not the answer.
  CorvaCtlCall other = call;
  snprintf(other.fn, sizeof other.fn, "describe");
  corva_ctl_ack(ctl_.get(), &other, "{\"no\":1}");
  corva_ctl_ack(ctl_.get(), &call, "{\"ok\":true,\"value\":1.5}");
  int32_t r = 0;
  for (int i = 0; i < 50 && r == 0; i++) {
    r = corva_ctl_answer(&asker, reply, sizeof reply, 0.2, 2);
    if (r == 0) usleep(10000);
  }
  EXPECT_EQ(r, 1);
  EXPECT_STREQ(reply, "{\"ok\":true,\"value\":1.5}");
  EXPECT_FALSE(asker.waiting);
  EXPECT_EQ(asker.sock, 0);
  EXPECT_EQ(corva_ctl_answer(&asker, reply, sizeof reply, 0.3, 2), -1);  // nothing pending

  // Null arguments are sent as an empty object; a reply longer than the buffer is cut.
  ASSERT_TRUE(corva_ctl_ask(&asker, "hask", port_, "describe", nullptr, 1));
  ASSERT_TRUE(poll(&call));
  EXPECT_STREQ(call.args, "{}");
  corva_ctl_ack(ctl_.get(), &call, "0123456789");
  char small[5];
  r = 0;
  for (int i = 0; i < 50 && r == 0; i++) {
    r = corva_ctl_answer(&asker, small, sizeof small, 1.1, 2);
    if (r == 0) usleep(10000);
  }
  EXPECT_EQ(r, 1);
  EXPECT_STREQ(small, "0123");
}

TEST_F(CtlCarrier, AskerTimesOutOrIsRefused) {
  tick(0);
  CorvaCtlAsker asker{};
  char reply[64];
  ASSERT_TRUE(corva_ctl_ask(&asker, "hask", port_, "slow", nullptr, 10));
  EXPECT_EQ(corva_ctl_answer(&asker, reply, sizeof reply, 11, 2), 0);
  EXPECT_EQ(corva_ctl_answer(&asker, reply, sizeof reply, 12.5, 2), -1);
  EXPECT_FALSE(asker.waiting);

  ASSERT_TRUE(corva_ctl_ask(&asker, "hask", port_, "given up", nullptr, 20));
  corva_ctl_ask_end(&asker);
  EXPECT_EQ(asker.sock, 0);
  EXPECT_EQ(corva_ctl_answer(&asker, reply, sizeof reply, 20, 2), -1);

  // Nobody on the port: the loopback refusal ends the call long before its time-out.
  const uint16_t nobody = osc_test::free_port();
  ASSERT_TRUE(corva_ctl_ask(&asker, "hask", nobody, "describe", nullptr, 30));
  int32_t r = 0;
  for (int i = 0; i < 50 && r == 0; i++) {
    r = corva_ctl_answer(&asker, reply, sizeof reply, 30, 60);
    if (r == 0) usleep(10000);
  }
  EXPECT_EQ(r, -1);
  EXPECT_FALSE(corva_ctl_ask(&asker, "", port_, "x", nullptr, 0));
  EXPECT_FALSE(corva_ctl_ask(&asker, "hask", 0, "x", nullptr, 0));
  EXPECT_FALSE(corva_ctl_ask(&asker, "hask", port_, "", nullptr, 0));
}

}  // namespace
