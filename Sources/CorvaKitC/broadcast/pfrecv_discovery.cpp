// pfrecv_discovery: the receiver's discovery thread. Each round sweeps the loopback ports, reads the
// tailnet's peers, probes the configured and tailnet hosts, keeps a DNS-SD browse running (restarted
// every 20 s so the daemon reports every station again) and dials the wanted stations; with no
// station waited for and no discovery asked it sleeps until that changes. Sightings and
// slot changes go through the receiver's recursive lock; dialling, probing, the tailnet tool and the
// browse's start and stop run outside it, because DNS-SD answers take it on the poll's thread.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "corva_text.h"
#include "pf_dnssd.h"
#include "pfrecv_discover.h"
#include "pfrecv_internal.h"

using Guard = std::lock_guard<std::recursive_mutex>;

namespace {

constexpr int kRoundMs = 100;  // between rounds while a station is waited for or discovery is asked
constexpr uint64_t kSweepEveryMs = 3000;
constexpr uint64_t kPeerProbeEveryMs = 6000;
constexpr uint64_t kTailnetEveryMs = 30000;
constexpr uint64_t kBrowseRestartMs = 20000;
constexpr uint64_t kForgetLocalMs = 2000;
constexpr uint64_t kForgetNetworkMs = 45000;
constexpr int kLocalDialMs = 40;
constexpr int kLocalAnswerMs = 250;
constexpr int kPeerAnswerMs = 600;
constexpr int kProbeHostsMax = 32;
constexpr int kHelloBytes = 1024;

// A connected, non-blocking socket to host:port, or -1.
int dial(const char* host, int port, int timeout_ms) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  char service[16];
  snprintf(service, sizeof service, "%d", port);
  addrinfo* list = nullptr;
  if (getaddrinfo(host, service, &hints, &list) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = list; a; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      if (poll(&p, 1, timeout_ms) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) break;
    }
    close(fd);
    fd = -1;
  }
  freeaddrinfo(list);
  return fd;
}

bool send_sub(PfRecv* r, int fd, bool probe) {
  char text[256];
  const size_t n = pf_subscribe_text(text, sizeof text, "hask", r->own_name, r->own_machine, probe);
  uint8_t frame[PF_HEADER_BYTES + 256];
  const size_t bytes = pf_frame_text(frame, sizeof frame, PF_SUBSCRIBE, text, n);
  return bytes && send(fd, frame, bytes, MSG_NOSIGNAL) == (ssize_t)bytes;
}

enum HelloRead { HELLO_MORE, HELLO_SEEN, HELLO_NONE };

// Reads what a probe collected: a whole hello is entered as a sighting of host:port.
HelloRead read_hello(PfRecv* r, const uint8_t* buf, size_t have, const char* host, int port, int local) {
  PfFrame f;
  const PfReadResult res = pf_frame_read(buf, have, PF_STATION_READ_LIMIT, &f);
  if (res == PF_READ_MORE) return have < kHelloBytes ? HELLO_MORE : HELLO_NONE;
  if (res != PF_READ_FRAME || !f.well_formed || f.type != PF_HELLO) return HELLO_NONE;
  char sid[9], an[32], dev[64], kind[16];
  pf_json_value(f.payload, f.payload_bytes, "sid", sid, sizeof sid);
  pf_json_value(f.payload, f.payload_bytes, "an", an, sizeof an);
  pf_json_value(f.payload, f.payload_bytes, "dev", dev, sizeof dev);
  pf_json_value(f.payload, f.payload_bytes, "kind", kind, sizeof kind);
  pfrecv_seen(r, sid, an, dev, kind, host, port, local);
  return HELLO_SEEN;
}

// Sets *field to value unless someone reset it to 0 since the round read `was`, so a request for
// an early round made meanwhile is kept.
void pace(PfRecv* r, uint64_t* field, uint64_t was, uint64_t value) {
  Guard g(r->lock);
  if (*field == was || *field != 0) *field = value;
}

// [SECTION] Loopback sweep

void probe_local(PfRecv* r, int port) {
  const int fd = dial("127.0.0.1", port, kLocalDialMs);
  if (fd < 0) return;
  if (send_sub(r, fd, true)) {
    uint8_t buf[kHelloBytes];
    size_t have = 0;
    const uint64_t end = pfrecv_tick_ms() + kLocalAnswerMs;
    while (pfrecv_tick_ms() < end && r->running.load()) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) != 1) continue;
      const ssize_t got = recv(fd, buf + have, sizeof buf - have, 0);
      if (got <= 0) break;
      have += (size_t)got;
      if (read_hello(r, buf, have, "127.0.0.1", port, 1) != HELLO_MORE) break;
    }
  }
  close(fd);
}

