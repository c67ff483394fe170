// Helpers of the remote-control and bus tests: an OSC message builder written independently of
// the codec under test, loopback UDP sockets with bounded waits, and free-port picking.
// Test thread only.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace osc_test {

// Builds OSC bytes: strings padded to 4 bytes, big-endian numbers.
struct Osc {
  std::string b;
  Osc& str(const std::string& s) {
    b += s;
    b.push_back('\0');
    while (b.size() % 4) b.push_back('\0');
    return *this;
  }
  Osc& u32(uint32_t v) {
    const uint32_t be = htonl(v);
    b.append((const char*)&be, 4);
    return *this;
  }
  Osc& i32(int32_t v) { return u32((uint32_t)v); }
  Osc& f32(float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return u32(u);
  }
  Osc& u64(uint64_t v) { return u32((uint32_t)(v >> 32)).u32((uint32_t)v); }
  Osc& f64(double d) {
    uint64_t u;
    memcpy(&u, &d, 8);
    return u64(u);
  }
  Osc& raw(const std::string& s) {
    b += s;
    return *this;
  }
};

// A bundle whose elements are the given messages.
inline std::string bundle(const std::vector<std::string>& elems) {
  Osc o;
  o.str("#bundle").u64(1);
  for (const std::string& e : elems) o.u32((uint32_t)e.size()).raw(e);
  return o.b;
}

// Reads the strings, ints and floats of a message into texts ("s:..", "i:..", "f:.."); the first
// entry is the address and the second the type tags. Empty on a malformed message.
inline std::vector<std::string> parse(const std::string& m) {
  std::vector<std::string> out;
  size_t p = 0;
  auto str = [&](std::string* s) {
    const size_t z = m.find('\0', p);
    if (z == std::string::npos) return false;
    *s = m.substr(p, z - p);
    p = (z / 4) * 4 + 4;
    return p <= m.size();
  };
  std::string addr, tags;
  if (!str(&addr) || !str(&tags) || tags.empty() || tags[0] != ',') return {};
  out.push_back(addr);
  out.push_back(tags);
  for (size_t t = 1; t < tags.size(); t++) {
    if (tags[t] == 's') {
      std::string s;
      if (!str(&s)) return {};
      out.push_back("s:" + s);
    } else if (tags[t] == 'i' || tags[t] == 'f') {
      if (p + 4 > m.size()) return {};
      uint32_t be;
      memcpy(&be, m.data() + p, 4);
      p += 4;
      const uint32_t u = ntohl(be);
      if (tags[t] == 'i') {
        out.push_back("i:" + std::to_string((int32_t)u));
      } else {
        float f;
        memcpy(&f, &u, 4);
        char t2[40];
        snprintf(t2, sizeof t2, "f:%g", (double)f);
        out.push_back(t2);
      }
    } else {
      return {};
    }
  }
  return out;
}

// A UDP socket bound to addr:port (port 0 for an ephemeral one), closed with the object.
struct Udp {
  int fd = -1;
  uint16_t port = 0;
  explicit Udp(const char* addr = "127.0.0.1", uint16_t want = 0, bool reuse = false) {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (reuse) {
      const int one = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(want);
    inet_pton(AF_INET, addr, &a.sin_addr);
    if (bind(fd, (sockaddr*)&a, sizeof a) != 0) {
      close(fd);
      fd = -1;
      return;
    }
    socklen_t l = sizeof a;
    getsockname(fd, (sockaddr*)&a, &l);
    port = ntohs(a.sin_port);
  }
  ~Udp() {
    if (fd >= 0) close(fd);
  }
  Udp(const Udp&) = delete;
  Udp& operator=(const Udp&) = delete;
  bool ok() const { return fd >= 0; }
  bool send(const std::string& bytes, uint16_t to_port, const char* to = "127.0.0.1") const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(to_port);
    inet_pton(AF_INET, to, &a.sin_addr);
    return sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, (sockaddr*)&a, sizeof a) ==
           (ssize_t)bytes.size();
  }
  // One datagram within timeout_ms, or false.
  bool recv(std::string* out, int timeout_ms = 1000) const {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[70000];
    const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r < 0) return false;
    out->assign(buf, (size_t)r);
    return true;
  }
  // Every datagram that arrives within timeout_ms of the last one.
  std::vector<std::string> drain(int timeout_ms = 100) const {
    std::vector<std::string> all;
    std::string m;
    while (recv(&m, timeout_ms)) all.push_back(m);
    return all;
  }
};

// A port p free on 127.0.0.1 whose neighbour p + 1 is free too (the endpoint pushes state there).
inline uint16_t free_port_pair() {
  for (int tries = 0; tries < 50; tries++) {
    Udp a;
    if (!a.ok() || a.port >= 65535) continue;
    Udp b("127.0.0.1", (uint16_t)(a.port + 1));
    if (b.ok()) return a.port;
  }
  return 0;
}

inline uint16_t free_port() {
  Udp a;
  return a.port;
}

// True when a datagram sent to the loopback multicast group comes back on this machine.
inline bool loopback_multicast_works() {
  Udp r("0.0.0.0", 0, true);
  if (!r.ok()) return false;
  ip_mreq mreq{};
  inet_pton(AF_INET, "239.255.77.77", &mreq.imr_multiaddr);
  inet_pton(AF_INET, "127.0.0.1", &mreq.imr_interface);
  if (setsockopt(r.fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) return false;
  Udp s;
  in_addr ifa{};
  inet_pton(AF_INET, "127.0.0.1", &ifa);
  setsockopt(s.fd, IPPROTO_IP, IP_MULTICAST_IF, &ifa, sizeof ifa);
  const unsigned char loop = 1;
  setsockopt(s.fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
  if (!s.send("probe", r.port, "239.255.77.77")) return false;
  std::string m;
  return r.recv(&m, 500) && m == "probe";
}

inline uint32_t ip(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return ntohl(a.s_addr);
}

}  // namespace osc_test
