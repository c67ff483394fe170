// corva_ctl_client: one remote-control call and its answer (see corva_ctl_client.h). Main thread
// only. The asker owns its socket while waiting; the message buffer is one static array.
#include "corva_ctl_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "corva_ctl.h"
#include "corva_net.h"
#include "corva_osc.h"
#include "corva_text.h"

// Zero in sock marks an asker without a socket, so repeated calls are harmless. Clearing it after
// close keeps a later call from closing a descriptor number the system has handed out again.
void corva_ctl_ask_end(CorvaCtlAsker* a) {
  if (!a) return;
  if (a->sock > 0) close(a->sock);
  a->sock = 0;
  a->waiting = 0;
}

bool corva_ctl_ask(CorvaCtlAsker* a, const char* app, int32_t port, const char* fn,
                   const char* args, double now) {
  if (!a) return false;
  // Runs before the arguments are checked, so even a refused ask drops the call that was pending.
  corva_ctl_ask_end(a);
  if (!app || !*app || !fn || !*fn || port <= 0 || port > 65535) return false;
  char address[160];
  const int k = snprintf(address, sizeof address, "/pennfold/%s/fn/%s", app, fn);
  // snprintf returns the length it needed, so 160 or more means the address was cut and would name
  // another function.
  if (k <= 0 || (size_t)k >= sizeof address) return false;
  static uint8_t msg[CORVA_CTL_BUF];  // main thread only
  const int32_t len =
      corva_ctl_encode(msg, sizeof msg, address, args && *args ? args : "{}", nullptr, false, 0);
  if (len <= 0) return false;
  const int32_t s = corva_sock_udp(false);
  if (!s) return false;
  const sockaddr_in to = corva_sock_addr(CORVA_LOOPBACK_ADDR, port);
  // The record is filled only after a whole send; any earlier return leaves the asker idle.
  if (corva_sock_sendto(s, msg, len, &to) != len) {
    close(s);
    return false;
  }
  a->sock = s;
  a->sent = now;
  a->waiting = 1;
  corva_text_cut(a->app, sizeof a->app, app);
  corva_text_cut(a->fn, sizeof a->fn, fn);
  return true;
}

int32_t corva_ctl_answer(CorvaCtlAsker* a, char* buf, int32_t cap, double now, double timeout) {
  if (!a || !a->waiting || a->sock <= 0) return -1;
  static uint8_t msg[CORVA_CTL_BUF];  // main thread only
  char want[96];
  snprintf(want, sizeof want, "/pennfold/%s/ack", a->app);
  for (;;) {
    // MSG_TRUNC makes recv return the datagram's full length, so an oversized one is recognised
    // and skipped below instead of parsed cut.
    const ssize_t r = recv(a->sock, msg, sizeof msg, MSG_TRUNC);
    if (r < 0) {
      if (errno == EINTR) continue;
      // Nothing is queued now; leave the loop to look at the clock.
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      corva_ctl_ask_end(a);  // ECONNREFUSED: nobody listens on that port
      return -1;
    }
    if (r > (ssize_t)sizeof msg) continue;
    int32_t p = 0, l;
    const char *address, *tags, *fn, *reply;
    const int32_t n = (int32_t)r;
    // Address, tags, function and reply are read in that order, p moving past each. A mismatch
    // drops the datagram and tries the next.
    if (!corva_osc_get_str(msg, n, &p, CORVA_OSC_ADDRESS_MAX, &address, &l) ||
        strcmp(address, want) != 0)
      continue;
    if (!corva_osc_get_str(msg, n, &p, CORVA_OSC_TAGS_MAX, &tags, &l) || strcmp(tags, ",ss") != 0)
      continue;
    if (!corva_osc_get_str(msg, n, &p, -1, &fn, &l) || strcmp(fn, a->fn) != 0) continue;
    if (!corva_osc_get_str(msg, n, &p, -1, &reply, &l)) continue;
    if (buf && cap > 0) {
      // Cut on a whole UTF-8 character when the reply is longer than the buffer.
      const size_t c = corva_text_fit(reply, (size_t)l, (size_t)(cap - 1));
      memcpy(buf, reply, c);
      buf[c] = '\0';
    }
    corva_ctl_ask_end(a);
    return 1;
  }
  // Tested once the queue is drained, so an answer already queued wins over an expired timeout.
  if (now - a->sent > timeout) {
    corva_ctl_ask_end(a);
    return -1;
  }
  return 0;
}
