// Tests of the receiver's discovery thread against real stations, each in a forked child with a
// network of its own (only lo), so fixed ports and extra addresses touch nothing outside: the
// loopback sweep and DNS-SD find a station within 3 s, a configured peer host is probed, a stand-in
// `tailscale` makes the receiver dial only its tailnet literals, and destroy returns within its
// bound while a round is held up by a slow tool.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "corva_clock.h"
#include "pf_dnssd.h"
#include "pfrecv.h"
#include "pfstream.h"
#include "test_support_net.h"

using hask_test::Children;
using hask_test::kNetSkip;
using hask_test::private_network;
using hask_test::run_net_child;
using hask_test::TempDir;
using hask_test::wait_until;

namespace {

constexpr int kFirst = 47480;  // the family's ports: free inside the test's own network

// A station on air on this port (0: any free one), its session ID made fresh.
struct Station {
  std::unique_ptr<PfStream> s = std::make_unique<PfStream>();
  bool start(uint16_t port) {
    return pfstream_init(s.get(), "hask", "Hask", "monitor", "in", port, nullptr) == 0 && pfstream_start(s.get()) == 0;
  }
  ~Station() { pfstream_destroy(s.get()); }
};

// What the receiver holds of one session ID, read under its lock.
struct Slot {
  bool used = false;
  std::string host;
  int port = 0, local = -1, state = -1;
};

Slot slot_of(PfRecv* r, const char* sid) {
  std::lock_guard<std::recursive_mutex> hold(r->lock);
  Slot out;
  for (const auto& s : r->stations)
    if (s.used && strcmp(s.session_id, sid) == 0) {
      out.used = true;
      out.host = s.host;
      out.port = s.port;
      out.local = s.local;
      out.state = s.state;
    }
  return out;
}

// A network of the child's own (no mounts) where DNS-SD is off: the bus address leads nowhere.
bool own_network() {
  if (!private_network(false)) return false;
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  return true;
}

// A stand-in `tailscale` in dir with this body, first on PATH.
bool fake_tailscale(const TempDir& dir, const std::string& body) {
  const std::string tool = dir / "tailscale";
  if (!hask_test::write_file(tool, "#!/bin/sh\n" + body) || chmod(tool.c_str(), 0755) != 0) return false;
  setenv("PATH", (dir.path() + ":/usr/bin:/bin").c_str(), 1);
  return true;
}

int sweep_body() {
  if (!own_network()) return kNetSkip;
  Station st;
  if (!st.start(0)) return 1;
  const int port = st.s->port;
  PfRecv* r = pfrecv_create("Ear", "here", "", 0, port - 1, port + 1);
  if (!r) return 2;
  const double t0 = corva_mono_ms();
  pfrecv_browse(r, true);
  if (!wait_until([&] { return slot_of(r, st.s->session_id).used; }, 3000)) return 3;
  if (corva_mono_ms() - t0 > 3000) return 4;
  const Slot s = slot_of(r, st.s->session_id);
  if (s.host != "127.0.0.1" || s.port != port || s.local != 1) return 5;
  // Off air: forgotten after the next sweep that misses it.
  pfstream_stop(st.s.get());
  if (!wait_until([&] { return !slot_of(r, st.s->session_id).used; }, 7000)) return 6;
  pfrecv_destroy(r);
  return 0;
}

int dnssd_body() {
  if (!private_network()) return kNetSkip;
  TempDir dir;
  Children kids;
  if (const int failed = hask_test::start_dnssd_daemons(dir, &kids)) return failed;
  // Wait for the daemon, so the station's registration and the receiver's first browse go through.
  const double end = corva_mono_ms() + 10000;
  PfDnssdBrowse* probe = nullptr;
  while (!probe && corva_mono_ms() < end) {
    probe = pf_dnssd_browse_start(kPfServiceType, nullptr, nullptr);
    if (!probe) usleep(50000);
  }
  if (!probe) return 20;
  pf_dnssd_browse_stop(probe);
  Station st;
  if (!st.start(0)) return 21;
  if (!st.s->registration) return 22;
  // No port to sweep or probe: only DNS-SD can find it.
  PfRecv* r = pfrecv_create("Ear", "here", "", 0, 1, 0);
  if (!r) return 23;
  const double t0 = corva_mono_ms();
  pfrecv_browse(r, true);
  if (!wait_until([&] { return slot_of(r, st.s->session_id).used; }, 3000)) return 24;
  if (corva_mono_ms() - t0 > 3000) return 25;
  // Entered by the resolved address literal, as a network station.
  const Slot s = slot_of(r, st.s->session_id);
  if (s.host != "127.0.0.1" || s.port != st.s->port || s.local != 0) return 26;
  PfRecvListing rows[PFRECV_STATIONS];
  if (pfrecv_list(r, rows, PFRECV_STATIONS) != 1 || strcmp(rows[0].name, "Hask") || strcmp(rows[0].kind, "monitor"))
    return 27;
  pfrecv_want(r, st.s->session_id, nullptr, nullptr, true);
  if (!wait_until([&] { return pfstream_listener_count(st.s.get()) == 1; }, 3000)) return 28;
  pfrecv_destroy(r);
  // A receiver whose own station this is never lists it.
  PfRecv* own = pfrecv_create("Ear", "here", st.s->session_id, 0, 1, 0);
  pfrecv_browse(own, true);
  usleep(1500000);
  if (pfrecv_list(own, rows, PFRECV_STATIONS) != 0) return 29;
  pfrecv_destroy(own);
  return 0;
}

int peer_body() {
  if (!own_network()) return kNetSkip;
  Station st;
  if (!st.start(kFirst)) return 1;
  // The sweep skips the own port, so only the peer probe can find the station there.
  PfRecv* r = pfrecv_create("Ear", "here", "", kFirst, kFirst, kFirst + 1);
  if (!r) return 2;
  pfrecv_set_peers(r, " localhost,;nowhere.invalid ", false);
  pfrecv_browse(r, true);
  if (!wait_until([&] { return slot_of(r, st.s->session_id).used; }, 3000)) return 3;
  const Slot s = slot_of(r, st.s->session_id);
  if (s.host != "localhost" || s.port != kFirst || s.local != 0) return 4;
  if (pfrecv_tailnet_count(r) != -1) return 5;  // the tailnet is not searched
  pfrecv_destroy(r);
  return 0;
}

// A listener on addr:port that reports whether anyone connected.
struct Trap {
  int fd = -1;
  bool open(const char* addr, int port) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, addr, &a.sin_addr);
    return fd >= 0 && bind(fd, (sockaddr*)&a, sizeof a) == 0 && listen(fd, 4) == 0;
  }
  bool touched() {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }
  ~Trap() {
    if (fd >= 0) close(fd);
  }
};

