// pfrecv: the broadcast receiver. The recursive lock guards slot use and the descriptive fields; the
// network thread owns each slot's input, next index and the ring's writing side and publishes the write
// position after the samples; the audio thread owns read position, synced and level and takes no lock.
// A hello whose session ID is not the slot's closes the connection and marks the slot lost, so a
// replaced or spoofed station is never mixed. The record is freed by the last of the caller's destroy
// and the two threads, so destroy's wait stays bounded and a thread it left never reads freed memory.
#include "pfrecv.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "corva_text.h"
#include "pf_join.h"
#include "pfrecv_internal.h"

using Guard = std::lock_guard<std::recursive_mutex>;

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Slots and public calls
// [SECTION] Network thread
// [SECTION] Life: create and destroy
// [SECTION] Mix (audio thread)

// ---------------------------------------------------------------------------------------------
// [SECTION] Slots and public calls
// ---------------------------------------------------------------------------------------------

uint64_t pfrecv_tick_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000ULL + (uint64_t)ts.tv_nsec / 1000000ULL;
}

static PfRecvStation* slot_of(PfRecv* r, const char* sid) {
  for (auto& s : r->stations)
    if (s.used && strcmp(s.session_id, sid) == 0) return &s;
  return nullptr;
}

// The slot of an ID, a free one taken for a new ID; null when none is free or its buffers fail.
static PfRecvStation* slot_take(PfRecv* r, const char* sid) {
  if (PfRecvStation* s = slot_of(r, sid)) return s;
  for (auto& s : r->stations) {
    if (s.used) continue;
    if (!s.ring) s.ring = (float*)calloc((size_t)PFRECV_RING_FRAMES * 2, sizeof(float));
    if (!s.input) s.input = (uint8_t*)malloc(PFRECV_INPUT_BYTES);
    if (!s.ring || !s.input) return nullptr;
    corva_text_cut(s.session_id, sizeof s.session_id, sid);
    s.name[0] = s.machine[0] = s.kind[0] = s.host[0] = 0;
    s.port = s.local = s.wanted = s.state = s.bye = 0;
    s.seen_at = s.retry_at = 0;
    s.socket = -1;
    s.input_length = 0;
    s.used = 1;
    return &s;
  }
  return nullptr;
}

static void close_station(PfRecv* r, PfRecvStation* s) {
  Guard g(r->lock);
  s->connected.store(0, std::memory_order_release);
  if (s->socket >= 0) close(s->socket);
  s->socket = -1;
  s->state = s->bye ? PFRECV_OFF_AIR : PFRECV_LOST;
  s->retry_at = pfrecv_tick_ms() + PFRECV_RETRY_MS;
  s->seen_at = pfrecv_tick_ms();
  r->idle.notify_all();  // a wanted station to dial again
}

void pfrecv_seen(PfRecv* r, const char* sid, const char* name, const char* machine, const char* kind,
                 const char* host, int port, int local) {
  if (!r || !sid || !sid[0] || strcmp(sid, r->own_session_id) == 0) return;
  Guard g(r->lock);
  if (r->closing) return;
  PfRecvStation* s = slot_take(r, sid);
  if (!s) return;
  if (name && name[0]) corva_text_cut(s->name, sizeof s->name, name);
  if (machine && machine[0]) corva_text_cut(s->machine, sizeof s->machine, machine);
  if (kind && kind[0]) corva_text_cut(s->kind, sizeof s->kind, kind);
  // A loopback address is never replaced by a network one.
  if (host && host[0] && !s->connected.load() && (local || !s->local)) {
    corva_text_cut(s->host, sizeof s->host, host);
    s->port = port;
    s->local = local;
  }
  s->seen_at = pfrecv_tick_ms();
}

void pfrecv_browse(PfRecv* r, bool on) {
  if (!r) return;
  if (on && !r->browse.exchange(1)) {
    Guard g(r->lock);
    r->next_probe = 0;
    r->idle.notify_all();
  } else if (!on) {
    r->browse.store(0);
  }
}

