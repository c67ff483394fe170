// Tests of the cloud client: its token files, its request layer's words and reason lines, the
// browser sign-in through the loopback callback (taken only with the state it sent), the session
// check, and the listing of both databases, against a local https stand-in for the service
// (tests/tools/cloud_server.py) with a certificate made here. Every test that needs the fixed
// callback port runs in a forked child with a network of its own.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "corva_clock.h"
#include "corva_cloud.h"
#include "corva_cloud_internal.h"
#include "corva_file_io.h"
#include "test_support.h"
#include "test_support_net.h"

using namespace hask_test;

namespace {

// Drives the cloud client against a local https server and checks its states, status lines, stored
// files and listing. Site starts the server and points the client at it through environment
// variables, while browser_get plays the browser that comes back to the callback port. The client
// hands its sign-in address to catch_url, and the test picks it up from g_opened under a lock.
// Jobs run in the background, so a test has to poll the client, mostly through settle, before
// reading a result. The network bodies return a code to run_net_child, and the plain tests at the
// end call the encoding, JSON and token file code directly.
int mode_of(const std::string& path) {
  struct stat st {};
  // Keeps just the permission bits. A file that can't be read gives -1, which matches no mode a
  // test expects.
  return stat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 0777) : -1;
}

// The path follows XDG_CONFIG_HOME at the time of the call, so ask for it after Site::start or
// ConfigHome has set the variable.
std::string file_path(const char* name) {
  char p[1024];
  corva_cloud_file_path(name, p, sizeof p);
  return p;
}

// A private config folder for the token files, for the life of the object.
struct ConfigHome {
  TempDir dir;
  // Must stay below dir: it is built from dir's path, and since members are destroyed in reverse
  // order it also goes before the folder does.
  ScopedEnv env{"XDG_CONFIG_HOME", dir.path().c_str()};
};

// The stand-in service: a certificate for 127.0.0.1, the server, and the client's settings
// pointing at it.
struct Site {
  TempDir dir;
  Children kids;
  std::string port;
  // This and the log path are built from dir, so dir has to be declared above them.
  std::string scenario = dir / "scenario.json";
  std::string log = dir / "requests.log";

  // Call this before creating a client, because creation already reads the token files. The
  // variables set here aren't put back, which is fine in the forked children that use it. It
  // returns false at the first step that fails.
  bool start(const std::string& scenario_json) {
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    if (!write_file(scenario, scenario_json)) return false;
    const auto cert = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                           "-nodes", "-keyout", dir / "site.key", "-out", dir / "site.pem", "-days", "1", "-subj",
                           "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    if (cert.exit_code != 0) return false;
    if (kids.start({"/usr/bin/python3", HASK_SOURCE_DIR "/tests/tools/cloud_server.py", scenario, dir / "site.pem",
                    dir / "site.key", dir / "port", log}) <= 0)
      return false;
    // The port isn't known beforehand; it is taken from this file, whose appearance also shows
    // that the server has got far enough to be used.
    if (!wait_until([&] { return exists(dir / "port"); }, 10000)) return false;
    port = read(dir / "port");
    setenv(kCorvaCloudHostEnv, ("https://127.0.0.1:" + port).c_str(), 1);
    setenv(kCorvaCloudCaEnv, (dir / "site.pem").c_str(), 1);
    return true;
  }
};

// One HTTP request to the sign-in listener, as a browser would send it; the whole answer.
std::string browser_get(const std::string& target) {
  const int fd = dial_loopback(CORVA_CLOUD_CALLBACK_PORT);
  // No listener and a failed send both give an empty answer, which fails the status checks the
  // callers make on it.
  if (fd < 0) return "";
  const std::string req = "GET " + target + " HTTP/1.1\r\nHost: localhost:47555\r\n\r\n";
  // MSG_NOSIGNAL turns a closed connection into an error return, where SIGPIPE would end the whole
  // child. A partial send counts as failure too.
  if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != (ssize_t)req.size()) {
    close(fd);
    return "";
  }
  std::string answer;
  char buf[2048];
  // Reads until the listener closes the connection or an error comes, so an answer of any length
  // is gathered in pieces of up to 2048 bytes.
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, (size_t)n);
  close(fd);
  return answer;
}

