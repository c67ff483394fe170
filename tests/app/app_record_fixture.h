// Shared pieces of the application's command-set and OPTIONS tests: a private application record
// as headless start-up leaves it (default settings, every state row registered, the settings file
// in a folder of the test's own), optionally with its capture engine running on sound devices of
// the test's own; one remote call answered in-process; and small readers of JSON replies.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/engine_fixture.h"
#include "corva_ctl.h"
#include "corva_headless.h"
#include "corva_json.h"
#include "hask_main.h"
#include "hask_main_remote.h"
#include "hask_opt.h"
#include "hask_settings.h"
#include "test_support.h"

namespace app_test {

using hask_test::json_member;
inline std::string member(const std::string& json, const std::string& key) { return json_member(json, key); }

// A member that is a JSON string, decoded; empty when missing or not a string.
inline std::string text_member(const std::string& json, const std::string& key) {
  const std::string raw = member(json, key);
  CjValue v{};
  if (raw.empty() || !cj_parse(raw.data(), raw.size(), &v, nullptr, 0) || v.type != CJ_STRING) return "";
  std::string out(raw.size() + 1, '\0');
  out.resize((size_t)cj_str(out.data(), (int32_t)out.size(), nullptr, v));
  return out;
}

// The record, its registry and the OPTIONS view as a headless start-up leaves them, without an
// audio device. The headless flag is the test's to choose and comes back when the record goes.
class AppRecord {
 public:
  explicit AppRecord(bool headless = true) : was_headless_(corva_headless()) {
    corva_headless_set(headless);
    app_ = std::make_unique<HaskAppState>();
    hask_settings_defaults(&app_->settings);
    corva_state_init(&app_->state, state_changed, app_.get());
    st_mirror(app_.get());
    st_register(app_.get());
    *opt_view() = HaskOptView{0, OPT_THEME};
    app_->toast[0] = '\0';
    corva_fxbank_init(&app_->fxbank, 4096, 48000.0);  // racks made by calls live in memory only
  }
  ~AppRecord() {
    corva_fxbank_shutdown(&app_->fxbank);
    *opt_view() = HaskOptView{0, OPT_THEME};
    corva_headless_set(was_headless_);
    if (keep_) {
      static auto* kept = new std::vector<HaskAppState*>;
      kept->push_back(app_.release());
    }
  }
  // Keeps the record for the rest of the run: the words worker it started may outlive the
  // shutdown, which waits for an idle worker only 200 ms (a busy machine may not run it that soon).
  void keep() { keep_ = true; }
  AppRecord(const AppRecord&) = delete;
  AppRecord& operator=(const AppRecord&) = delete;

  HaskAppState* get() { return app_.get(); }
  HaskAppState* operator->() { return app_.get(); }

  // Answers one call as the endpoint would and returns the reply.
  std::string call(const char* fn, const std::string& args = "{}") {
    CorvaCtlCall c{};
    snprintf(c.fn, sizeof c.fn, "%s", fn);
    snprintf(c.args, sizeof c.args, "%s", args.c_str());
    static char out[32768];
    ctl_answer(app_.get(), &c, out, sizeof out, 1.0);
    return out;
  }
  // The error of a reply, decoded; empty for a reply that succeeded.
  std::string error(const char* fn, const std::string& args = "{}") { return text_member(call(fn, args), "error"); }
  // The state document as the "state" function returns it.
  std::string state() { return member(call("state"), "result"); }
  // The settings file as last saved; empty when none was written.
  std::string ini() const {
    std::string text;
    hask_test::read_file(config_ / "PennFold/hask.ini", &text);
    return text;
  }
  // Whether the saved settings hold the line "key = value".
  bool saved(const std::string& key, const std::string& value) const {
    return ini().find("\n" + key + " = " + value + "\n") != std::string::npos;
  }

 private:
  hask_test::TempDir config_;
  hask_test::ScopedEnv appdata_{"APPDATA", config_.path().c_str()};
  hask_test::ScopedEnv local_{"LOCALAPPDATA", config_.path().c_str()};
  hask_test::ScopedEnv harrow_{"PENNFOLD_HARROW_DIR", (config_ / "harrow").c_str()};
  bool was_headless_;
  bool keep_ = false;
  std::unique_ptr<HaskAppState> app_;
};

// Sound devices for a running record: ALSA's "default" (any rate) and "quad" (four inputs at
// 48 kHz) over the null device, and the File input on a 48 kHz tone, which runs only at its
// file's rate.
inline std::string sound_alsa() {
  return std::string(engine_test::kNullAlsa) + engine_test::kDefaultAlsa + engine_test::alsa_device("quad", 4, 48000);
}

// A record whose engine runs on the test's devices, opened on `wanted` (null: the best one). The
// File input plays `wav` when given, else a quiet 440 Hz tone.
class RunningRecord : public AppRecord {
 public:
  explicit RunningRecord(const char* wanted = nullptr, const std::string& alsa = sound_alsa(),
                         bool file_input = true, const std::string& wav = "")
      : sound_(alsa, !file_input ? "" : !wav.empty() ? wav : engine_test::tone_wav(2, 48000, 1.0)) {
    HaskAppState* app = get();
    // The threshold at full scale: the tone never opens the gate, so arming records nothing.
    app->settings.threshold_db = 0;
    EXPECT_EQ(0, hask_engine_init(&app->engine, 256, wanted, 0, 0, 1.0, 0));
    EXPECT_EQ(0, hask_engine_start(&app->engine));
    faders_from_settings(app);
    apply_controls(app);
  }
  ~RunningRecord() {
    hask_engine_destroy(&get()->engine);
    hask_engine_prefer_output(nullptr);
  }
  // The engine's list entry whose name is `name`, or -1.
  int entry(const char* name) { return engine_test::entry_index(&get()->engine, name); }
  const char* device() {
    const HaskEngine& e = get()->engine;
    return e.device_index >= 0 && e.device_index < e.device_count ? e.devices[e.device_index].name : "";
  }

 private:
  engine_test::Sound sound_;
};

}  // namespace app_test
