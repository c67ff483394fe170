// pfrecv: the broadcast receiver. A table of 12 station slots; a network thread reads each connected
// station's frames into its ring (the write position published after the samples); a discovery thread
// (pfrecv_discovery.cpp) finds stations by the loopback sweep, DNS-SD, the configured peers and the
// tailnet, and dials the wanted ones; on the audio thread pfrecv_mix reads every
// connected station through a 60 ms jitter buffer with drift correction, hands each block to the tap
// (published as one pointer) and adds it to the output, taking no lock and allocating nothing. The main
// thread lists, wants and sets the tap. Owns its threads, sockets, rings and input buffers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "pfrecv_discover.h"
#include "pfstream_proto.h"

struct PfDnssdBrowse;

constexpr int PFRECV_STATIONS = 12;
constexpr int PFRECV_RING_FRAMES = 65536;
constexpr int PFRECV_INPUT_BYTES = 8192;
constexpr int PFRECV_TAP_FRAMES = 8192;
constexpr int PFRECV_TARGET_FRAMES = 2880;    // 60 ms at 48 kHz kept in hand
constexpr int PFRECV_HIGH_FRAMES = 11520;     // 240 ms: more than this (plus a block) jumps back
constexpr uint64_t PFRECV_GAP_LIMIT = 24000;  // index gaps below this are filled with silence
constexpr uint64_t PFRECV_RETRY_MS = 2000;
constexpr int PFRECV_JOIN_MS = 3000;  // destroy waits this long for each thread
constexpr int PFRECV_IDLE_MS = 1000;  // the longest idle wait of a thread with nothing to do

enum PfRecvState { PFRECV_IDLE = 0, PFRECV_CONNECTING = 1, PFRECV_LIVE = 2, PFRECV_PAUSED = 3,
                   PFRECV_OFF_AIR = 4, PFRECV_LOST = 5 };

// One station's block at the device rate, on the audio thread; it may change the samples in place.
typedef void (*PfRecvTap)(void* user, const char* session_id, float* left, float* right, int frames,
                          double rate);

struct PfRecvListing {
  char session_id[9];
  char name[32];
  char machine[64];
  char kind[16];
  int local;
  int wanted;
  int state;
  float level;
};

struct PfRecvStation {
  int used;
  char session_id[9];
  char name[32];
  char machine[64];
  char kind[16];
  char host[96];
  int port;
  int local;
  int wanted;
  int state;
  int bye;
  uint64_t seen_at;
  uint64_t retry_at;
  int socket;
  uint8_t* input;  // PFRECV_INPUT_BYTES
  int input_length;
  uint64_t next_index;
  int has_index;
  float* ring;  // PFRECV_RING_FRAMES stereo frames
  std::atomic<uint64_t> write_position;
  std::atomic<uint64_t> anchor;
  std::atomic<int> connected;
  std::atomic<int> reset;
  std::atomic<float> level;
  double read_position;  // audio thread's
  int synced;            // audio thread's
};

// The tap and its user as one record, so the audio thread loads both with one pointer.
struct PfRecvTapBinding {
  PfRecvTap tap;
  void* user;
};

struct PfRecv {
  std::recursive_mutex lock;
  // Ends the idle waits of the network thread (no station connected) and the discovery thread (no
  // station waited for, no discovery asked): notified, under the lock, when a station is wanted,
  // connected or lost, discovery is asked for, and at destroy.
  std::condition_variable_any idle;
  PfRecvStation stations[PFRECV_STATIONS];
  char own_name[32];
  char own_machine[64];
  char own_session_id[9];
  int own_port;
  int probe_first, probe_last;
  std::atomic<int> running;
  std::atomic<int> browse;
  int closing;
  std::thread network_thread, discovery_thread;
  // The caller and each running thread hold a reference; the last to let go frees the record, so
  // a thread left running by destroy never touches freed memory.
  std::atomic<int> references;
  std::atomic<int> network_done, discovery_done;
  PfDnssdBrowse* browse_handle;  // the lock guards these three
  int browsing;
  uint64_t browse_started;
  uint64_t next_probe;
  char peers[16][96];
  int peer_count;
  char tailnet_hosts[kPfTailnetHostsMax][kPfTailnetHostBytes];
  int tailnet_host_count;
  std::atomic<int> tailnet_on;
  std::atomic<int> tailnet_online;
  uint64_t next_peer_probe;
  uint64_t next_tailnet_run;
  std::atomic<const PfRecvTapBinding*> tap;
  PfRecvTapBinding tap_bindings[4];  // written round, so the one the audio thread holds is never rewritten
  int tap_next;
  float* tap_left;
  float* tap_right;
};

// The receiver, its threads running; null when it could not be made. Texts are cut to 31, 63 and 8
// bytes (null as empty). Main thread.
PfRecv* pfrecv_create(const char* own_name, const char* own_machine, const char* own_session_id, int own_port,
                      int probe_first, int probe_last);
// Ends the threads (waiting up to 3 s for each), stops the DNS-SD browse, closes every connection
// and frees the record; a thread still running at its limit is left to end alone and frees the record
// then. Main thread; the record is not used afterwards (nor mixed).
void pfrecv_destroy(PfRecv* r);
// Discovery wanted or not; switching it on sweeps the local ports in the next round.
void pfrecv_browse(PfRecv* r, bool on);
// The configured peer names (split on blanks, commas and semicolons; at most 16 of 95 bytes) and
// whether the tailnet is searched.
void pfrecv_set_peers(PfRecv* r, const char* names, bool tailnet);
// Online tailnet peers, -1 when unknown or for a null receiver.
int pfrecv_tailnet_count(const PfRecv* r);
// The used slots in slot order, at most max and 12; how many rows were filled.
int pfrecv_list(PfRecv* r, PfRecvListing* rows, int max);
// Wants (or no longer wants) the station with this session ID; a new ID takes a free slot.
void pfrecv_want(PfRecv* r, const char* session_id, const char* name, const char* machine, bool want);
// True while a station is wanted or still connected: the mix then reads stations at the device's
// pace. False for a null receiver.
bool pfrecv_taking(PfRecv* r);
// Sets the per-station tap (null clears it). Any thread but the audio thread.
void pfrecv_set_tap(PfRecv* r, PfRecvTap tap, void* user);
// Audio thread: adds every connected station to left and right (frames at the device rate).
void pfrecv_mix(PfRecv* r, float* left, float* right, int frames, double rate);
// Enters a sighting of a station (discovery's answer): ignored for an empty or own ID; a host replaces
// the slot's only when the slot is not connected and the sighting is local or the slot's is not.
void pfrecv_seen(PfRecv* r, const char* session_id, const char* name, const char* machine, const char* kind,
                 const char* host, int port, int local);
// The receiver's millisecond tick (monotonic).
uint64_t pfrecv_tick_ms();