void pfrecv_set_peers(PfRecv* r, const char* names, bool tailnet) {
  if (!r) return;
  Guard g(r->lock);
  r->peer_count = 0;
  const char* p = names ? names : "";
  while (*p && r->peer_count < 16) {
    while (*p == ' ' || *p == '\t' || *p == ',' || *p == ';' || *p == '\n' || *p == '\r') p++;
    size_t n = strcspn(p, " \t,;\r\n");
    if (!n) break;
    if (n > 95) n = 95;  // a longer run goes on as the next name
    memcpy(r->peers[r->peer_count], p, n);
    r->peers[r->peer_count][n] = 0;
    r->peer_count++;
    p += n;
  }
  r->tailnet_on.store(tailnet ? 1 : 0);
  r->next_peer_probe = r->next_tailnet_run = 0;
}

int pfrecv_tailnet_count(const PfRecv* r) { return r ? r->tailnet_online.load() : -1; }

int pfrecv_list(PfRecv* r, PfRecvListing* rows, int max) {
  if (!r || !rows) return 0;
  Guard g(r->lock);
  int n = 0;
  for (auto& s : r->stations) {
    if (n >= max || n >= PFRECV_STATIONS) break;
    if (!s.used) continue;
    PfRecvListing& row = rows[n++];
    memcpy(row.session_id, s.session_id, sizeof row.session_id);
    memcpy(row.name, s.name, sizeof row.name);
    memcpy(row.machine, s.machine, sizeof row.machine);
    memcpy(row.kind, s.kind, sizeof row.kind);
    row.local = s.local;
    row.wanted = s.wanted;
    row.state = s.state;
    row.level = s.connected.load() ? s.level.load(std::memory_order_relaxed) : 0.0f;
  }
  return n;
}

void pfrecv_want(PfRecv* r, const char* sid, const char* name, const char* machine, bool want) {
  if (!r || !sid || !sid[0]) return;
  Guard g(r->lock);
  PfRecvStation* s = want ? slot_take(r, sid) : slot_of(r, sid);
  if (!s) return;
  if (want) {
    if (!s->name[0] && name) corva_text_cut(s->name, sizeof s->name, name);
    if (!s->machine[0] && machine) corva_text_cut(s->machine, sizeof s->machine, machine);
    if (!s->wanted) {
      s->retry_at = 0;
      if (!s->connected.load()) s->state = s->host[0] ? PFRECV_CONNECTING : PFRECV_LOST;
    }
  }
  s->wanted = want ? 1 : 0;
  s->seen_at = pfrecv_tick_ms();
  r->idle.notify_all();
}

bool pfrecv_taking(PfRecv* r) {
  if (!r) return false;
  Guard g(r->lock);
  for (const auto& s : r->stations)
    if (s.used && (s.wanted || s.socket >= 0 || s.connected.load(std::memory_order_relaxed))) return true;
  return false;
}