// Guards g_opened, since the opener may be called from a job's thread while the test waits in
// opened().
std::mutex g_url_lock;
std::string g_opened;

void catch_url(const char* url, void*) {
  std::lock_guard<std::mutex> g(g_url_lock);
  g_opened = url;
}

// Returns a copy made under the lock, so the caller never holds a reference to a string that could
// change.
std::string opened() {
  std::lock_guard<std::mutex> g(g_url_lock);
  return g_opened;
}

// Undoes %XX escapes and nothing else: a plus sign stays a plus. A percent sign without two
// characters after it is copied as it is, and two characters that aren't hex make std::stoi throw.
std::string url_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += (char)std::stoi(s.substr(i + 1, 2), nullptr, 16);
      // Skips the two digits; the loop's own step passes the percent sign.
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Polls the client until no job runs (or the limit).
bool settle(CorvaCloud* c, int timeout_ms = 10000) {
  return wait_until(
      [&] {
        corva_cloud_poll(c, 42.0);
        // Polls a second time before believing the client is idle, because taking in one job's
        // result can start the next, as the listing follows a sign-in. The time 42.0 is what the
        // listing is later stamped with.
        return !corva_cloud_busy(c) && (corva_cloud_poll(c, 42.0), !corva_cloud_busy(c));
      },
      timeout_ms, 10);
}

// Three records should survive: r1 and r3 from the two pages of Takes, and r4 from the shared
// zone. Their fields differ on purpose: r1 has both Title and name, r3 has a note and two assets,
// and r4 has just a number, so each gets its display name in another way. The session text holds a
// plus and a space to test decoding of the token.
const char* kListingScenario = R"({
  "api": "KEY", "session": "a+b c", "user": "_u1",
  "zones": {
    "private": [{"zoneID": {"zoneName": "_defaultZone"}}, {"zoneID": {"zoneName": "Takes"}}],
    "shared": [{"zoneID": {"zoneName": "Band", "ownerRecordName": "_o2"}}]
  },
  "pages": {
    "private/Takes": [
      {"zoneID": {"zoneName": "Takes"}, "moreComing": true, "syncToken": "1", "records": [
        {"recordName": "r1", "recordType": "Take", "modified": {"timestamp": 1700000000000},
         "fields": {"Title": {"type": "STRING", "value": "a"}, "name": {"type": "STRING", "value": "b"}}},
        {"recordName": "gone", "deleted": true}]},
      {"zoneID": {"zoneName": "Takes"}, "moreComing": false, "syncToken": "2", "records": [
        {"recordName": "r3", "recordType": "Take",
         "fields": {"note": {"type": "STRING", "value": "c"},
                    "audio": {"type": "ASSETID", "value": {"size": 10, "downloadURL": "https://x/1"}},
                    "art": {"type": "ASSETID", "value": {"size": 20, "downloadURL": "https://x/2"}}}}]}
    ],
    "shared/Band": [{"zoneID": {"zoneName": "Band"}, "records": [
      {"recordName": "r4", "recordType": "Mix", "fields": {"n": {"type": "INT64", "value": 3}}}]}]
  }
})";

