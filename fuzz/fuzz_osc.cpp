// fuzz_osc: feeds any bytes, as one datagram, to the two decoders that read the network: the
// remote-control request decoder (with the application's own routes) and the event bus decoder.
// Whatever a decoder accepts must come out whole: a request's arguments a valid JSON object, an
// event's texts terminated. One thread (the fuzzer's); the endpoint record is made once, unbound.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "corva_bus.h"
#include "corva_ctl.h"
#include "corva_json.h"
#include "hask_main_remote.h"

namespace {

void check_terminated(const char* text, size_t cap) {
  if (!memchr(text, '\0', cap)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The endpoint is large (its buffers); one record serves every input. It never opens a socket:
  // only corva_ctl_tick does that.
  static CorvaCtl* ctl = [] {
    CorvaCtl* c = (CorvaCtl*)calloc(1, sizeof(CorvaCtl));
    corva_ctl_init(c, "hask", 19120, "0.0.0", CTL_ALIAS, kCtlAliasCount);
    return c;
  }();
  if (size > (size_t)CORVA_CTL_BUF) return -1;  // larger than any datagram the endpoint receives

  // An exact-size copy, so a read past the datagram is caught.
  uint8_t* copy = (uint8_t*)malloc(size ? size : 1);
  if (size) memcpy(copy, data, size);

  CorvaCtlCall call;
  memset(&call, 0x5A, sizeof call);  // a decoder that leaves a field unwritten shows up below
  const int32_t kind = corva_ctl_decode(ctl, copy, (int32_t)size, &call);
  if (kind < CORVA_CTL_NOT_REQUEST || kind > CORVA_CTL_TOO_LONG) abort();
  if (kind == CORVA_CTL_REQUEST || kind == CORVA_CTL_TOO_LONG) {
    check_terminated(call.fn, sizeof call.fn);
    check_terminated(call.args, sizeof call.args);
    CjValue v;
    if (!cj_parse(call.args, strlen(call.args), &v, nullptr, 0) || v.type != CJ_OBJECT) abort();
  }

  CorvaBusEvent event;
  memset(&event, 0x5A, sizeof event);
  if (corva_bus_decode(copy, (int32_t)size, &event)) {
    check_terminated(event.app, sizeof event.app);
    check_terminated(event.event, sizeof event.event);
    check_terminated(event.payload, sizeof event.payload);
    double d;
    corva_bus_json_num(event.payload, "level_db", &d);
  }
  free(copy);
  return 0;
}
