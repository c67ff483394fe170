// hask_riff: the one walk over the chunks of a RIFF/WAVE file, shared by every WAV header reader
// (the take reader, the File input's probe, the library's length reader, the cut worker), and the
// little-endian field readers and writers their headers use. Any thread but the audio thread; a
// walk owns nothing: it reads through the caller's descriptor with pread and never moves its offset.
#pragma once

#include <cstddef>
#include <cstdint>

// One chunk as its header declares it. The walker does not judge the size: `present` says how
// many of the declared bytes the file really holds, so each reader keeps its own rule for a
// chunk cut short by the end of the file.
struct HaskRiffChunk {
  char id[4];
  uint32_t size;     // declared size, without the pad byte of an odd size
  uint64_t body;     // offset of the chunk's first byte after its 8-byte header
  uint64_t present;  // bytes of the body inside the file: min(size, file size - body)
};

struct HaskRiffWalk {
  int fd;
  uint64_t file_size;
  uint64_t next;      // offset of the next chunk header
  int max_chunks;     // 0: no bound but the file's size
  int chunks;         // chunk headers handed out so far
};

// Starts a walk over an open file: it must be at least 12 bytes of "RIFF", a size and "WAVE".
// max_chunks bounds the walk (0: none; every chunk moves the walk at least 8 bytes on, so the
// file's size bounds it anyway). False when the descriptor can't be measured or read, or the
// file is not RIFF/WAVE; *file_size (when given) is filled either way once it was measured.
bool hask_riff_begin(HaskRiffWalk* w, int fd, int max_chunks, uint64_t* file_size = nullptr);

// The next chunk's header; the walk then moves past its body and the pad byte of an odd size.
// False at the end: fewer than 8 bytes left, the bound reached, or a failed read.
bool hask_riff_next(HaskRiffWalk* w, HaskRiffChunk* c);

// True when the chunk's four-character ID is `id` (e.g. "fmt ", "data").
bool hask_riff_is(const HaskRiffChunk* c, const char* id);

// Reads n bytes from the chunk's body at `offset` into out; false when they are not all in the
// file or the read fails. Whether they are inside the declared size is the caller's to check.
bool hask_riff_read(const HaskRiffWalk* w, const HaskRiffChunk* c, uint64_t offset, void* out, size_t n);

// pread of exactly n bytes at off (retrying on EINTR and short reads); false when they can't be read.
// The kit's corva_pread_all under the walk's name.
bool hask_riff_pread(int fd, void* out, size_t n, uint64_t off);

// Little-endian fields of a RIFF header.
inline uint16_t hask_riff_u16(const unsigned char* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline uint32_t hask_riff_u32(const unsigned char* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline void hask_riff_put_u16(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)(v & 0xFF);
  p[1] = (unsigned char)((v >> 8) & 0xFF);
}
inline void hask_riff_put_u32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (unsigned char)((v >> (8 * i)) & 0xFF);
}
