// corva_update_fetch: the updater's two transfers through libcurl, the feed into memory and the
// archive into a file. https only (every redirect too), certificates checked; a release URL that
// the pick allowed as "file://" is read through the same path. Limits are on connecting and on a
// stalled transfer, never on the transfer as a whole, so a slow line still finishes. The update
// thread calls it; no state.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// PENNFOLD_UPDATE_CA, when set, names the only certificates trusted for these transfers (a PEM
// file); the system's store is then not consulted. Tests point it at their own server's certificate.
constexpr const char* kCorvaUpdateCaEnv = "PENNFOLD_UPDATE_CA";

// What a transfer reports while it runs (any thread: the update thread's own); false stops it.
typedef bool (*CorvaFetchProgress)(void* user, int64_t done, int64_t total);

// Fetches an https feed of at most 1 MiB. True with the body; false with *why: "NO NETWORK" (no
// answer, a certificate refused, a redirect to another scheme, a body too large) or "THE SITE DID
// NOT ANSWER" (a status other than 200).
bool corva_update_fetch_feed(const char* url, std::string* body, const char** why);

// Downloads url into the file open at fd (written from its start, truncated first). True when the
// answer was 200 (or the local file was read whole); progress is called as bytes arrive.
bool corva_update_fetch_file(const char* url, int fd, CorvaFetchProgress progress, void* user);
