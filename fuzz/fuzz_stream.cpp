// fuzz_stream: feeds any bytes, as what a broadcast connection received, through both ends' frame
// readers (the station's 1,020-byte and the listener's 8,188-byte limit) and every reader of a frame's
// fields: the audio fields, the probe mark and the JSON key reader. Checks each frame stays inside the
// bytes received and each value read fits its buffer. One thread (the fuzzer's); keeps nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "pfstream_proto.h"

namespace {

void read_all(const uint8_t* data, size_t size, uint32_t limit) {
  size_t at = 0;
  for (;;) {
    PfFrame f;
    const PfReadResult r = pf_frame_read(data + at, size - at, limit, &f);
    if (r != PF_READ_FRAME) return;
    if (f.consumed > size - at || f.length > limit) abort();
    if (f.well_formed) {
      if (f.payload + f.payload_bytes > data + at + f.consumed) abort();
      PfAudioView v;
      if (pf_audio_read(f, &v)) {
        if (v.frames < 1 || v.frames > 4096) abort();
        if (v.samples && v.samples + (size_t)v.frames * 4 > data + at + f.consumed) abort();
      }
      (void)pf_subscribe_is_probe(f);
      for (const char* key : {"sid", "an", "dev", "kind", "state"}) {
        char out[9];
        const size_t n = pf_json_value(f.payload, f.payload_bytes, key, out, sizeof out);
        if (n >= sizeof out || out[n] != 0) abort();
      }
    }
    at += f.consumed;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  read_all(data, size, PF_STATION_READ_LIMIT);
  read_all(data, size, PF_LISTENER_READ_LIMIT);
  return 0;
}