void pfrecv_set_tap(PfRecv* r, PfRecvTap tap, void* user) {
  if (!r) return;
  Guard g(r->lock);
  if (!tap) {
    r->tap.store(nullptr, std::memory_order_release);
    return;
  }
  PfRecvTapBinding* b = &r->tap_bindings[r->tap_next];
  r->tap_next = (r->tap_next + 1) % 4;
  b->tap = tap;
  b->user = user;
  r->tap.store(b, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Network thread
// ---------------------------------------------------------------------------------------------

// The ring has no back-pressure: the writer may come round to frames the mix read long ago. Each
// sample is a relaxed atomic access (a plain move on the machines we build for), so that overwrite
// is defined; the order that matters is the write position's release and acquire.
static inline void ring_store(float* at, float v) { std::atomic_ref<float>(*at).store(v, std::memory_order_relaxed); }
static inline float ring_load(float* at) { return std::atomic_ref<float>(*at).load(std::memory_order_relaxed); }

// Writes one block of frames (or zeros) at the write position and publishes it.
static void ring_write(PfRecvStation* s, const uint8_t* samples, uint64_t count) {
  const uint64_t w = s->write_position.load(std::memory_order_relaxed);
  for (uint64_t k = 0; k < count; k++) {
    const size_t at = (size_t)((w + k) % PFRECV_RING_FRAMES) * 2;
    float l = 0.0f, r = 0.0f;
    if (samples) {
      const uint8_t* p = samples + k * 4;
      l = (float)(int16_t)(p[0] | p[1] << 8) * (1.0f / 32768.0f);
      r = (float)(int16_t)(p[2] | p[3] << 8) * (1.0f / 32768.0f);
    }
    ring_store(s->ring + at, l);
    ring_store(s->ring + at + 1, r);
  }
  s->write_position.store(w + count, std::memory_order_release);
}

static void on_audio(PfRecvStation* s, const PfFrame& f) {
  PfAudioView v;
  if (!pf_audio_read(f, &v)) return;
  bool resync = (v.flags & PF_FLAG_DISCONTINUITY) || !s->has_index;
  if (!resync && v.index != s->next_index) {
    const uint64_t ahead = v.index - s->next_index;
    if (v.index > s->next_index && ahead < PFRECV_GAP_LIMIT) {
      ring_write(s, nullptr, ahead);  // a short gap is heard as silence
    } else {
      resync = true;
    }
  }
  if (resync) {
    s->anchor.exchange(s->write_position.load(std::memory_order_relaxed));
    s->reset.store(1, std::memory_order_release);
  }
  ring_write(s, (v.flags & PF_FLAG_SILENT) ? nullptr : v.samples, v.frames);
  s->next_index = v.index + v.frames;
  s->has_index = 1;
}

// Reads every whole frame of a station's input; false when the connection was closed.
static bool read_frames(PfRecv* r, PfRecvStation* s) {
  size_t at = 0;
  bool open = true;
  while (open) {
    PfFrame f;
    const PfReadResult res = pf_frame_read(s->input + at, (size_t)s->input_length - at, PF_LISTENER_READ_LIMIT, &f);
    if (res == PF_READ_MORE) break;
    if (res == PF_READ_TOO_LONG || !f.well_formed) {
      open = false;
      break;
    }
    at += f.consumed;
    if (f.type == PF_HELLO) {
      char sid[9], an[32], kind[16];
      pf_json_value(f.payload, f.payload_bytes, "sid", sid, sizeof sid);
      pf_json_value(f.payload, f.payload_bytes, "an", an, sizeof an);
      pf_json_value(f.payload, f.payload_bytes, "kind", kind, sizeof kind);
      Guard g(r->lock);
      if (strcmp(sid, s->session_id) != 0) {
        open = false;  // another station answers at this address: never mixed as this one
        break;
      }
      if (an[0]) corva_text_cut(s->name, sizeof s->name, an);
      if (kind[0]) corva_text_cut(s->kind, sizeof s->kind, kind);
    } else if (f.type == PF_STATE) {
      char state[16];
      pf_json_value(f.payload, f.payload_bytes, "state", state, sizeof state);
      Guard g(r->lock);
      s->state = strcmp(state, "live") == 0 ? PFRECV_LIVE : PFRECV_PAUSED;
      s->seen_at = pfrecv_tick_ms();
    } else if (f.type == PF_BYE) {
      s->bye = 1;
      open = false;
    } else if (f.type == PF_AUDIO) {
      on_audio(s, f);
    }
  }
  if (!open) {
    close_station(r, s);
    return false;
  }
  if (at) {
    memmove(s->input, s->input + at, (size_t)s->input_length - at);
    s->input_length -= (int)at;
  }
  return true;
}

static void network_loop(PfRecv* r) {
  while (r->running.load()) {
    pollfd fds[PFRECV_STATIONS];
    PfRecvStation* who[PFRECV_STATIONS];
    int n = 0;
    {
      Guard g(r->lock);
      for (auto& s : r->stations) {
        if (!s.used || s.socket < 0) continue;
        if (s.wanted) {
          who[n] = &s;
          fds[n++] = pollfd{s.socket, POLLIN, 0};
        } else {
          s.connected.store(0, std::memory_order_release);
          close(s.socket);
          s.socket = -1;
          s.state = PFRECV_IDLE;
          s.seen_at = pfrecv_tick_ms();
        }
      }
    }
    if (n == 0) {
      // Nothing to read until the discovery thread connects a station.
      std::unique_lock<std::recursive_mutex> g(r->lock);
      r->idle.wait_for(g, std::chrono::milliseconds(PFRECV_IDLE_MS), [r] {
        if (!r->running.load()) return true;
        for (const auto& s : r->stations)
          if (s.used && s.socket >= 0) return true;
        return false;
      });
      continue;
    }
    poll(fds, (nfds_t)n, 5);
    for (int i = 0; i < n; i++) {
      if (!fds[i].revents) continue;
      PfRecvStation* s = who[i];
      for (;;) {
        const ssize_t got = recv(fds[i].fd, s->input + s->input_length,
                                 (size_t)(PFRECV_INPUT_BYTES - s->input_length), 0);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        if (got <= 0) {
          close_station(r, s);
          break;
        }
        s->input_length += (int)got;
        if (!read_frames(r, s)) break;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Life: create and destroy
// ---------------------------------------------------------------------------------------------

static void free_record(PfRecv* r) {
  for (auto& s : r->stations) {
    if (s.socket >= 0) close(s.socket);
    free(s.ring);
    free(s.input);
  }
  free(r->tap_left);
  free(r->tap_right);
  delete r;
}

static void let_go(PfRecv* r) {
  if (r->references.fetch_sub(1, std::memory_order_acq_rel) == 1) free_record(r);
}

static void network_main(PfRecv* r) {
  network_loop(r);
  r->network_done.store(1, std::memory_order_release);
  let_go(r);
}

static void discovery_main(PfRecv* r) {
  pfrecv_discovery_loop(r);
  r->discovery_done.store(1, std::memory_order_release);
  let_go(r);
}

PfRecv* pfrecv_create(const char* own_name, const char* own_machine, const char* own_session_id, int own_port,
                      int probe_first, int probe_last) {
  auto* r = new (std::nothrow) PfRecv{};
  if (!r) return nullptr;
  r->tap_left = (float*)calloc(PFRECV_TAP_FRAMES, sizeof(float));
  r->tap_right = (float*)calloc(PFRECV_TAP_FRAMES, sizeof(float));
  corva_text_cut(r->own_name, sizeof r->own_name, own_name);
  corva_text_cut(r->own_machine, sizeof r->own_machine, own_machine);
  corva_text_cut(r->own_session_id, sizeof r->own_session_id, own_session_id);
  r->own_port = own_port;
  r->probe_first = probe_first;
  r->probe_last = probe_last;
  for (auto& s : r->stations) s.socket = -1;
  r->tailnet_online.store(-1);
  r->running.store(1);
  r->references.store(1);
  try {
    r->references.fetch_add(1);
    r->network_thread = std::thread(network_main, r);
    r->references.fetch_add(1);
    r->discovery_thread = std::thread(discovery_main, r);
  } catch (...) {
    r->references.fetch_sub(1);  // the thread that did not start
    pfrecv_destroy(r);
    return nullptr;
  }
  return r;
}

void pfrecv_destroy(PfRecv* r) {
  if (!r) return;
  r->running.store(0);
  {
    Guard g(r->lock);  // a thread between its test of running and its wait is past it now
    r->idle.notify_all();
  }
  pf_join_within(r->network_thread, r->network_done, PFRECV_JOIN_MS);
  pf_join_within(r->discovery_thread, r->discovery_done, PFRECV_JOIN_MS);
  {
    Guard g(r->lock);
    r->closing = 1;  // from here on no sighting is entered and no browse is kept
  }
  pfrecv_browse_stop(r);
  {
    Guard g(r->lock);
    for (auto& s : r->stations) {
      s.connected.store(0);
      if (s.socket >= 0) close(s.socket);
      s.socket = -1;
    }
  }
  let_go(r);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Mix (audio thread)
// ---------------------------------------------------------------------------------------------

void pfrecv_mix(PfRecv* r, float* left, float* right, int frames, double rate) {
  if (!r || frames <= 0 || rate <= 0) return;
  const PfRecvTapBinding* tap = r->tap.load(std::memory_order_acquire);
  if (frames > PFRECV_TAP_FRAMES || !r->tap_left || !r->tap_right) tap = nullptr;
  const double step = (double)PF_RATE / rate;
  const double need = frames * step + 2;
  const double low = PFRECV_TARGET_FRAMES + need, high = PFRECV_HIGH_FRAMES + need;
  for (auto& s : r->stations) {
    if (!s.connected.load(std::memory_order_acquire) || !s.ring) {
      s.synced = 0;
      continue;
    }
    float level = s.level.load(std::memory_order_relaxed);
    const uint64_t w = s.write_position.load(std::memory_order_acquire);
    if (s.reset.exchange(0) || !s.synced) {
      s.synced = 0;
      if ((double)(w - s.anchor.load()) < low) {
        s.level.store(level * 0.9f, std::memory_order_relaxed);
        continue;  // still buffering
      }
      s.read_position = (double)w - PFRECV_TARGET_FRAMES - need;
      s.synced = 1;
    }
    double lag = (double)w - s.read_position;
    if (lag < need) {
      s.synced = 0;
      s.level.store(level * 0.9f, std::memory_order_relaxed);
      continue;  // underrun: buffer again
    }
    if (lag > high || lag > 61440) {
      s.read_position = (double)w - PFRECV_TARGET_FRAMES - need;
      lag = PFRECV_TARGET_FRAMES + need;
    }
    double x = (lag - need - PFRECV_TARGET_FRAMES) / PFRECV_TARGET_FRAMES;
    x = x < -1 ? -1 : x > 1 ? 1 : x;
    const double read_step = step * (1 + 0.003 * x);
    float* outl = tap ? r->tap_left : left;
    float* outr = tap ? r->tap_right : right;
    double pos = s.read_position;
    float peak = 0;
    for (int i = 0; i < frames; i++) {
      const double fl = std::floor(pos);
      const uint64_t k = (uint64_t)fl;
      const float f = (float)(pos - fl);
      float* a = s.ring + (size_t)(k % PFRECV_RING_FRAMES) * 2;
      float* b = s.ring + (size_t)((k + 1) % PFRECV_RING_FRAMES) * 2;
      const float a0 = ring_load(a), a1 = ring_load(a + 1), b0 = ring_load(b), b1 = ring_load(b + 1);
      const float l = a0 + f * (b0 - a0), rr = a1 + f * (b1 - a1);
      if (tap) {
        outl[i] = l;
        outr[i] = rr;
      } else {
        outl[i] += l;
        outr[i] += rr;
      }
      const float m = std::fmax(std::fabs(l), std::fabs(rr));
      if (m > peak) peak = m;
      pos += read_step;
    }
    if (tap) {
      tap->tap(tap->user, s.session_id, r->tap_left, r->tap_right, frames, rate);
      for (int i = 0; i < frames; i++) {
        left[i] += r->tap_left[i];
        right[i] += r->tap_right[i];
      }
    }
    s.read_position = pos;
    s.level.store(peak > level ? peak : level * 0.9f, std::memory_order_relaxed);
  }
}
