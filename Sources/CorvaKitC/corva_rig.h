// corva_rig: the input rig's records that other modules exchange with it. For now the device
// binding: what the capture engine fills on every stream opening and the rig reads on the main
// thread. Plain data; any thread may hold one, the filler owns it.
#pragma once

#include <cstdint>

constexpr int kCorvaRigKeyBytes = 200;
constexpr int kCorvaRigApiBytes = 16;
constexpr int kCorvaRigNameBytes = 128;
constexpr int kCorvaRigMaxChannels = 64;  // input channels a stream may deliver
constexpr int kCorvaRigChannelNameBytes = 64;

// The input rig's binding to the device in use, filled by the capture engine on every stream
// opening. The rig reads it on the main thread once the engine reports a new binding.
struct CorvaRigDevice {
  char key[kCorvaRigKeyBytes];    // "<host API slug>:<device key>", empty when it does not fit
  char api[kCorvaRigApiBytes];    // host API slug: "alsa", "file"
  char name[kCorvaRigNameBytes];  // the device's own name
  int32_t channels;               // the stream's input channels, 1..64
  int32_t device_inputs;          // the device's inputs (at least channels), at most 64
  double rate;
  char channel_names[kCorvaRigMaxChannels][kCorvaRigChannelNameBytes];  // empty: none known
};
