// corva_firewall: the firewall gate's Linux form (see corva_firewall.h). Main thread for every
// call; the tool path may be set from any thread before the gate is used. Owns the module's
// reading and armed flag; no thread, no child outlives a call.
#include "corva_firewall.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "corva_text.h"
#include "corva_tool_run.h"

namespace {

constexpr size_t kToolPathBytes = 1024;
constexpr size_t kQueryOutputBytes = 512;

std::mutex g_tool_lock;
char g_tool[kToolPathBytes];

std::atomic<bool> g_armed{false};
std::atomic<int> g_access{CORVA_NET_ACCESS_NONE};

// Runs the tool with one option; true with its output when it was read to the end and is not empty.
bool query(const char* option, char* out, size_t capacity) {
  char tool[kToolPathBytes];
  {
    std::lock_guard<std::mutex> hold(g_tool_lock);
    memcpy(tool, g_tool, sizeof tool);
  }
  if (!tool[0]) return false;
  const char* argv[] = {tool, option, nullptr};
  CorvaToolResult r{};
  return corva_tool_run(argv, kCorvaNetToolLimitMs, true, out, capacity, &r) && r.length > 0;
}

}  // namespace

bool corva_net_gate_set_tool(const char* path) {
  std::lock_guard<std::mutex> hold(g_tool_lock);
  if (path && path[0] && path[0] != '/') return false;
  return corva_text_copy(g_tool, sizeof g_tool, path ? path : "");
}

int corva_net_access_read() {
  char out[kQueryOutputBytes];
  if (!query("--getglobalstate", out, sizeof out)) return CORVA_NET_ACCESS_OPEN;
  if (strstr(out, "disabled") || strstr(out, "State = 0")) return CORVA_NET_ACCESS_OFF;
  return CORVA_NET_ACCESS_OPEN;
}

bool corva_net_access_open(int access) {
  return access == CORVA_NET_ACCESS_OPEN || access == CORVA_NET_ACCESS_OFF;
}

const char* corva_net_rule_command() { return ""; }

int corva_net_gate_request(double now) {
  (void)now;
  return 0;
}

int corva_net_gate_arm(double now) {
  (void)now;  // the time of a reading matters only to the refresh, which an open reading skips
  g_armed.store(true);
  g_access.store(corva_net_access_read());
  return g_access.load();
}

int corva_net_gate_arm_quiet(double now) { return corva_net_gate_arm(now); }

void corva_net_gate_disarm() { g_armed.store(false); }

bool corva_net_gate_armed() { return g_armed.load(); }

void corva_net_gate_poll(double now) { (void)now; }

int corva_net_gate_status() { return g_access.load(); }

int corva_net_gate_request_state() { return CORVA_NET_REQUEST_IDLE; }

bool corva_net_gate_blocked() {
  return g_armed.load() && !corva_net_access_open(g_access.load());
}

const char* corva_net_gate_text() { return ""; }
