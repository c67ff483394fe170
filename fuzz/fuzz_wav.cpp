// fuzz_wav: feeds any bytes, as a WAV file, to every reader of one: the take reader, the File
// input's header probe (and a first block of its samples as the I/O thread converts them), the
// library's length scan and the start-up repair of a take cut short. One thread (the fuzzer's); each input is written
// over the same scratch file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "hask_library.h"
#include "hask_pa_internal.h"
#include "hask_wav.h"

namespace {

// The File input's view: what the probe promises must hold for the file it looked at.
void probe(const std::string& path, uint64_t size) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) abort();
  hask_pa::WavInfo info;
  const char* why = nullptr;
  if (hask_pa::wav_probe(fd, &info, &why)) {
    const int bytes = hask_pa::sample_bytes(info.format);
    if (bytes < 1 || info.channels < 1 || info.channels > hask_pa::kMaxFileChannels) abort();
    const uint64_t frame_bytes = (uint64_t)bytes * (uint64_t)info.channels;
    if (info.data_offset > size || info.frames > (size - info.data_offset) / frame_bytes) abort();
    const int frames = (int)(info.frames < 64 ? info.frames : 64);
    std::vector<uint8_t> raw((size_t)frames * frame_bytes + 1);
    std::vector<float> stereo((size_t)frames * 2 + 2);
    if (frames > 0 && pread(fd, raw.data(), (size_t)frames * frame_bytes, (off_t)info.data_offset) ==
                          (ssize_t)((size_t)frames * frame_bytes)) {
      const int dst = info.channels < 2 ? info.channels : 2;
      hask_pa::to_float(info.format, raw.data(), info.channels, stereo.data(), dst, frames);
    }
  } else if (!why || !why[0]) {
    abort();  // a refusal always says why
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz_folder("wav") + "/take.wav";
  fuzz_write(path, data, size);

  float* frames = nullptr;
  int64_t count = -1;
  double rate = -1;
  if (hask_wav_read(path.c_str(), &frames, &count, &rate) == 0) {
    if (count < 0 || (count > 0 && !frames) || !(rate > 0)) abort();
    // Touch every frame: a count larger than the allocation shows here.
    volatile float sum = 0;
    for (int64_t i = 0; i < count * 2; i++) sum = sum + frames[i];
  } else if (frames || count != 0 || rate != 0) {
    abort();  // a failure hands back null, 0, 0
  }
  free(frames);

  probe(path, size);

  int32_t scan_rate = 0;
  const double seconds = wav_seconds(path.c_str(), &scan_rate);
  if (!(seconds >= 0) || std::isinf(seconds)) abort();

  // Start-up recovery reads a header it may have to fix; last, since it can cut the file.
  const int64_t kept = hask_wav_repair(path.c_str());
  if (kept > 0 && (uint64_t)kept > size / 4) abort();  // at least 4 bytes per stereo frame
  return 0;
}
