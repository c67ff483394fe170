// corva_ctl_client: the client side of the remote control — one call at a time to an endpoint on
// 127.0.0.1, and its answer. Tools and tests use it; the applications only serve. Main thread
// only: the message buffer is static. The asker record owns its socket while a call is pending.
#pragma once

#include <cstdint>

struct CorvaCtlAsker {
  int32_t sock;
  double sent;
  uint8_t waiting;
  char app[32];
  char fn[64];
};

// Gives up any pending call and sends "/pennfold/<app>/fn/<fn>" with the arguments ("{}" when null
// or empty); true when the request went out whole.
bool corva_ctl_ask(CorvaCtlAsker* a, const char* app, int32_t port, const char* fn,
                   const char* args, double now);
// 1 answered (the reply copied), 0 still waiting, -1 failed or timed out.
int32_t corva_ctl_answer(CorvaCtlAsker* a, char* buf, int32_t cap, double now, double timeout);
void corva_ctl_ask_end(CorvaCtlAsker* a);
