// corva_tool_run: runs a system tool (the firewall tool, `tailscale`) from an argument vector and
// reads what it prints, within a time limit: no shell, so nothing in an argument or in the output
// is ever run. Any thread; blocks for at most the limit (plus the reaping of a killed tool).
#pragma once

#include <cstddef>

struct CorvaToolResult {
  bool started;    // the tool was spawned
  bool complete;   // its output was read to the end within the limit
  bool timed_out;  // the limit passed first: the pipe was closed and the tool killed
  int exit_code;   // its exit code; -1 when a signal ended it or it never started
  size_t length;   // bytes kept in the output buffer, not counting the closing zero
};

// Runs argv[0] (an absolute path) with argv (null-terminated), standard input from /dev/null and
// standard output into a pipe; standard error joins the pipe when `with_errors`, else goes to
// /dev/null. Keeps the first capacity - 1 bytes of the output (zero-terminated) and reads on to
// the end without keeping the rest. When `limit_ms` passes before the end, the tool is killed.
// The tool is reaped before this returns. True when the output was read to its end in time.
bool corva_tool_run(const char* const* argv, int limit_ms, bool with_errors, char* out, size_t capacity,
                    CorvaToolResult* result);
