// How a listening recorder finds stations beyond its own loopback, each with real processes in
// networks of the test's own: a station on another machine of the same wire (a linked network
// namespace with its own system bus and avahi-daemon, as this side has) is found by DNS-SD alone,
// listed and heard; and a `tailscale` on the recorder's PATH whose status names tailnet peers gets
// only its online 100.64.0.0/10 addresses dialled, while the shell text in its output runs nothing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "pfstream_proto.h"
#include "test_support_net.h"

namespace {

using hask_e2e::kEndMs;
using hask_e2e::kReady;
using hask_e2e::kStartMs;
using hask_e2e::station_sid;
using hask_e2e::write_settings;
using hask_test::json_member;

// The listener's entry for the station sid in its state document ({"sid":...}), empty while it
// is not listed.
std::string station_entry(const std::string& sid) {
  const std::string doc = json_member(hask_e2e::remote_call("state", "{}"), "result");
  const std::string list = json_member(json_member(doc, "broadcast"), "stations");
  const size_t at = list.find("{\"sid\":\"" + sid + "\"");
  if (at == std::string::npos) return std::string();
  return list.substr(at, list.find('}', at) + 1 - at);
}

// The quit of the recorder the test talks to, and its end.
void quit(hask_e2e::Process* p) {
  ASSERT_NE(hask_e2e::remote_call("app.quit", "{}").find("\"ok\":true"), std::string::npos);
  ASSERT_EQ(0, p->wait_exit(kEndMs)) << p->err();
}

// ---------------------------------------------------------------------------------------------
// DNS-SD between two machines
// ---------------------------------------------------------------------------------------------

// The other machine: its own bus and avahi-daemon on its end of the wire, and a recorder putting
// its tone on the air there. 0 when it ran to the parent's end, else the step that failed.
int station_machine(hask_test::LinkedMachine& machine, const hask_e2e::Home& home, const std::string& tone) {
  hask_test::TempDir dir;
  hask_test::Children daemons;
  if (const int failed = hask_test::start_dnssd_daemons(dir, &daemons, hask_test::kLinkThere)) return failed;
  if (!hask_test::dnssd_daemon_ready(dir, 10000)) return 20;
  hask_e2e::Process station;
  const std::string bus = std::string("DBUS_SYSTEM_BUS_ADDRESS=") + getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (!station.start({"--headless"}, home.env({"PENNFOLD_AUDIO_FILE=" + tone, bus}))) return 21;
  if (!station.wait_for("pfstream: advertised", kStartMs)) {
    fprintf(stderr, "the station said:\n%s\n", station.err().c_str());
    return 22;
  }
  machine.ready();
  machine.wait_end();
  station.signal(SIGTERM);
  return station.wait_exit(kEndMs) == 0 ? 0 : 23;
}

// The listener wants the station by its ID alone, as a click leaves it, so it looks for it; no
// peers are set and the station is not on the listener's loopback, so only the DNS-SD browse can
// find where it is.
TEST(BroadcastFind, AStationOnAnotherMachineIsFoundByDnssdListedAndHeard) {
  if (!hask_test::private_network()) GTEST_SKIP() << "needs root: no private network and mount namespaces here";
  hask_e2e::Home station_home, listener_home;
  const std::string tone = station_home.root() + "/tone.wav";
  const std::string quiet = listener_home.root() + "/quiet.wav";
  ASSERT_TRUE(hask_e2e::write_tones(tone, 90.0, {1000, 1000}, 0.5, 0.0));
  ASSERT_TRUE(hask_e2e::write_bursts(quiet, 90.0, {}));
  write_settings(station_home, "broadcast = 1\nmonitor = 1\nchain_on = 0\n");
  const std::string sid = station_sid(station_home);
  ASSERT_TRUE(pf_sid_valid(sid.c_str(), sid.size())) << sid;
  write_settings(listener_home, "chain_on = 0\npeers_tailnet = 0\nbc_in = " + sid + "|Hask|elsewhere;\n");

  hask_test::LinkedMachine other;
  const bool linked = other.start([&](hask_test::LinkedMachine& m) { return station_machine(m, station_home, tone); });
  if (!linked && other.skipped()) GTEST_SKIP() << "needs root: no second network namespace here";
  ASSERT_TRUE(linked);
  ASSERT_TRUE(other.wait_ready(60000)) << "the station's machine ended with " << other.finish(5000);

  hask_test::TempDir dir;
  hask_test::Children daemons;
  ASSERT_EQ(0, hask_test::start_dnssd_daemons(dir, &daemons, hask_test::kLinkHere));
  ASSERT_TRUE(hask_test::dnssd_daemon_ready(dir, 10000)) << hask_test::read(dir / "daemons.log");
  hask_e2e::Process listener;
  const std::string bus = std::string("DBUS_SYSTEM_BUS_ADDRESS=") + getenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_TRUE(listener.start({"--headless"}, listener_home.env({"PENNFOLD_AUDIO_FILE=" + quiet, bus})));
  ASSERT_TRUE(listener.wait_for(kReady, kStartMs)) << listener.err();

  // Listed as a station of the network (not of this machine's loopback), by its name, and live.
  std::string entry;
  ASSERT_TRUE(hask_e2e::wait_until(
      [&] { return (entry = station_entry(sid)).find("\"state\":\"LIVE\"") != std::string::npos; }, 20000))
      << entry << "\n" << listener.err();
  EXPECT_NE(entry.find("\"name\":\"Hask\""), std::string::npos) << entry;
  EXPECT_NE(entry.find("\"local\":false"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\"kind\":\"monitor\""), std::string::npos) << entry;
  // Its tone reaches the listener's mix: the station's meter in the listing rises.
  EXPECT_TRUE(hask_e2e::wait_until([&] { return std::atof(json_member(station_entry(sid), "level").c_str()) > 0.3; },
                                   5000))
      << station_entry(sid);
  EXPECT_EQ(std::string::npos, listener.err().find("DNS-SD off")) << listener.err();

  ASSERT_NO_FATAL_FAILURE(quit(&listener));
  EXPECT_EQ(0, other.finish(kEndMs));
}

// ---------------------------------------------------------------------------------------------
// Tailnet peers from the tool
// ---------------------------------------------------------------------------------------------

constexpr const char* kOwnTailnet = "100.64.1.1";  // the tool's first line: this machine
constexpr const char* kPeer = "100.64.1.2";        // online, in 100.64.0.0/10: the one to dial
constexpr const char* kPeerSid = "5ca1ab1e";
// Addresses the status names that must never be dialled: this machine, an offline peer, one
// beyond 100.64.0.0/10 that still begins with "100.", and a private one.
const char* const kNeverDialled[] = {kOwnTailnet, "100.64.1.3", "100.128.0.5", "10.1.2.3"};

// Stations on the station port of each address: the peer answers every connection with its hello
// and keeps it; every other address only counts who knocked.
class Knocks {
 public:
  ~Knocks() {
    quit_.store(true);
    if (thread_.joinable()) thread_.join();
    for (const auto& l : listening_) close(l.first);
    for (int fd : accepted_) close(fd);
  }
  bool listen_on(const std::string& address) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(PF_STATION_PORT);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (fd < 0 || bind(fd, (const sockaddr*)&a, sizeof a) != 0 || listen(fd, 8) != 0) return false;
    listening_[fd] = address;
    return true;
  }
  void start() { thread_ = std::thread([this] { run(); }); }
  int count(const std::string& address) {
    std::lock_guard<std::mutex> hold(lock_);
    return knocks_[address];
  }

