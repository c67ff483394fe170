// pfstream_proto: the broadcast stream's wire and disk forms, shared by the station (pfstream) and the
// listener (pfrecv): frame header, the seven frame types and their payloads, the JSON texts and their
// bounded key reader, sample coding, timestamps, the DNS-SD instance name and TXT record, the session ID
// and its file, and which peer addresses a station serves. Pure functions over caller buffers, any
// thread; the audio-frame builder allocates nothing. Owns no state.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

// [SECTION] Constants of the wire

constexpr int PF_HEADER_BYTES = 8;  // length (4), magic "PF" (2), version (1), type (1)
constexpr uint8_t PF_VERSION = 1;
constexpr int PF_RATE = 48000;
constexpr int PF_BLOCK_FRAMES = 480;
constexpr int PF_AUDIO_HEAD_BYTES = 36;                              // header and audio fields
constexpr int PF_AUDIO_BYTES = PF_AUDIO_HEAD_BYTES + PF_BLOCK_FRAMES * 4;  // 1956, length field 1952
constexpr int PF_PONG_BYTES = 32;
constexpr int PF_BYE_BYTES = 8;
constexpr uint32_t PF_STATION_READ_LIMIT = 1020;   // longest frame length a station takes in
constexpr uint32_t PF_LISTENER_READ_LIMIT = 8188;  // longest frame length a listener takes in
constexpr int PF_HELLO_ROOM = 320;                 // the hello is formatted into this many bytes
constexpr uint16_t PF_STATION_PORT = 47480;
constexpr int PF_PROBE_PORT_FIRST = 47480;
constexpr int PF_PROBE_PORT_LAST = 47497;
constexpr char PF_SERVICE_TYPE[] = "_pf-stream._tcp";
// The mark a discovery probe appends to its subscribe text: 13 bytes, no terminator on the wire.
constexpr char PF_PROBE_MARK[] = ",\"probe\":true";
constexpr size_t PF_PROBE_MARK_BYTES = sizeof PF_PROBE_MARK - 1;
// Samples at or below this magnitude make a block silent (2^-16).
constexpr float PF_SILENCE = 1.52587890625e-05f;

enum PfType : uint8_t {
  PF_HELLO = 1,
  PF_AUDIO = 2,
  PF_STATE = 3,
  PF_BYE = 4,
  PF_SUBSCRIBE = 0x10,
  PF_PING = 0x11,
  PF_PONG = 0x12,
};

enum PfAudioFlag : uint8_t { PF_FLAG_DISCONTINUITY = 1, PF_FLAG_SILENT = 2 };

// [SECTION] Frames

// Writes the 8-byte header for a payload of `payload_bytes`.
void pf_put_header(uint8_t* out, uint32_t payload_bytes, uint8_t type);
// A frame whose payload is a text (hello, state, subscribe) or nothing (bye): header and payload into
// out. The frame's byte count, or 0 when it does not fit `capacity`.
size_t pf_frame_text(uint8_t* out, size_t capacity, uint8_t type, const char* text, size_t n);

enum PfReadResult {
  PF_READ_MORE = 0,     // fewer bytes than one whole frame: wait for more
  PF_READ_FRAME = 1,    // one frame; `consumed` bytes are to be removed from the front
  PF_READ_TOO_LONG = 2, // the length field exceeds the end's limit: the connection is closed
};

struct PfFrame {
  uint32_t length;       // the length field: bytes after it
  bool well_formed;      // length at least 4, magic "PF", version 1
  uint8_t type;
  const uint8_t* payload;
  uint32_t payload_bytes;
  size_t consumed;       // length + 4
};

// Reads the first frame of a connection's buffered bytes under the end's limit (Part of both ends'
// read loops). A frame that is not well formed is still cut off whole so the caller can drop it or
// close the connection, as its end does.
PfReadResult pf_frame_read(const uint8_t* data, size_t have, uint32_t limit, PfFrame* out);

// [SECTION] JSON texts

struct PfHelloFields {
  const char* app;
  const char* an;
  const char* kind;
  const char* dev;
  const char* sid;
  int frames;
  const char* tref;
  int64_t lat_ns;
  uint64_t idx;
};
// The hello text with its fixed key order, formatted into out (PF_HELLO_ROOM bytes at most) and cut
// at 319 bytes like the family's other stations; the text's byte count.
size_t pf_hello_text(char* out, size_t capacity, const PfHelloFields& f);
// The subscribe text, with the probe mark when probe is set; the byte count (cut to fit).
size_t pf_subscribe_text(char* out, size_t capacity, const char* app, const char* an, const char* dev,
                         bool probe);