// A browser sign-in: the page is asked for, favicon and requests without this sign-in's
// state are turned away, the right state signs in, and the listing follows.
int sign_in_body() {
  // The callback port is fixed, so without a network of its own the child reports a skip and
  // doesn't risk a clash with the host.
  if (!private_network(false)) return kNetSkip;
  Site site;
  HASK_NET_CHECK(site.start(kListingScenario));
  CorvaCloud* c = corva_cloud_create("iCloud.test");
  // The config folder is new and holds no token files, hence no token yet.
  HASK_NET_CHECK(c && corva_cloud_state(c) == CORVA_CLOUD_NO_TOKEN);
  corva_cloud_set_api_token(c, "KEY\n");
  // The line end that comes with a pasted token is dropped before it is kept.
  HASK_NET_CHECK(strcmp(corva_cloud_api_token(c), "KEY") == 0);
  HASK_NET_CHECK(mode_of(file_path("cloud.ini")) == 0600);
  corva_cloud_set_opener(catch_url, nullptr);
  HASK_NET_CHECK(corva_cloud_sign_in(c));
  HASK_NET_CHECK(corva_cloud_state(c) == CORVA_CLOUD_SIGNING_IN);
  HASK_NET_CHECK(!corva_cloud_sign_in(c));  // one job at a time
  // The address arrives from the job without any polling, after the client has asked the server
  // for it.
  HASK_NET_CHECK(wait_until([] { return !opened().empty(); }, 10000));
  corva_cloud_poll(c, 1);
  HASK_NET_CHECK(corva_cloud_state(c) == CORVA_CLOUD_SIGNING_IN);
  const std::string url = opened();
  const size_t at = url.find("callback=");
  HASK_NET_CHECK(url.rfind("https://127.0.0.1:" + site.port + "/signin?callback=", 0) == 0 && at != std::string::npos);
  // 9 is the length of "callback=". The value is escaped inside the address, so it is decoded
  // before it is compared with what the client reports.
  const std::string callback = url_decode(url.substr(at + 9));
  HASK_NET_CHECK(callback == corva_cloud_callback_url(c));
  // Takes everything after "state=" (6 characters), so the state has to be the last parameter of
  // the callback address.
  const std::string state = callback.substr(callback.find("state=") + 6);
  HASK_NET_CHECK(state.size() == 24);

  const std::string not_found = browser_get("/favicon.ico");
  // The exact size pins down the whole answer, not just its status line.
  HASK_NET_CHECK(not_found.size() == 64 && not_found.rfind("HTTP/1.1 404", 0) == 0);
  HASK_NET_CHECK(browser_get("/ck").find("SIGNED IN") != std::string::npos);  // the page, no token yet
  // A token without the state, or with another, is refused: a page elsewhere can't sign us in.
  HASK_NET_CHECK(browser_get("/ck?ckWebAuthToken=a%2Bb+c&x=1").rfind("HTTP/1.1 403", 0) == 0);
  // This state has the right length, 24 characters, but the wrong value, so checking the length or
  // the mere presence of a state would not be enough.
  HASK_NET_CHECK(browser_get("/ck?state=0123456789abcdef01234567&ckWebAuthToken=a%2Bb+c").rfind("HTTP/1.1 403", 0) == 0);
  corva_cloud_poll(c, 2);
  // The refused requests must not end the wait: the same sign-in still has to accept the right one
  // afterwards.
  HASK_NET_CHECK(corva_cloud_busy(c) && corva_cloud_state(c) == CORVA_CLOUD_SIGNING_IN);
  // The token is form encoded: %2B stands for a plus and the plus for a space, so a%2Bb+c becomes
  // "a+b c". The extra x=1 is ignored.
  HASK_NET_CHECK(browser_get("/ck?state=" + state + "&ckWebAuthToken=a%2Bb+c&x=1").rfind("HTTP/1.1 200", 0) == 0);
  HASK_NET_CHECK(settle(c));
  HASK_NET_CHECK(corva_cloud_state(c) == CORVA_CLOUD_SIGNED_IN);
  HASK_NET_CHECK(strcmp(corva_cloud_user(c), "_u1") == 0);
  HASK_NET_CHECK(mode_of(file_path("cloud-session.ini")) == 0600);
  // The decoded token is stored, not the form it had in the request.
  HASK_NET_CHECK(read(file_path("cloud-session.ini")) == "token=a+b c\nuser=_u1\n");

  // The listing chained after the sign-in: two private pages (the second asked with the sync
  // token), the shared zone with its owner, the default zone and deleted records left out.
  const CorvaCloudItem* items = nullptr;
  HASK_NET_CHECK(corva_cloud_items(c, &items) == 3);
  // 42.0 comes from the polls in settle, not from the earlier ones with 1 and 2, so the stamp is
  // the time the listing was taken in.
  HASK_NET_CHECK(corva_cloud_listed_at(c) == 42.0);
  HASK_NET_CHECK(corva_cloud_zone_count(c) == 2);
  HASK_NET_CHECK(strcmp(corva_cloud_zone_name(c, 0), "Takes") == 0 && strcmp(corva_cloud_zone_name(c, 1), "Band") == 0);
  // An index past the last zone gives an empty string, not null.
  HASK_NET_CHECK(corva_cloud_zone_name(c, 2)[0] == 0);
  // r1 has both Title and name, and name wins. Its time stays in milliseconds, which a double
  // holds exactly at this size.
  HASK_NET_CHECK(strcmp(items[0].display_name, "b") == 0 && items[0].modified == 1700000000000.0 && !items[0].shared);
  // r3 has no name, so its note is shown. Its size is the sum of both assets, 10 + 20 = 30, while
  // the download address is that of the first.
  HASK_NET_CHECK(strcmp(items[1].display_name, "c") == 0 && items[1].asset_bytes == 30);
  HASK_NET_CHECK(strcmp(items[1].download_url, "https://x/1") == 0);
  // r4 has no text field at all, so its record name stands in.
  HASK_NET_CHECK(strcmp(items[2].display_name, "r4") == 0 && items[2].shared == 1 && strcmp(items[2].zone, "Band") == 0);
  const std::string log = read(site.log);
  // The first page said moreComing with sync token 1, and the request for the second page must
  // hand that token back.
  HASK_NET_CHECK(log.find("\"resultsLimit\":200,\"syncToken\":\"1\"}") != std::string::npos);
  HASK_NET_CHECK(log.find("{\"zoneName\":\"Band\",\"ownerRecordName\":\"_o2\"}") != std::string::npos);

  // Sign-out forgets the session and the listing.
  corva_cloud_sign_out(c);
  // A null list pointer is allowed when just the count is wanted.
  HASK_NET_CHECK(corva_cloud_state(c) == CORVA_CLOUD_SIGNED_OUT && corva_cloud_items(c, nullptr) == 0);
  // The file stays, with both values emptied.
  HASK_NET_CHECK(read(file_path("cloud-session.ini")) == "token=\nuser=\n");
  corva_cloud_destroy(c);

  // A stored session is checked at creation and listed again.
  corva_cloud_destroy(nullptr);
  // Written between the two clients, so that the new one finds it when it is created.
  HASK_NET_CHECK(write_file(file_path("cloud-session.ini"), "token=a+b c\nuser=_u1\n"));
  c = corva_cloud_create(nullptr);
  // Creating the client is enough to start the session check; nobody has to ask for it.
  HASK_NET_CHECK(c && corva_cloud_state(c) == CORVA_CLOUD_SIGNED_IN && corva_cloud_busy(c));
  // Two jobs run here, the check and then the listing. The second call covers a job that starts
  // after the first has seen the client idle.
  HASK_NET_CHECK(settle(c) && settle(c));
  HASK_NET_CHECK(corva_cloud_state(c) == CORVA_CLOUD_SIGNED_IN && corva_cloud_items(c, nullptr) == 3);
  corva_cloud_destroy(c);
  // The opener belongs to no single client, so destroying one doesn't clear it.
  corva_cloud_set_opener(nullptr, nullptr);
  return 0;
}

