// corva_link_follow: joins a beat-sharing session only while another peer is around. It listens to
// the session's discovery messages on UDP multicast 224.76.78.75:20808 (never speaking), keeps a
// table of the peers it hears, and tells the caller to join once a peer has been heard for a
// second; while joined, the caller reports its own session's peer count, and a session left alone
// makes the follower tell it to leave and listen again. The caller owns the record and ticks it
// from its main loop with a millisecond clock; one thread.
#pragma once

#include <cstdint>

constexpr int32_t CORVA_LINK_PEERS_MAX = 32;
constexpr uint16_t CORVA_LINK_PORT = 20808;
constexpr uint32_t CORVA_LINK_GROUP = 0xE04C4E4Bu;  // 224.76.78.75

enum : int32_t {
  CORVA_LINK_OFF = 0,
  CORVA_LINK_WAITING = 1,
  CORVA_LINK_CANT_LISTEN = 2,
  CORVA_LINK_LINKED = 3,
};

struct CorvaLinkPeer {
  uint64_t node;
  uint64_t first_ms;
  uint64_t last_ms;
  uint64_t ttl_ms;
};

struct CorvaLinkFollow {
  int32_t state;
  const char* event;  // "off" or "alone" after a tick that returned 2; "" after init
  int32_t peers;
  int32_t mature;
  int32_t session_peers;
  CorvaLinkPeer table[CORVA_LINK_PEERS_MAX];
  int32_t peer_count;
  int32_t sock;  // -1 when closed
  uint8_t enabled;
  uint64_t opened_ms;
  uint64_t linked_ms;
  uint64_t session_seen_ms;  // 0 when none yet
};

void corva_link_follow_init(CorvaLinkFollow* f);
void corva_link_follow_close(CorvaLinkFollow* f);
// 0 nothing to do, 1 join now, 2 leave (f->event says "off" or "alone").
int32_t corva_link_follow_tick(CorvaLinkFollow* f, bool on, int32_t session_peers, uint64_t now_ms);
// The tick's decision without the socket: listening says whether a socket is open.
int32_t corva_link_follow_step(CorvaLinkFollow* f, bool on, int32_t session_peers, bool listening,
                               uint64_t now_ms);
// Enters one discovery message.
void corva_link_follow_hear(CorvaLinkFollow* f, const void* datagram, int32_t len, uint64_t now_ms);
void corva_link_follow_join_failed(CorvaLinkFollow* f);
bool corva_link_follow_joined(const CorvaLinkFollow* f);
// "WAITING", "CAN'T LISTEN", "LINKED", else "OFF".
const char* corva_link_follow_word(const int32_t* state);
