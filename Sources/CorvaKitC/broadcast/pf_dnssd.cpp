// pf_dnssd: DNS-SD over the Avahi client library (see pf_dnssd.h). The client, its threaded poll
// and the epoch are guarded by g_lock on the callers' threads; the Avahi objects are touched only
// under the poll's own lock or from its thread, where every answer runs. A client whose daemon went
// away is replaced at the next call, which frees everything made on it; records made on the old
// one (an older epoch) then hold nothing to free.
#include "pf_dnssd.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <vector>

#include "corva_text.h"

struct PfDnssdBrowse {
  unsigned epoch;
  AvahiServiceBrowser* browser;
  std::vector<AvahiServiceResolver*> pending;  // resolves not yet answered (poll's lock)
  PfDnssdFoundFn fn;
  void* user;
};

struct PfDnssdRegister {
  unsigned epoch;
  AvahiEntryGroup* group;
  AvahiStringList* txt;
  char name[kPfInstanceNameBytes];  // the name asked for, then each alternative (poll's lock)
  char type[64];
  int port;
  bool established;  // poll's lock
};

// [SECTION] The client and its poll

namespace {

constexpr int kCollisionTries = 12;
constexpr size_t kMaxNameCut = 47;  // the machine part's first cut in an instance name

std::mutex g_lock;
AvahiThreadedPoll* g_poll = nullptr;
AvahiClient* g_client = nullptr;
std::atomic<unsigned> g_epoch{1};
std::atomic<bool> g_broken{false};
bool g_off_logged = false;
thread_local bool t_on_poll = false;  // set while an answer of ours runs on the poll's thread

void client_changed(AvahiClient*, AvahiClientState state, void*) {
  if (state == AVAHI_CLIENT_FAILURE) g_broken.store(true);
}

void free_client_locked() {
  avahi_threaded_poll_stop(g_poll);
  avahi_client_free(g_client);  // frees every browser, resolver and group made on it
  avahi_threaded_poll_free(g_poll);
  g_client = nullptr;
  g_poll = nullptr;
  g_epoch.fetch_add(1);
}

// A running client under g_lock; false (logged once per outage) when DNS-SD is off.
bool client_locked() {
  if (g_client && g_broken.exchange(false)) free_client_locked();
  if (g_client) return true;
  AvahiThreadedPoll* poll = avahi_threaded_poll_new();
  if (!poll) return false;
  int error = 0;
  AvahiClient* client = avahi_client_new(avahi_threaded_poll_get(poll), (AvahiClientFlags)0, client_changed,
                                         nullptr, &error);
  if (!client) {
    avahi_threaded_poll_free(poll);
    if (!g_off_logged) fprintf(stderr, "pf_dnssd: DNS-SD off (%s)\n", avahi_strerror(error));
    g_off_logged = true;
    return false;
  }
  if (avahi_threaded_poll_start(poll) < 0) {
    avahi_client_free(client);
    avahi_threaded_poll_free(poll);
    return false;
  }
  g_broken.store(false);
  g_off_logged = false;
  g_poll = poll;
  g_client = client;
  return true;
}

// Runs fn with the poll's lock held, or straight away on the poll's own thread.
template <typename Fn>
void with_poll(Fn fn) {
  if (t_on_poll) {
    fn();
    return;
  }
  avahi_threaded_poll_lock(g_poll);
  fn();
  avahi_threaded_poll_unlock(g_poll);
}

struct OnPoll {
  OnPoll() { t_on_poll = true; }
  ~OnPoll() { t_on_poll = false; }
};

}  // namespace

// [SECTION] Browse and resolve