// Sign-out during the browser wait ends the sign-in; its late result is dropped, and a
// busy callback port ends a sign-in at once.
int sign_out_body() {
  if (!private_network(false)) return kNetSkip;
  Site site;
  HASK_NET_CHECK(site.start(kListingScenario));
  CorvaCloud* c = corva_cloud_create(nullptr);
  corva_cloud_set_api_token(c, "KEY");
  // Emptied first, so the wait below can't be satisfied by an address from an earlier sign-in.
  g_opened.clear();
  corva_cloud_set_opener(catch_url, nullptr);
  HASK_NET_CHECK(corva_cloud_sign_in(c));
  HASK_NET_CHECK(wait_until([] { return !opened().empty(); }, 10000));
  corva_cloud_sign_out(c);
  // Nobody visits the callback page, so the job can only get idle here if the sign-out stops its
  // wait.
  HASK_NET_CHECK(settle(c));
  HASK_NET_CHECK(corva_cloud_state(c) == CORVA_CLOUD_SIGNED_OUT);
  // A sign-in the user gave up reads as an invitation to sign in, not as an error.
  HASK_NET_CHECK(strcmp(corva_cloud_status_text(c), "SIGN IN") == 0);

  // The test takes the callback port itself, on the same loopback address, so that the client
  // can't listen there.
  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(CORVA_CLOUD_CALLBACK_PORT);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  HASK_NET_CHECK(bind(taken, (sockaddr*)&a, sizeof a) == 0 && listen(taken, 1) == 0);
  HASK_NET_CHECK(corva_cloud_sign_in(c));
  HASK_NET_CHECK(settle(c));
  HASK_NET_CHECK(corva_cloud_state(c) == CORVA_CLOUD_ERROR);
  HASK_NET_CHECK(strcmp(corva_cloud_status_text(c), "CALLBACK PORT 47555 BUSY") == 0);
  // Held until the status has been read; closing it sooner would free the port for the sign-in
  // under test.
  close(taken);
  corva_cloud_destroy(c);
  corva_cloud_set_opener(nullptr, nullptr);
  return 0;
}

