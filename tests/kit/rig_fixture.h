// Shared helpers of the rig runtime and rig edit tests: a temporary rigs folder, a device record, a
// runtime driven with the test's own clock, and reading a rig file back. Test thread only (the
// runtime's store runs its own thread behind it).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "corva_rig.h"
#include "corva_rig_codec.h"
#include "corva_rig_internal.h"
#include "corva_rig_model.h"

namespace rigtest {

struct TempFolder {
  std::string path;
  TempFolder() {
    char tmpl[] = "/tmp/hask-rig-XXXXXX";
    const char* made = mkdtemp(tmpl);
    path = made ? made : "";
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
};

inline CorvaRigDevice make_device(const char* api, const char* name, int inputs) {
  CorvaRigDevice d;
  memset(&d, 0, sizeof d);
  snprintf(d.api, sizeof d.api, "%s", api);
  snprintf(d.name, sizeof d.name, "%s", name);
  d.inputs = inputs;
  d.channels = inputs;
  d.rate = 48000.0;
  return d;
}

// Where the store keeps the rig file of a key.
inline std::string rig_path(const std::string& folder, const char* key) {
  char name[300];
  if (corva_rig_key_file_name(key, name, sizeof name) < 0) return "";
  return folder + "/" + name;
}

inline bool read_file(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

// Decodes a rig file into doc; the decoder's result, or -1 when the file cannot be read.
inline int decode_file(const std::string& path, CorvaRigDoc* doc) {
  std::string text;
  if (!read_file(path, &text)) return -1;
  char msg[160];
  return corva_rig_decode(text.data(), text.size(), doc, msg, sizeof msg);
}

inline bool write_doc(const std::string& path, const CorvaRigDoc* doc) {
  char probe[1];
  const uint64_t len = corva_rig_encode(doc, probe, sizeof probe);
  std::string text(len + 1, '\0');
  corva_rig_encode(doc, text.data(), len + 1);
  text.resize(len);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return (bool)out;
}

// A runtime on its own folder, polled with the test's clock.
struct RigHarness {
  TempFolder folder;
  CorvaRig* rig = nullptr;
  std::mutex log_lock;  // the store logs from its own thread
  std::vector<std::string> log;
  double now = 100.0;
  static constexpr double kWall = 750000000.0;  // seconds since 2001, a fixed day in 2024

  explicit RigHarness(const char* app = "alpha", const std::string& shared_folder = "") { open(app, shared_folder); }
  ~RigHarness() { corva_rig_destroy(rig); }

  void open(const char* app, const std::string& shared_folder) {
    CorvaRigOptions o{};
    o.app = app;
    o.version = "1.0";
    o.folder = shared_folder.empty() ? folder.path.c_str() : shared_folder.c_str();
    o.log = [](void* user, const char* line) {
      RigHarness* self = static_cast<RigHarness*>(user);
      std::lock_guard<std::mutex> hold(self->log_lock);
      self->log.push_back(line);
    };
    o.log_user = this;
    rig = corva_rig_create(&o);
  }

  void poll(double t) {
    now = t;
    corva_rig_poll(rig, now, kWall + now);
  }
  void poll() { poll(now); }

  // Polls at the same time until pred holds or the real-time bound passes.
  bool settle(const std::function<bool()>& pred, double seconds = 5.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      poll();
      if (pred()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  }

  int state() {
    CorvaRigStatus s;
    corva_rig_status(rig, &s);
    return s.state;
  }

  bool bind_and_load(const CorvaRigDevice& d) {
    corva_rig_bind(rig, &d);
    return settle([&] { return state() != kCorvaRigLoading; });
  }

  std::vector<CorvaRigEvent> events() {
    std::vector<CorvaRigEvent> out;
    CorvaRigEvent ev;
    while (corva_rig_pop_event(rig, &ev)) out.push_back(ev);
    return out;
  }

  bool logged(const std::string& text) {
    std::lock_guard<std::mutex> hold(log_lock);
    for (const std::string& line : log)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  int logged_count(const std::string& text) {
    std::lock_guard<std::mutex> hold(log_lock);
    int n = 0;
    for (const std::string& line : log) n += line.find(text) != std::string::npos;
    return n;
  }

  CorvaRigScene* played() {
    CorvaRigDoc* doc = corva_rig_doc(rig);
    return doc ? &doc->scenes[rig->scene] : nullptr;
  }

  // Nothing pending and nothing in flight: every edit so far has been answered by the store.
  bool saved() { return !rig->current.dirty.anything && rig->current.inflight_count == 0; }
};

}  // namespace rigtest
