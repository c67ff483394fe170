// corva_fxbank: every effect rack of the process in one bank: the bus rack, one rack per input
// channel given one, one per received station given one. The main thread makes, shows, ticks,
// draws and shuts racks down; the audio thread calls only the three process entry points, which
// read the published rack pointers and never lock, allocate, log or call the system. The bank owns
// its entries (each a voice, a vocal and a rack) and the scratch plane, until shutdown.
#pragma once

#include <atomic>
#include <cstdint>

#include "corva_fxrack.h"
#include "corva_vocal.h"
#include "corva_voice.h"

struct CorvaDraw;
struct CorvaEvent;

constexpr int kCorvaFxBankRacks = 40;     // entries ever made
constexpr int kCorvaFxBankChannels = 64;  // input channels that can have a rack
constexpr int kCorvaFxBankStations = 16;  // station racks the audio thread can reach
constexpr int kCorvaFxBankSidBytes = 16;  // a station ID with its NUL: 1..15 of [0-9a-f]

// One bank entry, allocated zeroed by the bank and freed only at shutdown, so its rack pointer
// stays valid for the bank's life.
struct CorvaFxBankRack {
  char suffix[40];  // "" for the bus, "-ch%d" (0-based) or "-st-%s"; appended to the bank's stem
  int32_t channel;  // input channel 0..63, or -1 for the bus and station racks
  char sid[kCorvaFxBankSidBytes];  // station ID of a station rack, "" otherwise
  CorvaVoice voice;  // the rack's voice processor (gate and polish)
  CorvaVocal vocal;  // the rack's vocal polish
  CorvaFxRack rack;
};

// A station slot the audio thread looks in: free while its ID is empty and its rack null. The ID
// is written before the rack is published and read by the audio thread only after it saw the rack.
struct CorvaFxBankStation {
  char sid[kCorvaFxBankSidBytes];
  std::atomic<CorvaFxRack*> rack;
};

// One bank per process, held inline by the host, zero at load (then corva_fxbank_init).
struct CorvaFxBank {
  CorvaFxBankRack* items[kCorvaFxBankRacks];  // creation order; main thread only
  int32_t count;
  std::atomic<CorvaFxRack*> bus;                                  // audio thread reads
  std::atomic<CorvaFxRack*> channel_racks[kCorvaFxBankChannels];  // audio thread reads
  CorvaFxBankStation stations[kCorvaFxBankStations];              // audio thread reads
  std::atomic<uint64_t> channel_count;  // channel racks ever published; raised after each one
  std::atomic<uint8_t> pairs[kCorvaFxBankChannels];  // n nonzero: n is the left of the pair n, n+1
  int32_t shown;          // index into items of the rack the editor shows, -1 none
  double rate;            // the rate racks are made for
  int32_t block;          // the largest block in frames
  float gate_floor;       // dB, pushed into every rack each tick
  uint8_t reduce_motion;  // the system's preference, copied into every rack
  uint8_t on_screen;      // the host shows the editor (1 at init), copied into every rack
  char dir[512];          // folder of the rack files; "" = never read or written
  char stem[64];          // file stem ("rack" when none given)
  char key[8];            // short label beside every editor title
  float* scratch;         // `block` floats: the right plane borrowed for a channel run alone
};

// --- main thread ---------------------------------------------------------------------------------
// Every operation ignores a null bank.

// Clears the bank: rate (48000 when 1000 or less), block (4096 when 0 or less), gate floor -34,
// nothing shown, the editor counted as on screen, a zeroed scratch plane.
void corva_fxbank_init(CorvaFxBank* bank, int block, double rate);
// Up to 7 bytes (null = empty), also set on every existing rack.
void corva_fxbank_set_key(CorvaFxBank* bank, const char* key);
// Sets the folder and stem, makes the bus rack (first run: voice polish on at heat 0.5, saved at
// once) and one rack per channel or station rack file in the folder, and shows the bus rack.
void corva_fxbank_restore(CorvaFxBank* bank, const char* dir, const char* stem);
// Shows the rack of the bus, an input channel (0..63; titled "IN n name") or a station (an ID of
// 1..15 characters of [0-9a-f]), making it when it does not exist. Null when it can't be made.
CorvaFxRack* corva_fxbank_show_bus(CorvaFxBank* bank);
CorvaFxRack* corva_fxbank_show_channel(CorvaFxBank* bank, int channel, const char* name);
CorvaFxRack* corva_fxbank_show_station(CorvaFxBank* bank, const char* sid, const char* name);
CorvaFxRack* corva_fxbank_shown(CorvaFxBank* bank);
CorvaFxBankRack* corva_fxbank_shown_rack(CorvaFxBank* bank);
void corva_fxbank_set_gate_db(CorvaFxBank* bank, float db);  // stored as given; racks clamp
void corva_fxbank_set_pair(CorvaFxBank* bank, int channel, bool paired);
// Pushes the gate floor and the reduce-motion and on-screen flags into every rack and ticks it,
// shown or not.
void corva_fxbank_tick(CorvaFxBank* bank, double now);
// Draws the shown rack's editor into rect (x, y, w, h) with the pointer (x, y); with nothing
// shown the first entry is shown first; an empty bank draws nothing. A null rect draws nothing,
// a null pointer counts as far away.
void corva_fxbank_draw(CorvaDraw* draw, CorvaFxBank* bank, const float* rect, const float* pointer, double now);
// Hands an event to the shown rack's editor; whether it was used.
bool corva_fxbank_event(CorvaFxBank* bank, const CorvaEvent* event, float x, float y);
// The first pending rack message in creation order (true), copied into buf.
bool corva_fxbank_message(CorvaFxBank* bank, char* buf, int size);
// Unpublishes every rack, shuts each down (saving its file) and frees the entries and scratch.
// Only after the audio callback has stopped.
void corva_fxbank_shutdown(CorvaFxBank* bank);

// --- audio thread --------------------------------------------------------------------------------

// The channel racks in place on the input planes (a pair as one stereo rack), before the mixer.
// Nothing unless planes exist, 1 <= frames <= block and a channel rack was ever published.
void corva_fxbank_process_inputs(CorvaFxBank* bank, float* const* planes, int channels, int frames, double rate);
// The rack of the station with that ID, if any, on its block.
void corva_fxbank_process_station(CorvaFxBank* bank, const char* sid, float* left, float* right, int frames,
                                  double rate);
// The bus rack, if any, on the summed block.
void corva_fxbank_process_bus(CorvaFxBank* bank, float* left, float* right, int frames, double rate);
// Whether the per-channel hook wants the input planes: once any channel rack exists.
bool corva_fxbank_wants_inputs(const CorvaFxBank* bank);
