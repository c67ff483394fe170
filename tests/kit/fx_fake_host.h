// A plug-in host table for rack tests: a scan that lists what the test put in, loads that fail for
// paths holding "broken", and plug-ins that only note the planes of every block they run on, so a
// test sees which rack ran on which planes. No editor window (like the VST2 table). Test thread
// for everything but process, which the test's audio thread may call.
#pragma once

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "corva_vst.h"

struct FakePlug {
  char name[32];
  int runs = 0;
  const float* left = nullptr;
  const float* right = nullptr;
  float right_first = 0;  // the right plane's first sample as the block arrived
  bool disposed = false;
};

struct FakeHost {
  CorvaFxHost table{};
  std::vector<CorvaFxHostEntry> entries;
  std::deque<FakePlug> plugs;  // a deque: handles stay valid

  explicit FakeHost(const char* name = "FAKE") {
    table.name = name;
    table.user = this;
    table.scan = [](void* user, CorvaFxHostEntry* out, int max) {
      auto* h = static_cast<FakeHost*>(user);
      int n = 0;
      for (const CorvaFxHostEntry& e : h->entries)
        if (n < max) out[n++] = e;
      return n;
    };
    table.load = [](void* user, const char* path, int, char* error, int error_size, double) -> void* {
      auto* h = static_cast<FakeHost*>(user);
      if (strstr(path, "broken")) {
        if (error && error_size > 0) error[0] = 0;  // no words of its own: the rack says why
        return nullptr;
      }
      FakePlug& p = h->plugs.emplace_back();
      const char* base = strrchr(path, '/');
      snprintf(p.name, sizeof p.name, "%s", base ? base + 1 : path);
      return &p;
    };
    table.dispose = [](void*, void* handle) { static_cast<FakePlug*>(handle)->disposed = true; };
    table.plug_name = [](void*, void* handle) -> const char* { return static_cast<FakePlug*>(handle)->name; };
    table.process = [](void* handle, float* left, float* right, int frames) {
      auto* p = static_cast<FakePlug*>(handle);
      p->runs++;
      p->left = left;
      p->right = right;
      p->right_first = frames > 0 ? right[0] : 0;
    };
  }

  void add(const char* name, const char* path) {
    CorvaFxHostEntry e{};
    snprintf(e.name, sizeof e.name, "%s", name);
    snprintf(e.path, sizeof e.path, "%s", path);
    entries.push_back(e);
  }
};
