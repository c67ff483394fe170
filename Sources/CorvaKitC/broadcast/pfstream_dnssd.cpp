// pfstream_dnssd: one Avahi client with a threaded poll per registration; the entry group is made and
// committed before the poll thread starts, so no lock is needed on the main thread. The poll thread only
// logs the daemon's answer. Owns the client, poll and group until released.
#include "pfstream_dnssd.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <atomic>
#include <cstdio>
#include <cstring>

struct PfDnssd {
  AvahiThreadedPoll* poll;
  AvahiClient* client;
  AvahiEntryGroup* group;
  // Kept in the record because group_changed reads it from the poll thread, long after the
  // caller's string may be gone.
  char name[64];
};

// Shared by all registrations, so a machine without the daemon gets this message once per process
// and not at every start.
static std::atomic<bool> g_off_said{false};

static void client_changed(AvahiClient*, AvahiClientState, void*) {}

// `user` is the record given to avahi_entry_group_new, so the record must outlive the group.
// States other than these are passed over.
static void group_changed(AvahiEntryGroup* g, AvahiEntryGroupState state, void* user) {
  auto* d = (PfDnssd*)user;
  if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
    fprintf(stderr, "pfstream: advertised _pf-stream._tcp as %s\n", d->name);
  } else if (state == AVAHI_ENTRY_GROUP_COLLISION || state == AVAHI_ENTRY_GROUP_FAILURE) {
    fprintf(stderr, "pfstream: DNS-SD register failed (%d)\n", avahi_client_errno(avahi_entry_group_get_client(g)));
  }
}

// The order matters: stopping the poll ends its thread, so no callback runs while the client goes,
// and the client needs the poll until it is freed. The record goes last because callbacks use it.
// Takes a partly built record, but must not be called from a callback, as the stop waits for that
// thread.
static void free_all(PfDnssd* d) {
  if (d->poll) avahi_threaded_poll_stop(d->poll);
  if (d->client) avahi_client_free(d->client);  // frees its groups too
  if (d->poll) avahi_threaded_poll_free(d->poll);
  delete d;
}

PfDnssd* pf_dnssd_register(const char* instance, uint16_t port, const PfTxt& txt) {
  auto* d = new PfDnssd{};
  snprintf(d->name, sizeof d->name, "%s", instance ? instance : "");
  d->poll = avahi_threaded_poll_new();
  int err = 0;
  if (d->poll) d->client = avahi_client_new(avahi_threaded_poll_get(d->poll), (AvahiClientFlags)0, client_changed, d, &err);
  if (!d->client) {
    if (!g_off_said.exchange(true))
      fprintf(stderr, "pfstream: DNS-SD off (%s)\n", d->poll ? avahi_strerror(err) : "no poll");
    free_all(d);
    return nullptr;
  }
  const char* items[PF_TXT_KEYS];
  for (int i = 0; i < txt.count && i < PF_TXT_KEYS; i++) items[i] = txt.items[i];
  AvahiStringList* list = avahi_string_list_new_from_array(items, txt.count);
  d->group = avahi_entry_group_new(d->client, group_changed, d);
  // From here r carries the first error, negative on failure, past the commit to one check. The
  // list is freed before that check, so both outcomes release it.
  int r = d->group ? avahi_entry_group_add_service_strlst(d->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                          (AvahiPublishFlags)0, d->name, PF_SERVICE_TYPE,
                                                          nullptr, nullptr, port, list)
                   : avahi_client_errno(d->client);
  if (r >= 0) r = avahi_entry_group_commit(d->group);
  avahi_string_list_free(list);
  if (r < 0) {
    fprintf(stderr, "pfstream: DNSServiceRegister: %d\n", r);
    free_all(d);
    return nullptr;
  }
  // Without its thread the poll would never handle the daemon's answers, so a failed start undoes
  // the whole registration.
  if (avahi_threaded_poll_start(d->poll) < 0) {
    free_all(d);
    return nullptr;
  }
  return d;
}

void pf_dnssd_release(PfDnssd* d) {
  if (d) free_all(d);
}
