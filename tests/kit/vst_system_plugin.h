// The system's limiter plug-in (Debian's lsp-plugins-vst, installed by scripts/setup) for tests
// that run a real plug-in: found by the host's own scan, with the libraries of its folder kept
// resident for the rest of the test program.
#pragma once

#include <dlfcn.h>
#include <link.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "corva_vst.h"

namespace hask_test {

// The plug-in's shared core keeps per-instance allocations in its own static state, which the
// leak checker reports as lost once that library is unmapped (it then cannot even name the
// module). One load adds a reference, never dropped, to every library mapped from the plug-in's
// folder, so they stay resident and the host's own loads and disposals are what the checker sees.
inline bool keep_folder_libraries_resident(const std::string& plugin) {
  CorvaVst2Plug* p = corva_vst2_load(plugin.c_str(), 256, nullptr, 0, 48000.0f);
  if (!p) return false;
  const std::string folder = plugin.substr(0, plugin.rfind('/') + 1);
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name && *info->dlpi_name) static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
        return 0;
      },
      &names);
  for (const std::string& name : names)
    if (name.compare(0, folder.size(), folder) == 0) dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
  corva_vst2_dispose(p);
  return true;
}

// The scanned path of the system's "limiter-stereo" plug-in, made resident; empty when the
// system has none (the caller skips). $VST_PATH must be unset so the system folders are read.
inline std::string system_limiter_plugin() {
  std::vector<CorvaFxHostEntry> entries(512);
  const int n = corva_vst2_scan(entries.data(), (int)entries.size());
  std::string path;
  for (int i = 0; i < n; ++i)
    if (std::string(entries[i].name) == "limiter-stereo") path = entries[i].path;
  if (path.empty()) return path;
  static bool resident = keep_folder_libraries_resident(path);
  return resident ? path : std::string();
}

inline const char* kNoSystemPlugin =
    "no limiter-stereo VST2 plug-in in the system's plug-in folders (Debian's lsp-plugins-vst, installed by "
    "scripts/setup)";

// The index of the parameter with that name, -1 when there is none.
inline int vst2_param_named(CorvaVst2Plug* p, const char* name) {
  for (int i = 0; i < corva_vst2_num_params(p); ++i) {
    char text[64];
    corva_vst2_param_name(p, i, text, sizeof text);
    if (strcmp(text, name) == 0) return i;
  }
  return -1;
}

}  // namespace hask_test