int tailnet_body() {
  if (!own_network()) return kNetSkip;
  if (!hask_test::add_lo_address("100.64.0.7/32") || !hask_test::add_lo_address("100.200.0.9/32")) return 1;
  TempDir dir;
  // This machine first (never a peer), then a peer in the tailnet's range, one outside it, one
  // offline and one whose token is no literal.
  if (!fake_tailscale(dir, "cat <<'END'\n"
                           "100.64.0.1    here   me@  linux  -\n"
                           "100.200.0.9   far    me@  linux  -\n"
                           "100.64.0.7    peer   me@  linux  -\n"
                           "100.64.0.8    gone   me@  linux  offline\n"
                           "100.64.0.9;id odd    me@  linux  -\n"
                           "END\n"))
    return 2;
  Station st;
  if (!st.start(kFirst)) return 3;
  Trap outside;
  if (!outside.open("100.200.0.9", kFirst + 1)) return 4;
  PfRecv* r = pfrecv_create("Ear", "here", "", kFirst, kFirst, kFirst + 1);
  if (!r) return 5;
  pfrecv_set_peers(r, "", true);
  pfrecv_browse(r, true);
  if (!wait_until([&] { return pfrecv_tailnet_count(r) == 1; }, 3000)) return 6;
  if (!wait_until([&] { return slot_of(r, st.s->session_id).used; }, 3000)) return 7;
  const Slot s = slot_of(r, st.s->session_id);
  if (s.host != "100.64.0.7" || s.port != kFirst || s.local != 0) return 8;
  usleep(700000);  // one more peer round's worth of waiting
  if (outside.touched()) return 9;
  pfrecv_destroy(r);
  return 0;
}

int slow_destroy_body() {
  if (!own_network()) return kNetSkip;
  TempDir dir;
  const std::string mark = dir / "pid";
  if (!fake_tailscale(dir, "echo $$ > '" + mark + "'\nexec sleep 30\n")) return 1;
  PfRecv* r = pfrecv_create("Ear", "here", "", 0, 1, 0);
  if (!r) return 2;
  pfrecv_set_peers(r, nullptr, true);
  pfrecv_browse(r, true);
  if (!wait_until([&] { return !hask_test::read(mark).empty(); }, 3000)) return 3;
  const double t0 = corva_mono_ms();
  pfrecv_destroy(r);
  const double took = corva_mono_ms() - t0;
  if (took > PFRECV_JOIN_MS + 600) {
    fprintf(stderr, "destroy took %.0f ms\n", took);
    return 4;
  }
  // The thread left running ends once the tool is killed at its limit, and frees the record.
  const pid_t tool = (pid_t)atoi(hask_test::read(mark).c_str());
  if (tool <= 0) return 5;
  if (!wait_until([&] { return kill(tool, 0) != 0; }, 6000)) return 6;
  usleep(300000);
  return 0;
}

TEST(DiscoveryThreaded, SweepFindsALocalStationWithin3sAndForgetsItOffAir) { run_net_child(sweep_body, 30000); }

// avahi-daemon and avahi-utils come from scripts/setup; without them this fails (check 13).
TEST(DiscoveryThreaded, DnssdFindsAStationWithin3sByItsAddress) { run_net_child(dnssd_body, 40000); }

TEST(DiscoveryThreaded, PeerHostIsProbedOnEveryPort) { run_net_child(peer_body, 30000); }

TEST(DiscoveryThreaded, TailnetDialsOnlyItsRangeLiterals) { run_net_child(tailnet_body, 30000); }

TEST(DiscoveryThreaded, DestroyReturnsWithinItsBoundWhileTheTailnetToolHangs) {
  run_net_child(slow_destroy_body, 30000);
}

}  // namespace