// The client's status after a job against a scenario.
struct JobCase {
  const char* what;
  const char* scenario;  // the stand-in's scenario
  const char* session;   // a stored session (empty: none; the job is then a sign-in)
  int32_t state;
  const char* status;
};

// With no stored session the case runs a sign-in; with "s" the client checks that session by
// itself. The answers fall into three groups. A refused session ends signed out, whether the check
// or the listing finds it. Server errors end in the error state with the HTTP status, even when a
// session is stored. Zone answers differ by code: ACCESS_DENIED is an error that names the zone,
// while ZONE_NOT_FOUND leaves the client signed in.
const JobCase kJobCases[] = {
    {"bad API token", R"({"api": "OTHER"})", "", CORVA_CLOUD_ERROR, "HTTP 401  AUTHENTICATION_FAILED: BAD TOKEN"},
    {"server error, empty body", R"({"answers": {"private/users/current": [500, ""]}})", "", CORVA_CLOUD_ERROR,
     "HTTP 500"},
    {"server error, not JSON", R"({"answers": {"private/users/current": [500, "<html>"]}})", "s", CORVA_CLOUD_ERROR,
     "HTTP 500"},
    {"403 without a body", R"({"answers": {"private/users/current": [403, ""]}})", "", CORVA_CLOUD_ERROR, "HTTP 403"},
    {"no redirect", R"({"answers": {"private/users/current": [421, "{}"]}})", "", CORVA_CLOUD_ERROR, "NO SIGN-IN URL"},
    {"expired session", R"({"api": "KEY", "session": "other"})", "s", CORVA_CLOUD_SIGNED_OUT,
     "SESSION EXPIRED - SIGN IN"},
    {"listing needs a sign-in", R"({"api": "KEY", "session": "s", "answers": {"private/zones/list": [401,
     "{\"serverErrorCode\":\"AUTHENTICATION_REQUIRED\"}"]}})", "s", CORVA_CLOUD_SIGNED_OUT, "SESSION EXPIRED - SIGN IN"},
    {"zone error", R"({"api": "KEY", "session": "s", "zones": {"private": [{"zoneID": {"zoneName": "Z"}}]},
     "pages": {"private/Z": [{"serverErrorCode": "ACCESS_DENIED"}]}})", "s", CORVA_CLOUD_ERROR, "Z: ACCESS_DENIED"},
    {"zone not found", R"({"api": "KEY", "session": "s", "zones": {"private": [{"zoneID": {"zoneName": "Z"}}]},
     "pages": {"private/Z": [{"serverErrorCode": "ZONE_NOT_FOUND"}]}})", "s", CORVA_CLOUD_SIGNED_IN, "SIGNED IN"},
    {"only the default zone", R"({"api": "KEY", "session": "s",
     "zones": {"private": [{"zoneID": {"zoneName": "_defaultZone"}}]}})", "s", CORVA_CLOUD_SIGNED_IN, "SIGNED IN"},
};

