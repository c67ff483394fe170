// The benchmarks' sound input: the engine opens a device at init, here the File input on a short
// silent WAV in a folder of the benchmark's own, so a benchmark runs the same on machines with and
// without a sound card. The benchmark plays the device itself through the engine's callback.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "hask_wav.h"

struct BenchInput {
  std::string path;
  explicit BenchInput(double rate) {
    char dir[] = "/tmp/hask-bench-XXXXXX";
    if (!mkdtemp(dir)) return;
    path = std::string(dir) + "/silence.wav";
    unsigned char header[kHaskWavHeaderBytes];
    hask_wav_make_header(header, 0, 16, rate);
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    fwrite(header, 1, sizeof header, f);
    fclose(f);
    setenv("PENNFOLD_AUDIO_FILE", path.c_str(), 1);
  }
  ~BenchInput() {
    if (path.empty()) return;
    unlink(path.c_str());
    rmdir(path.substr(0, path.rfind('/')).c_str());
  }
};
