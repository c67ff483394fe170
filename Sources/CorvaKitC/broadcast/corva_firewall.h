// corva_firewall: the firewall gate. Linux has no per-application firewall that a user program
// can read or ask, so the gate reads open, shows no text and never asks for privileges; an
// optional firewall tool (set for tests, none by default) is run from an argument vector with a
// 3 s limit and can only tell that the firewall is off. One gate per process; main thread.
#pragma once

// Readings of the access.
enum {
  CORVA_NET_ACCESS_NONE = 0,     // before the first reading
  CORVA_NET_ACCESS_OPEN = 1,     // incoming connections reach the program
  CORVA_NET_ACCESS_OFF = 2,      // the firewall is off
  CORVA_NET_ACCESS_UNKNOWN = 3,  // may be blocked (never read on Linux)
  CORVA_NET_ACCESS_BLOCKED = 4,  // blocked (never read on Linux)
};

// The unblock request's states; on Linux it stays idle.
enum {
  CORVA_NET_REQUEST_IDLE = 0,
  CORVA_NET_REQUEST_RUNNING = 1,
  CORVA_NET_REQUEST_DONE = 2,
  CORVA_NET_REQUEST_CANCELLED = 3,
  CORVA_NET_REQUEST_FAILED = 4,
};

constexpr int kCorvaNetToolLimitMs = 3000;  // a firewall query is killed after this

// The firewall tool's absolute path; null or empty for none (the default). A path that does not
// fit is refused (false) and the tool is left as it was.
bool corva_net_gate_set_tool(const char* path);

// Takes a reading: with no tool, or when the tool's "--getglobalstate" query fails (missing,
// silent, killed at 3 s), open; off when its output says "disabled" or "State = 0"; else open.
// Blocks for as long as the tool takes, at most 3 s.
int corva_net_access_read();
bool corva_net_access_open(int access);  // 1 or 2
// The command that would unblock the program: empty, there is no rule to add.
const char* corva_net_rule_command();

// Never asks (no administrator prompt, no privileges): 0, and the request stays idle.
int corva_net_gate_request(double now);
// Arms the gate and takes a reading; returns it. No request follows, as the reading is open.
int corva_net_gate_arm(double now);
int corva_net_gate_arm_quiet(double now);
void corva_net_gate_disarm();
bool corva_net_gate_armed();
// Nothing runs in the background: a reading is never unknown or blocked, so it needs no refresh.
void corva_net_gate_poll(double now);
int corva_net_gate_status();         // the last reading
int corva_net_gate_request_state();  // the pointer's busy source: 1 while a request runs (never)
bool corva_net_gate_blocked();       // armed and (a request runs or the reading is not open)
const char* corva_net_gate_text();   // always empty