// One server runs through the whole table, and each case replaces the scenario file it answers
// from. Mismatches are counted and printed, not returned at once, so that a single run shows every
// wrong case.
int job_words_body() {
  if (!private_network(false)) return kNetSkip;
  Site site;
  HASK_NET_CHECK(site.start("{}"));
  // The token files are written before the first client exists, so their folder has to be made by
  // hand.
  HASK_NET_CHECK(corva_make_folders((site.dir / "config/PennFold").c_str(), 0700));
  int failed = 0;
  for (const JobCase& k : kJobCases) {
    HASK_NET_CHECK(write_file(site.scenario, k.scenario));
    // Both files are written anew each time, because the case before may have changed them, for
    // example by signing out.
    write_file(file_path("cloud.ini"), "api_token=KEY\n");
    write_file(file_path("cloud-session.ini"), std::string("token=") + k.session + "\n");
    CorvaCloud* c = corva_cloud_create(nullptr);
    // A client with a stored session is already busy after creation, and a second job would be
    // refused.
    if (!k.session[0]) corva_cloud_sign_in(c);
    // One call for the session check or sign-in and one for a listing that may follow it.
    settle(c);
    settle(c);
    if (corva_cloud_state(c) != k.state || strcmp(corva_cloud_status_text(c), k.status) != 0) {
      fprintf(stderr, "%s: state %d \"%s\"\n", k.what, corva_cloud_state(c), corva_cloud_status_text(c));
      ++failed;
    }
    corva_cloud_destroy(c);
  }
  HASK_NET_CHECK(failed == 0);
  return 0;
}

