// Rack file and rack JSON: the written lines and their precision, reading them back, clamped and
// damaged values, the order completion, replacing the file whole, the JSON object, and a pipe or a
// device in place of a rack file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "corva_fxbank.h"
#include "corva_fxrack.h"
#include "corva_json.h"
#include "corva_vocal.h"
#include "corva_voice.h"
#include "test_support.h"

namespace {

struct FxRackFile : ::testing::Test {
  hask_test::TempDir tmp;
  std::unique_ptr<CorvaFxRack> rack = std::make_unique<CorvaFxRack>();
  std::unique_ptr<CorvaVoice> voice = std::make_unique<CorvaVoice>();
  std::unique_ptr<CorvaVocal> vocal = std::make_unique<CorvaVocal>();

  // A rack with a voice and a vocal, with no plug-in host, so slot paths never load.
  void fresh(CorvaFxRack* r, bool with_voice = true, bool with_vocal = true) {
    corva_voice_init(voice.get(), 48000);
    corva_vocal_init(vocal.get(), 48000);
    corva_fxrack_init(r, with_voice ? voice.get() : nullptr, 256, 48000);
    corva_fxrack_set_host(r, nullptr);
    if (with_vocal) corva_fxrack_set_vocal(r, vocal.get());
  }
  void SetUp() override { fresh(rack.get()); }
  void TearDown() override { corva_fxrack_shutdown(rack.get()); }
  std::string file() { return hask_test::read(tmp / "hask-rack.ini"); }
  // Writes the rack file and restores a fresh rack from it.
  void restore_text(const std::string& text) {
    ASSERT_TRUE(hask_test::write_file(tmp / "hask-rack.ini", text));
    fresh(rack.get());
    corva_fxrack_restore(rack.get(), tmp.path().c_str(), "hask");
  }
  std::string order() {
    std::string s;
    for (int k = 0; k < 9; ++k) s += (k ? " " : "") + std::to_string(rack->order[k]);
    return s;
  }
};

TEST_F(FxRackFile, RoundTripEveryKey) {
  corva_fxrack_restore(rack.get(), tmp.path().c_str(), "hask");
  const char* sets[][2] = {
      {"order", "8 7 6 5 4 3 2 1 0"}, {"voice_on", "1"},       {"heat", "0.25"},      {"tone", "-0.5"},
      {"gate", "1"},                  {"gate_db", "-42.5"},    {"polish_chain", "vocal"},
      {"vocal_focus", "0.75"},        {"vocal_seed", "-6.5"},  {"vst3_on_1", "1"},    {"sweep", "-0.3"},
      {"limit_on", "1"},              {"limit_db", "-3.25"},   {"a4", "442"},         {"eq_on", "0"},
      {"eq_lc", "80"},                {"eq_hc", "12000"},      {"eq_low", "3.5"},     {"eq_mid", "-2.25"},
      {"eq_mid_hz", "2500"},          {"eq_high", "1.75"},
  };
  for (auto& kv : sets) ASSERT_TRUE(corva_fxrack_set(rack.get(), kv[0], kv[1])) << kv[0];
  // A path goes in through the key table (a load would need a host).
  ASSERT_EQ(kv_apply(rack.get(), "vst3_2", "/plugins/dyn amp.so"), 1);
  corva_fxrack_save(rack.get());
  const std::string want =
      "order=8 7 6 5 4 3 2 1 0\n"
      "voice_on=1\nheat=0.2500\ntone=-0.5000\ngate=1\ngate_db=-42.5\n"
      "polish_chain=vocal\nvocal_focus=0.7500\nvocal_seed=-6.50\n"
      "vst3_0=\nvst3_on_0=0\nvst3_1=\nvst3_on_1=1\nvst3_2=/plugins/dyn amp.so\nvst3_on_2=0\nvst3_3=\nvst3_on_3=0\n"
      "sweep=-0.3000\nlimit_on=1\nlimit_db=-3.25\na4=442.0\n"
      "eq_on=0\neq_lc=80.0\neq_hc=12000.0\neq_low=3.50\neq_mid=-2.25\neq_mid_hz=2500.0\neq_high=1.75\n";
  EXPECT_EQ(file(), want);
  EXPECT_TRUE(hask_test::leftover_temps(tmp.path()).empty());

  // Read back into a fresh rack: every setting, and the same file again.
  auto back = std::make_unique<CorvaFxRack>();
  auto voice2 = std::make_unique<CorvaVoice>();
  auto vocal2 = std::make_unique<CorvaVocal>();
  corva_voice_init(voice2.get(), 48000);
  corva_vocal_init(vocal2.get(), 48000);
  corva_fxrack_init(back.get(), voice2.get(), 256, 48000);
  corva_fxrack_set_host(back.get(), nullptr);
  corva_fxrack_set_vocal(back.get(), vocal2.get());
  corva_fxrack_restore(back.get(), tmp.path().c_str(), "hask");
  EXPECT_EQ(back->order[0], 8);
  EXPECT_EQ(back->voice_on, 1);
  EXPECT_FLOAT_EQ(voice2->heat.load(), 0.25f);
  EXPECT_FLOAT_EQ(voice2->tone.load(), -0.5f);
  EXPECT_EQ(voice2->gate_on.load(), 1);
  EXPECT_FLOAT_EQ(back->gate_db, -42.5f);
  EXPECT_EQ(back->polish_chain, 1);
  EXPECT_FLOAT_EQ(vocal2->focus.load(), 0.75f);
  EXPECT_FLOAT_EQ(back->vocal_seed, -6.5f);
  EXPECT_EQ(back->slots[1].on.load(), 1);
  EXPECT_STREQ(back->slots[2].path, "/plugins/dyn amp.so");
  EXPECT_STREQ(back->slots[2].status, "NO PLUGIN HOST");  // named, quietly failed to load
  EXPECT_FALSE(back->message_pending);
  EXPECT_FLOAT_EQ(back->sweep.pos, -0.3f);
  EXPECT_EQ(back->limiter.on, 1);
  EXPECT_FLOAT_EQ(back->limiter.ceiling_db, -3.25f);
  EXPECT_FLOAT_EQ(back->tuner.a4, 442.0f);
  EXPECT_EQ(back->eq.on, 0);
  EXPECT_FLOAT_EQ(back->eq.low_cut_hz, 80.0f);
  EXPECT_FLOAT_EQ(back->eq.high_cut_hz, 12000.0f);
  EXPECT_FLOAT_EQ(back->eq.low_db, 3.5f);
  EXPECT_FLOAT_EQ(back->eq.mid_db, -2.25f);
  EXPECT_FLOAT_EQ(back->eq.mid_hz, 2500.0f);
  EXPECT_FLOAT_EQ(back->eq.high_db, 1.75f);
  ASSERT_TRUE(hask_test::write_file(tmp / "hask-rack.ini", ""));
  corva_fxrack_save(back.get());
  EXPECT_EQ(file(), want);
  corva_fxrack_shutdown(back.get());
}

TEST_F(FxRackFile, WithoutVoiceWritesNoVoiceLines) {
  auto bare = std::make_unique<CorvaFxRack>();
  corva_fxrack_init(bare.get(), nullptr, 256, 48000);
  corva_fxrack_restore(bare.get(), tmp.path().c_str(), "hask");
  corva_fxrack_save(bare.get());
  const std::string text = file();
  EXPECT_EQ(text.rfind("order=0 1 8 2 3 4 5 6 7\nvst3_0=\n", 0), 0u) << text;
  for (const char* key : {"voice_on=", "heat=", "gate=", "polish_chain=", "vocal_seed="})
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  // Voice and vocal keys are unknown to a rack without those processors.
  for (const char* key : {"voice_on", "heat", "tone", "gate", "gate_db", "polish_chain", "vocal_focus", "vocal_seed"})
    EXPECT_EQ(kv_apply(bare.get(), key, "1"), 0) << key;
  corva_fxrack_shutdown(bare.get());
}

TEST_F(FxRackFile, ClampsValues) {
  struct Case {
    const char* key;
    const char* value;
    float want;
    float (*get)(const CorvaFxRack*);
  } cases[] = {
      {"heat", "2", 1.0f, [](const CorvaFxRack* r) { return r->voice->heat.load(); }},
      {"tone", "-3", -1.0f, [](const CorvaFxRack* r) { return r->voice->tone.load(); }},
      {"gate_db", "5", 0.0f, [](const CorvaFxRack* r) { return r->gate_db; }},
      {"gate_db", "-200", -80.0f, [](const CorvaFxRack* r) { return r->gate_db; }},
      {"limit_db", "0", -0.1f, [](const CorvaFxRack* r) { return r->limiter.ceiling_db; }},
      {"limit_db", "-40", -24.0f, [](const CorvaFxRack* r) { return r->limiter.ceiling_db; }},
      {"a4", "500", 480.0f, [](const CorvaFxRack* r) { return r->tuner.a4; }},
      {"vocal_seed", "20", 15.0f, [](const CorvaFxRack* r) { return r->vocal_seed; }},
      {"vocal_focus", "-9", -1.0f, [](const CorvaFxRack* r) { return r->vocal->focus.load(); }},
      {"sweep", "4", 1.0f, [](const CorvaFxRack* r) { return r->sweep.pos; }},
      {"eq_low", "40", 12.0f, [](const CorvaFxRack* r) { return r->eq.low_db; }},  // after the file's clamp
      {"heat", "  0.5 dB", 0.5f, [](const CorvaFxRack* r) { return r->voice->heat.load(); }},
      {"tone", "loud", 0.0f, [](const CorvaFxRack* r) { return r->voice->tone.load(); }},  // no number: 0
  };
  for (const Case& c : cases) {
    restore_text(std::string(c.key) + "=" + c.value + "\n");
    EXPECT_FLOAT_EQ(c.get(rack.get()), c.want) << c.key << "=" << c.value;
  }
  struct Chain {
    const char* value;
    int want;
  } chains[] = {{"vocal", 1}, {"1", 1}, {"2", 0}, {"voice", 0}, {"VOCAL", 0}, {"vocal ", 0}};
  for (const Chain& c : chains) {
    restore_text(std::string("polish_chain=") + c.value + "\n");
    EXPECT_EQ(rack->polish_chain, c.want) << c.value;
  }
}

TEST_F(FxRackFile, OrderLine) {
  struct Case {
    const char* value;
    const char* want;
  } cases[] = {
      {"0 1 8", "0 1 2 3 4 5 6 7 8"},
      {"8 0 1", "8 0 1 2 3 4 5 6 7"},
      {"5 4", "0 1 2 3 6 7 8 5 4"},
      {"", "0 1 2 3 4 5 6 7 8"},
      {"7", "0 1 2 3 4 5 6 8 7"},
      {"8 7 6 5 4 3 2 1 0 1", "8 7 6 5 4 3 2 1 0"},  // a tenth number is ignored
      {"2 3 end 4", "0 1 4 5 6 7 8 2 3"},            // reading stops at the text
      {"0 1 1", "0 1 8 2 3 4 5 6 7"},                // refused: the default stays
      {"0 9", "0 1 8 2 3 4 5 6 7"},
      {"-1 2", "0 1 8 2 3 4 5 6 7"},
      {"99999999999999999999", "0 1 8 2 3 4 5 6 7"},
  };
  for (const Case& c : cases) {
    restore_text(std::string("order=") + c.value + "\n");
    EXPECT_EQ(order(), c.want) << c.value;
    // The audio thread's copy agrees with the list.
    const uint64_t packed = rack->packed_order.load();
    for (int k = 0; k < 9; ++k) EXPECT_EQ((int)((packed >> (4 * k)) & 0xF), rack->order[k]) << c.value;
  }
}

TEST_F(FxRackFile, DamagedLines) {
  std::string text = "sweep=0.5\r\n";                   // carriage return and line feed dropped
  text += "limit_db = -6\n";                            // the key keeps its blank: no match
  text += "no equals sign here\n";
  text += std::string("\x01\xff\xfe=\x80garbage\n");
  text += std::string("a4=441\0ignored\n", 15);
  text += "vst3_on_0=" + std::string(3000, '1') + "\n"; // a long line read in pieces
  text += "eq_high=3";                                 // last line without a line feed
  restore_text(text);
  EXPECT_FLOAT_EQ(rack->sweep.pos, 0.5f);
  EXPECT_FLOAT_EQ(rack->limiter.ceiling_db, -1.0f);
  EXPECT_FLOAT_EQ(rack->tuner.a4, 441.0f);
  EXPECT_EQ(rack->slots[0].on.load(), 1);
  EXPECT_FLOAT_EQ(rack->eq.high_db, 3.0f);

  // A missing file is the defaults.
  ASSERT_EQ(::unlink((tmp / "hask-rack.ini").c_str()), 0);
  fresh(rack.get());
  corva_fxrack_restore(rack.get(), tmp.path().c_str(), "hask");
  EXPECT_EQ(order(), "0 1 8 2 3 4 5 6 7");
  EXPECT_FLOAT_EQ(rack->sweep.pos, 0.0f);
}

TEST_F(FxRackFile, SaveIsWholeOrNothing) {
  corva_fxrack_restore(rack.get(), tmp.path().c_str(), "hask");
  ASSERT_TRUE(corva_fxrack_set(rack.get(), "sweep", "0.5"));
  const std::string first = file();
  ASSERT_NE(first.find("sweep=0.5000\n"), std::string::npos);

  // An unwritable folder: the save is silent and the old file stays.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0500), 0);
  ASSERT_TRUE(corva_fxrack_set(rack.get(), "sweep", "-0.5"));
  ::chmod(tmp.path().c_str(), 0700);
  if (::geteuid() != 0) {
    EXPECT_EQ(file(), first);
  }
  EXPECT_TRUE(hask_test::leftover_temps(tmp.path()).empty());

  // Stems that would leave the folder keep the rack in memory only.
  for (const char* stem : {"../escape", "a/b", ".hidden"}) {
    fresh(rack.get());
    corva_fxrack_restore(rack.get(), tmp.path().c_str(), stem);
    EXPECT_STREQ(rack->dir, "") << stem;
    corva_fxrack_save(rack.get());
  }
  EXPECT_EQ(hask_test::entries(tmp.path()), std::vector<std::string>{"hask-rack.ini"});
  // An empty stem is "rack".
  fresh(rack.get());
  corva_fxrack_restore(rack.get(), tmp.path().c_str(), "");
  corva_fxrack_save(rack.get());
  EXPECT_TRUE(hask_test::exists(tmp / "rack-rack.ini"));
}

// --- JSON ----------------------------------------------------------------------------------------

TEST_F(FxRackFile, JsonObject) {
  corva_fxrack_set_title(rack.get(), "bus");
  ASSERT_EQ(kv_apply(rack.get(), "vst3_1", "/plugins/sub dir\\od\"d\x01.so"), 1);
  char buf[4096];
  const int n = corva_fxrack_json(rack.get(), buf, sizeof buf);
  const std::string want =
      "{\"title\":\"BUS\",\"order\":\"0 1 8 2 3 4 5 6 7\",\"voice_on\":0,\"heat\":0.5000,\"tone\":0.0000,"
      "\"gate\":0,\"gate_db\":-34.0,\"polish_chain\":\"voice\",\"vocal_focus\":0.0000,\"vocal_seed\":0.00,"
      "\"vst3_0\":\"\",\"vst3_on_0\":0,\"vst3_1\":\"odd.so\",\"vst3_on_1\":0,\"vst3_2\":\"\",\"vst3_on_2\":0,"
      "\"vst3_3\":\"\",\"vst3_on_3\":0,\"sweep\":0.0000,\"limit_on\":0,\"limit_db\":-1.00,\"a4\":440.0,"
      "\"eq_on\":1,\"eq_lc\":0.0,\"eq_hc\":0.0,\"eq_low\":0.00,\"eq_mid\":0.00,\"eq_mid_hz\":1000.0,\"eq_high\":0.00}";
  EXPECT_EQ(std::string(buf), want);
  EXPECT_EQ(n, (int)want.size());
  CjValue root;
  char err[64];
  EXPECT_TRUE(cj_parse(buf, (uint64_t)n, &root, err, sizeof err)) << err;

  // Too small by one byte: 0 and an empty buffer; exactly enough: the whole object.
  std::string exact(want.size() + 1, 'x');
  EXPECT_EQ(corva_fxrack_json(rack.get(), exact.data(), (int)want.size()), 0);
  EXPECT_EQ(exact[0], 0);
  EXPECT_EQ(corva_fxrack_json(rack.get(), exact.data(), (int)want.size() + 1), n);
  EXPECT_EQ(corva_fxrack_json(rack.get(), nullptr, 10), 0);
  EXPECT_EQ(corva_fxrack_json(nullptr, buf, sizeof buf), 0);
  EXPECT_EQ(buf[0], 0);

  // A title with a quote stays one JSON string; a rack without a voice closes the order with a
  // lone quote and goes straight to the slots.
  auto bare = std::make_unique<CorvaFxRack>();
  corva_fxrack_init(bare.get(), nullptr, 256, 48000);
  corva_fxrack_set_title(bare.get(), "station \"x\"");
  ASSERT_GT(corva_fxrack_json(bare.get(), buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf).rfind("{\"title\":\"STATION \\\"X\\\"\",\"order\":\"0 1 8 2 3 4 5 6 7\",\"vst3_0\":\"\"", 0),
            0u)
      << buf;
  EXPECT_TRUE(cj_parse(buf, strlen(buf), &root, err, sizeof err)) << err;
  corva_fxrack_shutdown(bare.get());
}

// A rack file as a FIFO nobody writes or a link to the endless /dev/zero, the bus's or an input's:
// the restore goes on at once with that rack at its defaults. Each restore runs in a forked child
// that a deadline ends, so a reader that blocks fails the test instead of hanging it.
TEST(FxRackFileGuard, ARackFileThatIsAPipeOrDeviceIsRefusedAtOnce) {
  struct Case {
    const char* what;
    const char* name;
    std::function<bool(const std::string&)> make;
    int racks;
  };
  const auto fifo = [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; };
  const auto zero = [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; };
  const Case cases[] = {
      {"bus file as a fifo", "hask-rack.ini", fifo, 1},
      {"bus file as /dev/zero", "hask-rack.ini", zero, 1},
      {"input file as a fifo", "hask-ch0-rack.ini", fifo, 2},
      {"input file as /dev/zero", "hask-ch0-rack.ini", zero, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hask_test::TempDir tmp;
    const std::string dir = tmp.path();
    if (std::string(c.name) != "hask-rack.ini") {
      ASSERT_TRUE(hask_test::write_file(dir + "/hask-rack.ini", "heat=0.2500\n"));
    }
    ASSERT_TRUE(c.make(dir + "/" + c.name));
    const int code = hask_test::wait_child(hask_test::start_child([&] {
                                             auto bank = std::make_unique<CorvaFxBank>();
                                             corva_fxbank_init(bank.get(), 256, 48000);
                                             corva_fxbank_restore(bank.get(), dir.c_str(), "hask");
                                             const int racks = bank->count;
                                             corva_fxbank_shutdown(bank.get());
                                             return racks == c.racks ? 0 : 3;
                                           }),
                                           10000);
    EXPECT_EQ(0, code) << "-1: the restore did not return within the deadline";
  }
}

}  // namespace
