// corva_update_fetch: the feed and the archive through libcurl (https only), or a local archive
// read as a regular file. The update thread calls it; no state beyond libcurl's global set-up.
#include "corva_update_fetch.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "corva_file_io.h"

namespace {

constexpr long kFeedConnectSeconds = 20;
constexpr long kFileConnectSeconds = 60;
constexpr long kStallBytesPerSecond = 1;  // below this for the stall time, a transfer has stalled
constexpr long kFeedStallSeconds = 20;
constexpr long kFileStallSeconds = 60;
constexpr long kMaxRedirects = 5;
constexpr size_t kFeedMaxBytes = 1 << 20;
constexpr size_t kCopyChunk = 1 << 16;
constexpr const char* kNoNetwork = "NO NETWORK";
constexpr const char* kNoAnswer = "THE SITE DID NOT ANSWER";

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The options both transfers share: https for the request and every redirect, peer and host
// checked, no signals (the update thread is not the main thread), limits on connecting and on a
// stalled transfer.
CURL* make_handle(const char* url, long connect_s, long stall_s) {
  global_init();
  CURL* c = curl_easy_init();
  if (!c) return nullptr;
  curl_easy_setopt(c, CURLOPT_URL, url);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, connect_s);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stall_s);
  // Nothing cached between checks: every check asks the site again.
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  const char* ca = getenv(kCorvaUpdateCaEnv);
  if (ca && ca[0]) {
    curl_easy_setopt(c, CURLOPT_CAINFO, ca);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  return c;
}

size_t to_string(char* data, size_t size, size_t n, void* user) {
  std::string* body = (std::string*)user;
  const size_t bytes = size * n;
  if (body->size() + bytes > kFeedMaxBytes) return 0;  // ends the transfer with a write error
  body->append(data, bytes);
  return bytes;
}

struct FileSink {
  int fd;
  CorvaFetchProgress progress;
  void* user;
};

size_t to_file(char* data, size_t size, size_t n, void* user) {
  const FileSink* sink = (const FileSink*)user;
  const size_t bytes = size * n;
  return corva_write_all(sink->fd, data, bytes) ? bytes : 0;
}

int on_progress(void* user, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t) {
  const FileSink* sink = (const FileSink*)user;
  if (!sink->progress) return 0;
  return sink->progress(sink->user, (int64_t)done, (int64_t)total) ? 0 : 1;
}

// A local archive ("file://" and an absolute path), allowed only beside a local feed.
bool copy_local(const char* path, int fd, CorvaFetchProgress progress, void* user) {
  struct stat st {};
  const int in = corva_open_regular(path, &st);
  if (in < 0) return false;
  std::vector<char> chunk(kCopyChunk);
  int64_t done = 0;
  bool ok = true;
  for (;;) {
    const size_t got = corva_read_all(in, chunk.data(), chunk.size());
    if (got > 0 && !(ok = corva_write_all(fd, chunk.data(), got))) break;
    done += (int64_t)got;
    if (progress && !progress(user, done, (int64_t)st.st_size)) ok = false;
    if (!ok || got < chunk.size()) break;
  }
  close(in);
  return ok;
}

}  // namespace

bool corva_update_fetch_feed(const char* url, std::string* body, const char** why) {
  const char* unused = nullptr;
  if (!why) why = &unused;
  *why = kNoNetwork;
  if (!url || !body) return false;
  body->clear();
  CURL* c = make_handle(url, kFeedConnectSeconds, kFeedStallSeconds);
  if (!c) return false;
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, to_string);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, body);
  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK) {
    body->clear();
    return false;
  }
  if (status != 200) {
    body->clear();
    *why = kNoAnswer;
    return false;
  }
  *why = nullptr;
  return true;
}

bool corva_update_fetch_file(const char* url, int fd, CorvaFetchProgress progress, void* user) {
  if (!url || fd < 0 || lseek(fd, 0, SEEK_SET) != 0 || ftruncate(fd, 0) != 0) return false;
  if (strncmp(url, "file://", 7) == 0) return url[7] == '/' && copy_local(url + 7, fd, progress, user);
  CURL* c = make_handle(url, kFileConnectSeconds, kFileStallSeconds);
  if (!c) return false;
  FileSink sink{fd, progress, user};
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, to_file);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &sink);
  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  return rc == CURLE_OK && status == 200;
}
