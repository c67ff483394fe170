// corva_link_follow: the peer table, the join/leave decision and the listening socket of the link
// follower (see the header).
#include "corva_link_follow.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

// Decides when to join and leave a link session by listening for other peers' multicast datagrams.
// corva_link_follow_tick keeps the socket, feeds what arrives to corva_link_follow_hear, which
// maintains the peer table, and lets corva_link_follow_step decide: 1 means join now, 2 means
// leave, 0 means no change. Once linked, the socket is closed and the session's own peer count
// takes over from the table. corva_link_follow_init must come first, and the times passed in must
// never run backwards, because ages are unsigned differences.
constexpr uint64_t kMatureMs = 1000;
constexpr uint64_t kAloneMs = 1000;
constexpr uint64_t kNeverSeenMs = 4000;
constexpr uint64_t kReopenMs = 10000;
constexpr int32_t kDatagramMax = 512;
const uint8_t kHeader[8] = {'_', 'a', 's', 'd', 'p', '_', 'v', 1};

// The last peer moves into the gap, so order isn't kept and a loop that drops must look at the
// same index again.
void drop_at(CorvaLinkFollow* f, int32_t i) {
  f->table[i] = f->table[f->peer_count - 1];
  --f->peer_count;
}

// Dropping the entries also drops their first_ms, so a peer must be heard anew and mature again
// before the next join.
void forget_all(CorvaLinkFollow* f) {
  f->peer_count = 0;
  f->peers = 0;
  f->mature = 0;
}

void close_sock(CorvaLinkFollow* f) {
  if (f->sock >= 0) close(f->sock);
  f->sock = -1;
}

bool join_group(int s, in_addr iface) {
  ip_mreq m{};
  m.imr_multiaddr.s_addr = htonl(CORVA_LINK_GROUP);
  m.imr_interface = iface;
  return setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
}

// A UDP socket on port 20808 that joined the group on every IPv4 interface that is up (the
// default interface when none could be joined); -1 without any membership.
int open_listener() {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return -1;
  const int one = 1;
  // Set before bind, where they take effect: they let several programs on this machine that also
  // set them share the port.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(CORVA_LINK_PORT);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(s, (const sockaddr*)&a, sizeof a) != 0) {
    close(s);
    return -1;
  }
  // One membership is enough to go on; an interface that refuses is simply not counted.
  int joined = 0;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (const ifaddrs* i = list; i; i = i->ifa_next)
      if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_UP))
        joined += join_group(s, ((const sockaddr_in*)i->ifa_addr)->sin_addr) ? 1 : 0;
    freeifaddrs(list);
  }
  if (joined == 0) joined = join_group(s, in_addr{htonl(INADDR_ANY)}) ? 1 : 0;
  if (joined == 0) {
    close(s);
    return -1;
  }
  return s;
}

// Drains the queue until recv fails, which on this non-blocking socket is how an empty queue
// shows. A longer datagram is cut to the buffer, which is harmless as only the first 20 bytes are
// read.
void read_waiting(CorvaLinkFollow* f, uint64_t now_ms) {
  uint8_t buf[kDatagramMax];
  for (;;) {
    const ssize_t n = recv(f->sock, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) break;
    corva_link_follow_hear(f, buf, (int32_t)n, now_ms);
  }
}

}  // namespace

void corva_link_follow_init(CorvaLinkFollow* f) {
  if (!f) return;
  memset(f, 0, sizeof *f);
  // 0 is a valid descriptor, so the zeroed struct would otherwise have close_sock close someone
  // else's file.
  f->sock = -1;
  f->event = "";
  f->enabled = 1;
}

void corva_link_follow_close(CorvaLinkFollow* f) {
  if (!f) return;
  close_sock(f);
  // Keeps a later tick from opening the socket again.
  f->enabled = 0;
  f->state = CORVA_LINK_OFF;
}

void corva_link_follow_hear(CorvaLinkFollow* f, const void* datagram, int32_t len, uint64_t now_ms) {
  if (!f || !datagram || len < 20) return;
  const uint8_t* d = (const uint8_t*)datagram;
  if (memcmp(d, kHeader, sizeof kHeader) != 0) return;
  const uint8_t type = d[8];
  if (type < 1 || type > 3) return;
  uint64_t node = 0;
  // The node id is the eight bytes 12 to 19, most significant first, hence the minimum length of
  // 20.
  for (int i = 12; i < 20; ++i) node = (node << 8) | d[i];
  int32_t at = -1;
  for (int32_t i = 0; i < f->peer_count; ++i)
    if (f->table[i].node == node) at = i;
  // Type 3 removes the peer at once instead of leaving it to time out; types 1 and 2 both add or
  // refresh it.
  if (type == 3) {
    if (at >= 0) drop_at(f, at);
    return;
  }
  if (at < 0) {
    // A full table turns new peers away, but those already in it are still refreshed.
    if (f->peer_count >= CORVA_LINK_PEERS_MAX) return;
    at = f->peer_count++;
    f->table[at] = CorvaLinkPeer{node, now_ms, now_ms, 0};
  }
  const uint8_t ttl_s = d[9];
  f->table[at].last_ms = now_ms;
  // One second of grace on top of the announced seconds, with limits: 0 gives 2000 ms, 5 gives
  // 6000, and 10 or more gives 11000. first_ms stays untouched, so refreshes don't restart the
  // maturing.
  f->table[at].ttl_ms = ttl_s == 0 ? 2000 : ttl_s > 10 ? 11000 : (uint64_t)(ttl_s + 1) * 1000;
}

