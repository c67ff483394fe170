// corva_user_dirs: the user's own folders from user-dirs.dirs. Any thread; nothing kept.
#include "corva_user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "corva_file_io.h"

namespace {

constexpr uint64_t kUserDirsBytes = 64 * 1024;  // the file is a dozen short lines

// One value ("$HOME/Music" or "/absolute", shell-quoted) made into a path.
bool dir_value(const std::string& raw, std::string* out) {
  std::string v;
  size_t i = 0;
  const bool quoted = !raw.empty() && raw[0] == '"';
  if (quoted) i = 1;
  for (; i < raw.size(); ++i) {
    char c = raw[i];
    if (quoted && c == '"') break;
    if (!quoted && (c == ' ' || c == '\t' || c == '#')) break;
    if (c == '\\' && i + 1 < raw.size()) c = raw[++i];
    // A NUL would end the path early wherever it is handed on as a C text, naming another
    // folder than the line does: such a value is not usable.
    if (c == '\0') return false;
    v.push_back(c);
  }
  std::string path;
  if (v.compare(0, 5, "$HOME") == 0 && (v.size() == 5 || v[5] == '/')) {
    path = corva_home_dir() + v.substr(5);
  } else if (!v.empty() && v[0] == '/') {
    path = v;
  } else {
    return false;  // relative or empty: not a usable folder
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  *out = path;
  return true;
}

}  // namespace

std::string corva_home_dir() {
  const char* home = getenv("HOME");
  if (home && home[0]) return home;
  struct passwd pw, *found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) return found->pw_dir;
  return "/";
}

std::string corva_config_dir() {
  const char* v = getenv("XDG_CONFIG_HOME");
  if (v && v[0] == '/') return v;
  return corva_home_dir() + "/.config";
}

// Read through the bounded reader: a pipe in the file's place never blocks.
bool corva_user_dir(const char* key, std::string* out) {
  if (!key || !key[0] || !out) return false;
  std::string text;
  if (!corva_read_file((corva_config_dir() + "/user-dirs.dirs").c_str(), kUserDirsBytes, &text)) return false;
  bool found = false;
  const size_t key_len = strlen(key);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t p = line.find_first_not_of(" \t");
    if (p == std::string::npos || line[p] == '#' || line.compare(p, key_len, key) != 0 ||
        p + key_len >= line.size() || line[p + key_len] != '=')
      continue;
    std::string raw = line.substr(p + key_len + 1);
    while (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::string path;
    if (dir_value(raw, &path)) {
      *out = path;
      found = true;
    }
  }
  return found;
}

std::string corva_music_dir() {
  std::string path;
  if (!corva_user_dir("XDG_MUSIC_DIR", &path)) path = corva_home_dir() + "/Music";
  return path;
}
