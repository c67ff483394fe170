// A library of the test's own: its shared folder (and so its marks files) in a temporary folder,
// a real player attached, and helpers to write test WAVs and to tick until something arrives.
// The player's buffers are taken back and freed in TearDown.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "corva_audio.h"
#include "corva_library.h"
#include "corva_library_internal.h"
#include "corva_player.h"
#include "corva_shared.h"
#include "test_support.h"

template <class Base = ::testing::Test>
class LibraryFixtureOf : public Base {
 protected:
  hask_test::TempDir tmp;
  std::string shared = tmp / "shared";
  CorvaPlayer player{};
  CorvaLibrary* lib = nullptr;
  double now = 100.0;

  void SetUp() override {
    corva_shared_set_dir(shared.c_str());
    corva_player_init(&player);
    lib = corva_library_create();
    ASSERT_NE(lib, nullptr);
    corva_library_set_player(lib, &player);
  }
  void TearDown() override {
    corva_library_destroy(lib);
    CorvaAudio* cur = nullptr;
    CorvaAudio* retired = nullptr;
    corva_player_unload(&player, &cur, &retired);
    corva_player_free_buffer(cur);
    corva_player_free_buffer(retired);
    corva_shared_set_dir(nullptr);
  }

  // A mono WAV of that length: a 220 Hz tone that grows louder, so its bins are not flat.
  std::string wav(const std::string& name, double seconds, double rate = 8000) {
    std::string path = tmp / name;
    int64_t frames = (int64_t)(seconds * rate);
    std::vector<float> s((size_t)(frames > 0 ? frames : 1));
    for (int64_t i = 0; i < frames; ++i)
      s[(size_t)i] = (float)(0.8 * (double)(i + 1) / (double)frames * std::sin(2 * M_PI * 220.0 * (double)i / rate));
    EXPECT_TRUE(corva_audio_write_wav(path.c_str(), s.data(), 1, frames, rate)) << path;
    return path;
  }

  // Ticks (a frame of 16 ms on the library's clock) until done() holds; false after 10 s.
  bool tick_until(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      now += 0.016;
      corva_library_tick(lib, now, 0.016f);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  CorvaLibraryItem* row(const std::string& path) {
    int i = find_ref(lib, path.c_str());
    return i >= 0 ? &lib->items[i] : nullptr;
  }

  std::string marks_file() const { return shared + "/marks.ini"; }
  std::string bars_file() const { return shared + "/bars.ini"; }
};

using LibraryFixture = LibraryFixtureOf<>;
