// A rack file is outside input: the plug-in paths it names reach a slot through the VST2 host only
// when the folder scan lists them. A working plug-in copied outside the plug-in folders (or linked
// into one from outside) loads nothing, keeps its name in the slot with the reason, and is written
// back unchanged; the same plug-in inside the folder loads.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "corva_fxbank.h"
#include "corva_fxrack.h"
#include "corva_vst.h"
#include "test_support.h"

namespace {

using hask_test::ScopedEnv;
using hask_test::TempDir;

std::string plugin_bytes() { return hask_test::read(std::string(HASK_TEST_PLUGIN_DIR) + "/tp_stereo_chunks.so"); }

TEST(FxRackListedOnly, RackFileNamesOutsideThePluginFoldersLoadNothingAndSaySo) {
  TempDir tmp;
  const std::string folder = tmp / "vst", config = tmp / "config";
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  ASSERT_EQ(0, mkdir(config.c_str(), 0700));
  ScopedEnv vst_path{"VST_PATH", folder.c_str()};
  const std::string bytes = plugin_bytes();
  ASSERT_FALSE(bytes.empty());
  const std::string inside = folder + "/good.so", outside = tmp / "outside.so", link = folder + "/link.so";
  for (const std::string& p : {inside, outside}) {
    ASSERT_TRUE(hask_test::write_file(p, bytes));
    ASSERT_EQ(0, chmod(p.c_str(), 0755));
  }
  ASSERT_EQ(0, symlink(outside.c_str(), link.c_str()));
  char real_inside[PATH_MAX];
  ASSERT_NE(nullptr, realpath(inside.c_str(), real_inside));

  const std::string file = config + "/hask-rack.ini";
  ASSERT_TRUE(hask_test::write_file(file, "vst3_0=" + outside + "\nvst3_on_0=1\nvst3_1=" + link +
                                              "\nvst3_on_1=1\nvst3_2=" + std::string(real_inside) +
                                              "\nvst3_on_2=1\n"));
  CorvaFxBank bank{};
  corva_fxbank_init(&bank, 512, 48000.0);
  corva_fxbank_restore(&bank, config.c_str(), "hask");
  CorvaFxRack* bus = corva_fxbank_show_bus(&bank);
  ASSERT_NE(bus, nullptr);

  struct Want {
    const char* what;
    int slot;
    std::string path;
    bool loaded;
    const char* status;
  } wants[] = {
      {"a copy outside the folders", 0, outside, false, CORVA_VST2_ERR_NOT_LISTED},
      {"a link into the folder from outside", 1, link, false, CORVA_VST2_ERR_NOT_LISTED},
      {"the plug-in in its folder", 2, real_inside, true, ""},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.what);
    const CorvaFxSlot& s = bus->slots[w.slot];
    EXPECT_EQ(w.loaded, s.handle.load() != nullptr) << s.status;
    EXPECT_EQ(w.path, s.path);
    EXPECT_STREQ(w.status, s.status);
  }
  EXPECT_EQ(1, corva_fxrack_loaded(bus));

  corva_fxbank_shutdown(&bank);
  const std::string saved = hask_test::read(file);
  EXPECT_NE(std::string::npos, saved.find("vst3_0=" + outside + "\n")) << saved;
  EXPECT_NE(std::string::npos, saved.find("vst3_1=" + link + "\n")) << saved;
}

}  // namespace
