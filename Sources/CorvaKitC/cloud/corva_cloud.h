// corva_cloud: the kit's client of a cloud database's web services. It keeps the user's API token
// and web sign-in session in two small private files (0600), signs the user in through the
// default browser with a listener on 127.0.0.1 that takes a session token only together with the
// state value it sent, checks a stored session, and lists the records of the user's private and
// shared databases on a worker thread. The owner calls every operation, and the poll that takes
// over what the worker produced, from one thread of its own. Tokens are never logged.
#pragma once

#include <cstdint>

struct CorvaCloud;

struct CorvaCloudItem {
  char zone[40];
  char record_type[48];
  char record_name[128];
  char display_name[96];
  double modified;       // the record's "modified" timestamp as the service gives it
  int64_t asset_bytes;   // sum of the sizes of the record's asset fields
  char download_url[600];
  uint8_t shared;        // from the shared database
};

constexpr int32_t CORVA_CLOUD_ITEMS_MAX = 4096;
constexpr int32_t CORVA_CLOUD_ZONES_MAX = 32;
constexpr int32_t CORVA_CLOUD_CALLBACK_PORT = 47555;

enum : int32_t {
  CORVA_CLOUD_NO_TOKEN = 0,
  CORVA_CLOUD_SIGNED_OUT = 1,
  CORVA_CLOUD_SIGNING_IN = 2,
  CORVA_CLOUD_SIGNED_IN = 3,
  CORVA_CLOUD_ERROR = 4,
};

// Settings read from the environment: the service's base URL (https), and a PEM file that is then
// the only trust for its certificate (tests point both at their own local server).
constexpr const char* kCorvaCloudHostEnv = "PENNFOLD_CLOUD_HOST";
constexpr const char* kCorvaCloudCaEnv = "PENNFOLD_CLOUD_CA";

CorvaCloud* corva_cloud_create(const char* container);
void corva_cloud_destroy(CorvaCloud* c);
void corva_cloud_set_api_token(CorvaCloud* c, const char* token);
const char* corva_cloud_api_token(const CorvaCloud* c);
void corva_cloud_set_environment(CorvaCloud* c, const char* name);
const char* corva_cloud_environment(const CorvaCloud* c);
const char* corva_cloud_container(const CorvaCloud* c);
void corva_cloud_poll(CorvaCloud* c, double now);
bool corva_cloud_sign_in(CorvaCloud* c);
void corva_cloud_sign_out(CorvaCloud* c);
bool corva_cloud_refresh(CorvaCloud* c);
int32_t corva_cloud_state(const CorvaCloud* c);
const char* corva_cloud_status_text(const CorvaCloud* c);
const char* corva_cloud_user(const CorvaCloud* c);
bool corva_cloud_busy(const CorvaCloud* c);
const char* corva_cloud_work(const CorvaCloud* c);
float corva_cloud_progress(const CorvaCloud* c);
// The loopback callback URL of the running sign-in, with its state value.
const char* corva_cloud_callback_url(const CorvaCloud* c);
int32_t corva_cloud_items(const CorvaCloud* c, const CorvaCloudItem** first);
double corva_cloud_listed_at(const CorvaCloud* c);
int32_t corva_cloud_zone_count(const CorvaCloud* c);
const char* corva_cloud_zone_name(const CorvaCloud* c, int32_t index);

// How a sign-in opens the service's page in the browser (process-wide; the job thread calls it).
// The default hands the URL to xdg-open. Null restores it.
typedef void (*CorvaCloudOpener)(const char* url, void* user);
void corva_cloud_set_opener(CorvaCloudOpener opener, void* user);
// Hands a URL to the desktop (xdg-open), without waiting for it.
void corva_cloud_open_url(const char* url);
// Where the two token files live: $XDG_CONFIG_HOME/PennFold (else ~/.config/PennFold).
void corva_cloud_file_path(const char* name, char* out, int32_t cap);
