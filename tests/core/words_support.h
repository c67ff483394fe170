// Helpers of the words, outbox and cut suites: folders made along a path, reading the arguments a
// stand-in program recorded, waiting on a condition with a bound, searching the log, and masking
// local time stamps. Test threads only.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "log_check.h"
#include "test_support.h"

namespace words_test {

inline void make_dirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

inline std::string fixture(const char* name) { return std::string(HASK_SOURCE_DIR) + "/tests/fixtures/" + name; }

// Polls every 5 ms until the condition holds or 20 s have passed.
inline bool wait_for(const std::function<bool()>& condition) { return hask_test::wait_until(condition, 20000); }

using hask_test::recorded_runs;

// Keeps a record the words worker may still use: shutdown waits for an idle worker only 200 ms, and
// the worker finishes its last status write on its own time. Kept reachable for the rest of the run.
template <typename T>
void retire(T* record) {
  static auto* kept = new std::vector<void*>;
  kept->push_back(record);
}

inline std::string slurp_text(const std::string& path) { return hask_test::read(path); }

// True when a line logged at or after `from` holds the text.
inline bool logged_since(int32_t from, const std::string& text) { return hask_test::logged(text, from); }

// Replaces every local "YYYY-MM-DDTHH:MM:SS" stamp (one not followed by "Z") with "TS".
inline std::string mask_stamps(const std::string& text) {
  static constexpr char kShape[] = "dddd-dd-ddTdd:dd:dd";
  constexpr size_t n = sizeof kShape - 1;
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool match = i + n <= text.size() && (i + n == text.size() || text[i + n] != 'Z');
    for (size_t k = 0; match && k < n; ++k)
      match = kShape[k] == 'd' ? (text[i + k] >= '0' && text[i + k] <= '9') : text[i + k] == kShape[k];
    if (match) {
      out += "TS";
      i += n;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

}  // namespace words_test
