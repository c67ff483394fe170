// corva_cloud_list: the cloud client's refresh job: the zones of the private and shared
// databases and every zone's records through the change feed, page by page, into the pending
// listing (under the client's lock, one item at a time). Job thread only.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corva_cloud_internal.h"
#include "corva_text.h"

namespace {

constexpr int32_t kPagesMax = 200;
const char* const kNameKeys[] = {"name", "title", "label", "filename", "fileName", "displayName", "slug"};
constexpr int32_t kNameKeyCount = (int32_t)(sizeof kNameKeys / sizeof kNameKeys[0]);

void member_text(CjValue object, const char* name, char* out, int32_t cap) {
  out[0] = 0;
  CjValue v;
  if (cloud_obj_get(name, &v, object)) cloud_val_str(out, cap, v);
}

// One listed record (the caller holds the lock).
void item_from_record(CorvaCloud* c, CjValue record, const char* zone, bool shared) {
  CorvaCloudItem& it = c->pending_items[c->pending_item_count];
  memset(&it, 0, sizeof it);
  corva_text_cut(it.zone, sizeof it.zone, zone);
  it.shared = shared;
  member_text(record, "recordName", it.record_name, 128);
  member_text(record, "recordType", it.record_type, 48);
  CjValue v, ts;
  if (cloud_obj_get("modified", &v, record) && cloud_obj_get("timestamp", &ts, v)) cj_f64(&it.modified, ts);
  char chosen[96] = "";
  int32_t chosen_rank = kNameKeyCount;  // the rank of the key that gave the name; kNameKeyCount: none
  CjValue fields;
  if (cloud_obj_get("fields", &fields, record) && fields.type == CJ_OBJECT) {
    CjWalk w;
    cj_iter(&w, fields);
    CjValue key, field;
    while (cj_next_member(&w, &key, &field)) {
      char name[48], type[24];
      cj_str(name, sizeof name, nullptr, key);
      member_text(field, "type", type, sizeof type);
      CjValue value;
      const bool has_value = cloud_obj_get("value", &value, field);
      if (strcmp(type, "STRING") == 0 && has_value) {
        int32_t rank = kNameKeyCount;
        for (int32_t k = 0; k < kNameKeyCount; ++k)
          if (strcasecmp(name, kNameKeys[k]) == 0) {
            rank = k;
            break;
          }
        if (rank < chosen_rank) {
          cloud_val_str(chosen, sizeof chosen, value);
          chosen_rank = rank;
        } else if (chosen_rank == kNameKeyCount && !chosen[0]) {
          cloud_val_str(chosen, sizeof chosen, value);
        }
      } else if (strcmp(type, "ASSETID") == 0 && has_value && value.type == CJ_OBJECT) {
        CjValue size;
        int64_t bytes = 0;
        if (cloud_obj_get("size", &size, value) && cj_int(&bytes, size)) it.asset_bytes += bytes;
        if (!it.download_url[0]) member_text(value, "downloadURL", it.download_url, sizeof it.download_url);
      }
    }
  }
  corva_text_cut(it.display_name, sizeof it.display_name, chosen[0] ? chosen : it.record_name);
  ++c->pending_item_count;
}

struct Zone {
  char name[40];
  char owner[128];
};

bool fail_with(char* error, int32_t status, const char* body, int64_t len, const char* transport) {
  if (status) cloud_server_reason(body, len, status, error);
  else corva_text_copy(error, 160, transport);
  return false;
}

// Reads one zone's pages; false with error when the read fails.
bool read_zone(CorvaCloud* c, const char* database, bool shared, const Zone& zone, char* error) {
  char sync[1200] = "";
  for (int32_t page = 0; page < kPagesMax && !c->cancel.load(); ++page) {
    char work[96];
    int32_t count;
    {
      std::lock_guard<std::mutex> g(c->lock);
      count = c->pending_item_count;
    }
    snprintf(work, sizeof work, "READING %s%s  %d", shared ? "SHARED " : "", zone.name, count);
    cloud_set_work(c, work, -1);
    char body[2000], path[3000], transport[96], *answer = nullptr;
    const char* sync_head = sync[0] ? ",\"syncToken\":\"" : "";
    const char* sync_tail = sync[0] ? "\"" : "";
    if (shared && zone.owner[0])
      snprintf(body, sizeof body,
               "{\"zones\":[{\"zoneID\":{\"zoneName\":\"%s\",\"ownerRecordName\":\"%s\"},\"resultsLimit\":200%s%s%s}]}",
               zone.name, zone.owner, sync_head, sync, sync_tail);
    else
      snprintf(body, sizeof body, "{\"zones\":[{\"zoneID\":{\"zoneName\":\"%s\"},\"resultsLimit\":200%s%s%s}]}",
               zone.name, sync_head, sync, sync_tail);
    cloud_path_for(c, database, "changes/zone", true, path, sizeof path);
    int64_t len = 0;
    const int32_t status = cloud_http(c, "POST", path, body, &answer, &len, transport);
    if (status != 200) {
      fail_with(error, status, answer, len, transport);
      free(answer);
      return false;
    }
    bool more = false;
    sync[0] = 0;
    CjValue root, zones;
    bool ok = true, zone_gone = false;
    if (cj_parse(answer, (uint64_t)len, &root, nullptr, 0) && cloud_obj_get("zones", &zones, root) &&
        zones.type == CJ_ARRAY) {
      CjWalk w;
      cj_iter(&w, zones);
      CjValue entry;
      while (ok && !zone_gone && cj_next_item(&w, &entry)) {
        char code[64];
        member_text(entry, "serverErrorCode", code, sizeof code);
        if (strcmp(code, "ZONE_NOT_FOUND") == 0) {
          zone_gone = true;
        } else if (code[0]) {
          snprintf(error, 160, "%s: %s", zone.name, code);
          ok = false;
        } else {
          CjValue records, rec;
          if (cloud_obj_get("records", &records, entry)) {
            CjWalk rw;
            cj_iter(&rw, records);
            std::lock_guard<std::mutex> g(c->lock);
            while (cj_next_item(&rw, &rec)) {
              CjValue deleted;
              bool gone = false;
              if (cloud_obj_get("deleted", &deleted, rec)) cj_bool(&gone, deleted);
              if (!gone && c->pending_item_count < CORVA_CLOUD_ITEMS_MAX) item_from_record(c, rec, zone.name, shared);
            }
          }
          CjValue v;
          more = false;
          if (cloud_obj_get("moreComing", &v, entry)) cj_bool(&more, v);
          member_text(entry, "syncToken", sync, sizeof sync);
        }
      }
    }
    free(answer);
    if (!ok) return false;
    if (zone_gone || !more || !sync[0]) return true;
  }
  return true;
}

}  // namespace

