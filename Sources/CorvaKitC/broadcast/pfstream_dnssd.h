// pfstream_dnssd: the station's DNS-SD announcement behind a small interface, served by the Avahi
// client on its own threaded poll. Without a daemon (or a system bus) announcing is off, said once per
// process on stderr, and the station stays on air. Main thread; callbacks run on Avahi's poll thread and
// only log. Owns the client, its poll thread and the entry group of each registration.
#pragma once

#include <cstdint>

#include "pfstream_proto.h"

struct PfDnssd;

// Registers "_pf-stream._tcp" on port under the instance name with the TXT items in their order; null
// when announcing is off or refused.
PfDnssd* pf_dnssd_register(const char* instance, uint16_t port, const PfTxt& txt);
// Withdraws the registration and frees it; null is ignored. Synchronous.
void pf_dnssd_release(PfDnssd* d);