// The request layer's transport words.
int transport_words_body() {
  if (!private_network(false)) return kNetSkip;
  Site site;
  HASK_NET_CHECK(site.start("{}"));
  ConfigHome home;
  CorvaCloud* c = corva_cloud_create(nullptr);
  struct Case {
    const char* host;
    const char* ca;  // null: keep the site's
    const char* path;
    bool cancel;
    const char* word;
  };
  // Has to outlive the table below, which keeps bare pointers into it.
  const std::string site_host = "https://127.0.0.1:" + site.port;
  // The rows differ in host, trust or path so that each fails at a different stage. Nothing
  // listens on port 1 in this private network, and names under .invalid never resolve. The http
  // row uses the same address as the refused connection, so BAD URL shows that the scheme is
  // turned down before any connecting.
  const Case cases[] = {
      {site_host.c_str(), nullptr, "/big", false, "RESPONSE TOO BIG"},
      {site_host.c_str(), nullptr, "/database/1/x", true, "CANCELLED"},
      {"https://127.0.0.1:1", nullptr, "/database/1/x", false, "CANNOT CONNECT"},
      {"https://no-such-host.invalid", nullptr, "/database/1/x", false, "NO DNS"},
      {"http://127.0.0.1:1", nullptr, "/database/1/x", false, "BAD URL"},
      {site_host.c_str(), "", "/database/1/x", false, "SEND FAILED (60)"},  // the system's trust only
  };
  // Copied into a string, because the loop sets this same variable and the pointer from getenv
  // might not survive that.
  const std::string site_ca = getenv(kCorvaCloudCaEnv);
  int failed = 0;
  for (const Case& k : cases) {
    setenv(kCorvaCloudHostEnv, k.host, 1);
    setenv(kCorvaCloudCaEnv, k.ca ? k.ca : site_ca.c_str(), 1);
    // Stored for each row, so the cancelled case doesn't leak into the next. The flag is already
    // up when the request starts.
    c->cancel.store(k.cancel ? 1 : 0);
    // Starts as null so that free below is harmless when the request fails without giving a body.
    char* body = nullptr;
    int64_t len = 0;
    char error[96];
    const int32_t status = cloud_http(c, "GET", k.path, nullptr, &body, &len, error);
    free(body);
    // Status 0 means no usable HTTP answer came, so the word in error is all a caller has to go
    // on.
    if (status != 0 || strcmp(error, k.word) != 0) {
      fprintf(stderr, "%s%s: %d \"%s\"\n", k.host, k.path, status, error);
      ++failed;
    }
  }
  c->cancel.store(0);
  corva_cloud_destroy(c);
  HASK_NET_CHECK(failed == 0);
  return 0;
}

}  // namespace

TEST(CloudThreaded, BrowserSignInTakesTheTokenOnlyWithItsStateThenListsBothDatabases) {
  run_net_child(sign_in_body, 60000);
}
TEST(CloudThreaded, SignOutDuringTheBrowserWaitDropsTheSignInAndABusyPortEndsIt) {
  run_net_child(sign_out_body, 30000);
}
TEST(CloudThreaded, EachServiceAnswerEndsItsJobWithItsWords) { run_net_child(job_words_body, 60000); }
TEST(CloudThreaded, TransportFailuresHaveTheirWords) { run_net_child(transport_words_body, 60000); }

TEST(Cloud, UrlEncodingKeepsTheUnreservedBytesAndStaysWithinItsBuffer) {
  char out[64];
  cloud_url_encode("a b/c~", out, sizeof out);
  // The space and the slash are escaped, while the tilde is an unreserved byte and stays.
  EXPECT_STREQ(out, "a%20b%2Fc~");
  cloud_url_encode("a b/c~", out, 8);  // "a%20b" then no room for another escape
  // The encoder stops as soon as four bytes or fewer are left, even for a byte that needs no
  // escape. With 8 bytes, "a%20" uses four, so the b is already left out, and an escape is never
  // cut in half.
  EXPECT_STREQ(out, "a%20");
  cloud_url_encode("abc", out, 4);
  // "abc" and its terminator would fit in 4 bytes, but there isn't the spare room the encoder asks
  // for, so the result is empty and still terminated.
  EXPECT_STREQ(out, "");
}

