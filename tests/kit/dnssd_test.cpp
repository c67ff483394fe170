// Tests of the DNS-SD layer against a real avahi-daemon on a system bus of the test's own, both
// inside a network namespace with only `lo` (multicast on) and a mount namespace whose
// /run/avahi-daemon is private: nothing reaches the machine's interfaces or its own daemon. Each
// test runs in a forked child that sets this up and ends every process it started.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "corva_clock.h"
#include "corva_spawn.h"
#include "pf_dnssd.h"
#include "test_support.h"

using hask_test::TempDir;
using hask_test::write_file;

namespace {

constexpr int kSkip = 77;

// The TXT record of a station, in the record's order.
const std::vector<std::string> kTxt = {"pf=1",   "v=1",          "app=hask",    "an=Hask",
                                       "kind=monitor", "dev=box", "sid=0123abcd", "codec=pcm16",
                                       "ch=2",   "rate=48000",   "os=mac"};

const char kBusConfig[] =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig><type>system</type><listen>unix:path=%s</listen><auth>EXTERNAL</auth>\n"
    "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>\n"
    "<allow send_type=\"method_call\"/><allow send_type=\"signal\"/><allow send_type=\"method_return\"/>\n"
    "<allow send_type=\"error\"/><allow receive_type=\"method_call\"/><allow receive_type=\"signal\"/>\n"
    "<allow receive_type=\"method_return\"/><allow receive_type=\"error\"/></policy></busconfig>\n";

const char kAvahiConfig[] =
    "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n"
    "[wide-area]\nenable-wide-area=no\n"
    "[publish]\npublish-hinfo=no\npublish-workstation=no\n";

// Processes this child started, ended (and reaped) when it goes.
struct Children {
  std::vector<pid_t> pids;
  ~Children() {
    for (auto it = pids.rbegin(); it != pids.rend(); ++it) {
      kill(*it, SIGTERM);
      for (int i = 0; i < 200 && waitpid(*it, nullptr, WNOHANG) == 0; ++i) usleep(10000);
      kill(*it, SIGKILL);
      waitpid(*it, nullptr, 0);
    }
  }
  pid_t start(const std::vector<std::string>& argv, int out_fd = -1) {
    std::vector<const char*> v;
    for (const auto& a : argv) v.push_back(a.c_str());
    v.push_back(nullptr);
    CorvaSpawnPlan plan{};
    plan.program = v[0];
    plan.argv = v.data();
    plan.std_fds[0] = -1;
    plan.std_fds[1] = out_fd;
    plan.std_fds[2] = out_fd;
    plan.ends_with_parent = true;
    const pid_t pid = corva_spawn(&plan);
    if (pid > 0) pids.push_back(pid);
    return pid;
  }
};

// A private network with only lo (up, multicast) and a private /run/avahi-daemon. False when
// this process may not make them.
bool private_network() {
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  mkdir("/run/avahi-daemon", 0755);
  if (mount("tmpfs", "/run/avahi-daemon", "tmpfs", 0, "mode=0755") != 0) return false;
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq ifr{};
  snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
  bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_MULTICAST;
  ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  close(s);
  return ok;
}

// What the browse heard, from the poll's thread.
struct Heard {
  std::mutex lock;
  std::vector<PfDnssdFound> found;
  static void on_found(void* user, const PfDnssdFound* f) {
    Heard* h = (Heard*)user;
    std::lock_guard<std::mutex> hold(h->lock);
    h->found.push_back(*f);
  }
  bool find(const std::string& name, PfDnssdFound* out) {
    std::lock_guard<std::mutex> hold(lock);
    for (const auto& f : found)
      if (name == f.name) {
        *out = f;
        return true;
      }
    return false;
  }
};

bool wait_for(Heard* heard, const std::string& name, PfDnssdFound* out, int ms) {
  const double end = corva_mono_ms() + ms;
  while (corva_mono_ms() < end) {
    if (heard->find(name, out)) return true;
    usleep(20000);
  }
  return heard->find(name, out);
}

std::vector<std::string> txt_of(const PfDnssdFound& f) {
  return std::vector<std::string>(f.txt, f.txt + f.txt_count);
}

// The daemons, started in the private network; 0 when they answer, else the failed step.
int start_daemons(const TempDir& dir, Children* kids) {
  const std::string bus = dir / "bus";
  char config[2048];
  snprintf(config, sizeof config, kBusConfig, bus.c_str());
  if (!write_file(dir / "bus.conf", config) || !write_file(dir / "avahi.conf", kAvahiConfig)) return 10;
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + bus).c_str(), 1);
  const int log = open((dir / "daemons.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (kids->start({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + (dir / "bus.conf")}, log) < 0) return 11;
  if (!hask_test::wait_until([&] { return hask_test::exists(bus); }, 5000)) return 12;
  if (kids->start({"/usr/sbin/avahi-daemon", "-f", dir / "avahi.conf", "--no-drop-root", "--no-chroot",
                   "--no-rlimits", "--no-proc-title"},
                  log) < 0)
    return 13;
  close(log);
  return 0;
}

// The child's body: 0 when every check held, else the number of the first that failed.
int browse_body() {
  if (!private_network()) return kSkip;
  TempDir dir;
  Children kids;
  if (const int failed = start_daemons(dir, &kids)) return failed;
  // The layer finds the daemon once it is on the bus (until then DNS-SD is off).
  Heard heard;
  PfDnssdBrowse* browse = nullptr;
  const double end = corva_mono_ms() + 10000;
  while (!browse && corva_mono_ms() < end) {
    browse = pf_dnssd_browse_start(kPfServiceType, Heard::on_found, &heard);
    if (!browse) usleep(50000);
  }
  if (!browse) return 20;

  // 1. An outside publisher's station: found within 3 s with its name and TXT in order.
  std::vector<std::string> publish = {"/usr/bin/avahi-publish", "-s", "Hask \xc2\xb7 box", kPfServiceType, "47480"};
  publish.insert(publish.end(), kTxt.begin(), kTxt.end());
  if (kids.start(publish) < 0) return 21;
  const double t0 = corva_mono_ms();
  PfDnssdFound f{};
  if (!wait_for(&heard, "Hask \xc2\xb7 box", &f, 3000)) return 22;
  if (corva_mono_ms() - t0 > 3000) return 23;
  if (txt_of(f) != kTxt) {
    for (const auto& t : txt_of(f)) fprintf(stderr, "txt: %s\n", t.c_str());
    return 24;
  }
  if (f.port != 47480 || strcmp(f.sid, "0123abcd") || strcmp(f.an, "Hask") || strcmp(f.dev, "box") ||
      strcmp(f.kind, "monitor") || strcmp(f.pf, "1"))
    return 25;
  if (!pf_dnssd_is_station(&f) || strcmp(f.address, "127.0.0.1") != 0 || !f.host[0]) return 26;
  if (f.host[strlen(f.host) - 1] == '.') return 27;

  // 2. A record without "pf" is heard but is no station.
  if (kids.start({"/usr/bin/avahi-publish", "-s", "Other", kPfServiceType, "47481", "v=1", "sid=00000001"}) < 0)
    return 28;
  if (!wait_for(&heard, "Other", &f, 3000)) return 29;
  if (pf_dnssd_is_station(&f)) return 30;

  // 3. Our own registration: our browse and avahi-browse both see its name and TXT in order.
  char name[kPfInstanceNameBytes];
  pf_dnssd_instance_name("Hask", "second", name, sizeof name);
  std::vector<const char*> txt;
  for (const auto& s : kTxt) txt.push_back(s.c_str());
  PfDnssdRegister* reg = pf_dnssd_register(name, kPfServiceType, 47482, txt.data(), (int)txt.size());
  if (!reg) return 31;
  if (!wait_for(&heard, name, &f, 3000)) return 32;
  if (txt_of(f) != kTxt || f.port != 47482) return 33;
  char confirmed[kPfInstanceNameBytes];
  if (!hask_test::wait_until([&] { return pf_dnssd_registered_name(reg, confirmed, sizeof confirmed); }, 3000))
    return 34;
  if (strcmp(confirmed, name) != 0) return 35;
  const hask_test::RunResult browsed =
      hask_test::run({"avahi-browse", "-r", "-p", "-t", kPfServiceType}, {}, 10000);
  // avahi-browse escapes the blank and the dot of the name, and prints the TXT list last first.
  std::string want_txt;
  for (auto it = kTxt.rbegin(); it != kTxt.rend(); ++it) want_txt += (want_txt.empty() ? "\"" : " \"") + *it + "\"";
  const std::string want = "=;lo;IPv4;Hask\\032\\194\\183\\032second;_pf-stream._tcp;local;";
  bool seen = false;
  size_t from = 0;
  while ((from = browsed.out.find(want, from)) != std::string::npos) {
    const size_t eol = browsed.out.find('\n', from);
    const std::string line = browsed.out.substr(from, eol - from);
    seen = seen || (line.find(";47482;" + want_txt) != std::string::npos);
    from = eol;
  }
  if (!seen) {
    fprintf(stderr, "avahi-browse said:\n%s\n", browsed.out.c_str());
    return 36;
  }
  pf_dnssd_unregister(reg);
  pf_dnssd_browse_stop(browse);
  return 0;
}

// Without a daemon DNS-SD is off: null, and one line in the log however often it is asked.
int off_body() {
  if (unshare(CLONE_NEWNET) != 0) return kSkip;
  TempDir dir;
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus")).c_str(), 1);
  const int log = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  dup2(log, 2);
  for (int i = 0; i < 3; ++i) {
    if (pf_dnssd_browse_start(kPfServiceType, Heard::on_found, nullptr)) return 1;
    const char* txt[] = {"pf=1"};
    if (pf_dnssd_register("Hask", kPfServiceType, 47480, txt, 1)) return 2;
  }
  pf_dnssd_browse_stop(nullptr);
  pf_dnssd_unregister(nullptr);
  const std::string err = hask_test::read(dir / "err");
  if (hask_test::count_of(err, "DNS-SD off") != 1) return 3;
  return 0;
}

void run_in_child(int (*body)(), int timeout_ms) {
  const int pid = hask_test::start_child(body);
  ASSERT_GT(pid, 0);
  const int code = hask_test::wait_child(pid, timeout_ms);
  if (code == kSkip) GTEST_SKIP() << "no private network and mount namespaces here";
  EXPECT_EQ(0, code) << "failed check " << code;
}

TEST(Dnssd, OffWithoutADaemonLoggedOnce) { run_in_child(off_body, 20000); }

// avahi-daemon and avahi-utils come from scripts/setup; without them this fails (check 13 or 21).
TEST(Dnssd, BrowseFindsStationsAndRegistrationShowsInOrder) {
  run_in_child(browse_body, 40000);
}

}  // namespace
