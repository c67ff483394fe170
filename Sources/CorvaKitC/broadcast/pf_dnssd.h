// pf_dnssd: DNS-SD for the broadcast's stations over the Avahi client library: the browse and
// resolve of the receiver's discovery, the station's registration and its instance name. One
// client per process on Avahi's threaded poll (its own thread), made on first use and kept; with
// no daemon (or no system bus) DNS-SD is off, "DNS-SD off" is logged once, and the calls return
// null until a later call finds the daemon. Answers run on the poll's thread.
#pragma once

#include <cstddef>

constexpr char kPfServiceType[] = "_pf-stream._tcp";
constexpr size_t kPfInstanceNameBytes = 64;  // 63 bytes and the zero
constexpr int kPfTxtMax = 16;
constexpr size_t kPfTxtBytes = 256;  // one TXT string is at most 255 bytes

// One resolved service.
struct PfDnssdFound {
  char name[kPfInstanceNameBytes];  // the instance name
  char host[96];                    // the host target, one trailing dot dropped
  char address[64];                 // the address it resolved to, as a literal ("%<index>" after a
                                    // link-local IPv6 one), for dialling without a .local resolver
  int port;
  int interface_index;
  // The values of the TXT keys the receiver reads, each cut to its field ("" when absent).
  char sid[9], an[32], dev[64], kind[16], pf[8];
  int txt_count;                        // every TXT string, "key=value", in the record's order
  char txt[kPfTxtMax][kPfTxtBytes];
};

// A station of the protocol: port not 0, "pf" beginning with "1", a host.
bool pf_dnssd_is_station(const PfDnssdFound* found);

// Called once per resolved service on the poll's thread; `found` lives for the call only. It
// must not start or stop a browse or registration of its own (stop is the one exception).
typedef void (*PfDnssdFoundFn)(void* user, const PfDnssdFound* found);

struct PfDnssdBrowse;

// Browses `type` in the default domain on every interface and resolves each service added. Null
// when DNS-SD is off or the browse was refused. Any thread but the poll's.
PfDnssdBrowse* pf_dnssd_browse_start(const char* type, PfDnssdFoundFn fn, void* user);
// Ends the browse and its pending resolves; once it returns, no answer of it runs. Null ignored.
void pf_dnssd_browse_stop(PfDnssdBrowse* browse);

// The instance name "<display> · <machine>": when it is longer than 63 bytes, the machine part
// (first cut to 47 bytes) loses its last character until the whole fits or the part is empty;
// cuts never fall inside a UTF-8 character. `capacity` is at least kPfInstanceNameBytes.
void pf_dnssd_instance_name(const char* display, const char* machine, char* out, size_t capacity);

struct PfDnssdRegister;

// Registers a service under `name` (another name when the daemon finds it taken) on `port`, in
// the default domain on every interface, with the TXT strings ("key=value") in the given order.
// Null when DNS-SD is off or the daemon refused it (logged). Any thread but the poll's.
PfDnssdRegister* pf_dnssd_register(const char* name, const char* type, int port, const char* const* txt,
                                   int txt_count);
// The name the daemon confirmed, into out; false (out empty) until it did.
bool pf_dnssd_registered_name(PfDnssdRegister* reg, char* out, size_t capacity);
// Withdraws the service; null ignored.
void pf_dnssd_unregister(PfDnssdRegister* reg);
