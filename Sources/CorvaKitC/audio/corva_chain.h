// corva_chain: chains, playlists of sound files ("links") each trimmed to an in and out point and
// overlapping the one before by a slide with a linear crossfade, kept as small JSON ".chain"
// files; laid out on a timeline, edited, saved, and mixed down to one stereo buffer so that a
// chain reads as audio. The spans of the last four chains mixed are kept so a player can tell
// which link sounds. Chains are single-threaded values; the span cache has its own lock.
#pragma once

#include <cstdint>

#include "corva_audio.h"

constexpr int kCorvaChainPathBytes = 520;
constexpr int kCorvaChainNameBytes = 128;
// A chain holds at most this many links: a file with more is refused whole ("TOO MANY LINKS").
constexpr int kCorvaChainMaxLinks = 256;
// A gap (a negative slide) is at most this long; a longer one, or a slide that is no finite
// number, counts as this gap or as no slide.
constexpr double kCorvaChainMaxGapSeconds = 60.0;
// A mixdown holds at most this many frames (1 GiB of stereo floats); a longer one is refused
// ("CHAIN TOO LONG") before anything is allocated.
constexpr int64_t kCorvaChainMaxMixFrames = int64_t{1} << 27;

struct CorvaChainLink {
  char file[kCorvaChainPathBytes];  // the sound file, absolute after loading
  double in;                        // start in the file, seconds; below 0 means 0
  double out;                       // end in the file, seconds; negative means the file's end
  double slide;                     // overlap with the link before, seconds; negative is a gap
};

struct CorvaChain {
  char path[kCorvaChainPathBytes];
  char name[kCorvaChainNameBytes];
  CorvaChainLink* links;  // owned
  int32_t count;
  int32_t cap;
};

// Each link's place in a mix: pairs of start and end seconds, and the mix length.
struct CorvaChainSpans {
  double* spans;  // count pairs
  int64_t count;
  double total;
};

bool corva_chain_is(const char* path);
// Folder and stem of a sound file plus ".chain"; false (out emptied) when it does not fit.
bool corva_chain_default_path(const char* media_path, char* out, int size);
void corva_chain_init(CorvaChain* chain, const char* path);
void corva_chain_free(CorvaChain* chain);
// Reads the chain file (16 MiB at most); false when it is no chain or holds more than
// kCorvaChainMaxLinks links (then no links), with "NOT A CHAIN" or "TOO MANY LINKS" in *why when
// given.
bool corva_chain_load(CorvaChain* chain, const char* path, const char** why = nullptr);
// Writes the file through "<path>.tmp" and a rename; false leaves the old file alone.
bool corva_chain_save(const CorvaChain* chain);
int32_t corva_chain_find(const CorvaChain* chain, const char* file);
// False for a null chain, no file, no memory or a chain already holding kCorvaChainMaxLinks.
bool corva_chain_insert(CorvaChain* chain, int at, const char* file);
void corva_chain_remove(CorvaChain* chain, int index);
bool corva_chain_move(CorvaChain* chain, int from, int to);
// Seconds kept of a file of that duration.
double corva_chain_kept(const CorvaChainLink* link, double duration);
// The timeline from each link's duration (0 when unread): starts, kept lengths and the slides
// used (gaps bounded as above); the link count, and the total into *total (may be null).
int32_t corva_chain_layout(const CorvaChain* chain, const double* durations, double* starts, double* kept,
                           double* slides, double* total);
// Mixes decoded links (null entries count as unread) into stereo at rate (the first decoded
// link's rate when not above 0); spans_out (may be null) gets each link's place. False, with
// nothing allocated, when the mix would pass kCorvaChainMaxMixFrames.
bool corva_chain_mix(const CorvaChain* chain, const CorvaAudio* const* audios, CorvaAudio* out,
                     CorvaChainSpans* spans_out, double rate);
// Decodes every link and mixes them, each source file decoded once however many links name it:
// 0 done, -1 cancelled, -2 nothing made ("EMPTY CHAIN", "TOO MANY LINKS", "NO LINK COULD BE
// READ", "CHAIN TOO LONG", "NOTHING TO MIX" or the first link's decode error in err).
int32_t corva_chain_flatten(const CorvaChain* chain, CorvaAudio* out, CorvaChainSpans* spans_out,
                            const CorvaCancelWord* cancel, char* err, int err_size);
// A copy of the spans last mixed for that chain path; false when none are kept.
bool corva_chain_spans(const char* path, CorvaChainSpans* out);
// The link sounding at that second (the later one inside an overlap); -1 for none.
int32_t corva_chain_link_at(const CorvaChainSpans* spans, double seconds);
void corva_chain_map_free(CorvaChainSpans* spans);