void sweep_local(PfRecv* r, const int* skip, int skip_count, uint64_t now, uint64_t was) {
  int ports[kPfSweepPortsMax];
  const int n = pfrecv_sweep_ports(r->probe_first, r->probe_last, r->own_port, skip, skip_count, ports,
                                   kPfSweepPortsMax);
  for (int i = 0; i < n && r->running.load(); i++) probe_local(r, ports[i]);
  pace(r, &r->next_probe, was, now + kSweepEveryMs);
  Guard g(r->lock);
  const uint64_t t = pfrecv_tick_ms();
  for (auto& s : r->stations) {
    if (!s.used || s.wanted || s.connected.load()) continue;
    if (t - s.seen_at > (s.local ? kForgetLocalMs : kForgetNetworkMs)) s.used = 0;
  }
}

// [SECTION] Tailnet and peer probe

void tailnet_round(PfRecv* r, uint64_t now, uint64_t was) {
  char hosts[kPfTailnetHostsMax][kPfTailnetHostBytes];
  int count;
  {
    Guard g(r->lock);
    memcpy(hosts, r->tailnet_hosts, sizeof hosts);
    count = r->tailnet_host_count;
  }
  // A tool that is missing or killed at its limit leaves the hosts of the last run.
  const int online = pfrecv_tailnet_run(nullptr, hosts, kPfTailnetHostsMax, &count);
  {
    Guard g(r->lock);
    memcpy(r->tailnet_hosts, hosts, sizeof hosts);
    r->tailnet_host_count = count;
    r->tailnet_online.store(online);
  }
  pace(r, &r->next_tailnet_run, was, now + kTailnetEveryMs);
}

struct PeerSocket {
  int fd;
  int port;
  bool subscribed;
  size_t have;
  uint8_t buf[kHelloBytes];
};

// Probes every port of the range on one host at once: a station's hello is entered as a sighting
// under the host as written.
void probe_host(PfRecv* r, const char* host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) return;
  sockaddr_storage to{};
  const socklen_t to_len = list->ai_addrlen <= sizeof to ? list->ai_addrlen : sizeof to;
  memcpy(&to, list->ai_addr, to_len);
  const int family = list->ai_family;
  freeaddrinfo(list);

  PeerSocket socks[kPfSweepPortsMax];
  int n = 0;
  for (int port = r->probe_first; port <= r->probe_last && n < kPfSweepPortsMax; port++) {
    if (family == AF_INET6) {
      ((sockaddr_in6*)&to)->sin6_port = htons((uint16_t)port);
    } else {
      ((sockaddr_in*)&to)->sin_port = htons((uint16_t)port);
    }
    const int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, (sockaddr*)&to, to_len) != 0 && errno != EINPROGRESS) {
      close(fd);
      continue;
    }
    PeerSocket& p = socks[n++];
    p.fd = fd;
    p.port = port;
    p.subscribed = false;
    p.have = 0;
  }
  const uint64_t end = pfrecv_tick_ms() + kPeerAnswerMs;
  for (;;) {
    const uint64_t t = pfrecv_tick_ms();
    if (t >= end || !r->running.load()) break;
    pollfd fds[kPfSweepPortsMax];
    PeerSocket* who[kPfSweepPortsMax];
    int m = 0;
    for (int i = 0; i < n; i++) {
      if (socks[i].fd < 0) continue;
      who[m] = &socks[i];
      fds[m++] = pollfd{socks[i].fd, (short)(socks[i].subscribed ? POLLIN : POLLOUT), 0};
    }
    if (!m) break;
    const int wait = end - t < 20 ? (int)(end - t) : 20;
    if (poll(fds, (nfds_t)m, wait) <= 0) continue;
    for (int i = 0; i < m; i++) {
      if (!fds[i].revents) continue;
      PeerSocket* p = who[i];
      bool done = false;
      if (!p->subscribed) {
        int err = 0;
        socklen_t len = sizeof err;
        done = getsockopt(p->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0 || !send_sub(r, p->fd, true);
        p->subscribed = !done;
      } else {
        const ssize_t got = recv(p->fd, p->buf + p->have, sizeof p->buf - p->have, 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        done = got <= 0;
        if (!done) {
          p->have += (size_t)got;
          done = read_hello(r, p->buf, p->have, host, p->port, 0) != HELLO_MORE;
        }
      }
      if (done) {
        close(p->fd);
        p->fd = -1;
      }
    }
  }
  for (int i = 0; i < n; i++)
    if (socks[i].fd >= 0) close(socks[i].fd);
}

void peer_round(PfRecv* r, uint64_t now, uint64_t was) {
  char hosts[kProbeHostsMax][sizeof r->peers[0]];
  int n = 0;
  {
    Guard g(r->lock);
    for (int i = 0; i < r->peer_count && n < kProbeHostsMax; i++) corva_text_cut(hosts[n++], sizeof hosts[0], r->peers[i]);
    if (r->tailnet_on.load())
      for (int i = 0; i < r->tailnet_host_count && n < kProbeHostsMax; i++)
        corva_text_cut(hosts[n++], sizeof hosts[0], r->tailnet_hosts[i]);
  }
  for (int i = 0; i < n && r->running.load(); i++) probe_host(r, hosts[i]);
  pace(r, &r->next_peer_probe, was, now + kPeerProbeEveryMs);
}

// [SECTION] DNS-SD browse

// A resolved service, on the DNS-SD poll's thread: a station is entered by the address it resolved
// to (a literal, dialled without a .local resolver), or its host target when there is none.
void on_found(void* user, const PfDnssdFound* f) {
  PfRecv* r = (PfRecv*)user;
  if (!r || !pf_dnssd_is_station(f)) return;
  pfrecv_seen(r, f->sid, f->an, f->dev, f->kind, f->address[0] ? f->address : f->host, f->port, 0);
}

void browse_restart(PfRecv* r, uint64_t now) {
  pfrecv_browse_stop(r);
  PfDnssdBrowse* b = pf_dnssd_browse_start(kPfServiceType, on_found, r);
  bool late;
  {
    Guard g(r->lock);
    late = r->closing;
    if (!late) {
      r->browse_handle = b;
      r->browsing = b ? 1 : 0;
    }
    r->browse_started = now;  // a browse that could not start is tried again 20 s on
  }
  if (late) pf_dnssd_browse_stop(b);  // destroy came meanwhile and will not see this one
}

// [SECTION] Connect

void connect_wanted(PfRecv* r, uint64_t now) {
  for (auto& s : r->stations) {
    char host[96];
    int port, local;
    {
      Guard g(r->lock);
      if (!s.used || !s.wanted || s.connected.load() || s.socket >= 0 || !s.host[0] || now < s.retry_at) continue;
      memcpy(host, s.host, sizeof host);
      port = s.port;
      local = s.local;
      if (s.state != PFRECV_OFF_AIR && s.state != PFRECV_LOST) s.state = PFRECV_CONNECTING;
    }
    int fd = dial(host, port, local ? 200 : 1500);
    if (fd >= 0 && !send_sub(r, fd, false)) {
      close(fd);
      fd = -1;
    }
    Guard g(r->lock);
    if (fd >= 0) {
      if (s.used && s.wanted && !s.connected.load() && s.socket < 0 && !r->closing) {
        s.input_length = 0;
        s.has_index = 0;
        s.bye = 0;
        s.anchor.exchange(s.write_position.load());
        s.reset.exchange(1);
        s.socket = fd;
        s.state = PFRECV_LIVE;
        s.connected.store(1, std::memory_order_release);
        r->idle.notify_all();  // the network thread reads it from now on
      } else {
        close(fd);
      }
    } else {
      if (s.state != PFRECV_OFF_AIR) s.state = PFRECV_LOST;
      s.retry_at = now + PFRECV_RETRY_MS;
    }
  }
}

}  // namespace

