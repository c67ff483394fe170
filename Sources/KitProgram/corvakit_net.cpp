// corvakit_net: the kit program's commands for the family's network services: `link` (the link
// follower's state as discovery messages come and go), `beat` (the beat link to zeph: its clock,
// a panel on the loopback WebSocket, placement requests), `cloud` (sign-in through the browser,
// the listing, the API token) and `send-to` (the peer drop folder's machines, sending items).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "corva_clock.h"
#include "corva_cloud.h"
#include "corva_link_follow.h"
#include "corva_sendto.h"
#include "corva_zeph.h"
#include "corvakit_cli.h"

namespace {

// Written by the signal handler and read by running(); volatile sig_atomic_t is the type the
// language lets a handler write.
volatile sig_atomic_t g_stop = 0;

void on_stop(int) { g_stop = 1; }

// Clears a stop left from before, then routes SIGINT and SIGTERM to the flag, so a command leaves
// its loop and reaches its close or destroy call instead of being killed midway. sa_flags stays
// zero, so a read blocked on standard input is interrupted rather than restarted.
void catch_stop() {
  g_stop = 0;
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// True while the command should go on: no signal, and within the limit (0: none).
bool running(double started, double seconds) {
  // The limit counts from started, not from the start of the process: with started 100.0 and
  // seconds 2.5 this turns false once the clock reads 102.5. A signal wins even when there is no
  // limit.
  return !g_stop && (seconds <= 0 || corva_mono_s() - started < seconds);
}

// ---------------------------------------------------------------------------------------------
// link
// ---------------------------------------------------------------------------------------------
int run_link(int argc, char** argv);
// The table entry points at run_link and run_link needs the entry for its usage errors, which is
// why the function is declared ahead of both. The other commands here follow the same pattern.
const CorvakitCommand kLink = {"link", "[--seconds N] [--session-peers N]",
                               "follows peers of a beat-sharing session on the local network", run_link};

int run_link(int argc, char** argv) {
  double seconds = 0;
  int64_t session = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--seconds") == 0) {
      if (!corvakit_parse_double(corvakit_option_value(argc, argv, &i), 0.05, 1e6, &seconds))
        return corvakit_usage_error(&kLink, "--seconds needs a number of seconds");
    } else if (strcmp(argv[i], "--session-peers") == 0) {
      if (!corvakit_parse_int(corvakit_option_value(argc, argv, &i), 0, 1000, &session))
        return corvakit_usage_error(&kLink, "--session-peers needs a count");
    } else {
      return corvakit_usage_error(&kLink, "unknown argument %s", argv[i]);
    }
  }
  catch_stop();
  CorvaLinkFollow f;
  corva_link_follow_init(&f);
  const double started = corva_mono_s();
  // No peer count is -1, so the first turn prints a state line even when the count is 0.
  int32_t shown_state = -1, shown_peers = -1;
  while (running(started, seconds)) {
    // One tick about every 50 ms, with the time in milliseconds although the limit is kept in
    // seconds. The parse range of 0 to 1000 makes the narrowing of session lossless. A result of 1
    // is reported as a join and 2 as a leave, whose reason is in f.event.
    const int32_t r = corva_link_follow_tick(&f, true, (int32_t)session, (uint64_t)corva_mono_ms());
    if (r == 1) printf("join\n");
    if (r == 2) printf("leave: %s\n", f.event);
    // A line appears when the state or the peer count differs from the last one printed; a change
    // of mature alone prints nothing.
    if (f.state != shown_state || f.peers != shown_peers) {
      printf("%s peers %d mature %d\n", corva_link_follow_word(&f.state), f.peers, f.mature);
      shown_state = f.state;
      shown_peers = f.peers;
    }
    // Output to a pipe or file is block buffered, so without the flush a reader would see the
    // events late.
    fflush(stdout);
    usleep(50000);
  }
  corva_link_follow_close(&f);
  return 0;
}
CORVAKIT_COMMAND(kLink);

// ---------------------------------------------------------------------------------------------
// beat
// ---------------------------------------------------------------------------------------------
int run_beat(int argc, char** argv);
const CorvakitCommand kBeat = {
    "beat", "[--app NAME] [--port N] [--ws-port N] [--seconds N] [--place PATH [--bars N] [--beat B]]",
    "follows zeph's clock on the bus and a loopback WebSocket panel; asks it to place a file", run_beat};

