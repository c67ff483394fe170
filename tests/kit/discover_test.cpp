// Tests of the discovery pieces that stand apart from the receiver: the sweep's ports, the
// tailnet address rule and `tailscale status` reading (with a stand-in tailscale on PATH), and the
// DNS-SD instance name's cut. Test thread only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "corva_clock.h"
#include "pf_dnssd.h"
#include "pfrecv_discover.h"
#include "test_support.h"

using hask_test::exists;
using hask_test::recorded_runs;
using hask_test::ScopedEnv;
using hask_test::TempDir;
using hask_test::write_file;

namespace {

std::vector<int> sweep(int own, std::vector<int> skip, int first = kPfProbeFirst, int last = kPfProbeLast,
                       int capacity = kPfSweepPortsMax) {
  std::vector<int> out((size_t)capacity);
  const int n = pfrecv_sweep_ports(first, last, own, skip.data(), (int)skip.size(), out.data(), capacity);
  out.resize((size_t)n);
  return out;
}

TEST(SweepPorts, RangeLessOwnAndConnectedPorts) {
  const std::vector<int> all = sweep(0, {});
  ASSERT_EQ(18u, all.size());
  EXPECT_EQ(47480, all.front());
  EXPECT_EQ(47497, all.back());
  const std::vector<int> less = sweep(47480, {47482, 47497, 9});
  EXPECT_EQ(15u, less.size());
  EXPECT_EQ(47481, less.front());
  EXPECT_EQ(47496, less.back());
  for (int p : less) EXPECT_TRUE(p != 47480 && p != 47482 && p != 47497);
  EXPECT_EQ(32u, sweep(0, {}, 1000, 2000, 64).size());  // a wide range is held to 32 ports
  EXPECT_EQ(5u, sweep(0, {}, kPfProbeFirst, kPfProbeLast, 5).size());
  EXPECT_TRUE(sweep(0, {}, 10, 9).empty());
}

TEST(TailnetAddress, OnlyLiteralsInTheTailnetRange) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"100.64.0.1", true},        {"100.127.255.255", true},   {"100.100.100.100", true},
      {"100.63.255.255", false},   {"100.128.0.1", false},      {"10.64.0.1", false},
      {"100.64.0.01", false},      {"100.064.0.1", false},      {"100.64.0", false},
      {"100.64.0.1.2", false},     {"100.64.0.256", false},     {"100.64.0.1 ", false},
      {" 100.64.0.1", false},      {"100.64.0.1;id", false},    {"100.64.0.1$(id)", false},
      {"+100.64.0.1", false},      {"100.64.0.-1", false},      {"100.64..1", false},
      {"fd7a:115c:a1e0::1", false}, {"peer.tailnet.ts.net", false}, {"", false},
      {"1000.64.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.ok, pfrecv_tailnet_addr_ok(c.text)) << c.text;
  EXPECT_FALSE(pfrecv_tailnet_addr_ok(nullptr));
}

struct Parsed {
  int online;
  std::vector<std::string> hosts;
};

Parsed parse(const std::string& text, int max = kPfTailnetHostsMax) {
  char hosts[kPfTailnetHostsMax][kPfTailnetHostBytes];
  int count = -5;
  Parsed p{};
  p.online = pfrecv_tailnet_parse(text.c_str(), hosts, max, &count);
  for (int i = 0; i < count; ++i) p.hosts.push_back(hosts[i]);
  EXPECT_EQ(p.online < 0 ? 0 : p.online, count);
  return p;
}

const char kStatus[] =
    "100.101.1.2     thisbox      me@    linux   offline\n"
    "100.64.0.7      peer-one     me@    linux   active; direct 192.168.1.5:41641\n"
    "100.64.0.8      peer-two     me@    macOS   offline\n"
    "100.77.3.4$(touch /tmp/never) evil me@ linux -\n"
    "100.200.1.1     outside      me@    linux   -\n"
    "\t100.99.1.1\tpeer-tab\tme@\tlinux\t-\r\n"
    "fd7a:115c:a1e0::5 six       me@    linux   -\n"
    "# Health check:\n"
    "#     - 100.64.0.9 mentioned in a note\n";

TEST(TailnetStatus, FirstLineIsThisMachineOthersOnlineAndInRange) {
  const Parsed p = parse(kStatus);
  EXPECT_EQ((std::vector<std::string>{"100.64.0.7", "100.99.1.1"}), p.hosts);
  EXPECT_EQ(2, p.online);
  EXPECT_EQ(-1, parse("").online);
  EXPECT_EQ(-1, parse("Tailscale is stopped.\n").online);
  EXPECT_EQ(0, parse("100.64.0.1 me me@ linux -\n").online);  // only this machine: on, nobody else
  std::string many = "100.64.0.1 me\n";
  for (int i = 0; i < 20; ++i) many += "100.64.1." + std::to_string(i) + " peer\n";
  EXPECT_EQ(16u, parse(many).hosts.size());
  EXPECT_EQ(3u, parse(many, 3).hosts.size());
  // A line longer than 511 bytes is read as its first 511: the token still counts.
  const Parsed longline = parse("100.64.0.1 me\n100.64.0.2 " + std::string(600, 'x') + " offline\n");
  EXPECT_EQ((std::vector<std::string>{"100.64.0.2"}), longline.hosts);
}