int32_t corva_link_follow_step(CorvaLinkFollow* f, bool on, int32_t session_peers, bool listening,
                               uint64_t now_ms) {
  if (!f) return 0;
  if (!on) {
    const bool was_linked = f->state == CORVA_LINK_LINKED;
    forget_all(f);
    f->session_peers = 0;
    f->state = CORVA_LINK_OFF;
    // Only a follower that was linked has a session to leave, so switching off while waiting
    // reports nothing.
    if (!was_linked) return 0;
    f->event = "off";
    return 2;
  }
  if (f->state == CORVA_LINK_LINKED) {
    f->session_peers = session_peers < 0 ? 0 : session_peers;
    if (f->session_peers > 0) {
      f->session_seen_ms = now_ms;
      return 0;
    }
    // A session that has had peers is left after 1 s without them; one that never showed any gets
    // 4 s from joining, as finding them can take longer. session_seen_ms of 0 stands for never.
    const bool alone = f->session_seen_ms ? now_ms - f->session_seen_ms >= kAloneMs
                                          : now_ms - f->linked_ms >= kNeverSeenMs;
    if (!alone) return 0;
    forget_all(f);
    f->state = CORVA_LINK_WAITING;
    f->event = "alone";
    return 2;
  }
  for (int32_t i = 0; i < f->peer_count;) {
    // A peer last heard at 10000 with a ttl of 6000 stays through 16000 and is dropped from 16001
    // on.
    if (now_ms - f->table[i].last_ms > f->table[i].ttl_ms)
      drop_at(f, i);
    else
      ++i;
  }
  f->mature = 0;
  for (int32_t i = 0; i < f->peer_count; ++i)
    if (now_ms - f->table[i].first_ms >= kMatureMs) ++f->mature;
  f->peers = f->peer_count;
  // Peers gone stale were removed above, so a join needs one that is both still alive and known
  // for at least a second.
  if (listening && f->mature > 0) {
    f->state = CORVA_LINK_LINKED;
    f->linked_ms = now_ms;
    f->session_seen_ms = 0;
    f->session_peers = 0;
    return 1;
  }
  f->state = listening ? CORVA_LINK_WAITING : CORVA_LINK_CANT_LISTEN;
  return 0;
}

int32_t corva_link_follow_tick(CorvaLinkFollow* f, bool on, int32_t session_peers, uint64_t now_ms) {
  if (!f) return 0;
  if (!on || f->state == CORVA_LINK_LINKED) {
    close_sock(f);
    // The listening argument has no effect here, since step returns from its off and linked
    // branches before reading it.
    return corva_link_follow_step(f, on, session_peers, true, now_ms);
  }
  // The table survives the reopening, and the new socket joins on the interfaces that are up by
  // then. A failed open is tried again on the next tick.
  if (f->sock >= 0 && now_ms - f->opened_ms > kReopenMs) close_sock(f);  // renews the memberships
  if (f->sock < 0 && f->enabled) {
    f->sock = open_listener();
    f->opened_ms = now_ms;
  }
  // Read before deciding, so datagrams already waiting count in this tick.
  if (f->sock >= 0) read_waiting(f, now_ms);
  const int32_t r = corva_link_follow_step(f, on, session_peers, f->sock >= 0, now_ms);
  if (r == 1) close_sock(f);
  return r;
}

// For a caller that was told to join but couldn't: it goes back to waiting, and the emptied table
// delays the next attempt until a peer has matured again.
void corva_link_follow_join_failed(CorvaLinkFollow* f) {
  if (!f || f->state != CORVA_LINK_LINKED) return;
  forget_all(f);
  f->state = CORVA_LINK_WAITING;
}

bool corva_link_follow_joined(const CorvaLinkFollow* f) { return f && f->state == CORVA_LINK_LINKED; }

const char* corva_link_follow_word(const int32_t* state) {
  if (!state) return "OFF";
  switch (*state) {
    case CORVA_LINK_WAITING: return "WAITING";
    case CORVA_LINK_CANT_LISTEN: return "CAN'T LISTEN";
    case CORVA_LINK_LINKED: return "LINKED";
    default: return "OFF";
  }
}
