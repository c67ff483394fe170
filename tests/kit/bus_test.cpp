// Tests of the event bus: message encoding and strict decoding, the flat payload reader, the gate
// and link rules and payload writers (escaping included), and events over the loopback multicast
// group to listeners sharing one port (skipped where the group does not loop back). Test thread
// only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "corva_bus.h"
#include "corva_json.h"
#include "ctl_test_osc.h"

using osc_test::Osc;
using osc_test::Udp;

namespace {

// The datagram is decoded from a heap block of exactly its own size. A std::string keeps a NUL
// after its last byte, which would hide a read one past the end; here such a read leaves the
// allocation, where a memory checker can report it. An empty datagram still gets a one byte block,
// but its length is passed as 0.
bool decode(const std::string& dg, CorvaBusEvent* ev) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[dg.size() ? dg.size() : 1]);
  memcpy(copy.get(), dg.data(), dg.size());
  return corva_bus_decode(copy.get(), (int32_t)dg.size(), ev);
}

// Packs the four strings in wire order without calling corva_bus_encode, so the encoder is
// compared with a second packing. Nothing is checked here, which lets the decode tests pass bad
// tags, addresses and lengths.
std::string event_msg(const std::string& address, const std::string& tags, const std::string& name,
                      const std::string& payload) {
  return Osc().str(address).str(tags).str(name).str(payload).b;
}

TEST(BusCodec, EncodeMatchesIndependentPacking) {
  uint8_t buf[CORVA_BUS_MSG_MAX];
  const std::string want = event_msg("/pennfold/hask/event", ",ss", "gate", "{\"open\":1}");
  const int32_t n = corva_bus_encode(buf, sizeof buf, "hask", "gate", "{\"open\":1}");
  EXPECT_EQ(std::string((const char*)buf, (size_t)n), want);
  // Each capacity below the full length must give 0, so a short buffer never yields a cut message
  // that counts as sent.
  for (int32_t cap = 0; cap < n; cap++)
    EXPECT_EQ(corva_bus_encode(buf, cap, "hask", "gate", "{\"open\":1}"), 0) << cap;

  CorvaBusEvent ev;
  ASSERT_TRUE(decode(want, &ev));
  EXPECT_STREQ(ev.app, "hask");
  EXPECT_STREQ(ev.event, "gate");
  EXPECT_STREQ(ev.payload, "{\"open\":1}");

  // Only what a listener would decode is encoded.
  struct Refused {
    const char* name;
    const char* app;
    std::string event;
    std::string payload;
  };
  // The three length rows are each one character past what fits: 32, 48 and 1024 are refused,
  // while the call after the loop passes with 31, 47 and 1023 together.
  const Refused refused[] = {
      {"app of 32", "0123456789abcdef0123456789abcdef", "e", "{}"},
      {"empty app", "", "e", "{}"},
      {"app with slash", "a/b", "e", "{}"},
      {"event of 48", "hask", std::string(48, 'e'), "{}"},
      {"payload of 1024", "hask", "e", std::string(1024, 'p')},
  };
  // Large enough for the longest row, so a result of 0 comes from the argument and not from lack
  // of room.
  uint8_t big[4096];
  for (const Refused& r : refused)
    EXPECT_EQ(corva_bus_encode(big, sizeof big, r.app, r.event.c_str(), r.payload.c_str()), 0)
        << r.name;
  EXPECT_GT(corva_bus_encode(big, sizeof big, "0123456789abcdef0123456789abcde",
                             std::string(47, 'e').c_str(), std::string(1023, 'p').c_str()),
            0);
  // A null payload or app is refused, not encoded as an empty string.
  EXPECT_EQ(corva_bus_encode(big, sizeof big, "hask", "e", nullptr), 0);
  EXPECT_EQ(corva_bus_encode(big, sizeof big, nullptr, "e", "{}"), 0);
}

