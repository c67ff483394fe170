// Tests of the DNS-SD layer against a real avahi-daemon on a system bus of the test's own, both
// inside a network namespace with only `lo` (multicast on) and a mount namespace whose
// /run/avahi-daemon is private: nothing reaches the machine's interfaces or its own daemon. Each
// test runs in a forked child that sets this up and ends every process it started.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "corva_clock.h"
#include "pf_dnssd.h"
#include "test_support_net.h"

using hask_test::Children;
using hask_test::kNetSkip;
using hask_test::private_network;
using hask_test::run_net_child;
using hask_test::start_dnssd_daemons;
using hask_test::TempDir;

namespace {

// The TXT record of a station, in the record's order.
const std::vector<std::string> kTxt = {"pf=1",   "v=1",          "app=hask",    "an=Hask",
                                       "kind=monitor", "dev=box", "sid=0123abcd", "codec=pcm16",
                                       "ch=2",   "rate=48000",   "os=mac"};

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

// The child's body: 0 when every check held, else the number of the first that failed.
int browse_body() {
  if (!private_network()) return kNetSkip;
  TempDir dir;
  Children kids;
  if (const int failed = start_dnssd_daemons(dir, &kids)) return failed;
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
  if (unshare(CLONE_NEWNET) != 0) return kNetSkip;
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

TEST(Dnssd, OffWithoutADaemonLoggedOnce) { run_net_child(off_body, 20000); }

// avahi-daemon and avahi-utils come from scripts/setup; without them this fails (check 13 or 21).
TEST(Dnssd, BrowseFindsStationsAndRegistrationShowsInOrder) {
  run_net_child(browse_body, 40000);
}

}  // namespace
