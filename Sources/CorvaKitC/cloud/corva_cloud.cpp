// corva_cloud: the cloud client's record, its two token files, the jobs (session check, browser
// sign-in with its loopback listener) and the poll that hands their results to the owner.
#include "corva_cloud.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "corva_cloud_internal.h"
#include "corva_file_io.h"
#include "corva_spawn.h"
#include "corva_text.h"
#include "corva_user_dirs.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Files
// [SECTION] Job plumbing
// [SECTION] Session check and browser sign-in
// [SECTION] Operations

// ---------------------------------------------------------------------------------------------
// [SECTION] Files
// ---------------------------------------------------------------------------------------------
namespace {

constexpr const char* kDefaultContainer = "iCloud.com.pennfold.family";
constexpr const char* kApiFile = "cloud.ini";
constexpr const char* kSessionFile = "cloud-session.ini";

// Shared by every client in the process and guarded by the lock below. Null selects open_default.
CorvaCloudOpener g_opener = nullptr;
void* g_opener_user = nullptr;
std::mutex g_opener_lock;

// Trims in place from the end; a string made only of blanks and line ends becomes empty.
void trim_end(char* s) {
  size_t n = strlen(s);
  while (n > 0 && (s[n - 1] == '\n' || s[n - 1] == '\r' || s[n - 1] == ' ')) s[--n] = 0;
}

// The value of the last line that starts with key and "=", cut to cap, trailing line ends and
// spaces removed; empty when the file or the key is missing.
void read_key(const char* file, const char* key, char* out, int32_t cap) {
  out[0] = 0;
  char path[1024];
  corva_cloud_file_path(file, path, sizeof path);
  std::string text;
  if (!corva_read_file(path, 1 << 20, &text)) return;
  const size_t kl = strlen(key);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // The line must be longer than the key, so the byte tested for "=" lies inside it. Requiring
    // that byte also keeps "token" from matching a line such as "token_old=x".
    if (end - at > kl && text.compare(at, kl, key) == 0 && text[at + kl] == '=') {
      const std::string v = text.substr(at + kl + 1, end - at - kl - 1);
      corva_text_cut(out, (size_t)cap, v.c_str());
      trim_end(out);
    }
    // Steps past the newline; on a last line without one this goes beyond the size and ends the
    // loop.
    at = end + 1;
  }
}

// Writes the file whole with both lines: a new private file (0600 from its creation, never
// through a link) renamed over the old one; the old stays when anything fails.
void write_pair(const char* file, const char* k1, const char* v1, const char* k2, const char* v2) {
  char path[1024];
  corva_cloud_file_path(file, path, sizeof path);
  const std::string folder = std::string(path).substr(0, std::string(path).rfind('/'));
  if (!folder.empty() && !corva_is_folder(folder.c_str())) corva_make_folders(folder.c_str(), 0700);
  char temp[1100];
  // The temporary file sits in the same folder because rename replaces a file in one step only
  // within a file system.
  snprintf(temp, sizeof temp, "%s.%d.tmp", path, (int)getpid());
  int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST && unlink(temp) == 0)  // our own leftover: this process's id
    fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string text = std::string(k1) + "=" + v1 + "\n" + k2 + "=" + v2 + "\n";
  // fchmod sets the mode whatever the umask, and fsync puts the data on disk before the rename can
  // make it the current file.
  const bool ok = fchmod(fd, 0600) == 0 && corva_write_all(fd, text.data(), text.size()) && fsync(fd) == 0;
  // close comes first in the condition, so the descriptor is closed on every path. If any step
  // failed, the temporary file is removed.
  if (close(fd) != 0 || !ok || rename(temp, path) != 0) unlink(temp);
  memset(&text[0], 0, text.size());
}

// Both values go out together because write_pair replaces the whole file; saving one alone would
// lose the other.
void save_api(const CorvaCloud* c) { write_pair(kApiFile, "api_token", c->api_token, "environment", c->environment); }
void save_session(const CorvaCloud* c) { write_pair(kSessionFile, "token", c->session_token, "user", c->user); }

void set_status(CorvaCloud* c, int32_t state, const char* text) {
  c->state = state;
  corva_text_cut(c->status, sizeof c->status, text);
}

