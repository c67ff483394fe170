// Test helpers for networks of a test's own (see test_support_net.h).
#include "test_support_net.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "corva_spawn.h"
#include "own_network.h"
#include "pfstream_proto.h"

namespace hask_test {

namespace {

// Runs tests inside networks cut off from the machine's own, in forked children that report by
// exit code. A body given to run_net_child can call private_network, start a message bus and a
// service discovery daemon there, and stop them through Children. LinkedMachine adds a second
// network in another child, joined by a virtual cable. Single bytes over two pipes keep both sides
// in step: n when the child's network exists, g when its cable end has arrived, r when its body is
// ready; closing the pipe asks it to end.
const char kBusConfig[] =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig><type>system</type><listen>unix:path=%s</listen><auth>EXTERNAL</auth>\n"
    "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>\n"
    "<allow send_type=\"method_call\"/><allow send_type=\"signal\"/><allow send_type=\"method_return\"/>\n"
    "<allow send_type=\"error\"/><allow receive_type=\"method_call\"/><allow receive_type=\"signal\"/>\n"
    "<allow receive_type=\"method_return\"/><allow receive_type=\"error\"/></policy></busconfig>\n";

const char kAvahiConfig[] =
    "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=%s\nenable-dbus=yes\n"
    "[wide-area]\nenable-wide-area=no\n"
    "[publish]\npublish-hinfo=no\npublish-workstation=no\n";

bool put_byte(int fd, char c) { return write(fd, &c, 1) == 1; }

// The next byte from fd within timeout_ms; 0 at the limit or at the end of the stream.
char get_byte(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  char c = 0;
  if (poll(&p, 1, timeout_ms) != 1 || ::read(fd, &c, 1) != 1) return 0;
  return c;
}

}  // namespace

// Stops in reverse order, so a daemon goes before the bus started ahead of it. Each gets 200 waits
// of 10 ms, about 2 s, before SIGKILL.
Children::~Children() {
  for (auto it = pids.rbegin(); it != pids.rend(); ++it) {
    kill(*it, SIGTERM);
    for (int i = 0; i < 200 && waitpid(*it, nullptr, WNOHANG) == 0; ++i) usleep(10000);
    kill(*it, SIGKILL);
    waitpid(*it, nullptr, 0);
  }
}

pid_t Children::start(const std::vector<std::string>& argv, int out_fd) {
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

bool private_network(bool with_mount) {
  if (unshare(CLONE_NEWNET | (with_mount ? CLONE_NEWNS : 0)) != 0) return false;
  if (with_mount) {
    // Mounts below / may be shared with the parent namespace; making them private first keeps the
    // tmpfs from appearing on the host.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    mkdir("/run/avahi-daemon", 0755);
    // Hides the host's avahi-daemon folder, so its pid file and socket don't clash with the test's
    // daemon.
    if (mount("tmpfs", "/run/avahi-daemon", "tmpfs", 0, "mode=0755") != 0) return false;
  }
  return loopback_up();
}

int dial_loopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons((uint16_t)port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, (const sockaddr*)&to, sizeof to) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

std::vector<int> stream_frame_types(int fd, int timeout_ms) {
  std::vector<int> types;
  std::string in;
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, timeout_ms) > 0) {
    char buf[8192];
    const ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r <= 0) break;
    in.append(buf, (size_t)r);
    // The length doesn't count its own four bytes: a length of 12 makes a frame of 16, with the
    // type in byte 7. A partial frame waits for more data.
    while (in.size() >= 4 && in.size() >= pf_get_u32((const uint8_t*)in.data()) + 4) {
      types.push_back((uint8_t)in[7]);
      in.erase(0, pf_get_u32((const uint8_t*)in.data()) + 4);
    }
  }
  return types;
}

bool add_lo_address(const std::string& cidr) {
  return run({"ip", "addr", "add", cidr, "dev", "lo"}, {}, 5000).exit_code == 0;
}

