// corva_cloud_http: the cloud client's request layer: request paths with the tokens, one https
// request at a time through libcurl (certificates checked; the cancel word stops it), transport
// failures as short words, the service's error answers as reason lines, JSON members, and asking
// who the user is. Job thread only; URLs carry tokens, so nothing here is ever logged.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "corva_cloud_internal.h"
#include "corva_text.h"

namespace {

constexpr const char* kDefaultHost = "https://api.apple-cloudkit.com";
constexpr int64_t kBodyMax = 16777216;
constexpr long kConnectSeconds = 30;
constexpr long kWholeSeconds = 60;

struct Sink {
  std::string data;
  bool too_big = false;
};

size_t to_sink(char* data, size_t size, size_t n, void* user) {
  Sink* s = (Sink*)user;
  const size_t bytes = size * n;
  if ((int64_t)(s->data.size() + bytes) > kBodyMax) {
    s->too_big = true;
    return 0;
  }
  s->data.append(data, bytes);
  return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return ((const CorvaCloud*)user)->cancel.load() ? 1 : 0;
}

const char* host() {
  const char* h = getenv(kCorvaCloudHostEnv);
  return h && h[0] ? h : kDefaultHost;
}

void word_for(CURLcode rc, char* error) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: snprintf(error, 96, "NO DNS"); break;
    case CURLE_OPERATION_TIMEDOUT: snprintf(error, 96, "TIMED OUT"); break;
    case CURLE_ABORTED_BY_CALLBACK: snprintf(error, 96, "CANCELLED"); break;
    case CURLE_COULDNT_CONNECT: snprintf(error, 96, "CANNOT CONNECT"); break;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: snprintf(error, 96, "BAD URL"); break;
    default: snprintf(error, 96, "SEND FAILED (%ld)", (long)rc); break;
  }
}

void upper(char* s) {
  for (; *s; ++s)
    if (*s >= 'a' && *s <= 'z') *s = (char)(*s - 32);
}

}  // namespace

void cloud_url_encode(const char* text, char* out, int32_t cap) {
  if (!out || cap <= 0) return;
  out[0] = 0;
  if (!text || !text[0] || cap < 5) return;
  static const char kHex[] = "0123456789ABCDEF";
  int32_t n = 0;
  for (const unsigned char* p = (const unsigned char*)text; *p && n < cap - 4; ++p) {
    const unsigned char b = *p;
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~') {
      out[n++] = (char)b;
    } else {
      out[n++] = '%';
      out[n++] = kHex[b >> 4];
      out[n++] = kHex[b & 15];
    }
  }
  out[n] = 0;
}

void cloud_path_for(const CorvaCloud* c, const char* database, const char* operation, bool with_session,
                    char* out, int32_t cap) {
  char api[400], session[2200];
  cloud_url_encode(c->job_api_token, api, sizeof api);
  cloud_url_encode(with_session ? c->job_session : "", session, sizeof session);
  const bool add = with_session && session[0];
  snprintf(out, (size_t)cap, "/database/1/%s/%s/%s/%s?ckAPIToken=%s%s%s", c->job_container, c->job_environment,
           database, operation, api, add ? "&ckWebAuthToken=" : "", add ? session : "");
}

int32_t cloud_http(CorvaCloud* c, const char* method, const char* path, const char* body, char** out_body,
                   int64_t* out_len, char* error) {
  error[0] = 0;
  *out_body = nullptr;
  *out_len = 0;
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (c->cancel.load()) {
    snprintf(error, 96, "CANCELLED");
    return 0;
  }
  const std::string url = std::string(host()) + path;
  if (strncmp(url.c_str(), "https://", 8) != 0) {
    snprintf(error, 96, "BAD URL");
    return 0;
  }
  CURL* h = curl_easy_init();
  if (!h) {
    snprintf(error, 96, "OUT OF MEMORY");
    return 0;
  }
  Sink sink;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: application/json");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, kWholeSeconds);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "PennFold CorvaKit/1.0");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
  if (body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, (long)strlen(body));
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, to_sink);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, c);
  const char* ca = getenv(kCorvaCloudCaEnv);
  if (ca && ca[0]) {
    curl_easy_setopt(h, CURLOPT_CAINFO, ca);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  curl_slist_free_all(headers);
  if (sink.too_big) {
    snprintf(error, 96, "RESPONSE TOO BIG");
    return 0;
  }
  if (rc != CURLE_OK) {
    word_for(rc, error);
    return 0;
  }
  if (status <= 0) {
    snprintf(error, 96, "NO RESPONSE");
    return 0;
  }
  char* copy = (char*)malloc(sink.data.size() + 1);
  if (!copy) {
    snprintf(error, 96, "OUT OF MEMORY");
    return 0;
  }
  memcpy(copy, sink.data.data(), sink.data.size());
  copy[sink.data.size()] = 0;
  *out_body = copy;
  *out_len = (int64_t)sink.data.size();
  return (int32_t)status;
}

void cloud_server_reason(const char* body, int64_t len, int32_t status, char* line) {
  char code[64] = "", reason[96] = "";
  CjValue root, v;
  if (body && cj_parse(body, (uint64_t)len, &root, nullptr, 0)) {
    if (cloud_obj_get("serverErrorCode", &v, root)) cloud_val_str(code, sizeof code, v);
    if (cloud_obj_get("reason", &v, root)) cloud_val_str(reason, sizeof reason, v);
  }
  if (code[0])
    corva_text_printf(line, 160, "HTTP %d  %s%s%s", status, code, reason[0] ? ": " : "", reason);
  else
    corva_text_printf(line, 160, "HTTP %d", status);
  upper(line);
}

bool cloud_obj_get(const char* name, CjValue* out, CjValue object) { return find_member(name, out, object); }

void cloud_val_str(char* out, int32_t cap, CjValue v) {
  if (!out || cap <= 0) return;
  if (v.type == CJ_STRING) {
    cj_str(out, cap, nullptr, v);
    return;
  }
  const size_t n = v.len < (uint64_t)(cap - 1) ? (size_t)v.len : (size_t)(cap - 1);
  if (v.ptr) memcpy(out, v.ptr, n);
  out[v.ptr ? n : 0] = 0;
}

int32_t cloud_who_am_i(CorvaCloud* c, char* user, char* redirect, char* reason) {
  user[0] = redirect[0] = reason[0] = 0;
  char path[3000], error[96], *body = nullptr;
  int64_t len = 0;
  cloud_path_for(c, "private", "users/current", c->job_session[0] != 0, path, sizeof path);
  const int32_t status = cloud_http(c, "GET", path, nullptr, &body, &len, error);
  if (status) {
    CjValue root, v;
    if (cj_parse(body, (uint64_t)len, &root, nullptr, 0)) {
      if (cloud_obj_get("userRecordName", &v, root)) cloud_val_str(user, 128, v);
      if (cloud_obj_get("redirectURL", &v, root)) cloud_val_str(redirect, 1200, v);
    }
    if (status != 200 && status != 421) cloud_server_reason(body, len, status, reason);
  } else {
    corva_text_copy(reason, 160, error);
  }
  free(body);
  return status;
}
