// pfrecv_discover: sweep ports and tailnet peers (see pfrecv_discover.h). Any thread; owns
// nothing beyond a call.
#include "pfrecv_discover.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "corva_headless.h"
#include "corva_text.h"
#include "corva_tool_run.h"

namespace {

constexpr size_t kTailnetOutputBytes = 64 * 1024;
constexpr int kProgramPathBytes = 4096;

bool blank(char c) { return c == ' ' || c == '\t'; }

// One decimal part of a dotted quad at *p: 1 to 3 digits, no leading zero, at most 255.
bool quad_part(const char** p, unsigned* value) {
  const char* s = *p;
  if (*s < '0' || *s > '9') return false;
  unsigned v = 0;
  int digits = 0;
  while (*s >= '0' && *s <= '9') {
    // Stopping at the fourth digit keeps v at 999 or less, so a long run of digits cannot overflow
    // it.
    if (++digits > 3) return false;
    v = v * 10 + (unsigned)(*s - '0');
    ++s;
  }
  // *p moves only on success, so it still points at the first digit here: "0" passes, "064" fails.
  if (digits > 1 && **p == '0') return false;
  if (v > 255) return false;
  *value = v;
  *p = s;
  return true;
}

}  // namespace

int pfrecv_sweep_ports(int first, int last, int own_port, const int* skip, int skip_count, int* out, int capacity) {
  int n = 0;
  // The limit of 32 counts ports looked at, not ports kept, so the own port and skipped ones use
  // it up too.
  for (int port = first; port <= last && port - first < kPfSweepPortsMax && n < capacity; ++port) {
    if (port == own_port) continue;
    bool taken = false;
    for (int i = 0; skip && i < skip_count; ++i) taken = taken || skip[i] == port;
    if (!taken) out[n++] = port;
  }
  return n;
}

bool pfrecv_tailnet_addr_ok(const char* text) {
  if (!text) return false;
  const char* p = text;
  unsigned part[4];
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && *p++ != '.') return false;
    if (!quad_part(&p, &part[i])) return false;
  }
  if (*p) return false;
  return part[0] == 100 && (part[1] & 0xC0) == 64;  // 100.64.0.0/10: second byte 64..127
}

int pfrecv_tailnet_parse(const char* text, char (*hosts)[kPfTailnetHostBytes], int max_hosts, int* host_count) {
  int counted = 0, added = 0;
  const char* p = text ? text : "";
  while (*p) {
    const char* end = strchr(p, '\n');
    const size_t full = end ? (size_t)(end - p) : strlen(p);
    char line[kPfTailnetLineBytes];
    const size_t n = full < sizeof line - 1 ? full : sizeof line - 1;
    memcpy(line, p, n);
    line[n] = 0;
    // Steps by the full length, not the cut one, so the tail of an overlong line is never read as
    // a line of its own.
    p += full + (end ? 1 : 0);
    const char* t = line;
    while (blank(*t)) ++t;
    char token[kPfTailnetHostBytes];
    size_t k = 0;
    while (t[k] && !blank(t[k]) && t[k] != '\r' && k < sizeof token - 1) {
      token[k] = t[k];
      ++k;
    }
    token[k] = 0;
    if (strncmp(token, "100.", 4) != 0) continue;
    // Counting comes before the other checks, so a list holding just this machine gives 0 online
    // peers rather than -1.
    if (counted++ == 0) continue;  // the first is this machine, online or not
    if (strstr(line, "offline")) continue;
    if (!pfrecv_tailnet_addr_ok(token) || added >= max_hosts) continue;
    // k is at most 63, so the token and its ending zero fit a host row.
    memcpy(hosts[added++], token, k + 1);
  }
  // Stored even when no line counted: the caller then gets 0 hosts along with -1.
  if (host_count) *host_count = added;
  return counted ? added : -1;
}

int pfrecv_tailnet_run(const char* tool, char (*hosts)[kPfTailnetHostBytes], int max_hosts, int* host_count) {
  char path[kProgramPathBytes];
  if (tool && tool[0]) {
    if (!corva_text_copy(path, sizeof path, tool)) return -1;
  } else if (!corva_find_program("tailscale", nullptr, path, (int)sizeof path)) {
    return -1;
  }
  std::vector<char> out(kTailnetOutputBytes);
  const char* argv[] = {path, "status", nullptr};
  CorvaToolResult r{};
  corva_tool_run(argv, kPfTailnetLimitMs, false, out.data(), out.size(), &r);
  // A tool killed at the limit may have been cut inside an address: it counts as not run.
  if (!r.complete) return -1;
  // The caller's hosts and count are first written here, so the early returns above keep the
  // previous run's list, which tailnet_round relies on.
  return pfrecv_tailnet_parse(out.data(), hosts, max_hosts, host_count);
}
