// corva_cloud_internal: the client record and the request layer its jobs share (the session and
// sign-in, the web requests, the listing). Job-thread functions read only the job's own copies of
// the tokens, taken when the job started.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "corva_cloud.h"
#include "corva_json.h"

struct CorvaCloud {
  char container[96];
  char environment[16];
  char api_token[128];
  char session_token[1024];
  char user[128];
  char status[160];
  char work[96];
  float progress;
  int32_t state;
  double listed_at;
  CorvaCloudItem* items;
  int32_t item_count;
  char zone_names[CORVA_CLOUD_ZONES_MAX][40];
  int32_t zone_count;
  std::thread worker;
  uint8_t worker_joinable;
  int32_t job_kind;  // 0 none, 1 sign-in, 2 session check, 3 refresh
  uint64_t job_round;  // the sign-out round the running job started in
  uint64_t round;      // counts sign-outs: a result from an earlier round is dropped
  char callback_url[64];
  char sign_in_state[32];

  // The job's own copies, written before its thread starts and read only by it.
  char job_container[96];
  char job_environment[16];
  char job_api_token[128];
  char job_session[1024];

  std::mutex lock;
  std::atomic<uint64_t> busy;
  std::atomic<uint64_t> cancel;
  // Guarded by lock.
  CorvaCloudItem* pending_items;
  int32_t pending_item_count;
  char pending_zone_names[CORVA_CLOUD_ZONES_MAX][40];
  int32_t pending_zone_count;
  char pending_status[160];
  char pending_user[128];
  char pending_token[1024];
  char pending_work[96];
  float pending_progress;
  uint8_t done;
  uint8_t ok;
  uint8_t listed;
  std::atomic<int> listening;
};

// Job side.
void cloud_finish(CorvaCloud* c, bool ok, const char* text);
void cloud_set_work(CorvaCloud* c, const char* work, float progress);
void cloud_job_refresh(CorvaCloud* c);
// Reads one database ("private" or "shared") into the pending listing; false with error (160 bytes).
bool cloud_read_database(CorvaCloud* c, const char* database, bool shared, char* error);

// Requests (job thread).
void cloud_path_for(const CorvaCloud* c, const char* database, const char* operation, bool with_session,
                    char* out, int32_t cap);
void cloud_url_encode(const char* text, char* out, int32_t cap);
// The status code, or 0 with the error word; *body (free()) and *len on a status.
int32_t cloud_http(CorvaCloud* c, const char* method, const char* path, const char* body, char** out_body,
                   int64_t* out_len, char* error);
void cloud_server_reason(const char* body, int64_t len, int32_t status, char* line);
bool cloud_obj_get(const char* name, CjValue* out, CjValue object);
void cloud_val_str(char* out, int32_t cap, CjValue v);
int32_t cloud_who_am_i(CorvaCloud* c, char* user, char* redirect, char* reason);