// A stand-in `tailscale` first on PATH: it is run with "status" only, and its output, shell
// commands and all, is only read.
TEST(TailnetStatus, StandInToolRunsNothingItPrints) {
  TempDir bin, ctl, marks;
  std::string script;
  ASSERT_TRUE(hask_test::read_file(HASK_SOURCE_DIR "/tests/fixtures/fake_tool.sh", &script));
  ASSERT_TRUE(write_file(bin / "tailscale", script));
  chmod((bin / "tailscale").c_str(), 0755);
  ScopedEnv tool_dir("FAKE_TOOL_DIR", ctl.path().c_str());
  const std::string search = bin.path() + ":/usr/bin:/bin";  // the stand-in needs cat
  ScopedEnv path("PATH", search.c_str());
  const std::string mark = marks / "ran";
  write_file(ctl / "out", "100.64.0.1 me\n100.64.0.2 peer; touch " + mark + "\n$(touch " + mark + ")\n`touch " +
                              mark + "`\n100.64.0.3|touch " + mark + " x\n");
  char hosts[kPfTailnetHostsMax][kPfTailnetHostBytes];
  int count = 0;
  EXPECT_EQ(1, pfrecv_tailnet_run(nullptr, hosts, kPfTailnetHostsMax, &count));
  ASSERT_EQ(1, count);
  EXPECT_STREQ("100.64.0.2", hosts[0]);
  EXPECT_FALSE(exists(mark));
  const auto runs = recorded_runs(ctl / "args");
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ(std::vector<std::string>{"status"}, runs[0]);

  // Hanging: killed at 5 s and counted as not run; the earlier hosts stay.
  write_file(ctl / "hang", "");
  const double t0 = corva_mono_ms();
  EXPECT_EQ(-1, pfrecv_tailnet_run(nullptr, hosts, kPfTailnetHostsMax, &count));
  EXPECT_GE(corva_mono_ms() - t0, 4900);
  EXPECT_EQ(1, count);
  EXPECT_STREQ("100.64.0.2", hosts[0]);

  // Missing: nothing on PATH.
  TempDir empty;
  ScopedEnv none("PATH", empty.path().c_str());
  EXPECT_EQ(-1, pfrecv_tailnet_run(nullptr, hosts, kPfTailnetHostsMax, &count));
  EXPECT_EQ(1, count);
}

// True when the text is whole UTF-8 (no character cut short).
bool whole_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = (unsigned char)s[i];
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if (((unsigned char)s[i + k] >> 6) != 2) return false;
    i += n;
  }
  return true;
}

TEST(InstanceName, CutsTheMachinePartAtACharacterBoundary) {
  const std::string dot = " \xc2\xb7 ";
  auto name = [](const std::string& display, const std::string& machine) {
    char out[kPfInstanceNameBytes];
    pf_dnssd_instance_name(display.c_str(), machine.c_str(), out, sizeof out);
    return std::string(out);
  };
  const std::string e = "\xc3\xa9", han = "\xe6\x97\xa5";
  std::string e40, han30;
  for (int i = 0; i < 40; ++i) e40 += e;
  for (int i = 0; i < 30; ++i) han30 += han;
  const struct {
    std::string display, machine, want;
  } cases[] = {
      {"Hask", "box", "Hask" + dot + "box"},
      {"Hask", "", "Hask" + dot},
      // exactly 63 bytes: kept whole, though the machine part is over 47
      {"Hask-five", std::string(50, 'm'), "Hask-five" + dot + std::string(50, 'm')},
      {"Hask", std::string(60, 'm'), "Hask" + dot + std::string(47, 'm')},
      {"Hask", e40, "Hask" + dot + e40.substr(0, 46)},  // 47 bytes would split an é
      {std::string(31, 'a'), han30, std::string(31, 'a') + dot + han30.substr(0, 27)},
      {std::string(31, 'a'), "x" + han30, std::string(31, 'a') + dot + "x" + han30.substr(0, 27)},
  };
  for (const auto& c : cases) {
    const std::string got = name(c.display, c.machine);
    EXPECT_EQ(c.want, got) << c.display << " / " << c.machine;
    EXPECT_LE(got.size(), 63u);
    EXPECT_TRUE(whole_utf8(got)) << got;
  }
  char small[10];
  pf_dnssd_instance_name("Hask", e40.c_str(), small, sizeof small);
  EXPECT_EQ("Hask" + dot, std::string(small));  // 9 bytes of room: the é would not fit whole
}

}  // namespace
