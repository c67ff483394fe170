// pfstream: the broadcast station. The audio thread writes the 2 s ring and publishes `written` last;
// the sender thread owns the listener slots, their queues and the listen socket; the main thread starts
// and stops. Everything the sender thread touches lives in the core, which the thread holds a reference
// to, so a thread left running by a stop that gave up waiting never reaches the caller's record. Only
// listeners from private sources are served, and a connection that has not subscribed within 3 s is
// closed so idle sockets cannot hold the slots.
#include "pfstream.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "corva_file_io.h"
#include "corva_text.h"
#include "pf_dnssd.h"
#include "pf_join.h"
#include "pfstream_internal.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Clock and set-up
// [SECTION] Listener queues
// [SECTION] Sender thread
// [SECTION] Start and stop
// [SECTION] Push (audio thread)

// ---------------------------------------------------------------------------------------------
// [SECTION] Clock and set-up
// ---------------------------------------------------------------------------------------------

static int64_t mono_ns() {
  // The monotonic clock does not jump when the wall clock is set, so differences between two
  // readings stay usable as durations.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Station time counts from clock_start, which init sets and each start sets again. A negative
// difference is clamped to 0, so callers that cast the result to unsigned cannot get a huge
// number.
static int64_t core_now_ns(const PfStreamCore* c) {
  const int64_t d = mono_ns() - c->clock_start;
  return d < 0 ? 0 : d;
}

int64_t pfstream_now_ns(const PfStream* s) { return s->core ? core_now_ns(s->core) : 0; }

int pfstream_listener_count(const PfStream* s) {
  return s->core && s->running.load() ? s->core->listener_count.load() : 0;
}

// Also takes a half-built core from a failed init: the ring and queues start out null, and free
// accepts null. It closes no sockets; the sender thread does that before it lets go.
static void core_free(PfStreamCore* c) {
  free(c->ring);
  for (auto& l : c->listeners) free(l.queue);
  delete c;
}

// The record and each running sender thread hold a reference; the last to let go frees the core.
static void core_let_go(PfStreamCore* c) {
  // fetch_sub returns the count before the decrement, so 1 means this was the last holder. The
  // acquire-release order makes the other holder's writes to the core visible before the memory
  // goes.
  if (c->references.fetch_sub(1, std::memory_order_acq_rel) == 1) core_free(c);
}

bool pfstream_default_sid_dir(char* out, int size) {
  const char* appdata = getenv("APPDATA");
  if (appdata && appdata[0]) {
    corva_text_printf(out, (size_t)size, "%s/PennFold", appdata);
  } else {
    corva_text_copy(out, (size_t)size, ".");
  }
  return corva_make_folders(out, 0755);
}

int pfstream_init(PfStream* s, const char* app, const char* name, const char* kind, const char* tref,
                  uint16_t port, const char* sid_dir) {
  // A core still held by a sender thread of an earlier life stays with that thread, which frees it.
  new (s) PfStream{};  // the caller's record holds no joinable thread: init comes before any start
  corva_text_cut(s->app_key, 32, app);
  corva_text_cut(s->display_name, 32, name);
  corva_text_cut(s->kind, 16, kind);
  corva_text_cut(s->time_ref, 4, tref);
  s->port = port;
  // A name that filled the buffer may come back without its terminator, which is why the last byte
  // is set to 0 below whichever way the name was found.
  if (gethostname(s->machine_name, sizeof s->machine_name) != 0 || !s->machine_name[0])
    corva_text_copy(s->machine_name, sizeof s->machine_name, "PC");
  s->machine_name[sizeof s->machine_name - 1] = 0;
  pf_sid_load(s->session_id, sid_dir, s->app_key);
  s->resample_buffer = (float*)calloc((size_t)PFSTREAM_RESAMPLE_FRAMES * 2, sizeof(float));
  PfStreamCore* c = new (std::nothrow) PfStreamCore{};
  bool ok = c && s->resample_buffer;
  if (c) {
    // This first reference is the record's own, let go in pfstream_destroy. The texts are then
    // copied into the core because the sender thread must not read them from a record that may
    // already be gone.
    c->references.store(1);
    memcpy(c->app_key, s->app_key, sizeof c->app_key);
    memcpy(c->display_name, s->display_name, sizeof c->display_name);
    memcpy(c->kind, s->kind, sizeof c->kind);
    memcpy(c->time_ref, s->time_ref, sizeof c->time_ref);
    memcpy(c->machine_name, s->machine_name, sizeof c->machine_name);
    memcpy(c->session_id, s->session_id, sizeof c->session_id);
    // 0 is a valid descriptor, so -1 marks "no socket" here and in each listener slot;
    // close_listener relies on that.
    c->listen_socket = -1;
    c->ring = (float*)calloc((size_t)PFSTREAM_RING_FRAMES * 2, sizeof(float));
    ok = ok && c->ring;
    for (auto& l : c->listeners) {
      l.socket = -1;
      l.queue = (uint8_t*)malloc((size_t)PFSTREAM_QUEUE_FRAMES * PF_AUDIO_BYTES);
      ok = ok && l.queue;
    }
    c->clock_start = mono_ns();
    c->live.store(1);
    // Equal to live from the beginning, so the sender's first round sees no change and announces
    // nothing.
    c->announced_live = 1;
  }
  // The allocations above only clear ok, so one exit covers every failure. The core is freed
  // directly, without the reference count, since no thread has seen it yet.
  if (!ok) {
    if (c) core_free(c);
    free(s->resample_buffer);
    s->resample_buffer = nullptr;
    return -1;
  }
  s->core = c;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Listener queues
// ---------------------------------------------------------------------------------------------

static uint8_t* slot_at(PfStreamListener* l, int i) {
  // i counts from the head, not from the start of the memory. With head 48 in a queue of 50, place
  // 3 is slot 51 % 50 = 1.
  return l->queue + (size_t)((l->head + i) % PFSTREAM_QUEUE_FRAMES) * PF_AUDIO_BYTES;
}

static int& length_at(PfStreamListener* l, int i) { return l->frame_lengths[(l->head + i) % PFSTREAM_QUEUE_FRAMES]; }

// A full queue first loses the head when none of it went out, else the frame right behind the head.
void pfstream_queue_append(PfStreamListener* l, const uint8_t* frame, int n) {
  // n must fit one slot of PF_AUDIO_BYTES. A partly sent head has to stay, because the listener
  // already holds its first bytes and would read whatever followed as the rest of that frame. With
  // 50 queued and the head begun, places 2 to 49 move down to 1 to 48, the old place 1 is lost,
  // and the new frame lands at place 49.
  if (l->count == PFSTREAM_QUEUE_FRAMES) {
    if (l->sent == 0) {
      l->head = (l->head + 1) % PFSTREAM_QUEUE_FRAMES;
    } else {
      for (int i = 1; i + 1 < l->count; i++) {
        memcpy(slot_at(l, i), slot_at(l, i + 1), (size_t)length_at(l, i + 1));
        length_at(l, i) = length_at(l, i + 1);
      }
    }
    l->count--;
  }
  memcpy(slot_at(l, l->count), frame, (size_t)n);
  length_at(l, l->count) = n;
  l->count++;
}

// A pong goes ahead of every frame that has not started: first place, or second behind a head that is
// partly sent (that head moves one slot back to make room).
void pfstream_queue_pong(PfStreamListener* l, const uint8_t* pong) {
  // A full queue gives up its newest frame here, not its oldest. That leaves at most 49 in use, so
  // the slot before the head is free to be written; with head 0 that slot is 49.
  if (l->count == PFSTREAM_QUEUE_FRAMES) l->count--;
  const int back = (l->head + PFSTREAM_QUEUE_FRAMES - 1) % PFSTREAM_QUEUE_FRAMES;
  if (l->sent > 0 && l->count > 0) {
    // The head is copied whole, with its length, so `sent` still points at the right byte in its
    // new slot. The slot it leaves becomes place 1 and takes the pong.
    memcpy(l->queue + (size_t)back * PF_AUDIO_BYTES, slot_at(l, 0), (size_t)length_at(l, 0));
    l->frame_lengths[back] = length_at(l, 0);
    l->head = back;
    memcpy(slot_at(l, 1), pong, PF_PONG_BYTES);
    length_at(l, 1) = PF_PONG_BYTES;
  } else {
    l->head = back;
    memcpy(slot_at(l, 0), pong, PF_PONG_BYTES);
    length_at(l, 0) = PF_PONG_BYTES;
  }
  l->count++;
}

// A text that yields no frame (0 bytes) is dropped and leaves the queue as it was.
static void queue_text(PfStreamListener* l, uint8_t type, const char* text, size_t n) {
  uint8_t frame[PF_HEADER_BYTES + PF_HELLO_ROOM];
  const size_t bytes = pf_frame_text(frame, sizeof frame, type, text, n);
  if (bytes) pfstream_queue_append(l, frame, (int)bytes);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Sender thread
// ---------------------------------------------------------------------------------------------

static bool listener_counts(const PfStreamListener& l, int64_t now) {
  // A connection that has not subscribed still counts once it is older than 300 ms: at 200 ms it
  // does not, at 301 ms it does. A probe stops counting as soon as it is known to be one.
  return l.connected && !l.probe && (l.subscribed || now - l.connected_at > PFSTREAM_COUNT_AFTER_NS);
}

// Counts afresh instead of adding and subtracting, because a listener can begin to count merely by
// time passing. The sender loop therefore calls this every round, not only when someone comes or
// goes.
static void recount(PfStreamCore* c) {
  const int64_t now = core_now_ns(c);
  int n = 0;
  for (const auto& l : c->listeners) n += listener_counts(l, now);
  c->listener_count.store(n);
}

// The recount comes after connected is cleared, so the log gives the number still listening. The
// probe flag is cleared last because the log line depends on it: probes leave silently. Once
// connected is 0 the slot can be taken by the next accept.
static void close_listener(PfStreamCore* c, PfStreamListener* l) {
  if (l->socket >= 0) close(l->socket);
  l->socket = -1;
  l->connected = 0;
  l->count = l->head = l->sent = l->input_length = 0;
  recount(c);
  if (!l->probe)
    fprintf(stderr, "pfstream: %s left (%d listening)\n", l->name[0] ? l->name : "a listener", c->listener_count.load());
  l->probe = l->subscribed = 0;
}

// Takes every waiting connection in one go. The listening socket is non-blocking, so accept4 fails
// once none is left, and that ends the loop.
static void accept_all(PfStreamCore* c) {
  for (;;) {
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    const int fd = accept4(c->listen_socket, (sockaddr*)&from, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    PfStreamListener* l = nullptr;
    for (auto& slot : c->listeners)
      if (!slot.connected) {
        l = &slot;
        break;
      }
    // Outside the private ranges or with every slot taken: closed before a byte is sent.
    if (!l || !pf_addr_allowed((sockaddr*)&from, len)) {
      close(fd);
      continue;
    }
    const int one = 1;
    // Without this, TCP may hold small frames back to join them with later ones, which would delay
    // pongs and upset the listener's clock readings.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    l->socket = fd;
    l->connected = 1;
    l->subscribed = l->probe = 0;
    l->name[0] = l->machine[0] = 0;
    l->count = l->head = l->sent = l->input_length = 0;
    char hello[PF_HELLO_ROOM];
    PfHelloFields f{c->app_key, c->display_name, c->kind,    c->machine_name,     c->session_id,
                    PF_BLOCK_FRAMES, c->time_ref, c->latency.load(), c->frame_index};
    // The queue was just emptied, so the hello is the first frame the listener gets, ahead of any
    // state or audio.
    queue_text(l, PF_HELLO, hello, pf_hello_text(hello, sizeof hello, f));
    // State frames otherwise go out only on a change, so someone joining during a pause has to be
    // told here. The test uses announced_live, not live: if live has just changed, the sender loop
    // announces it to this listener too, later in the same round.
    if (!c->announced_live) queue_text(l, PF_STATE, pf_state_text(false), strlen(pf_state_text(false)));
    l->connected_at = core_now_ns(c);
  }
}

static void on_subscribe(PfStreamListener* l, const PfFrame& f) {
  // Set for probes as well, so the 3 s limit on silent connections does not close them. A probe
  // then returns before its name is read or logged.
  l->subscribed = 1;
  if (pf_subscribe_is_probe(f)) {
    l->probe = 1;
    return;
  }
  pf_json_value(f.payload, f.payload_bytes, "an", l->name, sizeof l->name);
  pf_json_value(f.payload, f.payload_bytes, "dev", l->machine, sizeof l->machine);
  // Only ASCII a to z are raised; bytes of other characters pass unchanged, so multi-byte text is
  // not broken.
  for (char* c = l->name; *c; c++)
    if (*c >= 'a' && *c <= 'z') *c = (char)(*c - 'a' + 'A');
  char line[64];
  if (l->machine[0]) {
    corva_text_printf(line, sizeof line, "%s (%s)", l->name, l->machine);
  } else {
    corva_text_cut(line, sizeof line, l->name);
  }
  fprintf(stderr, "pfstream: %s is listening\n", line);
}

// One receive, then every whole frame in the input. False when the listener was closed.
static bool read_listener(PfStreamCore* c, PfStreamListener* l) {
  const ssize_t r = recv(l->socket, l->input + l->input_length, sizeof l->input - (size_t)l->input_length, 0);
  // A result of 0 means the other side closed. The three excepted errors only mean there is
  // nothing to read now, and the frames already in the input are still looked at.
  if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    close_listener(c, l);
    return false;
  }
  if (r > 0) l->input_length += (int)r;
  size_t at = 0;
  for (;;) {
    PfFrame f;
    const PfReadResult res = pf_frame_read(l->input + at, (size_t)l->input_length - at, PF_STATION_READ_LIMIT, &f);
    if (res == PF_READ_TOO_LONG) {
      close_listener(c, l);
      return false;
    }
    if (res == PF_READ_MORE) break;
    // Moves past the frame before it is judged, so a malformed one is skipped and the loop still
    // gets ahead.
    at += f.consumed;
    if (!f.well_formed) continue;  // dropped without a word
    if (f.type == PF_SUBSCRIBE) {
      on_subscribe(l, f);
    } else if (f.type == PF_PING && f.length >= 12) {
      uint8_t pong[PF_PONG_BYTES];
      // The clock is read once when the ping is taken up and again as the pong is built, so the
      // pong carries both times and not just one.
      const uint64_t in = (uint64_t)core_now_ns(c);
      pf_pong_frame(pong, f.payload, in, (uint64_t)core_now_ns(c));
      pfstream_queue_pong(l, pong);
    }
  }
  // Whatever is left is the start of a frame not yet complete. It moves to the front so the next
  // receive continues it.
  if (at) {
    memmove(l->input, l->input + at, (size_t)l->input_length - at);
    l->input_length -= (int)at;
  }
  return true;
}

// Sends until the queue is empty or the socket takes no more. After a partial send, `sent`
// remembers how far the head got and the next round goes on from that byte. MSG_NOSIGNAL turns a
// write to a closed connection into an error, where a SIGPIPE could end the whole process.
static void send_listener(PfStreamCore* c, PfStreamListener* l) {
  while (l->count > 0) {
    const int n = length_at(l, 0);
    const ssize_t r = send(l->socket, slot_at(l, 0) + l->sent, (size_t)(n - l->sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      close_listener(c, l);
      return;
    }
    l->sent += (int)r;
    if (l->sent < n) return;
    l->sent = 0;
    l->head = (l->head + 1) % PFSTREAM_QUEUE_FRAMES;
    l->count--;
  }
}

// The push time and the written count it began at, read as one pair.
static void read_push_pair(PfStreamCore* c, int64_t* time, uint64_t* at) {
  for (;;) {
    // Acquire on the pair keeps the second sequence read after them; a pair written by a push that
    // began after the first read shows as a changed sequence.
    const uint32_t a = c->push_seq.load(std::memory_order_acquire);
    // An odd sequence means a push is between its two updates, so the pair may be half new. For
    // example, a first read of 4 and a second of 5 or 6 also means a retry, and the loop goes
    // round again.
    if (a & 1) continue;
    *time = c->last_push_time.load(std::memory_order_acquire);
    *at = c->written_at_last_push.load(std::memory_order_acquire);
    if (c->push_seq.load(std::memory_order_relaxed) == a) return;
  }
}

// Each round accepts, reads, drops silent connections, announces a change of live, cuts the ring
// into blocks and sends. Everything queued in a round can thus go out at its end.
static void sender_loop(PfStreamCore* c) {
  uint64_t pause_offset = 0;
  float block[PF_BLOCK_FRAMES * 2];
  uint8_t frame[PF_AUDIO_BYTES];
  while (c->on_air.load()) {
    pollfd fds[1 + PFSTREAM_MAX_LISTENERS];
    // Ties each poll entry to its slot, since free slots are left out and the indexes differ.
    // Listeners accepted in this round have no entry yet and are first read in the next.
    PfStreamListener* who[1 + PFSTREAM_MAX_LISTENERS] = {};
    int n = 0;
    fds[n++] = pollfd{c->listen_socket, POLLIN, 0};
    for (auto& l : c->listeners)
      if (l.connected) {
        who[n] = &l;
        fds[n++] = pollfd{l.socket, POLLIN, 0};
      }
    // New audio does not wake the poll. The 5 ms limit is what brings the loop back to the ring,
    // to changes of live and to on_air.
    poll(fds, (nfds_t)n, 5);
    if (fds[0].revents & POLLIN) accept_all(c);
    for (int i = 1; i < n; i++)
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR) && who[i]->connected) read_listener(c, who[i]);

    const int64_t now = core_now_ns(c);
    for (auto& l : c->listeners)
      if (l.connected && !l.subscribed && now - l.connected_at > PFSTREAM_SUBSCRIBE_NS) close_listener(c, &l);

    const uint8_t live = c->live.load();
    if (live != c->announced_live) {
      const char* text = pf_state_text(live);
      for (auto& l : c->listeners)
        if (l.connected) queue_text(&l, PF_STATE, text, strlen(text));
      if (live) {
        pause_offset += pf_ns_to_frames(now - c->paused_at);
        // The frame index is shifted by the pause, so the next block cannot follow on as if
        // nothing had happened; it is marked as a discontinuity.
        c->discontinuity = 1;
      } else {
        c->paused_at = now;
      }
      fprintf(stderr, "pfstream: %s\n", live ? "live" : "paused");
      c->announced_live = live;
    }
    // Read and cleared in one step, so an overflow the audio thread reports at the same moment is
    // either seen now or kept for the next round.
    if (c->overflow.exchange(0)) c->discontinuity = 1;
    recount(c);

    // Acquire pairs with the release in pfstream_push: the samples up to this count are in the
    // ring before they are read.
    const uint64_t written = c->written.load(std::memory_order_acquire);
    uint64_t taken = c->taken.load(std::memory_order_relaxed);
    // Only whole blocks leave the ring. With 1000 frames written and none taken, blocks start at 0
    // and 480, and the last 40 frames wait for the next push.
    while (written - taken >= (uint64_t)PF_BLOCK_FRAMES) {
      c->frame_index = taken + pause_offset;
      // A block nobody is to hear is still taken from the ring below, just not copied or numbered.
      // This keeps room for the audio thread and means a resume does not begin with old sound.
      if (live && c->listener_count.load() > 0) {
        for (int i = 0; i < PF_BLOCK_FRAMES; i++) {
          const size_t k = (size_t)((taken + (uint64_t)i) % PFSTREAM_RING_FRAMES) * 2;
          block[2 * i] = c->ring[k];
          block[2 * i + 1] = c->ring[k + 1];
        }
        int64_t push_time;
        uint64_t push_at;
        read_push_pair(c, &push_time, &push_at);
        PfAudioStamp st{c->sequence++, c->frame_index,
                        pf_timestamp(push_time, c->latency.load(), taken, push_at), c->discontinuity != 0};
        // Cleared only once a block has carried the mark. One raised while nobody listens waits
        // for the next block that is really built.
        c->discontinuity = 0;
        const size_t bytes = pf_audio_frame(frame, st, block);
        for (auto& l : c->listeners)
          if (l.connected && !l.probe) pfstream_queue_append(&l, frame, (int)bytes);
      }
      taken += PF_BLOCK_FRAMES;
      // Published after the copy, because from here on the audio thread may overwrite these
      // frames.
      c->taken.store(taken, std::memory_order_release);
    }
    for (auto& l : c->listeners)
      if (l.connected && l.count > 0) send_listener(c, &l);
  }
  // The goodbye skips the queue and never blocks, so a listener that has stopped reading cannot
  // hold up the end of the thread.
  uint8_t bye[PF_BYE_BYTES];
  pf_put_header(bye, 0, PF_BYE);
  for (auto& l : c->listeners)
    if (l.connected) {
      send(l.socket, bye, sizeof bye, MSG_NOSIGNAL | MSG_DONTWAIT);
      close_listener(c, &l);
    }
  close(c->listen_socket);
  c->listen_socket = -1;
  c->listener_count.store(0);
  // Set after the sockets are closed and the slots emptied, so a start that sees it can reuse the
  // core. It has to come before the reference is let go, as the core may be freed by that.
  c->done.store(1, std::memory_order_release);
  core_let_go(c);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Start and stop
// ---------------------------------------------------------------------------------------------

static int open_station_socket(uint16_t port) {
  const int one = 1, zero = 0;
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd >= 0) {
    // With V6ONLY off, one IPv6 socket takes IPv4 connections too. The plain IPv4 socket below is
    // the fallback when IPv6 is missing or its bind fails, and only a failed bind there is logged.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    // Lets the station take its port again soon after a stop, while old connections still linger
    // in the system.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(port);
    if (bind(fd, (sockaddr*)&a, sizeof a) == 0) return fd;
    close(fd);
  }
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  if (bind(fd, (sockaddr*)&a, sizeof a) != 0) {
    fprintf(stderr, "pfstream: bind(%u) failed (%d) - another station on this port?\n", (unsigned)port, errno);
    close(fd);
    return -1;
  }
  return fd;
}

// True when no sender thread of an earlier run is still going (waiting up to 2 s for one).
static bool sender_gone(PfStream* s) {
  // Waits only when an earlier stop left its thread behind. The core must not be reset for a new
  // run while that thread still uses it.
  if (s->sender_adrift && !pf_wait_done(s->core->done, PFSTREAM_STOP_MS)) return false;
  s->sender_adrift = false;
  return true;
}

int pfstream_start(PfStream* s) {
  if (s->running.load()) return 0;
  PfStreamCore* c = s->core;
  if (!c) return -1;
  if (!sender_gone(s)) {
    fprintf(stderr, "pfstream: the last run's sender thread has not ended\n");
    return -1;
  }
  const int fd = open_station_socket(s->port);
  if (fd < 0) return -1;
  if (listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  // Port 0 is replaced by the one the system chose, which the DNS-SD registration below needs. The
  // record keeps it, so a later start asks for the same port again.
  if (getsockname(fd, (sockaddr*)&bound, &len) == 0)
    s->port = ntohs(bound.ss_family == AF_INET6 ? ((sockaddr_in6*)&bound)->sin6_port : ((sockaddr_in*)&bound)->sin_port);
  c->listen_socket = fd;
  // All of this is reset before the thread exists and before running is set, since pfstream_push
  // ignores calls until then. Station time begins again at 0.
  c->clock_start = mono_ns();
  c->sequence = 0;
  c->frame_index = 0;
  c->discontinuity = 1;
  c->written.store(0);
  c->taken.store(0);
  c->push_seq.store(0);
  c->last_push_time.store(0);
  c->written_at_last_push.store(0);
  // A station that starts paused therefore counts its pause from station time 0.
  c->paused_at = 0;
  s->window_start = 0;
  s->window_frames = 0;
  s->last_window_rate = 0;
  s->window_count = 0;
  s->measured_rate = 0;
  c->announced_live = c->live.load();
  c->done.store(0);
  c->on_air.store(1);
  c->references.fetch_add(1);  // the thread's, let go as its last act
  s->running.store(1);
  try {
    s->thread = std::thread(sender_loop, c);
  } catch (...) {
    // Plain subtraction is enough: the record still holds its reference, so the count cannot reach
    // 0. The rest is put back so that a later start can try again.
    c->references.fetch_sub(1);
    close(fd);
    c->listen_socket = -1;
    c->on_air.store(0);
    s->running.store(0);
    return -1;
  }
  char name[kPfInstanceNameBytes];
  pf_dnssd_instance_name(s->display_name, s->machine_name, name, sizeof name);
  PfTxt txt;
  pf_txt_record(&txt, s->app_key, s->display_name, s->kind, s->machine_name, s->session_id);
  const char* items[PF_TXT_KEYS];
  for (int i = 0; i < txt.count; i++) items[i] = txt.items[i];
  // Advertised last, when the port is known and the sender is running. The result is not tested,
  // so start returns 0 whether or not a registration came back.
  s->registration = pf_dnssd_register(name, PF_SERVICE_TYPE, s->port, items, txt.count);
  fprintf(stderr, "pfstream: station %s on :%u (sid %s, %s, tref=%s)\n", s->display_name, (unsigned)s->port,
          s->session_id, s->kind, s->time_ref);
  return 0;
}

void pfstream_stop(PfStream* s) {
  if (!s->running.load()) return;
  // The advertisement goes first, so new receivers are not pointed to a station that is closing.
  // Clearing running then turns away further pushes, and clearing on_air ends the sender loop.
  pf_dnssd_unregister(s->registration);
  s->registration = nullptr;
  s->running.store(0);
  s->core->on_air.store(0);
  // The loop wakes every 5 ms; only a blocked write (of the log, say) holds it longer. A thread
  // left running keeps its reference to the core and touches nothing else.
  if (!pf_join_within(s->thread, s->core->done, PFSTREAM_STOP_MS)) {
    s->sender_adrift = true;
    fprintf(stderr, "pfstream: the sender thread did not end within %d ms; left to finish\n", PFSTREAM_STOP_MS);
  }
  fprintf(stderr, "pfstream: off air\n");
}

void pfstream_destroy(PfStream* s) {
  pfstream_stop(s);
  if (s->core) core_let_go(s->core);  // a thread still running frees it when it ends
  s->core = nullptr;
  free(s->resample_buffer);
  s->resample_buffer = nullptr;
}

void pfstream_set_live(PfStream* s, bool live) {
  // Only sets the flag; the sender thread notices the change on its next round and tells the
  // listeners.
  if (s->core) s->core->live.store(live ? 1 : 0);
}

void pfstream_set_latency_ns(PfStream* s, int64_t ns) {
  if (s->core) s->core->latency.store(ns);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Push (audio thread)
// ---------------------------------------------------------------------------------------------

void pfstream_push(PfStream* s, const float* frames, int count) {
  if (!s || count <= 0 || !s->running.load(std::memory_order_relaxed)) return;
  PfStreamCore* c = s->core;
  const uint64_t w = c->written.load(std::memory_order_relaxed);
  const uint64_t t = c->taken.load(std::memory_order_acquire);
  // A push that does not fit is dropped whole, never in part. With 96000 written and 480 taken,
  // 480 more frames just fit and 481 do not. The sender marks the gap on its next block.
  if (w + (uint64_t)count - t > (uint64_t)PFSTREAM_RING_FRAMES) {
    c->overflow.store(1);
    return;
  }
  for (int i = 0; i < count; i++) {
    const size_t k = (size_t)((w + (uint64_t)i) % PFSTREAM_RING_FRAMES) * 2;
    c->ring[k] = frames[2 * i];
    c->ring[k + 1] = frames[2 * i + 1];
  }
  // The count is odd while the pair is being changed and even again after. Plain loads and stores
  // suffice because a single thread pushes; two at once would spoil both this and `written`.
  const uint32_t seq = c->push_seq.load(std::memory_order_relaxed);
  c->push_seq.store(seq + 1, std::memory_order_relaxed);
  c->last_push_time.store(core_now_ns(c), std::memory_order_release);
  // This is the count before the push, so the time belongs to the first frame of this push and not
  // to its last.
  c->written_at_last_push.store(w, std::memory_order_release);
  c->push_seq.store(seq + 2, std::memory_order_release);
  c->written.store(w + (uint64_t)count, std::memory_order_release);
}

static constexpr double kRates[] = {22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};

// The device's true rate over 2 s windows, snapped to a standard rate; confirmed when two windows in a
// row agree within 0.5%.
static void measure_rate(PfStream* s, int count) {
  const int64_t now = core_now_ns(s->core);
  // 0 stands for "no window yet"; the first push after a start opens one.
  if (s->window_start == 0) {
    s->window_start = now;
    s->window_frames = 0;
  }
  s->window_frames += (uint64_t)count;
  const int64_t elapsed = now - s->window_start;
  if (elapsed < 2000000000LL) return;
  double r = (double)s->window_frames * 1e9 / (double)elapsed;
  s->window_start = now;
  s->window_frames = 0;
  if (r > 1000) {
    for (double std_rate : kRates) {
      const double ratio = std_rate / r;
      // Within 1.5% counts as a match: 44050 measured gives 44100 / 44050 = 1.001 and becomes
      // 44100. The nearest neighbours in the table are over 8% apart, so at most one can match. A
      // rate near none of them stays as measured.
      if (ratio > 0.985 && ratio < 1.015) {
        r = std_rate;
        break;
      }
    }
    s->window_count++;
    if (s->window_count > 1 && s->last_window_rate > 0) {
      const double q = r / s->last_window_rate;
      // Two windows that disagree leave the confirmed rate alone; it changes only when another
      // pair agrees.
      if (q > 0.995 && q < 1.005) s->measured_rate = (float)r;
    }
  } else {
    // So few frames mean the input stalled. Agreement has to be built up again from two new
    // windows.
    s->window_count = 0;
    r = 0;
  }
  s->last_window_rate = r;
}

void pfstream_push_rate(PfStream* s, const float* frames, int count, double rate) {
  if (!s || count <= 0 || !s->running.load(std::memory_order_relaxed)) return;
  measure_rate(s, count);
  // The caller's rate serves until a measured one is confirmed. Near 48000, or with no usable
  // rate, the frames go through unchanged.
  const double use = s->measured_rate > 0 ? (double)s->measured_rate : rate;
  if (use <= 0 || (use > 47999 && use < 48001) || !s->resample_buffer) {
    pfstream_push(s, frames, count);
    return;
  }
  // Position and last frame belong to the old rate, so they are dropped when it changes.
  if (use != s->resample_rate) {
    s->resample_phase = 0;
    s->last_left = s->last_right = 0;
    s->resample_rate = use;
  }
  // Input frames per output frame: 44100 / 48000 = 0.91875. From phase 0, a push of 480 gives 523
  // frames, the position ends at 480.50625, and 0.50625 is carried into the next push so that the
  // spacing stays even.
  const double step = use / (double)PF_RATE;
  double pos = s->resample_phase;
  int made = 0;
  float* out = s->resample_buffer;
  while (pos < (double)count && made < PFSTREAM_RESAMPLE_FRAMES) {
    const double fl = pos < 0 ? -1.0 : (double)(int64_t)pos;
    const int64_t k = (int64_t)fl;
    const float f = (float)(pos - fl);
    const float al = k < 0 ? s->last_left : frames[2 * k], ar = k < 0 ? s->last_right : frames[2 * k + 1];
    // There is no frame after the last one yet, so a position past it, such as 479.6 of 480,
    // blends the last frame with itself.
    const int64_t k1 = k + 1 < count ? k + 1 : count - 1;
    const float bl = frames[2 * k1], br = frames[2 * k1 + 1];
    out[2 * made] = al + f * (bl - al);
    out[2 * made + 1] = ar + f * (br - ar);
    made++;
    pos += step;
  }
  s->resample_phase = pos - (double)count;
  s->last_left = frames[2 * (count - 1)];
  s->last_right = frames[2 * (count - 1) + 1];
  if (made > 0) pfstream_push(s, out, made);
}