namespace {

// The value of TXT key `key` (case-insensitive, first occurrence) cut into out.
void txt_value(const PfDnssdFound* f, const char* key, char* out, size_t capacity) {
  out[0] = 0;
  const size_t k = strlen(key);
  for (int i = 0; i < f->txt_count; ++i) {
    const char* s = f->txt[i];
    if (strncasecmp(s, key, k) == 0 && (s[k] == '=' || s[k] == 0)) {
      corva_text_cut(out, capacity, s[k] ? s + k + 1 : "");
      return;
    }
  }
}

void fill_found(PfDnssdFound* f, AvahiIfIndex interface, const char* name, const char* host_name,
                const AvahiAddress* address, uint16_t port, AvahiStringList* txt) {
  corva_text_cut(f->name, sizeof f->name, name);
  corva_text_cut(f->host, sizeof f->host, host_name);
  const size_t hn = strlen(f->host);
  if (hn && f->host[hn - 1] == '.') f->host[hn - 1] = 0;
  if (address) {
    avahi_address_snprint(f->address, sizeof f->address, address);
    const uint8_t* b = address->data.ipv6.address;
    if (address->proto == AVAHI_PROTO_INET6 && b[0] == 0xfe && (b[1] & 0xc0) == 0x80) {
      const size_t an = strlen(f->address);
      snprintf(f->address + an, sizeof f->address - an, "%%%d", (int)interface);
    }
  }
  f->port = port;
  f->interface_index = interface;
  // The client's list runs in the record's order (avahi-browse prints it the other way round).
  for (AvahiStringList* s = txt; s && f->txt_count < kPfTxtMax; s = avahi_string_list_get_next(s)) {
    const size_t n = std::min(avahi_string_list_get_size(s), kPfTxtBytes - 1);
    char* into = f->txt[f->txt_count++];
    memcpy(into, avahi_string_list_get_text(s), n);
    into[n] = 0;
  }
  txt_value(f, "sid", f->sid, sizeof f->sid);
  txt_value(f, "an", f->an, sizeof f->an);
  txt_value(f, "dev", f->dev, sizeof f->dev);
  txt_value(f, "kind", f->kind, sizeof f->kind);
  txt_value(f, "pf", f->pf, sizeof f->pf);
}

void resolved(AvahiServiceResolver* r, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
              const char* name, const char*, const char*, const char* host_name, const AvahiAddress* address,
              uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* user) {
  OnPoll on_poll;
  PfDnssdBrowse* b = (PfDnssdBrowse*)user;
  // Each resolve answers once; it is gone before the caller hears of it, so the caller may stop
  // the browse from its answer.
  b->pending.erase(std::remove(b->pending.begin(), b->pending.end(), r), b->pending.end());
  PfDnssdFoundFn fn = b->fn;
  void* fn_user = b->user;
  if (event != AVAHI_RESOLVER_FOUND) {
    avahi_service_resolver_free(r);
    return;
  }
  PfDnssdFound found{};
  fill_found(&found, interface, name, host_name, address, port, txt);
  avahi_service_resolver_free(r);
  if (fn) fn(fn_user, &found);
}

void browsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
             const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* user) {
  OnPoll on_poll;
  if (event != AVAHI_BROWSER_NEW) return;
  PfDnssdBrowse* b = (PfDnssdBrowse*)user;
  AvahiClient* client = avahi_service_browser_get_client(b->browser);
  AvahiServiceResolver* r = avahi_service_resolver_new(client, interface, protocol, name, type, domain,
                                                       AVAHI_PROTO_UNSPEC, (AvahiLookupFlags)0, resolved, b);
  if (r) b->pending.push_back(r);
}

}  // namespace

bool pf_dnssd_is_station(const PfDnssdFound* found) {
  return found && found->port != 0 && found->pf[0] == '1' && found->host[0];
}

PfDnssdBrowse* pf_dnssd_browse_start(const char* type, PfDnssdFoundFn fn, void* user) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!type || !client_locked()) return nullptr;
  PfDnssdBrowse* b = new PfDnssdBrowse{g_epoch.load(), nullptr, {}, fn, user};
  avahi_threaded_poll_lock(g_poll);
  b->browser = avahi_service_browser_new(g_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type, nullptr,
                                         (AvahiLookupFlags)0, browsed, b);
  const int error = b->browser ? 0 : avahi_client_errno(g_client);
  avahi_threaded_poll_unlock(g_poll);
  if (!b->browser) {
    fprintf(stderr, "pfrecv: DNS-SD browse refused (%s)\n", avahi_strerror(error));
    delete b;
    return nullptr;
  }
  return b;
}

void pf_dnssd_browse_stop(PfDnssdBrowse* browse) {
  if (!browse) return;
  auto release = [browse] {
    for (AvahiServiceResolver* r : browse->pending) avahi_service_resolver_free(r);
    browse->pending.clear();
    avahi_service_browser_free(browse->browser);
  };
  if (t_on_poll) {
    // From an answer: the poll's lock is already held, and the client cannot be replaced meanwhile.
    if (browse->epoch == g_epoch.load()) release();
  } else {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_poll && browse->epoch == g_epoch.load()) with_poll(release);
  }
  delete browse;
}

// [SECTION] Registration

