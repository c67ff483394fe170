// A library in a temporary root for the drawer model's tests: sessions made on disk with takes of
// chosen lengths and times, layer links between them, and the record as start-up leaves it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/words_support.h"
#include "corva_player.h"
#include "corva_shared.h"
#include "e2e/burst_wav.h"
#include "hask_drawer.h"
#include "hask_main.h"
#include "test_support.h"

namespace drawer_model_test {

// The library lists the most recently changed session folder first: a folder "<day>/<time>"
// under `write` gets the time its name gives, so the order does not depend on how fast a test
// wrote it (other names get the present time).
inline void stamp_session(const std::string& write, const std::string& rel) {
  tm t = {};
  time_t when = time(nullptr);
  if (sscanf(rel.c_str(), "%4d-%2d-%2d/%2d%2d%2d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
             &t.tm_sec) == 6) {
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    when = timegm(&t);
  }
  const timeval tv[2] = {{when, 0}, {when, 0}};
  utimes((write + "/" + rel).c_str(), tv);
}

// One take: its file name and length in seconds.
struct Take {
  std::string name;
  double seconds;
};

class DrawerModel : public ::testing::Test {
 protected:
  void SetUp() override {
    hask_settings_defaults(&app->settings);
    harrow_env = std::make_unique<hask_test::ScopedEnv>("PENNFOLD_HARROW_DIR", (root / "harrow").c_str());
    tmp_env = std::make_unique<hask_test::ScopedEnv>("TMPDIR", (root / "tmp").c_str());
    cache_env = std::make_unique<hask_test::ScopedEnv>("XDG_CACHE_HOME", (root / "cache").c_str());
    words_test::make_dirs(root / "tmp");
    ASSERT_EQ(0, hask_library_set_dir(&app->library, root.path().c_str()));
    write = app->library.write_dir;
    hask_layers_load(&app->layers, write.c_str());
    drawer_boot(app.get(), 0);
  }
  void TearDown() override {
    join_wait(app.get());
    hask_layers_free(&app->layers);
  }

  // "<day>/<time>" holding the takes (oldest first, a minute apart); its folder time is the one
  // its name gives, so the library's newest-first order follows the names.
  std::string session(const std::string& rel, const std::vector<Take>& takes) {
    const std::string dir = write + "/" + rel;
    words_test::make_dirs(dir);
    for (size_t i = 0; i < takes.size(); ++i) {
      const std::string path = dir + "/" + takes[i].name;
      EXPECT_TRUE(hask_e2e::write_bursts(path, takes[i].seconds, {{0.0, takes[i].seconds}}));
      const timeval when[2] = {{1700000000 + (time_t)i * 60, 0}, {1700000000 + (time_t)i * 60, 0}};
      utimes(path.c_str(), when);
    }
    stamp(rel);
    return dir;
  }
  void stamp(const std::string& rel) { stamp_session(write, rel); }
  void scan() { hask_library_scan(&app->library); }
  int row(const std::string& rel) const {
    for (int i = 0; i < app->library.count; ++i)
      if (rel == app->library.sessions[i].path) return i;
    return -1;
  }
  // Links a take of one session as a layer over a take (or the whole folder) of another.
  void link(const std::string& layer, const std::string& base, int64_t offset, double rate = 48000) {
    ASSERT_EQ(0, hask_layers_add(&app->layers, (write + "/" + layer).c_str(), (write + "/" + base).c_str(), offset,
                                 rate));
  }
  // Selects, lists and opens session s.
  void open(int s) {
    lib_open_session(app.get(), s);
    browser_sync_takes(app.get());
  }
  HaskDrawer& d() { return app->drawer; }

  std::unique_ptr<HaskAppState> app = std::make_unique<HaskAppState>();
  hask_test::TempDir root;
  std::string write;
  std::unique_ptr<hask_test::ScopedEnv> harrow_env;
  std::unique_ptr<hask_test::ScopedEnv> tmp_env;
  std::unique_ptr<hask_test::ScopedEnv> cache_env;
};

// The drawer with a library player of the test's own for its kit library, and the family's shared
// folder inside the test's root.
class DrawerWithPlayer : public DrawerModel {
 protected:
  void SetUp() override {
    DrawerModel::SetUp();
    corva_shared_set_dir((root / "shared").c_str());
    corva_player_init(&player);
    d().klib_player = &player;
  }
  void TearDown() override {
    klib_unload(app.get());
    corva_shared_set_dir(nullptr);
    DrawerModel::TearDown();
  }
  CorvaPlayer player{};
};

}  // namespace drawer_model_test
