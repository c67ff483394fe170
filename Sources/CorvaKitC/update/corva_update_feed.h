// corva_update_feed: the release feed and the checks that make a download ours. Reads the feed's
// location, picks the one release for this product on this platform, compares versions, judges
// URLs, and proves an archive by its SHA-256 and a detached Ed25519 signature against a public key
// the program carries. Any thread (the update thread calls all of it); keeps no state.
#pragma once

#include <cstdint>

// The release picked from the feed; cleared first by corva_update_pick.
struct CorvaRelease {
  char version[32];
  char url[256];       // after the leading-slash rule
  char revision[65];   // 64 lower-case hexadecimal digits, or empty
  int64_t bytes;       // the expected size, 0 when unknown
  char commit[41];
  char signature[89];  // base64 of the 64-byte Ed25519 signature over the archive
};

// Where releases for this platform are listed and fetched from.
constexpr const char* kCorvaUpdateChannel = "linux";
constexpr const char* kCorvaUpdateWebHost = "releases.pennfold.app";
constexpr const char* kCorvaUpdateDownloadHost = "downloads.pennfold.app";

// -1, 0 or 1: a is older than, equal to or newer than b. Runs of digits are compared as numbers and
// everything else counts for nothing, so 1.2.10 > 1.2.9, 1.2 == 1.2.0 and "v1.3" == "1.3".
int corva_update_compare(const char* a, const char* b);

// Where the feed is: PENNFOLD_UPDATE_FEED when set and not empty, else the maker's feed.
enum CorvaFeedKind : int {
  CORVA_FEED_HTTPS = 0,    // fetched over the network
  CORVA_FEED_FILE = 1,     // read from a local file (a value without "https://", or "file://" and a path)
  CORVA_FEED_REFUSED = 2,  // another scheme ("http://" above all): never fetched
};
// The kind, with the URL or the path in out (empty for a refused one or one that does not fit).
int corva_update_feed_location(char* out, int size);

// Whether a release may be downloaded from url: "https://" followed by the maker's web or
// download host and "/", or by the host (and port) of an https feed named by PENNFOLD_UPDATE_FEED
// and "/". A null URL is refused.
bool corva_update_url_ok(const char* url);

// The result of a pick.
enum CorvaPick : int {
  CORVA_PICK_INVALID = -1,  // not a release list, or the first release for us is unusable: *why says
  CORVA_PICK_NONE = 0,      // the feed has no release of this product at all
  CORVA_PICK_OK = 1,
};
// Picks from a feed (text of len bytes) the first release whose "product" is product and whose
// "channel" is this platform's. Only that first release is looked at: its version, URL, revision
// and signature must all be usable, or the pick is invalid with the reason in *why (one of the
// texts below). A product listed only for other platforms is invalid too, never "up to date".
int corva_update_pick(const char* text, uint64_t len, const char* product, CorvaRelease* release,
                      const char** why);

// The SHA-256 of a file as 64 lower-case hexadecimal digits (hex holds 65 bytes); false when the
// path is null or the file can't be read.
bool corva_update_sha256(const char* path, char* hex);
// The same over an open descriptor, read from its start.
bool corva_update_sha256_fd(int fd, char* hex);
// True when signature_b64 is an Ed25519 signature, by the key in public_key_pem (a PEM public
// key), over the whole file open at fd.
bool corva_update_signature_ok_fd(int fd, const char* signature_b64, const char* public_key_pem);
// True when the PEM text holds an Ed25519 public key.
bool corva_update_key_ok(const char* public_key_pem);

// The failure texts of the feed and its checks, as the status shows them.
extern const char* const kCorvaUpdateNotAFeed;       // not JSON, or no "releases" array
extern const char* const kCorvaUpdateOtherChannel;   // the product is listed only for other platforms
extern const char* const kCorvaUpdateNoVersion;
extern const char* const kCorvaUpdateBadUrl;         // missing, not https, or not on our hosts
extern const char* const kCorvaUpdateNoRevision;     // no usable SHA-256 in the feed
extern const char* const kCorvaUpdateNoSignature;    // no usable signature in the feed
extern const char* const kCorvaUpdateFeedNotHttps;   // PENNFOLD_UPDATE_FEED names another scheme