TEST(BusCodec, DecodeRefusesWhatIsNoBusMessage) {
  struct Case {
    const char* name;
    std::string dg;
    bool ok;
  };
  // OSC strings end in a NUL and are padded to a multiple of four, so the payload {} fills the
  // last four bytes. The row without a NUL swaps those four for {}xx, which keeps the length and
  // takes away only the terminator.
  const std::string ok = event_msg("/pennfold/hask/event", ",ss", "gate", "{}");
  const Case cases[] = {
      {"valid", ok, true},
      {"empty app", event_msg("/pennfold//event", ",ss", "e", "{}"), false},
      {"tags ,s", Osc().str("/pennfold/hask/event").str(",s").str("e").b, false},
      {"tags ,sss", Osc().str("/pennfold/hask/event").str(",sss").str("e").str("{}").str("x").b,
       false},
      {"address ends in events", event_msg("/pennfold/hask/events", ",ss", "e", "{}"), false},
      {"other root", event_msg("/pennfolds/hask/event", ",ss", "e", "{}"), false},
      {"app with slash", event_msg("/pennfold/a/b/event", ",ss", "e", "{}"), false},
      {"app of 31", event_msg("/pennfold/" + std::string(31, 'a') + "/event", ",ss", "e", "{}"),
       true},
      {"app of 32", event_msg("/pennfold/" + std::string(32, 'a') + "/event", ",ss", "e", "{}"),
       false},
      {"event of 48", event_msg("/pennfold/hask/event", ",ss", std::string(48, 'e'), "{}"), false},
      {"payload of 1023", event_msg("/pennfold/hask/event", ",ss", "e", std::string(1023, 'p')),
       true},
      {"payload of 1024", event_msg("/pennfold/hask/event", ",ss", "e", std::string(1024, 'p')),
       false},
      {"payload missing", Osc().str("/pennfold/hask/event").str(",ss").str("e").b, false},
      {"payload without NUL", ok.substr(0, ok.size() - 4) + "{}xx", false},
      {"address without NUL", std::string("/pennfold/hask/event"), false},
      {"empty", std::string(), false},
  };
  for (const Case& c : cases) {
    CorvaBusEvent ev;
    EXPECT_EQ(decode(c.dg, &ev), c.ok) << c.name;
  }
}

TEST(BusCodec, EveryTruncationAndRandomDamageStaysInBounds) {
  const std::string seed =
      event_msg("/pennfold/mirl/event", ",ss", "link", "{\"hask\":1,\"on\":1}");
  CorvaBusEvent ev;
  // The payload is 17 characters and is padded with three NULs to 20. Cutting one or two bytes
  // leaves it terminated but must still fail, so the decoder has to insist on whole padding. Only
  // n equal to the full size passes.
  for (size_t n = 0; n <= seed.size(); n++)
    EXPECT_EQ(decode(seed.substr(0, n), &ev), n == seed.size());
  // A fixed seed gives the same damage on each run, so a failing round can be repeated.
  std::mt19937 rng(77);
  for (int round = 0; round < 3000; round++) {
    std::string dg = seed;
    // The limit is drawn again before each pass, which gives at least one edit and at most five.
    for (int f = 0; f < 1 + (int)(rng() % 5); f++) {
      const size_t at = rng() % dg.size();
      // Cutting to at + 1 keeps at least one byte, so the modulus that picks the next position is
      // never zero.
      if (rng() % 4 == 0)
        dg.resize(at + 1);
      else
        dg[at] = (char)(rng() & 0xFF);
    }
    // Damage can leave a valid message, for example when it changes one payload character, so
    // acceptance itself is not asserted. What is accepted must still have a terminated app that
    // fits its field and holds no slash.
    if (decode(dg, &ev)) {
      EXPECT_LT(strlen(ev.app), sizeof ev.app);
      EXPECT_EQ(strchr(ev.app, '/'), nullptr);
    }
  }
}

