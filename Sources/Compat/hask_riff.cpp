// hask_riff: walks the chunks of a RIFF/WAVE file through the caller's descriptor. Any thread
// but the audio thread; reads with pread only, so the descriptor's offset and any stdio stream
// over it are left as they were. Owns nothing.
#include "hask_riff.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "corva_file_io.h"

constexpr uint64_t kRiffHeadBytes = 12;   // "RIFF", size, "WAVE"
constexpr uint64_t kChunkHeadBytes = 8;   // ID, size

bool hask_riff_pread(int fd, void* out, size_t n, uint64_t off) { return corva_pread_all(fd, out, n, off); }

bool hask_riff_begin(HaskRiffWalk* w, int fd, int max_chunks, uint64_t* file_size) {
  *w = HaskRiffWalk{fd, 0, kRiffHeadBytes, max_chunks < 0 ? 0 : max_chunks, 0};
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  w->file_size = st.st_size > 0 ? (uint64_t)st.st_size : 0;
  if (file_size) *file_size = w->file_size;
  unsigned char head[kRiffHeadBytes];
  return w->file_size >= kRiffHeadBytes && hask_riff_pread(fd, head, sizeof head, 0) &&
         memcmp(head, "RIFF", 4) == 0 && memcmp(head + 8, "WAVE", 4) == 0;
}

bool hask_riff_next(HaskRiffWalk* w, HaskRiffChunk* c) {
  if (w->max_chunks > 0 && w->chunks >= w->max_chunks) return false;
  if (w->next > w->file_size || w->file_size - w->next < kChunkHeadBytes) return false;
  unsigned char head[kChunkHeadBytes];
  if (!hask_riff_pread(w->fd, head, sizeof head, w->next)) return false;
  memcpy(c->id, head, 4);
  c->size = hask_riff_u32(head + 4);
  c->body = w->next + kChunkHeadBytes;
  const uint64_t left = w->file_size - c->body;
  c->present = c->size < left ? c->size : left;
  // An odd size is followed by a pad byte that belongs to no chunk.
  w->next = c->body + c->size + (c->size & 1);
  w->chunks++;
  return true;
}

bool hask_riff_is(const HaskRiffChunk* c, const char* id) { return memcmp(c->id, id, 4) == 0; }

bool hask_riff_read(const HaskRiffWalk* w, const HaskRiffChunk* c, uint64_t offset, void* out, size_t n) {
  if (c->body > w->file_size || offset > w->file_size - c->body || n > w->file_size - c->body - offset) return false;
  return hask_riff_pread(w->fd, out, n, c->body + offset);
}