bool cloud_read_database(CorvaCloud* c, const char* database, bool shared, char* error) {
  error[0] = 0;
  cloud_set_work(c, shared ? "LISTING SHARED ZONES..." : "LISTING ZONES...", -1);
  char path[3000], transport[96], *answer = nullptr;
  int64_t len = 0;
  cloud_path_for(c, database, "zones/list", true, path, sizeof path);
  const int32_t status = cloud_http(c, "GET", path, nullptr, &answer, &len, transport);
  if (status != 200) {
    fail_with(error, status, answer, len, transport);
    free(answer);
    return false;
  }
  static thread_local Zone zones[CORVA_CLOUD_ZONES_MAX];
  int32_t kept = 0;
  CjValue root, list;
  if (cj_parse(answer, (uint64_t)len, &root, nullptr, 0) && cloud_obj_get("zones", &list, root) &&
      list.type == CJ_ARRAY) {
    CjWalk w;
    cj_iter(&w, list);
    CjValue z, id;
    while (kept < CORVA_CLOUD_ZONES_MAX && cj_next_item(&w, &z)) {
      if (!cloud_obj_get("zoneID", &id, z)) continue;
      member_text(id, "zoneName", zones[kept].name, sizeof zones[kept].name);
      member_text(id, "ownerRecordName", zones[kept].owner, sizeof zones[kept].owner);
      if (!zones[kept].name[0] || strcmp(zones[kept].name, "_defaultZone") == 0) continue;
      ++kept;
    }
  }
  free(answer);
  {
    std::lock_guard<std::mutex> g(c->lock);
    for (int32_t i = 0; i < kept && c->pending_zone_count < CORVA_CLOUD_ZONES_MAX; ++i)
      corva_text_copy(c->pending_zone_names[c->pending_zone_count++], 40, zones[i].name);
  }
  for (int32_t i = 0; i < kept; ++i) {
    if (!c->cancel.load() && !read_zone(c, database, shared, zones[i], error)) return false;
    cloud_set_work(c, "", (float)(i + 1) / (float)kept);
  }
  return true;
}

void cloud_job_refresh(CorvaCloud* c) {
  {
    std::lock_guard<std::mutex> g(c->lock);
    c->pending_item_count = 0;
    c->pending_zone_count = 0;
  }
  char error[160];
  const bool ok = cloud_read_database(c, "private", false, error);
  if (ok) {
    char shared_error[160];
    cloud_read_database(c, "shared", true, shared_error);
  }
  {
    std::lock_guard<std::mutex> g(c->lock);
    c->listed = ok;
  }
  if (ok) return cloud_finish(c, true, "SIGNED IN");
  if (strstr(error, "AUTHENTICATION_REQUIRED") || strstr(error, "HTTP 421"))
    corva_text_copy(error, sizeof error, "SESSION EXPIRED - SIGN IN");
  cloud_finish(c, false, error);
}
