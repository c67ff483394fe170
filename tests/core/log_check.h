// Looking through the recorder's own log from a test: whether a line from a given number on holds
// a text. Shared by the core and application suites. Test threads only.
#pragma once

#include <cstring>
#include <string>

#include "hask_log.h"

namespace hask_test {

// True when a line of the program's log from number `from` on contains text.
inline bool logged(const std::string& text, int from = 0) {
  char line[kLogLineBytes];
  for (int32_t n = from; n < hask_log_total(); ++n)
    if (hask_log_get(n, line, sizeof line) && strstr(line, text.c_str())) return true;
  return false;
}

}  // namespace hask_test
