// corva_update_feed: the release feed, version order, URL rule, digest and signature checks.
// Any thread; no state. OpenSSL's libcrypto does SHA-256 and Ed25519.
#include "corva_update_feed.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "corva_file_io.h"
#include "corva_json.h"
#include "corva_text.h"

// Finds a usable release in the feed and supplies the separate checks made on its archive. A pick
// parses the feed text, settles on one entry and copies its fields into the caller's record,
// passing the URL and signature through the same helpers that the public checks use. The digest
// and signature functions work on an open descriptor and know nothing of the pick, so comparing
// the digest with the picked revision is left to the caller. One environment variable, read afresh
// at each use, steers the feed's location, the extra origin allowed for downloads and whether file
// URLs are accepted.
const char* const kCorvaUpdateNotAFeed = "THE FEED IS NOT A RELEASE LIST";
const char* const kCorvaUpdateOtherChannel = "THE FEED HAS NO LINUX RELEASE";
const char* const kCorvaUpdateNoVersion = "THE FEED'S RELEASE HAS NO VERSION";
const char* const kCorvaUpdateBadUrl = "THE RELEASE IS NOT ON OUR SITE";
const char* const kCorvaUpdateNoRevision = "THE FEED GAVE NO CHECKSUM";
const char* const kCorvaUpdateNoSignature = "THE FEED GAVE NO SIGNATURE";
const char* const kCorvaUpdateFeedNotHttps = "THE FEED MUST BE HTTPS";

namespace {

constexpr const char* kFeedEnv = "PENNFOLD_UPDATE_FEED";
constexpr const char* kFeedPath = "/app-releases.json";
constexpr const char* kHttps = "https://";
constexpr const char* kFile = "file://";
constexpr size_t kDigestChunk = 65536;
constexpr int kSignatureBytes = 64;       // an Ed25519 signature
constexpr int kCompareBytes = 256;        // product and channel are compared within 255 bytes

bool starts(const char* s, const char* prefix) { return s && strncmp(s, prefix, strlen(prefix)) == 0; }

// An empty variable counts as unset, so callers need to test only for null.
const char* feed_env() {
  const char* v = getenv(kFeedEnv);
  return v && v[0] ? v : nullptr;
}

// "https://host[:port]" of an https feed named in the environment, or empty. A host part holding
// credentials ("user@host") names no origin we would trust archives from.
void feed_origin(char* out, size_t size) {
  out[0] = '\0';
  const char* feed = feed_env();
  if (!starts(feed, kHttps)) return;
  const char* host = feed + strlen(kHttps);
  const size_t n = strcspn(host, "/?#");
  if (n == 0 || memchr(host, '@', n)) return;
  corva_text_printf(out, size, "%s%.*s", kHttps, (int)n, host);
}

// The member must be a string; decoded into buf (cut to size); true when not empty.
bool member_str(const char* key, char* buf, int32_t size, CjValue object) {
  // Emptied before the lookup, so buf is a valid string even when the member is missing or has
  // another type; pick relies on this for its optional fields.
  buf[0] = '\0';
  CjValue v{};
  if (!find_member(key, &v, object) || v.type != CJ_STRING) return false;
  return cj_str(buf, size, nullptr, v) > 0;
}

// Strict base64 (with padding) into out; the decoded length, or -1.
int base64_decode(const char* text, unsigned char* out, int cap) {
  size_t len = strlen(text);
  if (len == 0 || len % 4 != 0) return -1;
  // At most two padding signs are dropped. A third stays in the text and fails in the loop,
  // because '=' is not in the alphabet.
  if (text[len - 1] == '=') len--;
  if (text[len - 1] == '=') len--;
  int n = 0;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < len; i++) {
    const char c = text[i];
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else return -1;
    // Old bits run off the top of acc harmlessly, since only the low bits not yet written matter.
    // For "TW", T is 19 and W is 22, so acc is 19 * 64 + 22 = 1238 with 12 bits held; shifting
    // right by 4 gives 77, the byte 'M', and 4 bits wait for the next character.
    acc = (acc << 6) | (uint32_t)v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      if (n >= cap) return -1;
      out[n++] = (unsigned char)(acc >> bits);
    }
  }
  return n;
}

