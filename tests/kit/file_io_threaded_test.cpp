// The complete writer across short writes: a pipe takes only what its buffer holds at a time, and
// every byte still arrives, in order, while a reader on another thread drains it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "corva_file_io.h"

namespace {

TEST(FileIoThreaded, EveryByteArrivesAcrossShortWrites) {
  int fds[2];
  ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
  ASSERT_GT(fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
  std::string bytes(1 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (char)(i * 7 + i / 251);
  std::string got;
  std::thread reader([&] {
    char buf[1000];  // less than the pipe holds: the writer meets a full pipe again and again
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, (size_t)n);
  });
  const bool whole = corva_write_all(fds[1], bytes.data(), bytes.size());
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_TRUE(whole);
  EXPECT_EQ(bytes.size(), got.size());
  EXPECT_TRUE(got == bytes);
}

}  // namespace