int run_beat(int argc, char** argv) {
  const char* app = "corvakit";
  const char* place = nullptr;
  int64_t port = CORVA_ZEPH_PORT, ws_port = CORVA_ZEPH_WS_FIRST, bars = 0;
  // A beat of -1 and a bars of 0 mean the option was not given; neither can be typed, since the
  // parsers accept beats from 0 and bars from 1.
  double seconds = 0, beat = -1;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    bool ok = true;
    if (strcmp(a, "--app") == 0) ok = (app = corvakit_option_value(argc, argv, &i)) != nullptr;
    else if (strcmp(a, "--port") == 0) ok = corvakit_parse_int(corvakit_option_value(argc, argv, &i), 1, 65534, &port);
    else if (strcmp(a, "--ws-port") == 0) ok = corvakit_parse_int(corvakit_option_value(argc, argv, &i), 1, 65535, &ws_port);
    else if (strcmp(a, "--seconds") == 0) ok = corvakit_parse_double(corvakit_option_value(argc, argv, &i), 0.05, 1e6, &seconds);
    else if (strcmp(a, "--place") == 0) ok = (place = corvakit_option_value(argc, argv, &i)) != nullptr;
    else if (strcmp(a, "--bars") == 0) ok = corvakit_parse_int(corvakit_option_value(argc, argv, &i), 1, 10000, &bars);
    else if (strcmp(a, "--beat") == 0) ok = corvakit_parse_double(corvakit_option_value(argc, argv, &i), 0, 1e9, &beat);
    else return corvakit_usage_error(&kBeat, "unknown argument %s", a);
    // The option's name is still in a even if i has moved on to the value, so the message names
    // the option at fault.
    if (!ok) return corvakit_usage_error(&kBeat, "%s needs a good value", a);
  }
  catch_stop();
  static CorvaZeph z;
  // The bus is required and its failure ends the command, while a missing WebSocket port costs
  // only the panel.
  if (!corva_zeph_open_port(&z, app, (int32_t)port)) return corvakit_fail("beat", "could not listen on the bus");
  // With the default port, CORVA_ZEPH_WS_COUNT ports may be tried from the first one on; a
  // different port given by --ws-port is tried alone. The port in use can therefore differ from
  // the one asked for, and the address is printed from z.server_port.
  if (!corva_zeph_open_ws(&z, (int32_t)ws_port, ws_port == CORVA_ZEPH_WS_FIRST ? CORVA_ZEPH_WS_COUNT : 1))
    printf("no WebSocket port free: the bus alone\n");
  else
    printf("panel: ws://127.0.0.1:%d\n", z.server_port);
  // The request goes out once, before the loop; its answer shows up through the polling below.
  // Without --place, bars and beat have no effect.
  if (place && !corva_zeph_place(&z, place, (int32_t)bars, beat)) return corvakit_fail("beat", "the request did not go out");
  const double started = corva_mono_s();
  std::string shown_word, shown_answer;
  bool shown_panel = false;
  uint32_t shown_refused = 0;
  while (running(started, seconds)) {
    // One clock reading serves both the poll and the word, so the two judge the same moment.
    const double now = corva_mono_s();
    corva_zeph_poll(&z, now);
    char word[64], answer[128];
    corva_zeph_word(&z, word, sizeof word, now);
    corva_zeph_answer_word(&z, answer, sizeof answer);
    // The comparison is by content, because shown_word is a std::string; it also keeps a copy, as
    // the word buffer lasts for a single turn. Both shown strings start empty, so an empty word or
    // answer prints nothing at first.
    if (word != shown_word) printf("%s\n", (shown_word = word).c_str());
    if (answer != shown_answer) printf("answer: %s\n", (shown_answer = answer).c_str());
    if (corva_zeph_panel(&z) != shown_panel) printf("panel %s\n", (shown_panel = corva_zeph_panel(&z)) ? "connected" : "gone");
    // Several refusals between two turns give one line: a count going from 2 to 5 prints once. The
    // comma keeps both the print and the update under the if.
    if (z.refused_origins != shown_refused) printf("panel refused: foreign origin\n"), shown_refused = z.refused_origins;
    fflush(stdout);
    usleep(20000);
  }
  corva_zeph_close(&z);
  return 0;
}
CORVAKIT_COMMAND(kBeat);

