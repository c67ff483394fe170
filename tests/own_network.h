// A network of the calling process's own: a private network namespace whose loopback is up, so a
// test or bench can open the recorder's fixed ports without meeting the machine's. Header-only:
// the tests' support library and the benches (which link no test framework) share it.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace hask_test {

// Brings lo of the current network namespace up, with multicast on (DNS-SD runs over it).
inline bool loopback_up() {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq ifr{};
  snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
  bool up = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_MULTICAST;
  up = up && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  close(s);
  return up;
}

// Moves the calling process into a network namespace of its own with lo up: empty, or why not.
// With the right to make one (root, as in a container or a fresh chroot) it needs no user
// namespace, which a chroot refuses; otherwise a user namespace grants that right (a
// single-threaded process only).
inline std::string enter_own_network() {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWNET) != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return std::string("unshare: ") + strerror(errno);
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream uid_map("/proc/self/uid_map");
    uid_map << uid << " " << uid << " 1\n";
    std::ofstream gid_map("/proc/self/gid_map");
    gid_map << gid << " " << gid << " 1\n";
    if (!uid_map.flush() || !gid_map.flush()) return "the user namespace's id maps were refused";
  }
  return loopback_up() ? std::string() : std::string("the namespace's loopback stays down");
}

}  // namespace hask_test