TEST(BusPayload, FlatNumberReader) {
  struct Case {
    const char* text;
    const char* name;
    bool ok;
    double value;
  };
  // The name has to match with both quotes, so onx is not on, and a colon and a bare number must
  // follow. Blanks around the colon are allowed; a quoted number is refused.
  const Case cases[] = {
      {"{\"on\" : 1}", "on", true, 1},
      {"{\"on\":\t-2.5e1,\"x\":0}", "on", true, -25},
      {"{\"on\":\"1\"}", "on", false, 0},
      {"{\"hask\":true,\"on\":0}", "on", true, 0},
      {"{\"inner\":{\"on\":3}}", "on", true, 3},  // anywhere in the text, no parsing
      {"{\"on\"}", "on", false, 0},
      {"{\"onx\":1}", "on", false, 0},
      {"{\"on\":}", "on", false, 0},
      {"", "on", false, 0},
  };
  for (const Case& c : cases) {
    double v = -1;
    EXPECT_EQ(corva_bus_json_num(c.text, c.name, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  double v;
  // The text does hold this name, so the refusal is about length alone: 61 characters are too
  // many, and the 60 below still work.
  const std::string name61(61, 'n');
  const std::string text = "{\"" + name61 + "\":1}";
  EXPECT_FALSE(corva_bus_json_num(text.c_str(), name61.c_str(), &v));
  const std::string name60(60, 'n');
  const std::string text60 = "{\"" + name60 + "\":1}";
  EXPECT_TRUE(corva_bus_json_num(text60.c_str(), name60.c_str(), &v));
  EXPECT_FALSE(corva_bus_json_num(nullptr, "on", &v));
}

TEST(BusGate, DueOnChangeAndOnceASecond) {
  struct Case {
    // Holds -1 until a state has been announced, then 0 or 1. With -1 the announcement is due
    // whatever the times say.
    int32_t last_open;
    uint32_t last_ms;
    bool open;
    uint32_t now_ms;
    bool due;
  };
  // Elapsed time has to be taken as an unsigned 32 bit difference for the wrapped rows to hold. In
  // the last one it is 256 + 743 = 999 ms, one short of due.
  const Case cases[] = {
      {-1, 0, false, 0, true},  // never announced
      {-1, 0, true, 5, true},
      {0, 1000, false, 1999, false},  // steady, under a second
      {0, 1000, false, 2000, true},   // steady, a second
      {0, 1000, true, 1001, true},    // a change goes out at once
      {1, 1000, false, 1001, true},
      {1, 0xFFFFFF00u, true, 0x000002E8u, true},  // the millisecond clock wrapped: 256 + 744 ms
      {1, 0xFFFFFF00u, true, 0x000002E7u, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(corva_bus_gate_due(c.last_open, c.last_ms, c.open, c.now_ms), c.due)
        << c.last_open << " " << c.last_ms << " " << c.now_ms;
}

TEST(BusGate, PayloadsAreValidJson) {
  char buf[256];
  // The inputs carry more digits than are written: t is rounded to three decimals and level to
  // one, so 12.3456 becomes 12.346 and -20.04 reads back below as -20. Flags are written as 0 and
  // 1 so that the flat number reader can read them.
  int32_t n = corva_bus_gate_payload(buf, sizeof buf, true, 12.3456, -20.04, false, 0.5, 1.0);
  EXPECT_STREQ(
      buf, "{\"open\":1,\"t\":12.346,\"level\":-20.0,\"armed\":0,\"pre\":0.500,\"post\":1.000}");
  EXPECT_EQ(n, (int32_t)strlen(buf));
  double open, level;
  EXPECT_TRUE(corva_bus_json_num(buf, "open", &open));
  EXPECT_EQ(open, 1);
  EXPECT_TRUE(corva_bus_json_num(buf, "level", &level));
  EXPECT_DOUBLE_EQ(level, -20.0);

  // A level that is no finite number is quoted rather than written bare.
  n = corva_bus_gate_payload(buf, sizeof buf, false, 1, std::numeric_limits<double>::infinity(),
                             true, NAN, 0);
  // The parse also covers the NaN passed for pre, since a bare nan would make the whole object
  // invalid JSON.
  CjValue v{};
  EXPECT_TRUE(cj_parse(buf, (uint64_t)n, &v, nullptr, 0)) << buf;
  EXPECT_NE(std::string(buf).find("\"level\":\"inf\""), std::string::npos) << buf;

  CjValue bye{};
  EXPECT_TRUE(cj_parse(CORVA_BUS_GATE_BYE, strlen(CORVA_BUS_GATE_BYE), &bye, nullptr, 0));
  EXPECT_TRUE(corva_bus_json_num(CORVA_BUS_GATE_BYE, "bye", &open));

  // Too small a buffer: nothing.
  char small[20];
  EXPECT_EQ(corva_bus_gate_payload(small, sizeof small, true, 1, 1, true, 1, 1), 0);
  EXPECT_STREQ(small, "");
}

TEST(BusGate, AddPayloadEscapesPathAndTitle) {
  // JSON does not allow a raw quote, backslash or control character inside a string, and these two
  // hold all three kinds plus a two byte UTF-8 letter. Comparing the parsed values leaves the
  // writer free in how it spells each escape.
  const char* path = "/home/u/Music/a \"b\"\\c\nd.mp4";
  const char* title = "take\t1 \xC3\xA9\x01";
  char buf[512];
  const int32_t n = corva_bus_add_payload(buf, sizeof buf, path, "hask", "square", title, 12.345);
  ASSERT_GT(n, 0);
  CjValue root{};
  ASSERT_TRUE(cj_parse(buf, (uint64_t)n, &root, nullptr, 0)) << buf;
  CjWalk w;
  cj_iter(&w, root);
  CjValue k, val;
  std::string got_path, got_title, got_from, got_kind;
  double secs = 0;
  while (cj_next_member(&w, &k, &val)) {
    char s[256];
    // The text copy is made for each member but used only under the four text keys; secs is read
    // from val itself.
    cj_str(s, sizeof s, nullptr, val);
    if (cj_str_is("path", k)) got_path = s;
    if (cj_str_is("title", k)) got_title = s;
    if (cj_str_is("from", k)) got_from = s;
    if (cj_str_is("kind", k)) got_kind = s;
    if (cj_str_is("secs", k)) cj_f64(&secs, val);
  }
  EXPECT_EQ(got_path, path);
  EXPECT_EQ(got_title, title);
  EXPECT_EQ(got_from, "hask");
  EXPECT_EQ(got_kind, "square");
  // The seconds are written with two decimals, so 12.345 comes back as 12.35.
  EXPECT_DOUBLE_EQ(secs, 12.35);
  // A path that makes the payload too long for a bus message is refused whole.
  const std::string long_path(1100, 'p');
  char big[2048];
  // The writer succeeds because its own buffer has room. The limit of 1023 payload characters is
  // applied by corva_bus_encode, so a positive length here does not mean the event can be sent.
  const int32_t m =
      corva_bus_add_payload(big, sizeof big, long_path.c_str(), "hask", "square", "t", 1);
  ASSERT_GT(m, 0);
  uint8_t msg[CORVA_BUS_MSG_MAX];
  EXPECT_EQ(corva_bus_encode(msg, sizeof msg, "stage", "add", big), 0);
}

TEST(BusLink, FollowerEvents) {
  auto ev = [](const char* app, const char* name, const char* payload) {
    CorvaBusEvent e{};
    snprintf(e.app, sizeof e.app, "%s", app);
    snprintf(e.event, sizeof e.event, "%s", name);
    snprintf(e.payload, sizeof e.payload, "%s", payload);
    return e;
  };
  struct Case {
    CorvaBusEvent e;
    bool ok;
    double on;
  };
  // Two payload shapes count: a target equal to the quoted follower name, or the follower name as
  // a key, each with a numeric on. The result tells whether the event applies and on carries the
  // state, so the second row succeeds with 0. Names match whole and by case.
  const Case cases[] = {
      {ev("mirl", "link", "{\"target\":\"hask\",\"on\":1}"), true, 1},
      {ev("mirl", "link", "{\"hask\":{\"on\":0}}"), true, 0},
      {ev("mirl", "link", "{\"target\":\"haskell\",\"on\":1}"), false, 0},
      {ev("mirl", "link", "{\"target\":hask,\"on\":1}"), false, 0},
      {ev("mirl", "link", "{\"target\":\"hask\"}"), false, 0},
      {ev("mirl", "link", "{\"target\":\"hask\",\"on\":\"1\"}"), false, 0},
      {ev("Mirl", "link", "{\"target\":\"hask\",\"on\":1}"), false, 0},
      {ev("mirl", "links", "{\"target\":\"hask\",\"on\":1}"), false, 0},
  };
  for (const Case& c : cases) {
    double on = -1;
    EXPECT_EQ(corva_bus_link_on(&c.e, "mirl", "hask", &on), c.ok) << c.e.payload;
    if (c.ok) {
      EXPECT_EQ(on, c.on);
    }
  }
  // A link lasts while less than 3000 ms have passed: 3999 - 1000 = 2999 is active, 4000 - 1000 =
  // 3000 is not.
  EXPECT_TRUE(corva_bus_link_active(true, 1000, 3999));
  EXPECT_FALSE(corva_bus_link_active(true, 1000, 4000));
  EXPECT_FALSE(corva_bus_link_active(false, 1000, 1001));
  EXPECT_FALSE(corva_bus_link_active(true, 0, 10));  // never linked
  // Across the clock's wrap this is 16 + 100 = 116 ms.
  EXPECT_TRUE(corva_bus_link_active(true, 0xFFFFFFF0u, 100));
}

// ---------------------------------------------------------------------------------------------
// Sockets

TEST(BusSockets, OpenListenAndRefusals) {
  CorvaBus bus{};
  EXPECT_FALSE(corva_bus_event(&bus, "hask", 9121, "gate", "{}", false));  // not open
  EXPECT_FALSE(corva_bus_poll(&bus, nullptr));
  EXPECT_TRUE(corva_bus_open(&bus));
  const int32_t s = bus.send_sock;
  EXPECT_GT(s, 0);
  // Opening twice must keep the first socket, since replacing it would leave the old one open with
  // no handle to close it.
  EXPECT_TRUE(corva_bus_open(&bus));
  EXPECT_EQ(bus.send_sock, s);  // kept
  EXPECT_TRUE(bus.started);
  EXPECT_FALSE(corva_bus_listen(&bus, 0));
  EXPECT_FALSE(corva_bus_listen(&bus, 65536));
  const std::string payload1024(1024, 'p');
  // A usable port, so the next two refusals rest on the payload and app lengths, the same limits
  // the encoder has.
  const uint16_t port = osc_test::free_port();
  EXPECT_FALSE(corva_bus_event(&bus, "hask", port, "gate", payload1024.c_str(), false));
  EXPECT_FALSE(
      corva_bus_event(&bus, "0123456789abcdef0123456789abcdef", port, "gate", "{}", false));
  EXPECT_FALSE(corva_bus_event(&bus, "hask", 0, "gate", "{}", false));
  EXPECT_FALSE(corva_bus_event(&bus, "hask", 70000, "gate", "{}", false));
  corva_bus_close(&bus);
  EXPECT_EQ(bus.send_sock, 0);
  EXPECT_EQ(bus.listen_sock, 0);
  EXPECT_FALSE(bus.started);
}

TEST(BusSockets, ListenersSharingAPortAllHearAnEvent) {
  if (!osc_test::loopback_multicast_works())
    GTEST_SKIP() << "the loopback multicast group does not loop back on this machine";
  const uint16_t port = osc_test::free_port();
  CorvaBus sender{}, one{}, two{};
  ASSERT_TRUE(corva_bus_open(&sender));
  // Both listeners must have joined before the event goes out, because multicast is not kept for
  // later members and the event is sent once.
  ASSERT_TRUE(corva_bus_listen(&one, port));
  ASSERT_TRUE(corva_bus_listen(&two, port));  // address and port sharing
  // A stray unicast datagram that is no bus message is skipped over by the poll.
  Udp stray;
  ASSERT_TRUE(stray.send("junk", port));
  EXPECT_TRUE(corva_bus_event(&sender, "hask", port, "gate", "{\"open\":1}", false));
  for (CorvaBus* b : {&one, &two}) {
    CorvaBusEvent ev{};
    bool got = false;
    // Delivery may lag behind the send, so polling goes on for up to 100 tries 5 ms apart, about
    // half a second.
    for (int i = 0; i < 100 && !got; i++) {
      got = corva_bus_poll(b, &ev);
      if (!got) usleep(5000);
    }
    ASSERT_TRUE(got);
    EXPECT_STREQ(ev.app, "hask");
    EXPECT_STREQ(ev.event, "gate");
    EXPECT_STREQ(ev.payload, "{\"open\":1}");
    // One event must be reported once per listener, and the junk datagram must not turn up as a
    // second.
    EXPECT_FALSE(corva_bus_poll(b, &ev));  // drained
  }
  corva_bus_close(&sender);
  corva_bus_close(&one);
  corva_bus_close(&two);
}

}  // namespace