// The codes 10 to 13 tell which step failed, and a body can return them as its own exit code.
// Success means avahi-daemon was launched, not that it answers yet.
int start_dnssd_daemons(const TempDir& dir, Children* kids, const char* interfaces) {
  const std::string bus = dir / "bus";
  char config[2048], avahi[512];
  snprintf(config, sizeof config, kBusConfig, bus.c_str());
  snprintf(avahi, sizeof avahi, kAvahiConfig, interfaces);
  if (!write_file(dir / "bus.conf", config) || !write_file(dir / "avahi.conf", avahi)) return 10;
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + bus).c_str(), 1);
  const int log = open((dir / "daemons.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (kids->start({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + (dir / "bus.conf")}, log) < 0) return 11;
  // avahi-daemon connects to the bus as it starts, so the socket must be there first.
  if (!wait_until([&] { return exists(bus); }, 5000)) return 12;
  if (kids->start({"/usr/sbin/avahi-daemon", "-f", dir / "avahi.conf", "--no-drop-root", "--no-chroot",
                   "--no-rlimits", "--no-proc-title"},
                  log) < 0)
    return 13;
  close(log);
  return 0;
}

bool dnssd_daemon_ready(const TempDir& dir, int timeout_ms) {
  return wait_until([&] { return read(dir / "daemons.log").find("Server startup complete") != std::string::npos; },
                    timeout_ms, 20);
}

LinkedMachine::~LinkedMachine() {
  if (pid_ > 0) finish(5000);
  for (int fd : {up_[0], up_[1], down_[0], down_[1]})
    if (fd >= 0) close(fd);
}

bool LinkedMachine::start(const std::function<int(LinkedMachine&)>& body) {
  if (pipe2(up_, O_CLOEXEC) != 0 || pipe2(down_, O_CLOEXEC) != 0) return false;
  if (run({"ip", "link", "add", kLinkHere, "type", "veth", "peer", "name", kLinkThere}, {}, 5000).exit_code != 0 ||
      run({"ip", "addr", "add", std::string(kHereAddress) + "/24", "dev", kLinkHere}, {}, 5000).exit_code != 0 ||
      run({"ip", "link", "set", kLinkHere, "multicast", "on", "up"}, {}, 5000).exit_code != 0)
    return false;
  // The child works on its own copy of this object. It closes down_[1], or it would itself hold
  // the writing end open and wait_end would never see the stream end.
  pid_ = start_child([&] {
    close(up_[0]);
    close(down_[1]);
    if (!private_network()) return kNetSkip;
    // The parent can move the cable end here once this network exists, hence n first. The address
    // is set after g because a move between namespaces drops addresses.
    if (!put_byte(up_[1], 'n') || get_byte(down_[0], 10000) != 'g') return 90;
    if (run({"ip", "addr", "add", std::string(kThereAddress) + "/24", "dev", kLinkThere}, {}, 5000).exit_code != 0 ||
        run({"ip", "link", "set", kLinkThere, "multicast", "on", "up"}, {}, 5000).exit_code != 0)
      return 91;
    return body(*this);
  });
  close(up_[1]);
  close(down_[0]);
  up_[1] = down_[0] = -1;
  if (pid_ <= 0) return false;
  // Anything else means the child ended or stalled; its exit code, such as kNetSkip, stays in
  // code_ for finish to return.
  if (get_byte(up_[0], 10000) != 'n') {
    code_ = wait_child(pid_, 5000);
    pid_ = -1;
    return false;
  }
  // The child's end goes into the child's network, named by its process.
  if (run({"ip", "link", "set", kLinkThere, "netns", std::to_string(pid_)}, {}, 5000).exit_code != 0) return false;
  return put_byte(down_[1], 'g');
}

bool LinkedMachine::wait_ready(int timeout_ms) { return pid_ > 0 && get_byte(up_[0], timeout_ms) == 'r'; }

// Closing the pipe is the request to end, so it comes before the wait. A second call returns the
// code kept from the first.
int LinkedMachine::finish(int timeout_ms) {
  if (pid_ <= 0) return code_;
  if (down_[1] >= 0) close(down_[1]);
  down_[1] = -1;
  code_ = wait_child(pid_, timeout_ms);
  pid_ = -1;
  return code_;
}

void LinkedMachine::ready() { put_byte(up_[1], 'r'); }

void LinkedMachine::wait_end() {
  // The parent's end closes when it finishes this machine (or when it dies).
  for (;;) {
    pollfd p{down_[0], POLLIN, 0};
    if (poll(&p, 1, -1) < 0 && errno != EINTR) return;
    char c;
    // An interrupted poll leaves revents at 0 and waits again; bytes are skipped, and the end of
    // the stream returns.
    if (p.revents && ::read(down_[0], &c, 1) <= 0) return;
  }
}

// A gtest failure in the forked child wouldn't reach this process, so the exit code carries the
// result: 12 is reported as failed check 12, and -1 means a timeout or a signal.
void run_net_child(int (*body)(), int timeout_ms) {
  const int pid = start_child(body);
  ASSERT_GT(pid, 0);
  const int code = wait_child(pid, timeout_ms);
  if (code == kNetSkip) GTEST_SKIP() << "no private network and mount namespaces here";
  EXPECT_EQ(0, code) << "failed check " << code;
}

}  // namespace hask_test
