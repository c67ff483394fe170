// The system's limiter plug-in in the first slot of a bank's sum rack, through the rack's own
// setting and the bank's audio entry: a quiet sine comes out finite, the plug-in's output gain
// turned down makes it far quieter, and a fresh bank restored from the same folder brings the
// plug-in back into its slot with that gain.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "corva_fxbank.h"
#include "corva_fxrack.h"
#include "corva_vst.h"
#include "test_support.h"
#include "vst_system_plugin.h"

namespace {

using hask_test::ScopedEnv;
using hask_test::TempDir;

constexpr int kBlock = 512;
constexpr double kRate = 48000;

class BankPlugin : public ::testing::Test {
 protected:
  ScopedEnv no_vst_path{"VST_PATH", nullptr};
  TempDir dir;
  std::string path;

  void SetUp() override {
    path = hask_test::system_limiter_plugin();
    if (path.empty()) GTEST_SKIP() << hask_test::kNoSystemPlugin;
  }

  // A bank restored from the test's folder, showing its sum rack.
  std::unique_ptr<CorvaFxBank> open_bank() {
    auto bank = std::make_unique<CorvaFxBank>();
    corva_fxbank_init(bank.get(), kBlock, kRate);
    corva_fxbank_restore(bank.get(), dir.path().c_str(), "hask");
    return bank;
  }

  // Output level over input level of a quiet sine through the bank's sum rack, measured once the
  // plug-in has settled; false when any output sample is not finite.
  static bool level_ratio(CorvaFxBank* bank, double* ratio) {
    std::vector<float> l(kBlock), r(kBlock);
    double in = 0, out = 0;
    for (int b = 0; b < 40; ++b) {
      for (int i = 0; i < kBlock; ++i) l[i] = r[i] = 0.25f * sinf((float)(b * kBlock + i) * 0.05f);
      double block_in = 0;
      for (float v : l) block_in += (double)v * v;
      corva_fxbank_process_bus(bank, l.data(), r.data(), kBlock, kRate);
      for (int i = 0; i < kBlock; ++i)
        if (!std::isfinite(l[i]) || !std::isfinite(r[i])) return false;
      if (b < 20) continue;
      in += block_in;
      for (int i = 0; i < kBlock; ++i) out += (double)l[i] * l[i];
    }
    *ratio = std::sqrt(out / in);
    return true;
  }
};

TEST_F(BankPlugin, SumRackRunsThePluginAndAFreshBankRestoresIt) {
  auto bank = open_bank();
  CorvaFxRack* bus = corva_fxbank_show_bus(bank.get());
  ASSERT_NE(bus, nullptr);
  // Only the plug-in shapes the level: the built-in nodes that would are off.
  for (const char* key : {"voice_on", "gate", "limit_on", "eq_on"}) ASSERT_TRUE(corva_fxrack_set(bus, key, "0")) << key;
  double plain = 0;
  ASSERT_TRUE(level_ratio(bank.get(), &plain));
  EXPECT_NEAR(plain, 1.0, 0.02) << "the rack without the plug-in passes the sine";

  ASSERT_TRUE(corva_fxrack_set(bus, "vst3_0", path.c_str()));
  ASSERT_TRUE(corva_fxrack_set(bus, "vst3_on_0", "1"));
  auto* plug = static_cast<CorvaVst2Plug*>(bus->slots[0].handle.load());
  ASSERT_NE(plug, nullptr) << bus->slots[0].status;
  const int gain = hask_test::vst2_param_named(plug, "g_out");
  ASSERT_GE(gain, 0) << "the limiter's output gain parameter";
  double before = 0, after = 0;
  ASSERT_TRUE(level_ratio(bank.get(), &before));
  EXPECT_GT(before, 0.5) << "at its defaults the limiter passes a quiet sine";
  corva_vst2_set_param(plug, gain, 0.2f);
  ASSERT_TRUE(level_ratio(bank.get(), &after));
  EXPECT_LT(after, before * 0.05) << "a low output gain makes it far quieter";

  // A switched-off slot passes the block by.
  ASSERT_TRUE(corva_fxrack_set(bus, "vst3_on_0", "0"));
  double bypassed = 0;
  ASSERT_TRUE(level_ratio(bank.get(), &bypassed));
  EXPECT_NEAR(bypassed, plain, 0.02);
  ASSERT_TRUE(corva_fxrack_set(bus, "vst3_on_0", "1"));

  corva_fxbank_shutdown(bank.get());  // saves the rack file and the plug-in's state
  bank = open_bank();
  bus = corva_fxbank_show_bus(bank.get());
  ASSERT_NE(bus, nullptr);
  plug = static_cast<CorvaVst2Plug*>(bus->slots[0].handle.load());
  ASSERT_NE(plug, nullptr) << "the fresh rack loads the slot's plug-in: " << bus->slots[0].status;
  EXPECT_EQ(path, bus->slots[0].path);
  EXPECT_NEAR(corva_vst2_get_param(plug, gain), 0.2f, 1e-4);
  double restored = 0;
  ASSERT_TRUE(level_ratio(bank.get(), &restored));
  EXPECT_NEAR(restored, after, after * 0.1 + 1e-6);
  corva_fxbank_shutdown(bank.get());
}

TEST_F(BankPlugin, TwentySlotLoadsAndForgetsRunClean) {
  auto bank = open_bank();
  CorvaFxRack* bus = corva_fxbank_show_bus(bank.get());
  ASSERT_NE(bus, nullptr);
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(corva_fxrack_set(bus, "vst3_1", path.c_str())) << "cycle " << i;
    ASSERT_NE(bus->slots[1].handle.load(), nullptr) << "cycle " << i << ": " << bus->slots[1].status;
    std::vector<float> l(kBlock, 0.1f), r(kBlock, 0.1f);
    corva_fxbank_process_bus(bank.get(), l.data(), r.data(), kBlock, kRate);
    ASSERT_TRUE(corva_fxrack_set(bus, "vst3_1", "")) << "cycle " << i;
    corva_fxbank_tick(bank.get(), 1.0 + i);  // disposes what left the audio path
  }
  corva_fxbank_shutdown(bank.get());
}

}  // namespace