// "{"state":"live"}" or "{"state":"paused"}".
const char* pf_state_text(bool live);
// Whether a subscribe frame is a probe: its length field is 16 or more and its payload holds the mark.
bool pf_subscribe_is_probe(const PfFrame& f);

// The string value of the first quoted key in a payload that is not terminated: blanks, tabs and
// colons after the key are skipped and, when a double quote follows, the bytes up to the next double
// quote are copied (escapes kept as they are), cut to capacity - 1. Any other byte, or no closing
// quote, gives an empty value. The value's byte count.
size_t pf_json_value(const uint8_t* payload, size_t n, const char* key, char* out, size_t capacity);

// [SECTION] Audio frames

// One float sample to the wire: clamped to [-1, 1], times 32767, truncated toward zero.
int16_t pf_sample_encode(float v);
// True when every one of the 2 × frames samples is at most 2^-16 in magnitude.
bool pf_block_silent(const float* lr, int frames);

struct PfAudioStamp {
  uint32_t sequence;
  uint64_t index;
  uint64_t timestamp_ns;
  bool discontinuity;
};
// Builds one audio frame of 480 interleaved stereo frames: PF_AUDIO_BYTES, or PF_AUDIO_HEAD_BYTES
// with the silent flag when the block is silent. out holds PF_AUDIO_BYTES. The byte count.
size_t pf_audio_frame(uint8_t* out, const PfAudioStamp& stamp, const float* lr);

struct PfAudioView {
  uint8_t codec, channels, flags;
  uint32_t sequence;
  uint32_t frames;
  uint64_t index;
  uint64_t timestamp_ns;
  const uint8_t* samples;  // null for a silent block
};
// Reads an audio frame's fields; false when the length is below 32, the codec is not 1, the channels
// not 2, the frame count not 1 to 4096, or (not silent) the samples do not fit the frame.
bool pf_audio_read(const PfFrame& f, PfAudioView* out);

// The station's stamp for the block starting at ring frame c: last push time + latency + (c - written
// at that push) × 10^9 / 48000 (toward zero); below 1 gives 0.
uint64_t pf_timestamp(int64_t last_push_ns, int64_t latency_ns, uint64_t c, uint64_t written_at_push);
// Frames of the timeline that pass in ns nanoseconds (rounded down).
uint64_t pf_ns_to_frames(int64_t ns);

// A pong (PF_PONG_BYTES) echoing the first 8 payload bytes of a ping, with the two station times.
void pf_pong_frame(uint8_t* out, const uint8_t* ping8, uint64_t received_ns, uint64_t sent_ns);
// Big-endian readers and writers of the wire's numbers.
uint32_t pf_get_u32(const uint8_t* p);
uint64_t pf_get_u64(const uint8_t* p);
void pf_put_u32(uint8_t* p, uint32_t v);
void pf_put_u64(uint8_t* p, uint64_t v);

// [SECTION] DNS-SD record

// The instance name is pf_dnssd_instance_name's (pf_dnssd.h).

constexpr int PF_TXT_KEYS = 11;
struct PfTxt {
  char items[PF_TXT_KEYS][80];  // "key=value", in the record's order
  int count;
};
void pf_txt_record(PfTxt* out, const char* app, const char* an, const char* kind, const char* dev,
                   const char* sid);

// [SECTION] Session ID

// A new ID from the clock counter, the process ID and the millisecond tick, mixed as the family does;
// out holds 9 bytes.
void pf_sid_make(char* out, uint64_t counter, uint32_t pid, uint64_t tick_ms);
// The first 8 bytes are digits or a to f.
bool pf_sid_valid(const char* text, size_t n);
// Loads the ID kept in "<dir>/stream.<app>.sid" (taking over a valid "<dir>/stream.sid" once), or makes
// a new one and writes it. With dir null or empty a new ID is made and not kept. out holds 9 bytes.
void pf_sid_load(char* out, const char* dir, const char* app);

// [SECTION] Who may listen

// Whether a peer address may be served: loopback, RFC 1918, link-local, IPv6 ULA, 100.64.0.0/10, and
// IPv4-mapped IPv6 forms of the IPv4 ones.
bool pf_addr_allowed(const sockaddr* addr, socklen_t len);