// ---------------------------------------------------------------------------------------------
// cloud
// ---------------------------------------------------------------------------------------------
int run_cloud(int argc, char** argv);
const CorvakitCommand kCloud = {
    "cloud", "sign-in | sign-out | list | status | token (TOKEN reads from standard input) [--container ID] "
             "[--environment development|production] [--seconds N] [--no-browser]",
    "signs in to the cloud database through the browser and lists the user's records", run_cloud};

// The sign-in page's address, printed for a machine without a browser at hand, then opened.
void print_url(const char* url, void* open) {
  // The open pointer is used only as a flag and never read through: null means print the address
  // without opening it. The flush puts the address on screen before the browser is called.
  printf("open in a browser: %s\n", url);
  fflush(stdout);
  if (open) corva_cloud_open_url(url);
}

// Polls until the running job is over (or the limit); prints the work line as it changes.
bool wait_job(CorvaCloud* c, double seconds) {
  // Returns true once the work is over, false on the limit or a signal. Each call starts its own
  // limit, so a sign-in, which waits three times, can take up to three times --seconds. After a
  // signal the stop flag stays set and later calls return false at once, without polling.
  const double started = corva_mono_s();
  std::string shown;
  while (running(started, seconds)) {
    corva_cloud_poll(c, corva_mono_s());
    // Progress goes to stderr, leaving stdout to the results. An empty work line is neither
    // printed nor remembered, so the same text coming back after a gap is not repeated.
    if (corva_cloud_work(c) != shown && corva_cloud_work(c)[0]) fprintf(stderr, "%s\n", (shown = corva_cloud_work(c)).c_str());
    if (!corva_cloud_busy(c)) {
      // A poll can start follow-on work just as a job ends, so being idle counts only if it still
      // holds after one more poll.
      corva_cloud_poll(c, corva_mono_s());
      if (!corva_cloud_busy(c)) return true;
    }
    usleep(20000);
  }
  return false;
}