namespace {

// Adds the service under reg->name, taking the next alternative name while the daemon says it
// is taken. The poll's lock is held. Avahi's error code, 0 on success.
int add_service(PfDnssdRegister* reg) {
  for (int tries = 0;; ++tries) {
    int error = avahi_entry_group_add_service_strlst(reg->group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                     (AvahiPublishFlags)0, reg->name, reg->type, nullptr,
                                                     nullptr, (uint16_t)reg->port, reg->txt);
    if (error == AVAHI_ERR_COLLISION && tries < kCollisionTries) {
      char* next = avahi_alternative_service_name(reg->name);
      corva_text_cut(reg->name, sizeof reg->name, next);
      avahi_free(next);
      continue;
    }
    if (error == 0) error = avahi_entry_group_commit(reg->group);
    return error;
  }
}

void group_changed(AvahiEntryGroup* group, AvahiEntryGroupState state, void* user) {
  OnPoll on_poll;
  PfDnssdRegister* reg = (PfDnssdRegister*)user;
  if (!reg->group) reg->group = group;  // the first answer may come before the group is stored
  switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
      reg->established = true;
      fprintf(stderr, "pfstream: advertised %s as %s\n", reg->type, reg->name);
      break;
    case AVAHI_ENTRY_GROUP_COLLISION: {
      char* next = avahi_alternative_service_name(reg->name);
      corva_text_cut(reg->name, sizeof reg->name, next);
      avahi_free(next);
      avahi_entry_group_reset(group);
      if (const int error = add_service(reg))
        fprintf(stderr, "pfstream: DNS-SD register failed (%d)\n", error);
      break;
    }
    case AVAHI_ENTRY_GROUP_FAILURE:
      fprintf(stderr, "pfstream: DNS-SD register failed (%d)\n",
              avahi_client_errno(avahi_entry_group_get_client(group)));
      break;
    default:
      break;
  }
}

}  // namespace

void pf_dnssd_instance_name(const char* display, const char* machine, char* out, size_t capacity) {
  static const char kDot[] = " \xc2\xb7 ";  // a middle dot between blanks
  const size_t limit = kPfInstanceNameBytes - 1;
  display = display ? display : "";
  machine = machine ? machine : "";
  const size_t dn = strlen(display), sep = sizeof kDot - 1;
  size_t mn = strlen(machine);
  if (dn + sep + mn > limit) {
    const size_t room = dn + sep < limit ? limit - (dn + sep) : 0;
    mn = corva_text_fit(machine, mn, std::min(kMaxNameCut, room));
  }
  char whole[3 * kPfInstanceNameBytes + 8];
  snprintf(whole, sizeof whole, "%.*s%s%.*s", (int)std::min(dn, sizeof whole / 2), display, kDot, (int)mn,
           machine);
  const size_t fit = corva_text_fit(whole, strlen(whole), std::min(limit, capacity ? capacity - 1 : 0));
  if (capacity) {
    memcpy(out, whole, fit);
    out[fit] = 0;
  }
}

PfDnssdRegister* pf_dnssd_register(const char* name, const char* type, int port, const char* const* txt,
                                   int txt_count) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!name || !type || port <= 0 || port > 65535 || txt_count < 0 || !client_locked()) return nullptr;
  PfDnssdRegister* reg = new PfDnssdRegister{};
  reg->epoch = g_epoch.load();
  reg->port = port;
  corva_text_cut(reg->name, sizeof reg->name, name);
  corva_text_cut(reg->type, sizeof reg->type, type);
  reg->txt = avahi_string_list_new_from_array((const char**)txt, txt_count);
  int error = 0;
  avahi_threaded_poll_lock(g_poll);
  AvahiEntryGroup* group = avahi_entry_group_new(g_client, group_changed, reg);
  if (!group) {
    error = avahi_client_errno(g_client);
  } else {
    reg->group = group;
    error = add_service(reg);
    if (error) avahi_entry_group_free(group);
  }
  avahi_threaded_poll_unlock(g_poll);
  if (error) {
    fprintf(stderr, "pfstream: DNS-SD register refused (%d: %s)\n", error, avahi_strerror(error));
    avahi_string_list_free(reg->txt);
    delete reg;
    return nullptr;
  }
  return reg;
}

bool pf_dnssd_registered_name(PfDnssdRegister* reg, char* out, size_t capacity) {
  if (!out || !capacity) return false;
  out[0] = 0;
  if (!reg) return false;
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_poll || reg->epoch != g_epoch.load()) return false;
  bool ok = false;
  with_poll([&] {
    if (reg->established) ok = corva_text_cut(out, capacity, reg->name);
  });
  return ok;
}

void pf_dnssd_unregister(PfDnssdRegister* reg) {
  if (!reg) return;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_poll && reg->epoch == g_epoch.load()) with_poll([reg] { avahi_entry_group_free(reg->group); });
  }
  avahi_string_list_free(reg->txt);
  delete reg;
}