// The exchange hands the descriptor to one caller only. The worker, a sign-out and the destroy can
// all arrive here, and a second close could hit a number the process has since reused. The -1 left
// behind also ends listen_for_token.
void close_listener(CorvaCloud* c) {
  const int s = c->listening.exchange(-1);
  if (s >= 0) close(s);
}

void open_default(const char* url, void*) { corva_cloud_open_url(url); }

}  // namespace

void corva_cloud_open_url(const char* url) {
  // The URL is one argument of its own in the list, not part of a command line.
  const char* argv[] = {"xdg-open", url, nullptr};
  CorvaSpawnPlan plan{"/usr/bin/xdg-open", argv, {-1, -1, -1}, nullptr, false};
  const pid_t pid = corva_spawn(&plan);
  // The child must be waited for or it stays a zombie; a detached thread does that so the caller
  // does not block on the browser.
  if (pid > 0) std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

namespace {

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Job plumbing
// ---------------------------------------------------------------------------------------------
void cloud_finish(CorvaCloud* c, bool ok, const char* text) {
  {
    // Results and the done flag change under one lock, so the poll sees a complete result or none.
    std::lock_guard<std::mutex> g(c->lock);
    c->ok = ok;
    corva_text_cut(c->pending_status, sizeof c->pending_status, text ? text : "");
    c->pending_work[0] = 0;
    c->pending_progress = -1;
    c->done = 1;
  }
  // Cleared last, when the result is in place. From here start_job may take the client and join
  // this thread, which has only to return.
  c->busy.exchange(0);
}

// Called by the worker; the text becomes visible to the owner at the next corva_cloud_poll.
void cloud_set_work(CorvaCloud* c, const char* work, float progress) {
  std::lock_guard<std::mutex> g(c->lock);
  corva_text_cut(c->pending_work, sizeof c->pending_work, work ? work : "");
  c->pending_progress = progress;
}

namespace {

bool start_job(CorvaCloud* c, int32_t kind, void (*body)(CorvaCloud*)) {
  uint64_t idle = 0;
  // One job at a time: only the caller that turns 0 into 1 goes on, and the others get false with
  // nothing changed.
  if (!c->busy.compare_exchange_strong(idle, 1)) return false;
  // A finished worker may not have been joined by the poll yet. Assigning to a std::thread that is
  // still joinable would terminate the process.
  if (c->worker_joinable) {
    c->worker.join();
    c->worker_joinable = 0;
  }
  // Reset only after the join, so an earlier cancel cannot stop the new job and the old worker
  // cannot miss it.
  c->cancel.exchange(0);
  c->job_kind = kind;
  // The poll compares this with the current round to tell whether a sign-out happened while the
  // job ran.
  c->job_round = c->round;
  // The job gets its own copies, so the owner can change the token, environment or session while
  // it runs.
  memcpy(c->job_container, c->container, sizeof c->job_container);
  memcpy(c->job_environment, c->environment, sizeof c->job_environment);
  memcpy(c->job_api_token, c->api_token, sizeof c->job_api_token);
  memcpy(c->job_session, c->session_token, sizeof c->job_session);
  {
    std::lock_guard<std::mutex> g(c->lock);
    c->done = 0;
    c->listed = 0;
    c->pending_status[0] = 0;
  }
  try {
    // The constructor throws when the system cannot start a thread. busy then goes back to 0, or
    // no later job could start.
    c->worker = std::thread(body, c);
  } catch (...) {
    c->busy.exchange(0);
    return false;
  }
  c->worker_joinable = 1;
  return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Session check and browser sign-in
// ---------------------------------------------------------------------------------------------
void job_validate(CorvaCloud* c) {
  cloud_set_work(c, "CHECKING THE SESSION...", -1);
  char user[128], redirect[1200], reason[160];
  const int32_t status = cloud_who_am_i(c, user, redirect, reason);
  // The poll searches this text for EXPIRED to erase the session, so a change of wording here
  // changes behaviour there.
  if (status == 421) return cloud_finish(c, false, "SESSION EXPIRED - SIGN IN");
  if (status == 200) {
    {
      std::lock_guard<std::mutex> g(c->lock);
      corva_text_cut(c->pending_user, sizeof c->pending_user, user);
    }
    return cloud_finish(c, true, "SIGNED IN");
  }
  // Other failures leave the session token in place, as a network fault says nothing about its
  // validity.
  cloud_finish(c, false, reason[0] ? reason : "COULD NOT REACH ICLOUD");
}

int hex_value(char h) {
  if (h >= '0' && h <= '9') return h - '0';
  if (h >= 'a' && h <= 'f') return h - 'a' + 10;
  if (h >= 'A' && h <= 'F') return h - 'A' + 10;
  return -1;
}

// The value of the query parameter `name` in a request line's target, URL-decoded ("+" a space,
// "%XX" a byte, a "%" without two hex digits kept), at most cap - 1 bytes; false when absent.
bool query_value(const std::string& target, const char* name, char* out, int32_t cap) {
  out[0] = 0;
  const size_t q = target.find('?');
  if (q == std::string::npos) return false;
  // The "=" is part of the match and the comparison starts at a parameter's first byte, so "state"
  // finds neither "mystate=1" nor "states=1".
  const std::string want = std::string(name) + "=";
  size_t at = q + 1;
  while (at < target.size()) {
    // "#" ends a parameter as "&" does, which keeps a fragment out of the value.
    size_t end = target.find_first_of("&#", at);
    if (end == std::string::npos) end = target.size();
    if (target.compare(at, want.size(), want) == 0) {
      int32_t n = 0;
      // Three bounds apply: the parameter's end, the space in out, and 1399 undecoded characters.
      for (size_t i = at + want.size(); i < end && n < cap - 1 && i < at + want.size() + 1399; ++i) {
        const char ch = target[i];
        if (ch == '+') {
          out[n++] = ' ';
        } else if (ch == '%' && i + 2 < end && hex_value(target[i + 1]) >= 0 && hex_value(target[i + 2]) >= 0) {
          out[n++] = (char)(hex_value(target[i + 1]) * 16 + hex_value(target[i + 2]));
          i += 2;
        } else {
          out[n++] = ch;
        }
      }
      // The first parameter of that name decides, even when its value is empty.
      out[n] = 0;
      return true;
    }
    at = end + 1;
  }
  return false;
}

// A browser does not send the part of an address after "#". When the token arrives there, the
// page's script requests /ck again with the fragment joined to the query, which also keeps the
// state parameter; listen_for_token takes the token from that second request.
const char kPage[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n"
    "<!doctype html><html><head><meta charset=utf-8><title>PennFold</title><style>html,body{height:100%;"
    "margin:0}body{background:#0e0f12;color:#e6ebef;font-family:monospace;letter-spacing:.2em;display:flex;"
    "flex-direction:column;align-items:center;justify-content:center}b{color:#4fc3f7}i{opacity:.5;"
    "font-style:normal}</style></head><body><b>PENNFOLD</b><p>SIGNED IN</p><i>BACK TO THE APP</i><script>"
    "var q=location.search,h=location.hash.slice(1);if(q.indexOf('ckWebAuthToken=')<0&&"
    "h.indexOf('ckWebAuthToken=')>=0)fetch('/ck'+(q?q+'&':'?')+h);</script></body></html>";
const char kNotFound[] = "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
const char kForbidden[] = "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// Waits on the listener for a request that carries a token and this sign-in's state value.
bool listen_for_token(CorvaCloud* c, char* token, int32_t cap) {
  token[0] = 0;
  while (!c->cancel.load()) {
    // Read again on every round, because a sign-out or destroy can close the listener meanwhile
    // and leave -1.
    const int s = c->listening.load();
    if (s < 0) return false;
    pollfd p{s, POLLIN, 0};
    // The 250 ms limit is what lets the loop notice a cancel while no browser connects.
    if (poll(&p, 1, 250) <= 0) continue;
    const int conn = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    // A connection that sends nothing holds the loop for two seconds at most.
    timeval tv{2, 0};
    setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char req[4096];
    const ssize_t n = recv(conn, req, sizeof req - 1, 0);
    // A timeout or error gives -1 and an empty request, which then gets the 404 answer.
    req[n > 0 ? n : 0] = 0;
    const char* line_end = strpbrk(req, "\r\n");
    const std::string line(req, line_end ? (size_t)(line_end - req) : strlen(req));
    const char* answer = kNotFound;
    size_t answer_len = sizeof kNotFound - 1;
    if (line.compare(0, 7, "GET /ck") == 0 || line.compare(0, 6, "GET /?") == 0 || line.compare(0, 6, "GET / ") == 0) {
      // Position 4 is just after "GET ", and the target runs to the space before the protocol
      // version.
      const size_t sp = line.find(' ', 4);
      const std::string target = line.substr(4, sp == std::string::npos ? std::string::npos : sp - 4);
      char got[1024], state[64];
      answer = kPage;
      answer_len = sizeof kPage - 1;
      // A request without a token still gets the page, since its script may be what brings the
      // token next.
      if (query_value(target, "ckWebAuthToken", got, sizeof got) && got[0]) {
        // Only the state this sign-in sent: a page elsewhere can't sign the user in to its account.
        if (query_value(target, "state", state, sizeof state) && strcmp(state, c->sign_in_state) == 0) {
          corva_text_copy(token, (size_t)cap, got);
        } else {
          // A wrong or absent state leaves token empty, so the loop keeps waiting for the right
          // request.
          answer = kForbidden;
          answer_len = sizeof kForbidden - 1;
        }
        memset(got, 0, sizeof got);
      }
    }
    // MSG_NOSIGNAL turns a write to a browser that has gone into an error instead of a SIGPIPE
    // that would end the process. The lengths leave out the string's terminator.
    send(conn, answer, answer_len, MSG_NOSIGNAL);
    shutdown(conn, SHUT_WR);
    close(conn);
    memset(req, 0, sizeof req);
    if (token[0]) return true;
  }
  return false;
}

int open_callback_port() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  const int one = 1;
  // Lets a new sign-in bind the port while connections of the last one are still in TIME_WAIT.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)CORVA_CLOUD_CALLBACK_PORT);
  // Bound to loopback, so only programs on this machine can reach the callback.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, (const sockaddr*)&a, sizeof a) != 0 || listen(s, 4) != 0) {
    close(s);
    return -1;
  }
  return s;
}

void job_sign_in(CorvaCloud* c) {
  cloud_set_work(c, "ASKING APPLE...", -1);
  // Only the job's copy of the session is emptied, so the first question goes out without one; the
  // stored session stays until a new token arrives.
  c->job_session[0] = 0;
  char user[128], redirect[1200], reason[160];
  int32_t status = cloud_who_am_i(c, user, redirect, reason);
  if (status == 200 && user[0]) {
    {
      std::lock_guard<std::mutex> g(c->lock);
      corva_text_cut(c->pending_user, sizeof c->pending_user, user);
    }
    return cloud_finish(c, true, "SIGNED IN");
  }
  // Going on needs both the 421 status and an address to send the user to. Otherwise the service's
  // reason is shown, or a text chosen by status: 401 and 403 give API TOKEN REFUSED.
  if (status != 421 || !redirect[0]) {
    const char* why = reason[0] ? reason : (status == 401 || status == 403) ? "API TOKEN REFUSED" : "NO SIGN-IN URL";
    return cloud_finish(c, false, why);
  }
  const int s = open_callback_port();
  if (s < 0) return cloud_finish(c, false, "CALLBACK PORT 47555 BUSY");
  // The port listens before the browser opens, so a quick redirect finds it ready. Storing the
  // descriptor also lets a sign-out close it.
  c->listening.store(s);
  cloud_set_work(c, "SIGN IN IN THE BROWSER...", -1);
  // The service sends the browser back to the callback, which carries this sign-in's state.
  char callback[200];
  // The callback has its own "?" and "=", so it is encoded to travel as a single parameter.
  cloud_url_encode(c->callback_url, callback, sizeof callback);
  const std::string page = std::string(redirect) + (strchr(redirect, '?') ? "&" : "?") + "callback=" + callback;
  if (strncmp(redirect, "https://", 8) == 0 || strncmp(redirect, "http://", 7) == 0) {
    // The opener runs on the worker thread with this lock held. It must not call
    // corva_cloud_set_opener, which would wait for the same lock; in return, user data is out of
    // use once a replacement has been set.
    std::lock_guard<std::mutex> g(g_opener_lock);
    (g_opener ? g_opener : open_default)(page.c_str(), g_opener ? g_opener_user : nullptr);
  }
  char token[1024];
  const bool got = listen_for_token(c, token, sizeof token);
  close_listener(c);
  // CANCELLED is one of the words the poll looks for: it leads to the signed-out state instead of
  // the error state.
  if (!got) return cloud_finish(c, false, "SIGN-IN CANCELLED");
  {
    std::lock_guard<std::mutex> g(c->lock);
    corva_text_copy(c->pending_token, sizeof c->pending_token, token);
  }
  // The job's own copy is replaced too, so the check below runs with the new session.
  corva_text_copy(c->job_session, sizeof c->job_session, token);
  memset(token, 0, sizeof token);
  cloud_set_work(c, "CHECKING THE SESSION...", -1);
  status = cloud_who_am_i(c, user, redirect, reason);
  if (status == 200) {
    {
      std::lock_guard<std::mutex> g(c->lock);
      corva_text_cut(c->pending_user, sizeof c->pending_user, user);
    }
    return cloud_finish(c, true, "SIGNED IN");
  }
  cloud_finish(c, false, reason[0] ? reason : "SESSION REFUSED");
}

void new_sign_in_state(CorvaCloud* c) {
  uint8_t b[12] = {};
  if (getrandom(b, sizeof b, 0) != (ssize_t)sizeof b)
    for (uint8_t& x : b) x = (uint8_t)rand();
  // Each step writes two digits and a terminator that the next step overwrites; 12 bytes give 24
  // characters, and the buffer needs 25.
  for (int i = 0; i < 12; ++i) snprintf(c->sign_in_state + 2 * i, 3, "%02x", b[i]);
  // The state travels inside the callback address and comes back with the browser's request, where
  // listen_for_token compares it.
  snprintf(c->callback_url, sizeof c->callback_url, "http://localhost:%d/ck?state=%s", CORVA_CLOUD_CALLBACK_PORT,
           c->sign_in_state);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Operations
// ---------------------------------------------------------------------------------------------
void corva_cloud_file_path(const char* name, char* out, int32_t cap) {
  snprintf(out, (size_t)cap, "%s/PennFold/%s", corva_config_dir().c_str(), name);
}

void corva_cloud_set_opener(CorvaCloudOpener opener, void* user) {
  // Function and user data change under one lock, so a sign-in cannot pair a new opener with old
  // data.
  std::lock_guard<std::mutex> g(g_opener_lock);
  g_opener = opener;
  g_opener_user = user;
}

CorvaCloud* corva_cloud_create(const char* container) {
  CorvaCloud* c = new (std::nothrow) CorvaCloud();
  if (!c) return nullptr;
  // Zero is a valid descriptor, so the zeroed record needs -1 to mean that no listener is open.
  c->listening.store(-1);
  corva_text_cut(c->container, sizeof c->container, container && container[0] ? container : kDefaultContainer);
  read_key(kApiFile, "api_token", c->api_token, sizeof c->api_token);
  read_key(kApiFile, "environment", c->environment, sizeof c->environment);
  // Any value but "production", a missing file included, counts as development.
  if (strcmp(c->environment, "production") != 0) corva_text_copy(c->environment, sizeof c->environment, "development");
  read_key(kSessionFile, "token", c->session_token, sizeof c->session_token);
  read_key(kSessionFile, "user", c->user, sizeof c->user);
  c->items = new (std::nothrow) CorvaCloudItem[CORVA_CLOUD_ITEMS_MAX]();
  c->pending_items = new (std::nothrow) CorvaCloudItem[CORVA_CLOUD_ITEMS_MAX]();
  if (!c->items || !c->pending_items) {
    // Either array may be null here; delete[] accepts that.
    delete[] c->items;
    delete[] c->pending_items;
    delete c;
    return nullptr;
  }
  new_sign_in_state(c);
  c->progress = -1;
  if (!c->api_token[0]) {
    set_status(c, CORVA_CLOUD_NO_TOKEN, "NO API TOKEN");
  } else if (c->session_token[0]) {
    // A kept session shows as signed in at once, and the job that follows confirms or corrects it
    // through the poll.
    set_status(c, CORVA_CLOUD_SIGNED_IN, "SIGNED IN");
    start_job(c, 2, job_validate);
  } else {
    set_status(c, CORVA_CLOUD_SIGNED_OUT, "SIGN IN");
  }
  return c;
}

void corva_cloud_destroy(CorvaCloud* c) {
  if (!c) return;
  // The order matters: cancel and the closed listener let a waiting sign-in end, the join waits
  // for it, and only then is the memory the worker uses released.
  c->cancel.exchange(1);
  close_listener(c);
  if (c->worker_joinable) c->worker.join();
  delete[] c->items;
  delete[] c->pending_items;
  memset(c->api_token, 0, sizeof c->api_token);
  memset(c->session_token, 0, sizeof c->session_token);
  memset(c->job_session, 0, sizeof c->job_session);
  delete c;
}

void corva_cloud_set_api_token(CorvaCloud* c, const char* token) {
  if (!c) return;
  corva_text_cut(c->api_token, sizeof c->api_token, token ? token : "");
  trim_end(c->api_token);
  save_api(c);
  if (!c->api_token[0]) return set_status(c, CORVA_CLOUD_NO_TOKEN, "NO API TOKEN");
  // A new token lifts only the missing-token and error states; a running sign-in or a signed-in
  // state stays as it is.
  if (c->state == CORVA_CLOUD_NO_TOKEN || c->state == CORVA_CLOUD_ERROR) {
    if (c->session_token[0]) set_status(c, CORVA_CLOUD_SIGNED_IN, "SIGNED IN");
    else set_status(c, CORVA_CLOUD_SIGNED_OUT, "SIGN IN");
  }
}

const char* corva_cloud_api_token(const CorvaCloud* c) { return c ? c->api_token : ""; }

void corva_cloud_set_environment(CorvaCloud* c, const char* name) {
  if (!c) return;
  corva_text_copy(c->environment, sizeof c->environment,
                  name && strcmp(name, "production") == 0 ? "production" : "development");
  save_api(c);
}

const char* corva_cloud_environment(const CorvaCloud* c) { return c ? c->environment : ""; }
const char* corva_cloud_container(const CorvaCloud* c) { return c ? c->container : ""; }

// The owner calls this regularly; results, joins and follow-up jobs all pass through here. Shared
// fields are copied under the lock and acted on after it is released.
void corva_cloud_poll(CorvaCloud* c, double now) {
  if (!c) return;
  bool done, ok = false, listed = false;
  char status[160] = "", user[128] = "", token[1024] = "";
  {
    std::lock_guard<std::mutex> g(c->lock);
    memcpy(c->work, c->pending_work, sizeof c->work);
    c->progress = c->pending_progress;
    done = c->done;
    if (done) {
      ok = c->ok;
      listed = c->listed;
      memcpy(status, c->pending_status, sizeof status);
      memcpy(user, c->pending_user, sizeof user);
      memcpy(token, c->pending_token, sizeof token);
      // A listing from before a sign-out is skipped, so it cannot refill the list that the
      // sign-out emptied.
      if (listed && c->job_round == c->round) {
        memcpy(c->items, c->pending_items, sizeof(CorvaCloudItem) * (size_t)c->pending_item_count);
        c->item_count = c->pending_item_count;
        memcpy(c->zone_names, c->pending_zone_names, sizeof c->zone_names);
        c->zone_count = c->pending_zone_count;
      }
      // Cleared so each result is handled once; the user and token are emptied so that a later job
      // without them does not deliver old ones.
      c->done = 0;
      c->pending_user[0] = 0;
      memset(c->pending_token, 0, sizeof c->pending_token);
    }
  }
  if (!done) {
    if (c->busy.load() && c->job_kind == 1 && c->job_round == c->round) c->state = CORVA_CLOUD_SIGNING_IN;
    return;
  }
  if (c->worker_joinable) {
    // done is set shortly before busy is cleared. The join waits for that last step, so the
    // refresh started below finds the client free.
    c->worker.join();
    c->worker_joinable = 0;
  }
  // Kept in a local because the field is cleared here and a refresh below sets it again.
  const int32_t kind = c->job_kind;
  c->job_kind = 0;
  // A result that arrives after a sign-out belongs to the session that was left: dropped.
  if (c->job_round != c->round) {
    memset(token, 0, sizeof token);
    return;
  }
  corva_text_cut(c->status, sizeof c->status, status);
  // An empty user or token means the job brought none, and the present value stays.
  if (user[0]) corva_text_copy(c->user, sizeof c->user, user);
  if (token[0]) corva_text_copy(c->session_token, sizeof c->session_token, token);
  memset(token, 0, sizeof token);
  if (ok) {
    c->state = CORVA_CLOUD_SIGNED_IN;
    save_session(c);
    if (listed) c->listed_at = now;
    // A sign-in (1) or session check (2) leads on to a listing. Kind 3 is that listing itself and
    // is left out, or each refresh would start the next.
    if ((kind == 1 || kind == 2) && c->api_token[0] && c->session_token[0]) corva_cloud_refresh(c);
  } else if (strstr(status, "EXPIRED") || strstr(status, "CANCELLED")) {
    c->state = CORVA_CLOUD_SIGNED_OUT;
    if (strstr(status, "EXPIRED")) {
      // An expired session is erased in memory and on disk, so the next start does not try it
      // again. A cancelled sign-in leaves both alone.
      memset(c->session_token, 0, sizeof c->session_token);
      save_session(c);
    }
  } else {
    c->state = CORVA_CLOUD_ERROR;
  }
}

bool corva_cloud_sign_in(CorvaCloud* c) {
  if (!c) return false;
  if (!c->api_token[0]) {
    set_status(c, CORVA_CLOUD_NO_TOKEN, "NO API TOKEN");
    return false;
  }
  // A new state only when no job runs: a running sign-in's listener checks the one it sent.
  if (c->busy.load()) return false;
  new_sign_in_state(c);
  if (!start_job(c, 1, job_sign_in)) return false;
  // Set only after the job has started, so a refused start leaves the shown status alone.
  set_status(c, CORVA_CLOUD_SIGNING_IN, "SIGNING IN...");
  return true;
}

void corva_cloud_sign_out(CorvaCloud* c) {
  if (!c) return;
  // The worker is told to stop but not waited for, so this does not block. Until it ends the
  // client stays busy and a new sign-in returns false.
  c->cancel.exchange(1);
  close_listener(c);
  // Marks any running job as belonging to the old session; the poll then drops its user, token and
  // listing.
  ++c->round;
  memset(c->session_token, 0, sizeof c->session_token);
  c->user[0] = 0;
  c->item_count = 0;
  c->zone_count = 0;
  c->listed_at = 0;
  // Writes empty values over the kept session, so a restart begins signed out.
  save_session(c);
  if (c->api_token[0]) set_status(c, CORVA_CLOUD_SIGNED_OUT, "SIGN IN");
  else set_status(c, CORVA_CLOUD_NO_TOKEN, "NO API TOKEN");
}

bool corva_cloud_refresh(CorvaCloud* c) {
  // Also false while another job runs, through start_job; the caller can simply try again later.
  if (!c || !c->api_token[0] || !c->session_token[0]) return false;
  return start_job(c, 3, cloud_job_refresh);
}

int32_t corva_cloud_state(const CorvaCloud* c) { return c ? c->state : 0; }
// The text lives in the client: a later poll or operation can change it, and it is gone after the
// destroy.
const char* corva_cloud_status_text(const CorvaCloud* c) { return c ? c->status : ""; }
const char* corva_cloud_user(const CorvaCloud* c) { return c ? c->user : ""; }
bool corva_cloud_busy(const CorvaCloud* c) { return c && c->busy.load(); }
const char* corva_cloud_work(const CorvaCloud* c) { return c ? c->work : ""; }
float corva_cloud_progress(const CorvaCloud* c) { return c ? c->progress : -1; }
const char* corva_cloud_callback_url(const CorvaCloud* c) { return c ? c->callback_url : ""; }

int32_t corva_cloud_items(const CorvaCloud* c, const CorvaCloudItem** first) {
  // The pointer leads into the client's own array, which a later poll can overwrite, and the count
  // is what bounds it. A null client gives null and 0.
  if (first) *first = c ? c->items : nullptr;
  return c ? c->item_count : 0;
}

double corva_cloud_listed_at(const CorvaCloud* c) { return c ? c->listed_at : 0; }
int32_t corva_cloud_zone_count(const CorvaCloud* c) { return c ? c->zone_count : 0; }

const char* corva_cloud_zone_name(const CorvaCloud* c, int32_t index) {
  // Names past zone_count may be left from an earlier listing, since a sign-out resets only the
  // count, so they are not handed out.
  if (!c || index < 0 || index >= c->zone_count) return "";
  return c->zone_names[index];
}
