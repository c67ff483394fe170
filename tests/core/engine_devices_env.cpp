// The sound setup every test of the core program starts from: ALSA sees only a configuration of
// the test's own (a converting "default" device over ALSA's null device; no sound card of the
// machine), and no File input is named. Tests that need other devices make their own Sound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "engine_fixture.h"

namespace {

class EngineSoundEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<hask_test::TempDir>();
    const std::string path = *dir_ / "asound.conf";
    hask_test::write_file(path, std::string(engine_test::kNullAlsa) + engine_test::kDefaultAlsa);
    setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    unsetenv("PENNFOLD_AUDIO_FILE");
  }
  void TearDown() override { dir_.reset(); }

 private:
  std::unique_ptr<hask_test::TempDir> dir_;
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new EngineSoundEnvironment);

}  // namespace