void pfrecv_browse_stop(PfRecv* r) {
  PfDnssdBrowse* b;
  {
    Guard g(r->lock);
    b = r->browse_handle;
    r->browse_handle = nullptr;
    r->browsing = 0;
    r->browse_started = 0;
  }
  pf_dnssd_browse_stop(b);
}

void pfrecv_discovery_loop(PfRecv* r) {
  while (r->running.load()) {
    const uint64_t now = pfrecv_tick_ms();
    bool waiting = false;
    int ports[PFRECV_STATIONS];
    int port_count = 0;
    uint64_t next_probe, next_peer, next_tailnet, browse_started;
    int browsing;
    {
      Guard g(r->lock);
      for (auto& s : r->stations) {
        if (!s.used) continue;
        if (s.wanted && !s.connected.load()) waiting = true;
        if (s.local && s.connected.load()) ports[port_count++] = s.port;
      }
      next_probe = r->next_probe;
      next_peer = r->next_peer_probe;
      next_tailnet = r->next_tailnet_run;
      browse_started = r->browse_started;
      browsing = r->browsing;
    }
    if (!waiting && !r->browse.load()) {
      if (browsing) pfrecv_browse_stop(r);
    } else {
      if (now >= next_probe) sweep_local(r, ports, port_count, now, next_probe);
      if (r->running.load() && r->tailnet_on.load() && now >= next_tailnet) tailnet_round(r, now, next_tailnet);
      if (r->running.load() && now >= next_peer) peer_round(r, now, next_peer);
      if (r->running.load() && (browse_started == 0 || now - browse_started > kBrowseRestartMs))
        browse_restart(r, now);
    }
    if (r->running.load()) connect_wanted(r, now);
    if (waiting || r->browse.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kRoundMs));
      continue;
    }
    // Nothing to find nor dial: a want, a lost station, a browse or the end wakes the thread.
    std::unique_lock<std::recursive_mutex> g(r->lock);
    r->idle.wait_for(g, std::chrono::milliseconds(PFRECV_IDLE_MS), [r] {
      if (!r->running.load() || r->browse.load()) return true;
      for (const auto& s : r->stations)
        if (s.used && s.wanted && !s.connected.load()) return true;
      return false;
    });
  }
  pfrecv_browse_stop(r);
}
