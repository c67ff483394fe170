// hask_link: the link input, an input fed by a sibling application. It is not built into this
// application: the module keeps its interface, never connects and delivers no frames. Main
// thread, except hask_link_pull and hask_link_publish, which the audio thread may call. Owns
// nothing.
#pragma once

#include <cstdint>

constexpr int kHaskLinkRecordBytes = 5296;

// The record a running link would use; only `connected` is ever read, and it stays 0.
struct HaskLink {
  int32_t connected;
  uint8_t reserved[kHaskLinkRecordBytes - sizeof(int32_t)];
};

// Zeroes the record, logs "link: not built" and returns -1.
int hask_link_start(HaskLink* link, const char* name, int capacity);
int hask_link_available(const HaskLink* link);  // 0
int hask_link_input_tick(HaskLink* link);       // frames delivered: 0
int hask_link_pull(HaskLink* link, float* left, float* right, int frames, double rate);  // 0
void hask_link_input_step(HaskLink* link, int step);
void hask_link_input_want(HaskLink* link, const char* name);
void hask_link_publish(HaskLink* link, const float* stereo, int frames, unsigned rate);
void hask_link_set_enabled(HaskLink* link, int on);
void hask_link_stop(HaskLink* link);
