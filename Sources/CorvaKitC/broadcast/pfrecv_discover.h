// pfrecv_discover: the pieces of station discovery that stand apart from the receiver's record:
// the loopback sweep's ports, and the tailnet peers read from `tailscale status` (run from an
// argument vector with a 5 s limit; only IPv4 literals in 100.64.0.0/10 are kept for dialling).
// The receiver's discovery thread calls them; any thread, no shared state.
#pragma once

constexpr int kPfProbeFirst = 47480;  // the ports where stations of the family listen
constexpr int kPfProbeLast = 47497;
constexpr int kPfSweepPortsMax = 32;
constexpr int kPfTailnetHostsMax = 16;
constexpr int kPfTailnetHostBytes = 64;
constexpr int kPfTailnetLineBytes = 512;
constexpr int kPfTailnetLimitMs = 5000;

// The ports one sweep dials, in order: first to last (inclusive, at most 32 of them) without the
// own port and the `skip` ports (the local stations already connected). Their count.
int pfrecv_sweep_ports(int first, int last, int own_port, const int* skip, int skip_count, int* out, int capacity);

// True when the text is exactly an IPv4 literal (four decimal parts 0..255, no sign, blank or
// leading zero) inside 100.64.0.0/10, the tailnet's range: the only hosts a tailnet peer may name.
bool pfrecv_tailnet_addr_ok(const char* text);

// Reads `tailscale status` output: a line counts when its first blank-separated token begins with
// "100."; the first counting line is this machine and is skipped; each further counting line
// without "offline" whose token is a tailnet literal adds it to hosts (at most max_hosts). Lines
// are read up to 511 bytes. Returns the online count: -1 when no line counted, else the hosts
// added, which is also stored in *host_count.
int pfrecv_tailnet_parse(const char* text, char (*hosts)[kPfTailnetHostBytes], int max_hosts, int* host_count);

// Runs `tailscale status` (the given absolute path, or "tailscale" found on the program path when
// null or empty) with a 5 s limit, its errors dropped, and parses what it printed. Returns the
// online count; -1 with hosts and *host_count untouched when the tool is missing, cannot start or
// is still printing at the limit (killed).
int pfrecv_tailnet_run(const char* tool, char (*hosts)[kPfTailnetHostBytes], int max_hosts, int* host_count);