TEST(Cloud, ReasonLinesAndJsonReading) {
  char line[160];
  const char* auth = R"({"serverErrorCode":"AUTHENTICATION_FAILED","reason":"bad token"})";
  cloud_server_reason(auth, (int64_t)strlen(auth), 401, line);
  // Code and reason follow the status after two spaces, joined by a colon, and the reason is put
  // in capitals.
  EXPECT_STREQ(line, "HTTP 401  AUTHENTICATION_FAILED: BAD TOKEN");
  const char* code_only = R"({"serverErrorCode":"throttled"})";
  cloud_server_reason(code_only, (int64_t)strlen(code_only), 503, line);
  // Without a reason the colon goes as well.
  EXPECT_STREQ(line, "HTTP 503  THROTTLED");
  cloud_server_reason("oops", 4, 500, line);
  // A body that isn't JSON adds nothing, and neither does a missing one below: the status stands
  // alone.
  EXPECT_STREQ(line, "HTTP 500");
  cloud_server_reason(nullptr, 0, 500, line);
  EXPECT_STREQ(line, "HTTP 500");

  CjValue root, v;
  const char* text = R"({"n":42,"list":[1],"o":{"a":"b"}})";
  ASSERT_TRUE(cj_parse(text, strlen(text), &root, nullptr, 0));
  char out[32];
  ASSERT_TRUE(cloud_obj_get("n", &v, root));
  cloud_val_str(out, sizeof out, v);
  // A number is written out as text, so callers can show any kind of value in the same way.
  EXPECT_STREQ(out, "42");
  ASSERT_TRUE(cloud_obj_get("list", &v, root));
  EXPECT_FALSE(cloud_obj_get("n", nullptr, v));  // an array is no object
  ASSERT_TRUE(cloud_obj_get("o", &v, root));
  cloud_val_str(out, 6, v);
  // An object comes out as JSON text, cut to the buffer: 6 bytes hold five characters and the
  // terminator.
  EXPECT_STREQ(out, "{\"a\":");
}

TEST(Cloud, TokenFilesAreReadLastLineFirstAndWrittenPrivate) {
  ConfigHome home;
  // The client hasn't run yet, so the folder for its files has to be made first.
  ASSERT_TRUE(corva_make_folders((home.dir / "PennFold").c_str(), 0700));
  ASSERT_TRUE(write_file(file_path("cloud.ini"), "api_token=a\napi_token=b\t \r\nenvironment=staging\n"));
  CorvaCloud* c = corva_cloud_create("");
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(corva_cloud_api_token(c), "b\t");  // trailing spaces and line ends go, a tab stays
  // The file says "staging", which isn't accepted, so the client uses "development".
  EXPECT_STREQ(corva_cloud_environment(c), "development");
  EXPECT_STREQ(corva_cloud_container(c), "iCloud.com.pennfold.family");
  EXPECT_EQ(corva_cloud_state(c), CORVA_CLOUD_SIGNED_OUT);
  EXPECT_STREQ(corva_cloud_status_text(c), "SIGN IN");
  corva_cloud_set_environment(c, "production");
  // Saving rewrites the whole file from the values in use: the doubled api_token line and the
  // unknown environment are gone.
  EXPECT_EQ(read(file_path("cloud.ini")), "api_token=b\t\nenvironment=production\n");
  EXPECT_EQ(mode_of(file_path("cloud.ini")), 0600);
  corva_cloud_set_api_token(c, "");
  EXPECT_EQ(corva_cloud_state(c), CORVA_CLOUD_NO_TOKEN);
  EXPECT_STREQ(corva_cloud_status_text(c), "NO API TOKEN");
  // Without an API token neither a sign-in nor a refresh may start.
  EXPECT_FALSE(corva_cloud_sign_in(c));
  EXPECT_FALSE(corva_cloud_refresh(c));
  corva_cloud_destroy(c);
  // A planted link where the temporary file goes is not written through.
  const std::string temp = file_path("cloud.ini") + "." + std::to_string(getpid()) + ".tmp";
  const std::string victim = home.dir / "victim";
  ASSERT_TRUE(write_file(victim, "keep"));
  // The temporary name is built from the process id, so the test can put the link exactly where
  // the save will want its file.
  ASSERT_EQ(symlink(victim.c_str(), temp.c_str()), 0);
  c = corva_cloud_create(nullptr);
  corva_cloud_set_api_token(c, "secret");
  EXPECT_EQ(read(victim), "keep");
  // The save still goes through, and the environment chosen by the earlier client is kept, since
  // this one read it from the file.
  EXPECT_EQ(read(file_path("cloud.ini")), "api_token=secret\nenvironment=production\n");
  corva_cloud_destroy(c);
}
