// Tests of the broadcast stream's wire forms: exact bytes of the hello, subscribe, state, audio and pong
// frames, the bounded frame and key readers against damaged input, sample coding, timestamps, the DNS-SD
// name and TXT record, the session-ID file and the peer-address gate. Test thread only.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <vector>

#include "pf_dnssd.h"
#include "pfstream_proto.h"
#include "test_support.h"

namespace {

// Wraps text in a frame whose buffer is exactly header plus payload, so the returned size must
// equal the buffer size. EXPECT is used because a gtest ASSERT returns void and cannot stand in a
// function that returns a value.
std::vector<uint8_t> frame_of(uint8_t type, const std::string& text) {
  std::vector<uint8_t> out(text.size() + PF_HEADER_BYTES);
  EXPECT_EQ(pf_frame_text(out.data(), out.size(), type, text.data(), text.size()), out.size());
  return out;
}

// The whole text is compared as one string, so a moved key, an added space or a changed number
// format fails. The codec, channel count and rate are not among the fields passed in; the writer
// supplies them itself.
TEST(PfProtoTexts, HelloHasTheFamilyKeyOrderAndLiteralValues) {
  char out[PF_HELLO_ROOM];
  // Positional initialisation: the values must stay in the order the struct declares its members.
  // The negative latency checks that the sign reaches the text.
  PfHelloFields f{"hask", "Hask", "monitor", "box", "0123abcd", 480, "in", -5000000, 96000};
  const size_t n = pf_hello_text(out, sizeof out, f);
  EXPECT_EQ(std::string(out, n),
            "{\"app\":\"hask\",\"an\":\"Hask\",\"kind\":\"monitor\",\"dev\":\"box\",\"sid\":\"0123abcd\","
            "\"codec\":\"pcm16\",\"ch\":2,\"rate\":48000,\"frames\":480,\"tref\":\"in\",\"latNs\":-5000000,"
            "\"idx\":96000,\"os\":\"windows\"}");
}

// With each string this long and both 64-bit numbers at their widest, the full text would run past
// 319 bytes. The writer must then stop inside the buffer, still end with a zero byte, and return
// the length it wrote rather than the length it wanted.
TEST(PfProtoTexts, HelloWithEveryFieldAtItsLongestIsCutAt319Bytes) {
  const std::string key(31, 'k'), name(31, 'n'), kind(15, 'd'), dev(63, 'm');
  PfHelloFields f{key.c_str(), name.c_str(), kind.c_str(), dev.c_str(), "ffffffff", 480, "abc",
                  INT64_MIN, UINT64_MAX};
  char out[PF_HELLO_ROOM];
  const size_t n = pf_hello_text(out, sizeof out, f);
  EXPECT_EQ(n, 319u);
  EXPECT_EQ(strlen(out), 319u);
}

// The probe form differs from the plain one only by a last member, and the 13-byte mark is that
// member with its leading comma: ,"probe":true. The comma means the mark matches only after
// another member.
TEST(PfProtoTexts, SubscribeStateAndProbeMark) {
  char out[256];
  size_t n = pf_subscribe_text(out, sizeof out, "hask", "Hask", "box", false);
  EXPECT_EQ(std::string(out, n), "{\"app\":\"hask\",\"an\":\"Hask\",\"dev\":\"box\"}");
  n = pf_subscribe_text(out, sizeof out, "hask", "Hask", "box", true);
  EXPECT_EQ(std::string(out, n), "{\"app\":\"hask\",\"an\":\"Hask\",\"dev\":\"box\",\"probe\":true}");
  EXPECT_EQ(PF_PROBE_MARK_BYTES, 13u);
  EXPECT_STREQ(pf_state_text(true), "{\"state\":\"live\"}");
  EXPECT_STREQ(pf_state_text(false), "{\"state\":\"paused\"}");
}

// A frame's length field counts the four bytes of magic, version and type plus the payload, but
// not itself. A 13-byte payload therefore has length 17, and a 12-byte one length 16.
TEST(PfProtoTexts, ProbeIsTakenOnlyFromPayloadsOfLength16OrMore) {
  const struct {
    const char* payload;
    bool probe;
  } cases[] = {
      {"{\"an\":\"X\",\"probe\":true}", true},
      {",\"probe\":true", true},          // 13 bytes: length 17
      {"{\"an\":\"X\"}", false},
      {",\"probe\":tru", false},          // length 16 without the whole mark
      {",\"probe\":false}", false},
  };
  for (const auto& c : cases) {
    const auto fr = frame_of(PF_SUBSCRIBE, c.payload);
    PfFrame f;
    ASSERT_EQ(pf_frame_read(fr.data(), fr.size(), PF_STATION_READ_LIMIT, &f), PF_READ_FRAME);
    EXPECT_EQ(pf_subscribe_is_probe(f), c.probe) << c.payload;
  }
  // A frame of length 15 cannot be a probe even if bytes after the payload hold the mark.
  std::vector<uint8_t> fr = frame_of(PF_SUBSCRIBE, "{\"a\":\"b\"}xx");
  // The 11-byte payload plus 8 header bytes makes 19, so the length field says 15. The mark
  // appended next lies outside the frame, where a reader that trusted the buffer's end instead of
  // the length would find it.
  ASSERT_EQ(fr.size(), 19u);
  const std::string tail = PF_PROBE_MARK;
  fr.insert(fr.end(), tail.begin(), tail.end());
  PfFrame f;
  ASSERT_EQ(pf_frame_read(fr.data(), fr.size(), PF_STATION_READ_LIMIT, &f), PF_READ_FRAME);
  EXPECT_EQ(f.length, 15u);
  EXPECT_FALSE(pf_subscribe_is_probe(f));
}

// The reader searches the text for the quoted key and copies what stands between the next quotes;
// it is no JSON parser. Whatever it cannot read gives an empty string, not an error, so callers
// cannot tell a missing key from an empty value.
TEST(PfProtoTexts, KeyReaderIsBoundedAndLiteral) {
  const struct {
    const char* text;
    const char* key;
    // Size given to the reader, terminator included: with 5, LONGNAME comes back as the four bytes
    // LONG.
    size_t capacity;
    const char* want;
  } cases[] = {
      {"{\"sid\":\"0a1b2c3d\"}", "sid", 9, "0a1b2c3d"},
      {"{\"sid\" : \t\"0a1b2c3d\"}", "sid", 9, "0a1b2c3d"},
      {"{\"an\":\"LONGNAME\"}", "an", 5, "LONG"},           // cut to capacity - 1
      {"{\"an\":\"a\\\"b\"}", "an", 32, "a\\"},               // escapes are not read
      {"{\"n\":12}", "n", 8, ""},                              // numbers are never read
      {"{\"an\":\"open", "an", 32, ""},                        // no closing quote
      {"{\"an\"", "an", 32, ""},                               // ends after the key
      {"{\"kind\":\"x\",\"an\":\"y\"}", "an", 32, "y"},
      {"{\"dan\":\"no\",\"an\":\"yes\"}", "an", 32, "yes"},    // quoted key only
      {"", "an", 32, ""},
  };
  for (const auto& c : cases) {
    char out[64];
    // Filling the buffer with Z first means the zero found at out[n] must have been written by the
    // reader, also when it found nothing.
    memset(out, 'Z', sizeof out);
    const size_t n = pf_json_value((const uint8_t*)c.text, strlen(c.text), c.key, out, c.capacity);
    EXPECT_EQ(std::string(out, n), c.want) << c.text;
    EXPECT_EQ(out[n], 0) << c.text;
  }
}

TEST(PfProtoFrames, ReaderWaitsCutsAndRefuses) {
  const auto hello = frame_of(PF_HELLO, "{\"sid\":\"00000001\"}");
  PfFrame f;
  // Tries each possible short read, from no bytes at all to one byte missing. Each must ask for
  // more and never report a frame.
  for (size_t have = 0; have < hello.size(); have++)
    EXPECT_EQ(pf_frame_read(hello.data(), have, PF_LISTENER_READ_LIMIT, &f), PF_READ_MORE) << have;
  ASSERT_EQ(pf_frame_read(hello.data(), hello.size(), PF_LISTENER_READ_LIMIT, &f), PF_READ_FRAME);
  EXPECT_TRUE(f.well_formed);
  EXPECT_EQ(f.type, PF_HELLO);
  EXPECT_EQ(f.consumed, hello.size());
  EXPECT_EQ(std::string((const char*)f.payload, f.payload_bytes), "{\"sid\":\"00000001\"}");

  const struct {
    std::vector<uint8_t> bytes;
    // Largest length field accepted. It excludes the four length bytes, so a limit of 1020 admits
    // 1024 bytes on the wire; 0x03FC is 1020 and 0x03FD is 1021.
    uint32_t limit;
    PfReadResult result;
    bool well_formed;
  } cases[] = {
      {{0, 0, 0, 4, 'P', 'F', 1, 4}, 1020, PF_READ_FRAME, true},       // bye
      {{0, 0, 0, 3, 'P', 'F', 1}, 1020, PF_READ_FRAME, false},         // length below 4
      {{0, 0, 0, 4, 'P', 'G', 1, 4}, 1020, PF_READ_FRAME, false},      // magic
      {{0, 0, 0, 4, 'P', 'F', 2, 4}, 1020, PF_READ_FRAME, false},      // version
      {{0, 0, 3, 0xFD, 'P', 'F', 1, 16}, 1020, PF_READ_TOO_LONG, false},  // 1021 over the station's limit
      {{0, 0, 3, 0xFC, 'P', 'F', 1, 16}, 1020, PF_READ_MORE, false},      // 1020 fits, not all here
      {{0, 0, 0x1F, 0xFD, 'P', 'F', 1, 2}, 8188, PF_READ_TOO_LONG, false},
      {{0xFF, 0xFF, 0xFF, 0xFF, 'P', 'F', 1, 2}, 8188, PF_READ_TOO_LONG, false},
  };
  // A frame with bad magic or version, or a length below 4, is still delivered as a frame, with
  // well_formed false, so callers must test that flag. A length over the limit is refused from the
  // length field alone, though only 8 bytes are present, so nobody waits for a body that is too
  // big.
  for (size_t i = 0; i < std::size(cases); i++) {
    const auto& c = cases[i];
    PfFrame g{};
    EXPECT_EQ(pf_frame_read(c.bytes.data(), c.bytes.size(), c.limit, &g), c.result) << i;
    // The flag has a meaning only once a frame was read; for the other results the table's value
    // is just a filler.
    if (c.result == PF_READ_FRAME) {
      EXPECT_EQ(g.well_formed, c.well_formed) << i;
    }
  }
}

// Fixes the audio layout byte by byte: 36 bytes of head, then 480 stereo frames of 16-bit samples,
// 36 + 480 x 4 = 1956 in all. The length field holds 1952, or 0x07A0, as it leaves out its own
// four bytes.
TEST(PfProtoAudio, FrameBytesSampleCodingAndSilence) {
  std::vector<float> lr(PF_BLOCK_FRAMES * 2, 0.0f);
  lr[0] = 0.5f;
  lr[1] = -1.5f;   // clamped
  lr[2] = 1.0f;
  lr[3] = -0.99999f;
  uint8_t out[PF_AUDIO_BYTES];
  PfAudioStamp st{0xFFFFFFFFu, 0x0102030405060708ull, 42, true};
  ASSERT_EQ(pf_audio_frame(out, st, lr.data()), (size_t)PF_AUDIO_BYTES);
  const uint8_t head[] = {0, 0, 0x07, 0xA0, 'P', 'F', 1, 2, 1, 2, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF,
                          0, 0, 0x01, 0xE0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 42};
  EXPECT_EQ(memcmp(out, head, sizeof head), 0);
  // Samples are little-endian, low byte first, while the numbers in the head are big-endian.
  auto sample = [&](int i) { return (int16_t)(out[36 + 2 * i] | out[37 + 2 * i] << 8); };
  EXPECT_EQ(sample(0), 16383);   // 0.5 × 32767 truncated
  EXPECT_EQ(sample(1), -32767);
  EXPECT_EQ(sample(2), 32767);
  EXPECT_EQ(sample(3), -32766);

  PfFrame f;
  ASSERT_EQ(pf_frame_read(out, sizeof out, PF_LISTENER_READ_LIMIT, &f), PF_READ_FRAME);
  PfAudioView v;
  ASSERT_TRUE(pf_audio_read(f, &v));
  EXPECT_EQ(v.frames, 480u);
  EXPECT_EQ(v.index, 0x0102030405060708ull);
  EXPECT_EQ(v.flags, PF_FLAG_DISCONTINUITY);
  ASSERT_NE(v.samples, nullptr);

  // A block at 2^-16 everywhere is silent: 36 bytes, flag set, and it still carries its stamp.
  std::vector<float> quiet(PF_BLOCK_FRAMES * 2, PF_SILENCE);
  // A negative sample at the threshold keeps the block silent, so the test is on magnitude and the
  // limit itself still counts as silence.
  quiet[7] = -PF_SILENCE;
  st.discontinuity = false;
  ASSERT_EQ(pf_audio_frame(out, st, quiet.data()), (size_t)PF_AUDIO_HEAD_BYTES);
  EXPECT_EQ(pf_get_u32(out), 32u);
  EXPECT_EQ(out[11], PF_FLAG_SILENT);
  // One sample over the threshold brings back the full frame. At 2^-15 it would still code to 0,
  // since 32767 / 32768 truncates, so silence is decided on the float samples and not on the coded
  // ones.
  quiet[5] = 2 * PF_SILENCE;
  EXPECT_EQ(pf_audio_frame(out, st, quiet.data()), (size_t)PF_AUDIO_BYTES);
  // NaN must become a defined sample, since converting it to an integer is undefined in C++.
  EXPECT_EQ(pf_sample_encode(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(PfProtoAudio, DamagedAudioFramesAreRefused) {
  std::vector<float> lr(PF_BLOCK_FRAMES * 2, 0.25f);
  uint8_t good[PF_AUDIO_BYTES];
  pf_audio_frame(good, PfAudioStamp{}, lr.data());
  // Each case writes two bytes at an offset of a good frame (-1: none).
  const struct {
    const char* name;
    // Offset 8 is the codec and 9 the channel count. Offset 18 is the low half of the big-endian
    // frame count at 16 to 19, so 0x01, 0xE1 reads as 481, one frame more than the 480 sent. A
    // count below the bytes present is accepted.
    int offset;
    uint8_t b0, b1;
    bool ok;
  } cases[] = {
      {"as built", -1, 0, 0, true},
      {"codec 2", 8, 2, 2, false},
      {"one channel", 9, 1, 0, false},
      {"frame count 0", 18, 0, 0, false},
      {"frame count 4097", 18, 0x10, 0x01, false},
      {"more frames than bytes", 18, 0x01, 0xE1, false},
      {"fewer frames than bytes", 18, 0x00, 0x01, true},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> fr(good, good + sizeof good);
    if (c.offset >= 0) {
      fr[c.offset] = c.b0;
      fr[c.offset + 1] = c.b1;
    }
    PfFrame f;
    ASSERT_EQ(pf_frame_read(fr.data(), fr.size(), PF_LISTENER_READ_LIMIT, &f), PF_READ_FRAME);
    PfAudioView v;
    EXPECT_EQ(pf_audio_read(f, &v), c.ok) << c.name;
  }
  // A frame shorter than the audio fields.
  uint8_t tiny[] = {0, 0, 0, 20, 'P', 'F', 1, 2, 1, 2, 0, 2, 0, 0, 0, 0, 0, 0, 1, 0xE0, 0, 0, 0, 0};
  PfFrame f;
  // The frame reader takes these 24 bytes because their length field is consistent. Refusing them
  // is the audio reader's work, as the fields it needs fill 36 bytes.
  ASSERT_EQ(pf_frame_read(tiny, sizeof tiny, PF_LISTENER_READ_LIMIT, &f), PF_READ_FRAME);
  PfAudioView v;
  EXPECT_FALSE(pf_audio_read(f, &v));
}

TEST(PfProtoAudio, TimestampsAndPausedFrames) {
  const struct {
    int64_t push_ns, latency;
    // The wanted time is push_ns + latency + (c - at_push) frames at 48 kHz. In the third case
    // 47520 - 48000 is -480 frames, or -10 ms, and the latency takes 2 ms more: 988000000. The
    // counters are unsigned, so the difference has to be taken as signed.
    uint64_t c, at_push, want;
  } cases[] = {
      {1000000000, 0, 48000, 48000, 1000000000},
      {1000000000, 0, 48480, 48000, 1010000000},
      {1000000000, -2000000, 47520, 48000, 988000000},   // block began before that push
      {5000000, -10000000, 0, 0, 0},                     // never negative
      {1, 0, 0, 0, 1},
      {0, 0, 0, 0, 0},
      {0, 0, 1, 0, 20833},                               // toward zero
  };
  for (const auto& c : cases) EXPECT_EQ(pf_timestamp(c.push_ns, c.latency, c.c, c.at_push), c.want);
  EXPECT_EQ(pf_ns_to_frames(1500000000), 72000u);
  // Both conversions round down, so a round trip can lose a frame: frame 1 is stamped 20833 ns,
  // which turns back into frame 0.
  EXPECT_EQ(pf_ns_to_frames(20833), 0u);
  EXPECT_EQ(pf_ns_to_frames(20834), 1u);
  EXPECT_EQ(pf_ns_to_frames(-5), 0u);
}

TEST(PfProtoAudio, PongEchoesTheFirstEightBytes) {
  const uint8_t ping[] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t out[PF_PONG_BYTES];
  // The ping bytes are copied as they came, without being read as a number; the two times follow
  // as big-endian 64-bit values. The length is 28, for 32 bytes in all.
  pf_pong_frame(out, ping, 0x1111, 0x2222);
  const uint8_t want[PF_PONG_BYTES] = {0, 0, 0, 28, 'P', 'F', 1, 0x12, 1, 2, 3, 4, 5, 6, 7, 8,
                                       0, 0, 0, 0, 0, 0, 0x11, 0x11, 0, 0, 0, 0, 0, 0, 0x22, 0x22};
  EXPECT_EQ(memcmp(out, want, sizeof want), 0);
}

TEST(PfProtoRecord, InstanceNameAndTxtOrder) {
  char name[64];
  pf_dnssd_instance_name("Hask", "studio", name, sizeof name);
  EXPECT_STREQ(name, "Hask \xC2\xB7 studio");
  const std::string longest(80, 'm');
  pf_dnssd_instance_name("Hask", longest.c_str(), name, sizeof name);
  // Four bytes of name, four of separator (the middle dot takes two in UTF-8) and 47 of machine
  // name. The whole is then held to 63 bytes, the longest a DNS label may be.
  EXPECT_EQ(strlen(name), 4 + 4 + 47u);   // machine first cut to 47
  const std::string display(31, 'D');
  pf_dnssd_instance_name(display.c_str(), longest.c_str(), name, sizeof name);
  EXPECT_EQ(strlen(name), 63u);
  // A machine name of two-byte letters is never cut inside one.
  std::string accented;
  for (int i = 0; i < 40; i++) accented += "\xC3\xA9";
  const std::string display30(30, 'D');   // leaves 29 bytes: the 15th letter would be split
  pf_dnssd_instance_name(display30.c_str(), accented.c_str(), name, sizeof name);
  // 30 + 4 leaves 29 bytes, room for 14 two-byte letters, so the name ends at 62 and not at 63.
  EXPECT_EQ(strlen(name), 62u);
  EXPECT_EQ(std::string(name).substr(34), std::string(accented, 0, 28));

  PfTxt txt;
  pf_txt_record(&txt, "hask", "Hask", "monitor", "box", "0a0b0c0d");
  const char* want[] = {"pf=1",      "v=1",    "app=hask",    "an=Hask", "kind=monitor", "dev=box",
                        "sid=0a0b0c0d", "codec=pcm16", "ch=2", "rate=48000", "os=mac"};
  ASSERT_EQ(txt.count, 11);
  for (int i = 0; i < 11; i++) EXPECT_STREQ(txt.items[i], want[i]);
}

// The mix is shifts and exclusive-ors alone, so a zero seed stays zero.
TEST(PfProtoSid, MakeIsTheFamilyMix) {
  char sid[9];
  pf_sid_make(sid, 0, 0, 0);
  EXPECT_STREQ(sid, "00000000");
  pf_sid_make(sid, 1, 0, 0);
  // x = 1: x ^= x << 13 -> 0x2001; x ^= x >> 17 -> 0x2001; x ^= x << 5 -> 0x42021
  EXPECT_STREQ(sid, "00042021");
  pf_sid_make(sid, 0x100000001ull, 0, 0);   // only the low 32 bits count
  EXPECT_STREQ(sid, "00042021");
  pf_sid_make(sid, 0, 1, 0);
  char other[9];
  // A 1 as the second argument must act like 2654435761 as the first: the second is scaled by that
  // factor before the mix.
  pf_sid_make(other, 2654435761u, 0, 0);
  EXPECT_STREQ(sid, other);
}

TEST(PfProtoSid, FileIsKeptTakenOverAndRepaired) {
  hask_test::TempDir dir;
  const std::string own = dir / "stream.hask.sid", old = dir / "stream.sid";
  const struct {
    const char* name;
    const char* own_text;  // null: no file
    const char* old_text;
    const char* want;      // null: a new ID
    bool old_remains;
  } cases[] = {
      {"kept", "0a1b2c3d\n", nullptr, "0a1b2c3d", false},
      {"trailing bytes ignored", "0a1b2c3dZZZ", nullptr, "0a1b2c3d", false},
      {"old file taken over", nullptr, "deadbeef\n", "deadbeef", false},
      {"invalid own, valid old", "XYZ", "cafe0001", "cafe0001", false},
      {"upper case is invalid", "0A1B2C3D\n", nullptr, nullptr, false},
      {"short", "0a1b\n", nullptr, nullptr, false},
      {"both invalid", "0a1b2c3g", "nothex!!", nullptr, true},
  };
  for (const auto& c : cases) {
    // Each case starts without the files of the one before. A missing file only makes unlink fail,
    // which is harmless here.
    unlink(own.c_str());
    unlink(old.c_str());
    if (c.own_text) {
      ASSERT_TRUE(hask_test::write_file(own, c.own_text));
    }
    if (c.old_text) {
      ASSERT_TRUE(hask_test::write_file(old, c.old_text));
    }
    char sid[9];
    pf_sid_load(sid, dir.path().c_str(), "hask");
    if (c.want) {
      EXPECT_STREQ(sid, c.want) << c.name;
    }
    EXPECT_TRUE(pf_sid_valid(sid, 8)) << c.name;
    // A valid file is left as it is; a new or taken-over ID is written as one line.
    EXPECT_EQ(hask_test::read(own).substr(0, 8), sid) << c.name;
    // The full text is compared only where a new file or a new ID is expected. The case with
    // trailing bytes has to stay out, since its file does not end in a single newline.
    if (!c.own_text || !c.want) {
      EXPECT_EQ(hask_test::read(own), std::string(sid) + "\n") << c.name;
    }
    // The old file goes once its ID has been taken over, but stays when its content is invalid.
    EXPECT_EQ(hask_test::exists(old), c.old_remains) << c.name;
  }
  char a[9], b[9];
  pf_sid_load(a, "", "hask");   // nothing kept: each load makes its own
  EXPECT_TRUE(pf_sid_valid(a, 8));
  pf_sid_load(b, nullptr, "hask");
  EXPECT_TRUE(pf_sid_valid(b, 8));
}

// The addresses sit on both sides of the range edges: 172.16 to 172.31, 100.64 to 100.127, and
// fe80 to febf. An IPv4 address mapped into IPv6 is judged by the IPv4 address inside it.
TEST(PfProtoGate, OnlyPrivateSourcesAreServed) {
  const struct {
    const char* addr;
    bool allowed;
  } cases[] = {
      {"127.0.0.1", true},      {"127.9.9.9", true},     {"10.1.2.3", true},      {"172.16.0.1", true},
      {"172.31.255.255", true}, {"172.32.0.1", false},   {"172.15.0.1", false},   {"192.168.1.5", true},
      {"192.169.0.1", false},   {"169.254.3.4", true},   {"100.64.0.1", true},    {"100.127.255.255", true},
      {"100.128.0.1", false},   {"100.63.255.255", false}, {"8.8.8.8", false},    {"0.0.0.0", false},
      {"::1", true},            {"fd12::1", true},       {"fc00::5", true},       {"fe80::1", true},
      {"febf::1", true},        {"fec0::1", false},      {"2001:db8::1", false},  {"::ffff:192.168.0.9", true},
      {"::ffff:8.8.4.4", false}, {"::", false},
  };
  for (const auto& c : cases) {
    sockaddr_storage ss{};
    socklen_t len;
    // A colon marks IPv6, so the mapped addresses are passed in an IPv6 structure. The length
    // handed over is that of the family's own structure, not of the larger storage.
    if (strchr(c.addr, ':')) {
      auto* a6 = (sockaddr_in6*)&ss;
      a6->sin6_family = AF_INET6;
      ASSERT_EQ(inet_pton(AF_INET6, c.addr, &a6->sin6_addr), 1) << c.addr;
      len = sizeof *a6;
    } else {
      auto* a4 = (sockaddr_in*)&ss;
      a4->sin_family = AF_INET;
      ASSERT_EQ(inet_pton(AF_INET, c.addr, &a4->sin_addr), 1) << c.addr;
      len = sizeof *a4;
    }
    EXPECT_EQ(pf_addr_allowed((sockaddr*)&ss, len), c.allowed) << c.addr;
  }
  EXPECT_FALSE(pf_addr_allowed(nullptr, 0));
}

}  // namespace