int run_cloud(int argc, char** argv) {
  const char* verb = nullptr;
  const char* container = nullptr;
  const char* environment = nullptr;
  double seconds = 300;
  bool browser = true;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (strcmp(a, "--no-browser") == 0) {
      browser = false;
    } else if (strcmp(a, "--container") == 0) {
      if (!(container = corvakit_option_value(argc, argv, &i))) return corvakit_usage_error(&kCloud, "--container needs an identifier");
    } else if (strcmp(a, "--environment") == 0) {
      if (!(environment = corvakit_option_value(argc, argv, &i))) return corvakit_usage_error(&kCloud, "--environment needs a name");
    } else if (strcmp(a, "--seconds") == 0) {
      if (!corvakit_parse_double(corvakit_option_value(argc, argv, &i), 0.1, 1e6, &seconds))
        return corvakit_usage_error(&kCloud, "--seconds needs a number of seconds");
    } else if (!verb) {
      verb = a;
    } else {
      return corvakit_usage_error(&kCloud, "unknown argument %s", a);
    }
  }
  static const char* const kVerbs[] = {"sign-in", "sign-out", "list", "status", "token"};
  bool known = false;
  // The test of verb comes before strcmp, so a command line without a verb ends in the usage error
  // instead of a null comparison.
  for (const char* v : kVerbs) known = known || (verb && strcmp(verb, v) == 0);
  if (!known) return corvakit_usage_error(&kCloud, "say what to do");
  catch_stop();
  CorvaCloud* c = corva_cloud_create(container);
  if (!c) return corvakit_fail("cloud", "out of memory");
  // A stored session is checked (and listed) first.
  wait_job(c, seconds);
  if (environment) corva_cloud_set_environment(c, environment);
  int rc = 0;
  if (strcmp(verb, "token") == 0) {
    // The token comes from standard input because arguments can be seen in process listings. At
    // most 255 characters are read, and end of input or a read error gives an empty string.
    char token[256] = "";
    if (!fgets(token, sizeof token, stdin)) token[0] = 0;
    corva_cloud_set_api_token(c, token);
    memset(token, 0, sizeof token);
  } else if (strcmp(verb, "sign-out") == 0) {
    corva_cloud_sign_out(c);
  } else if (strcmp(verb, "sign-in") == 0) {
    // The opener must be in place before the sign-in starts, since that is what brings up the
    // address. The address of browser serves only as a non-null mark for print_url.
    corva_cloud_set_opener(print_url, browser ? (void*)&browser : nullptr);
    // A sign-in that cannot start sets the exit code; one that runs out of time or is interrupted
    // is dropped by signing out.
    if (!corva_cloud_sign_in(c)) rc = 1;
    else if (!wait_job(c, seconds)) corva_cloud_sign_out(c);
    corva_cloud_set_opener(nullptr, nullptr);
    wait_job(c, seconds);  // the listing that follows a sign-in
  } else if (strcmp(verb, "list") == 0 && corva_cloud_state(c) == CORVA_CLOUD_SIGNED_IN &&
             corva_cloud_listed_at(c) <= 0) {
    if (corva_cloud_refresh(c)) wait_job(c, seconds);
  }
  if (strcmp(verb, "list") == 0) {
    const CorvaCloudItem* items = nullptr;
    const int32_t n = corva_cloud_items(c, &items);
    for (int32_t z = 0; z < corva_cloud_zone_count(c); ++z) printf("zone %s\n", corva_cloud_zone_name(c, z));
    for (int32_t i = 0; i < n; ++i)
      printf("%s%s\t%s\t%s\t%lld\t%.0f\n", items[i].shared ? "shared " : "", items[i].zone, items[i].record_type,
             items[i].display_name, (long long)items[i].asset_bytes, items[i].modified);
  }
  const int32_t state = corva_cloud_state(c);
  // Printed for every verb, which is why `status` has no branch of its own. The user is added
  // after two spaces when there is one.
  printf("%s%s%s\n", corva_cloud_status_text(c), corva_cloud_user(c)[0] ? "  " : "", corva_cloud_user(c));
  // An error state fails every verb, while being signed out fails only `list` and `sign-in`;
  // `status` and `sign-out` then still exit with 0.
  if (rc == 0 && (state == CORVA_CLOUD_ERROR || (strcmp(verb, "list") == 0 && state != CORVA_CLOUD_SIGNED_IN) ||
                  (strcmp(verb, "sign-in") == 0 && state != CORVA_CLOUD_SIGNED_IN)))
    rc = 1;
  corva_cloud_destroy(c);
  return rc;
}
CORVAKIT_COMMAND(kCloud);

// ---------------------------------------------------------------------------------------------
// send-to
// ---------------------------------------------------------------------------------------------
int run_sendto(int argc, char** argv);
const CorvakitCommand kSendto = {"send-to", "--list | [--move] MACHINE ITEM...",
                                 "lists the machines of the peer drop folder, or sends files and folders to one",
                                 run_sendto};

int run_sendto(int argc, char** argv) {
  bool move = false, list = false;
  std::vector<const char*> rest;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--move") == 0) move = true;
    else if (strcmp(argv[i], "--list") == 0) list = true;
    else rest.push_back(argv[i]);
  }
  if (list) {
    if (!rest.empty() || move) return corvakit_usage_error(&kSendto, "--list takes nothing else");
    static char names[256][CORVA_SENDTO_MACHINE_MAX];
    const int32_t n = corva_sendto_machines(names, 256);
    printf("drop folder: %s\n", corva_sendto_root());
    for (int32_t i = 0; i < n; ++i) printf("%s\n", names[i]);
    return 0;
  }
  if (rest.size() < 2) return corvakit_usage_error(&kSendto, "name a machine and at least one item");
  char message[512];
  // The first name is the machine and the rest are items: three names give a count of 2, passed
  // from the second element on.
  const int32_t count = (int32_t)rest.size() - 1;
  const int32_t arrived = corva_sendto(rest.data() + 1, count, rest[0], move, message, sizeof message);
  printf("%d of %d arrived\n", arrived, count);
  if (message[0]) fprintf(stderr, "corvakit send-to: %s\n", message);
  // A partial delivery counts as failure: 2 of 3 arrived exits with 1.
  return arrived == count ? 0 : 1;
}
CORVAKIT_COMMAND(kSendto);

}  // namespace
