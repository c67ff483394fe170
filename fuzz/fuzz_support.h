// fuzz_support: what every fuzz target shares: a private scratch folder that stands in for the
// user's home and configuration folders, and writing one input to a file for the readers that
// take a path. Called from the fuzzer's one thread; the scratch folder lives until the process ends.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

// Makes the scratch folder once and points HOME, the XDG folders and every variable the platform
// layer reads for user folders at it, so no reader or logger ever touches the real home.
// Returns the folder.
inline const std::string& fuzz_scratch() {
  static const std::string folder = [] {
    // Under TMPDIR when set, so the runner that sets it removes whatever a run leaves.
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/hask-fuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
      perror("fuzz: mkdtemp");
      abort();
    }
    const std::string f = tmpl.c_str();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                             "APPDATA", "LOCALAPPDATA", "USERPROFILE", "PENNFOLD_HARROW_DIR"})
      setenv(name, f.c_str(), 1);
    return f;
  }();
  return folder;
}

// Replaces the file at path with the input's bytes (the same path is reused for every input).
inline void fuzz_write(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    perror(path.c_str());
    abort();
  }
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) {
      perror(path.c_str());
      abort();
    }
    done += (size_t)n;
  }
  close(fd);
}

// A folder inside the scratch folder, made once.
inline std::string fuzz_folder(const char* name) {
  const std::string f = fuzz_scratch() + "/" + name;
  mkdir(f.c_str(), 0700);
  return f;
}