// The caller owns the returned key and must free it. Null covers missing text, unreadable PEM and
// a key of another type.
EVP_PKEY* read_key(const char* pem) {
  if (!pem || !pem[0]) return nullptr;
  BIO* bio = BIO_new_mem_buf(pem, -1);
  if (!bio) return nullptr;
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // PEM_read_bio_PUBKEY accepts other kinds of public key too, so the type has to be checked here.
  if (key && EVP_PKEY_get_base_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

}  // namespace

// Walks both strings one number at a time. For 1.2.10 against 1.2.9 the first two rounds tie, then
// the two-digit run beats the one-digit run and the result is 1.
int corva_update_compare(const char* a, const char* b) {
  if (!a) a = "";
  if (!b) b = "";
  for (;;) {
    while (*a && !isdigit((unsigned char)*a)) a++;
    while (*b && !isdigit((unsigned char)*b)) b++;
    if (!*a && !*b) return 0;
    // Numbers compared by their digits, so no run is too long to compare: leading zeros go, then
    // the longer run is the larger, then the first differing digit decides.
    while (*a == '0' && isdigit((unsigned char)a[1])) a++;
    while (*b == '0' && isdigit((unsigned char)b[1])) b++;
    size_t na = 0, nb = 0;
    while (isdigit((unsigned char)a[na])) na++;
    while (isdigit((unsigned char)b[nb])) nb++;
    // A used-up string and a literal zero both count as zero. For 1.2 against 1.2.0 the third
    // round sees nothing against "0", moves on, and the next round finds both ends and returns 0.
    const bool zero_a = na == 0 || (na == 1 && *a == '0');
    const bool zero_b = nb == 0 || (nb == 1 && *b == '0');
    if (!(zero_a && zero_b)) {
      if (na == 0) return -1;  // a is used up: its next number reads 0
      if (nb == 0) return 1;
      if (na != nb) return na < nb ? -1 : 1;
      const int c = strncmp(a, b, na);
      if (c != 0) return c < 0 ? -1 : 1;
    }
    a += na;
    b += nb;
  }
}

// The kind is returned even when the text does not fit, so a caller must also check that out is
// not empty.
int corva_update_feed_location(char* out, int size) {
  if (!out || size <= 0) return CORVA_FEED_REFUSED;
  out[0] = '\0';
  const char* feed = feed_env();
  if (!feed) {
    if (!corva_text_printf(out, (size_t)size, "%s%s%s", kHttps, kCorvaUpdateWebHost, kFeedPath)) out[0] = '\0';
    return CORVA_FEED_HTTPS;
  }
  if (starts(feed, kHttps)) {
    if (!corva_text_copy(out, (size_t)size, feed)) out[0] = '\0';
    return CORVA_FEED_HTTPS;
  }
  if (starts(feed, kFile)) {
    if (!corva_text_copy(out, (size_t)size, feed + strlen(kFile))) out[0] = '\0';
    return CORVA_FEED_FILE;
  }
  // "http://" and every other scheme is refused, never read as a file name.
  const char* colon = strstr(feed, "://");
  if (colon) {
    bool scheme = colon > feed;
    for (const char* p = feed; p < colon; p++)
      if (!isalnum((unsigned char)*p) && *p != '+' && *p != '-' && *p != '.') scheme = false;
    if (scheme) return CORVA_FEED_REFUSED;
  }
  if (!corva_text_copy(out, (size_t)size, feed)) out[0] = '\0';
  return CORVA_FEED_FILE;
}

bool corva_update_url_ok(const char* url) {
  if (!url) return false;
  char prefix[300];
  for (const char* host : {kCorvaUpdateWebHost, kCorvaUpdateDownloadHost}) {
    // The closing slash is part of the prefix, so a longer host name that merely begins with ours
    // does not match.
    corva_text_printf(prefix, sizeof prefix, "%s%s/", kHttps, host);
    if (starts(url, prefix)) return true;
  }
  char origin[280];
  feed_origin(origin, sizeof origin);
  if (!origin[0]) return false;
  corva_text_printf(prefix, sizeof prefix, "%s/", origin);
  return starts(url, prefix);
}

int corva_update_pick(const char* text, uint64_t len, const char* product, CorvaRelease* release,
                      const char** why) {
  const char* unused = nullptr;
  if (!why) why = &unused;
  *why = nullptr;
  if (!release) return CORVA_PICK_INVALID;
  // Cleared before parsing, so a feed that fails to parse leaves no fields from an earlier pick.
  memset(release, 0, sizeof *release);
  CjValue root{}, list{};
  if (!text || !product || !cj_parse(text, len, &root, nullptr, 0) || !find_member("releases", &list, root) ||
      list.type != CJ_ARRAY) {
    *why = kCorvaUpdateNotAFeed;
    return CORVA_PICK_INVALID;
  }
  CjWalk walk;
  cj_iter(&walk, list);
  CjValue item{};
  bool listed_elsewhere = false;
  bool found = false;
  char field[kCompareBytes];
  while (cj_next_item(&walk, &item)) {
    // One buffer serves both members, so the product must be compared before the channel is read
    // over it.
    if (!member_str("product", field, sizeof field, item) || strcmp(field, product) != 0) continue;
    if (member_str("channel", field, sizeof field, item) && strcmp(field, kCorvaUpdateChannel) == 0) {
      found = true;
      break;
    }
    // An entry for this product with a missing or different channel is remembered, which separates
    // "listed only elsewhere" from "not listed at all" once the loop ends.
    listed_elsewhere = true;
  }
  if (!found) {
    if (!listed_elsewhere) return CORVA_PICK_NONE;
    *why = kCorvaUpdateOtherChannel;
    return CORVA_PICK_INVALID;
  }
  // Wipes the fields already copied, so an unusable release never reaches the caller half filled.
  auto invalid = [&](const char* reason) {
    memset(release, 0, sizeof *release);
    *why = reason;
    return CORVA_PICK_INVALID;
  };
  if (!member_str("version", release->version, sizeof release->version, item)) return invalid(kCorvaUpdateNoVersion);

  // The revision is kept only when its first 64 characters are hexadecimal digits.
  char revision[sizeof release->revision];
  member_str("revision", revision, sizeof revision, item);
  bool hex = strlen(revision) == 64;
  for (int i = 0; hex && i < 64; i++) {
    // Lowered to match the digits that corva_update_sha256_fd writes, so the two texts can be
    // compared directly.
    revision[i] = (char)tolower((unsigned char)revision[i]);
    hex = isxdigit((unsigned char)revision[i]) != 0;
  }
  if (hex) memcpy(release->revision, revision, sizeof revision);

  // The commit and size are optional: a missing commit stays empty, and a missing, zero or
  // negative size stays 0.
  member_str("commit", release->commit, sizeof release->commit, item);
  CjValue bytes{};
  int64_t n = 0;
  if (find_member("bytes", &bytes, item) && cj_int(&n, bytes) && n > 0) release->bytes = n;

  char url[sizeof release->url];
  if (!member_str("url", url, sizeof url, item)) return invalid(kCorvaUpdateBadUrl);
  // A path beginning with a slash is completed with the web host, so "/a.tar" becomes an https URL
  // there. The rule below then judges the completed URL, not the text from the feed.
  if (url[0] == '/')
    corva_text_printf(release->url, sizeof release->url, "%s%s%s", kHttps, kCorvaUpdateWebHost, url);
  else
    memcpy(release->url, url, sizeof url);
  const char* feed = feed_env();
  const bool local_feed = feed && !starts(feed, kHttps);
  if (starts(release->url, kFile) ? !local_feed : !corva_update_url_ok(release->url)) return invalid(kCorvaUpdateBadUrl);

  // What this platform adds: the checksum and the signature are required.
  if (!release->revision[0]) return invalid(kCorvaUpdateNoRevision);
  // The three spare bytes let 88 characters without padding decode to their full 66 bytes, which
  // the length test then refuses.
  unsigned char sig[kSignatureBytes + 3];
  if (!member_str("signature", release->signature, sizeof release->signature, item) ||
      base64_decode(release->signature, sig, sizeof sig) != kSignatureBytes)
    return invalid(kCorvaUpdateNoSignature);
  return CORVA_PICK_OK;
}

// Rewinds first, so a descriptor just written to can be passed as it is; the read position is left
// moved. On failure hex is not written.
bool corva_update_sha256_fd(int fd, char* hex) {
  if (fd < 0 || !hex || lseek(fd, 0, SEEK_SET) != 0) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return false;
  bool ok = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  // Static to keep 64 KiB off the stack, and per thread so that simultaneous digests do not share
  // a buffer.
  static thread_local unsigned char chunk[kDigestChunk];
  for (;;) {
    if (!ok) break;
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    ok = EVP_DigestUpdate(ctx, chunk, (size_t)got) == 1;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, digest, &n) == 1 && n == 32;
  EVP_MD_CTX_free(ctx);
  if (!ok) return false;
  // Each call writes two digits and a terminator that the next call overwrites; the last
  // terminator lands at hex[64], hence the 65 bytes required.
  for (unsigned i = 0; i < n; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return true;
}

bool corva_update_sha256(const char* path, char* hex) {
  if (!path || !hex) return false;
  const int fd = corva_open_regular(path, nullptr);
  if (fd < 0) return false;
  const bool ok = corva_update_sha256_fd(fd, hex);
  close(fd);
  return ok;
}

bool corva_update_key_ok(const char* public_key_pem) {
  EVP_PKEY* key = read_key(public_key_pem);
  EVP_PKEY_free(key);
  return key != nullptr;
}

bool corva_update_signature_ok_fd(int fd, const char* signature_b64, const char* public_key_pem) {
  unsigned char sig[kSignatureBytes + 3];
  if (fd < 0 || !signature_b64 || base64_decode(signature_b64, sig, sizeof sig) != kSignatureBytes) return false;
  struct stat st {};
  // Only a regular file has a size that can be relied on for mapping the whole content.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  EVP_PKEY* key = read_key(public_key_pem);
  if (!key) return false;
  // Ed25519 signs the message whole, so the archive is mapped rather than streamed.
  const size_t size = (size_t)st.st_size;
  // mmap refuses a length of zero, so an empty file skips the mapping and is verified as an empty
  // message.
  void* map = size ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
  bool ok = size == 0 || map != MAP_FAILED;
  EVP_MD_CTX* ctx = ok ? EVP_MD_CTX_new() : nullptr;
  // The digest argument is null because Ed25519 does its own hashing, and OpenSSL rejects a named
  // digest here. EVP_DigestVerify can return 0 or a negative value on failure, so only exactly 1
  // counts as a match.
  ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
       EVP_DigestVerify(ctx, sig, kSignatureBytes, size ? (const unsigned char*)map : (const unsigned char*)"",
                        size) == 1;
  EVP_MD_CTX_free(ctx);
  if (size && map != MAP_FAILED) munmap(map, size);
  EVP_PKEY_free(key);
  return ok;
}