 private:
  void run() {
    char text[PF_HELLO_ROOM];
    const PfHelloFields f{"hask", "Peer", "monitor", "peer", kPeerSid, PF_BLOCK_FRAMES, "in", 0, 0};
    uint8_t hello[PF_HEADER_BYTES + PF_HELLO_ROOM];
    const size_t hello_bytes = pf_frame_text(hello, sizeof hello, PF_HELLO, text, pf_hello_text(text, sizeof text, f));
    while (!quit_.load()) {
      std::vector<pollfd> fds;
      for (const auto& l : listening_) fds.push_back({l.first, POLLIN, 0});
      for (int fd : accepted_) fds.push_back({fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      for (const pollfd& p : fds) {
        if (!p.revents) continue;
        const auto l = listening_.find(p.fd);
        if (l == listening_.end()) {
          char sink[4096];
          if (recv(p.fd, sink, sizeof sink, MSG_DONTWAIT) == 0) shutdown(p.fd, SHUT_RDWR);
          continue;
        }
        const int fd = accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        {
          std::lock_guard<std::mutex> hold(lock_);
          knocks_[l->second]++;
        }
        if (l->second == kPeer) send(fd, hello, hello_bytes, MSG_NOSIGNAL);
        accepted_.push_back(fd);
      }
    }
  }
  std::map<int, std::string> listening_;
  std::vector<int> accepted_;
  std::mutex lock_;
  std::map<std::string, int> knocks_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

// The recorder wants the peer's station by its ID; the tool's status is all it has to go on.
TEST(BroadcastFind, OnlyOnlineTailnetAddressesOfTheToolAreDialledAndItsTextRunsNothing) {
  if (!hask_e2e::private_net()) GTEST_SKIP() << "no private network namespace on this machine";
  Knocks knocks;
  for (const std::string& address : {std::string(kPeer), std::string(kNeverDialled[0]), std::string(kNeverDialled[1]),
                                     std::string(kNeverDialled[2]), std::string(kNeverDialled[3])}) {
    ASSERT_TRUE(hask_test::add_lo_address(address + "/32")) << address;
    ASSERT_TRUE(knocks.listen_on(address)) << address;
  }
  knocks.start();

  hask_e2e::Home home;
  const std::string quiet = home.root() + "/quiet.wav";
  ASSERT_TRUE(hask_e2e::write_bursts(quiet, 90.0, {}));
  const std::string tools = home.root() + "/tools";
  const std::string mark = home.root() + "/ran";
  ASSERT_EQ(0, mkdir(tools.c_str(), 0700));
  // A status as the tool prints it, with shell text where a shell would run it: in a name, in
  // the first column, glued to an address.
  const std::string status = std::string("#!/bin/sh\ncat <<'END'\n") + kOwnTailnet +
                             "   me      me@  linux  -\n" + kPeer + "   peer    me@  linux  -\n" +
                             "100.64.1.3   asleep  me@  linux  offline, last seen 2h ago\n"
                             "100.128.0.5  beyond  me@  linux  -\n"
                             "10.1.2.3     lan     me@  linux  -\n"
                             "100.64.1.4;touch${IFS}" + mark + "1  x  me@  linux  -\n" +
                             "$(touch " + mark + "2)  100.64.1.5  linux  -\n" +
                             "100.64.1.6`touch " + mark + "3`  y  me@  linux  -\n"
                             "100.64.1.7   z  `touch " + mark + "4` $(touch " + mark + "5)  -\n"
                             "END\n";
  ASSERT_TRUE(hask_test::write_file(tools + "/tailscale", status));
  ASSERT_EQ(0, chmod((tools + "/tailscale").c_str(), 0700));

  write_settings(home, std::string("peers_tailnet = 1\nbc_in = ") + kPeerSid + "|Peer|peer;\n");
  hask_e2e::Process p;
  ASSERT_TRUE(p.start({"--headless"}, home.env({"PENNFOLD_AUDIO_FILE=" + quiet, "PATH=" + tools + ":/usr/bin:/bin"})));
  ASSERT_TRUE(p.wait_for(kReady, kStartMs)) << p.err();

  std::string entry;
  ASSERT_TRUE(hask_e2e::wait_until(
      [&] { return (entry = station_entry(kPeerSid)).find("\"state\":\"LIVE\"") != std::string::npos; }, 15000))
      << entry << "\n" << p.err();
  EXPECT_NE(entry.find("\"local\":false"), std::string::npos) << entry;
  EXPECT_GE(knocks.count(kPeer), 2) << "probed, then dialled to listen";
  // The rounds that found it ran the tool and probed every address it gave: nothing else was
  // knocked on, and nothing of its text ran.
  for (const char* address : kNeverDialled) EXPECT_EQ(0, knocks.count(address)) << address;
  for (int i = 1; i <= 5; i++) EXPECT_FALSE(hask_test::exists(mark + std::to_string(i))) << mark << i;
  ASSERT_NO_FATAL_FAILURE(quit(&p));
}

}  // namespace
