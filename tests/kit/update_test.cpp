// The self-updater's kit part: version order, the feed's pick and location rules, the archive's
// proof (digest, signature) and safe unpacking, the swap and its undo, and whole checks through
// local feeds, where every refused feed or archive must leave the disk as it found it. Keys are
// made and archives signed at test time with openssl.
//
// Index
//   [SECTION] Helpers
//   [SECTION] Versions and the feed
//   [SECTION] Proof and unpacking
//   [SECTION] Swap
//   [SECTION] Whole checks
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "corva_update.h"
#include "corva_update_feed.h"
#include "corva_update_unpack.h"
#include "test_support.h"

using namespace hask_test;

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Helpers
// ---------------------------------------------------------------------------------------------

// One key pair for the whole program, and a second one nobody trusts.
struct Keys {
  // Declared first because the constructor builds the key paths from it. keys() never deletes the
  // object, so the private key files stay usable for each later sign() call.
  TempDir dir;
  std::string priv, pub, other_priv, other_pub;
  Keys() {
    priv = dir / "private.pem";
    other_priv = dir / "other.pem";
    for (const std::string& k : {priv, other_priv})
      EXPECT_EQ(run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", k}).exit_code, 0);
    // The public halves are kept as PEM text, taken from openssl's standard output, because the
    // updater's calls take the key itself as a string and not a path. The private halves stay on
    // disk, since sign() passes openssl a file name.
    pub = read_pub(priv);
    other_pub = read_pub(other_priv);
  }
  std::string read_pub(const std::string& k) { return run({"openssl", "pkey", "-in", k, "-pubout"}).out; }
};

// Built on the first call and then shared, so a signature made in one test checks against the same
// public key in another. The pointer is never deleted, which keeps the reference valid until the
// process ends.
Keys& keys() {
  static Keys* k = new Keys();
  return *k;
}

// Gives an empty string when the file can't be read, which no 64-digit digest equals. It uses the
// updater's own digest code; DigestAndSignature compares that with sha256sum, which is what lets
// the other tests use the result as a feed's revision. The buffer holds 64 hex digits and the
// closing zero.
std::string sha256_of(const std::string& path) {
  char hex[65];
  return corva_update_sha256(path.c_str(), hex) ? std::string(hex) : std::string();
}

// Signs the file's bytes and returns the signature as base64 on one line, ready to stand inside a
// feed's JSON string. The binary signature passes through a file beside the signed one, which is
// removed again.
std::string sign(const std::string& path, const std::string& key) {
  const std::string sig = path + ".sigbin";
  EXPECT_EQ(run({"openssl", "pkeyutl", "-sign", "-inkey", key, "-rawin", "-in", path, "-out", sig}).exit_code, 0);
  // Without -w0 base64 would break the line after 76 characters. An ed25519 signature is 64 bytes,
  // so 88 characters, and the line break would end up in the middle of the feed's JSON string.
  std::string b64 = run({"base64", "-w0", sig}).out;
  unlink(sig.c_str());
  return b64;
}

// One archive member as make_tar lists it. The type is a word such as "file", "dir", "symlink",
// "hardlink", "fifo" or "char"; target is for the two link kinds, and data is a file's content.
struct Entry {
  std::string name, type, data, target;
  // -1 leaves the mode out of the listing. The rows that give four values rely on this default.
  int mode = -1;
};

// Writes a JSON string literal, escaping quotes, backslashes and newlines. Other control
// characters pass through as they are, so entry names and data must not hold any, not even a tab.
std::string quote(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') q += '\\';
    // A newline becomes the two characters \n, and the continue keeps the raw one from being added
    // after them. The script text in release_entries depends on this, as JSON allows no raw
    // newline in a string.
    if (c == '\n') {
      q += "\\n";
      continue;
    }
    q += c;
  }
  return q + "\"";
}

// Writes the entries as a JSON list beside the archive, lets the Python tool build the archive
// from it, then removes the list. An ASSERT that fails here leaves this function alone: the caller
// goes on, and its own checks on the archive fail next.
void make_tar(const std::string& out, const std::vector<Entry>& entries) {
  std::string listing = "[";
  for (const Entry& e : entries) {
    // A length above 1 means something already follows the opening bracket, so the comma goes
    // before each entry but the first.
    if (listing.size() > 1) listing += ",";
    listing += "{\"name\":" + quote(e.name) + ",\"type\":" + quote(e.type) + ",\"data\":" + quote(e.data);
    if (!e.target.empty()) listing += ",\"target\":" + quote(e.target);
    // The mode goes out in decimal, since JSON has no octal numbers: 0755 is written as 493.
    if (e.mode >= 0) listing += ",\"mode\":" + std::to_string(e.mode);
    listing += "}";
  }
  listing += "]";
  ASSERT_TRUE(write_file(out + ".entries", listing));
  const RunResult r = run({"python3", HASK_SOURCE_DIR "/tests/tools/update_tar.py", out, out + ".entries"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  unlink((out + ".entries").c_str());
}

// The text of a release.json, used both inside archives and for the fixture's installed copy.
// Nothing is escaped, so version and channel must be plain text without quotes or backslashes.
std::string manifest(const std::string& version, const std::string& channel = "linux") {
  return "{\"product\":\"hask\",\"channel\":\"" + channel + "\",\"version\":\"" + version + "\"}";
}

// A release's install folder as entries, with anything extra after it.
std::vector<Entry> release_entries(const std::string& version, const std::vector<Entry>& extra = {}) {
  // Folders come before what they hold. The program's text contains the version, so a test can
  // tell which release is installed by reading the file instead of running it. The link "current"
  // names its neighbour in the same folder and so stays inside the release.
  std::vector<Entry> e = {{"hask", "dir", "", ""},
                          {"hask/bin", "dir", "", ""},
                          {"hask/bin/hask", "file", "#!/bin/sh\necho " + version + "\n", "", 0755},
                          {"hask/share", "dir", "", ""},
                          {"hask/share/hask", "dir", "", ""},
                          {"hask/share/hask/readme.txt", "file", "resources", ""},
                          {"hask/share/hask/current", "symlink", "", "readme.txt"},
                          {"hask/release.json", "file", manifest(version), ""}};
  // Extras go last, behind a complete good release. An unpacker that wrote entries as it met them
  // would already have put hask/ on disk when it reached a refused extra, and the checks for an
  // empty folder would show it.
  e.insert(e.end(), extra.begin(), extra.end());
  return e;
}

// What a folder tree holds, as text: each path with its kind, a file's size, mode and time, a
// link's target. Folder times are left out (a folder made and removed again touches its parent).
std::map<std::string, std::string> snapshot(const std::string& root) {
  // A map sorts by path, so two snapshots compare equal whatever order the folders were listed in.
  std::map<std::string, std::string> out;
  std::vector<std::string> todo = {""};
  while (!todo.empty()) {
    // The walk keeps a stack of folders relative to the root, beginning with the empty path for
    // the root itself. Keys therefore start with a slash, as in "/.local/opt".
    const std::string rel = todo.back();
    todo.pop_back();
    for (const std::string& name : entries(root + rel)) {
      const std::string r = rel + "/" + name, p = root + r;
      // lstat describes a link itself. With stat, a link to a folder would be walked as a folder,
      // and one pointing back up could keep the walk from ending.
      struct stat st {};
      lstat(p.c_str(), &st);
      std::string what;
      if (S_ISDIR(st.st_mode)) {
        what = "dir " + std::to_string(st.st_mode & 07777);
        todo.push_back(r);
      } else if (S_ISLNK(st.st_mode)) {
        // readlink adds no closing zero, so the buffer starts zeroed and its last byte is held
        // back.
        char t[4096] = {};
        readlink(p.c_str(), t, sizeof t - 1);
        what = std::string("link ") + t;
      } else {
        // The content isn't read. A rewrite that keeps size and mode shows up through the
        // modification time, which is why the nanoseconds are included.
        what = "file " + std::to_string(st.st_size) + " " + std::to_string(st.st_mode & 07777) + " " +
               std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
      }
      out[r] = what;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Versions and the feed
// ---------------------------------------------------------------------------------------------

TEST(UpdateFeed, VersionOrder) {
  // Parts compare as numbers, so 10 is above 9, and leading zeros don't count. Missing parts count
  // as zero, which makes "" equal to "0" and "1.4" equal to "1.4.0". The pair of 20-digit parts
  // differs in its last digit and is too large for 64 bits, so a comparison that converted to
  // integers would get it wrong.
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"1.2.10", "1.2.9", 1}, {"1.2", "1.2.0", 0},   {"10", "9", 1},          {"1.4.0", "1.4", 0},
      {"v1.3", "1.3", 0},     {"1.3", "1.4", -1},    {"", "0", 0},            {"", "0.0.1", -1},
      {"007", "7", 0},        {"1.99999999999999999999", "1.99999999999999999998", 1},
      {nullptr, "1", -1},     {"1.4.1", "1.4.0", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(corva_update_compare(c.a, c.b), c.want) << (c.a ? c.a : "null") << " vs " << c.b;
    // The swapped pair must give the negated answer; for equal versions both directions give 0.
    EXPECT_EQ(corva_update_compare(c.b, c.a), -c.want) << c.b << " vs " << (c.a ? c.a : "null");
  }
}

// An unset and an empty variable both mean the built-in feed. Of the addresses with a scheme,
// https and file are taken and http and ftp refused, with the scheme matched in either letter
// case. Text without a scheme is a file path, relative ones included.
TEST(UpdateFeed, FeedLocation) {
  struct Case {
    const char* env;
    int kind;
    const char* where;
  } cases[] = {
      {nullptr, CORVA_FEED_HTTPS, "https://releases.pennfold.app/app-releases.json"},
      {"", CORVA_FEED_HTTPS, "https://releases.pennfold.app/app-releases.json"},
      {"https://127.0.0.1:8443/feed.json", CORVA_FEED_HTTPS, "https://127.0.0.1:8443/feed.json"},
      {"/tmp/feed.json", CORVA_FEED_FILE, "/tmp/feed.json"},
      {"file:///tmp/feed.json", CORVA_FEED_FILE, "/tmp/feed.json"},
      {"feeds/a.json", CORVA_FEED_FILE, "feeds/a.json"},
      {"http://releases.pennfold.app/app-releases.json", CORVA_FEED_REFUSED, ""},
      {"HTTP://x/y", CORVA_FEED_REFUSED, ""},
      {"ftp://x/y", CORVA_FEED_REFUSED, ""},
  };
  for (const Case& c : cases) {
    ScopedEnv env("PENNFOLD_UPDATE_FEED", c.env);
    char where[256];
    EXPECT_EQ(corva_update_feed_location(where, sizeof where), c.kind) << (c.env ? c.env : "unset");
    // A refused location leaves an empty string, so the buffer never carries an address that was
    // turned down.
    EXPECT_STREQ(where, c.where);
  }
}

// The rows around releases.pennfold.app show why comparing the start of the address is not enough:
// the same letters can begin a longer host name or stand as the user name before an @. The
// 8443.evil row is the same case for a port. A feed with a user name in it vouches for no host,
// not even its own.
TEST(UpdateFeed, UrlRule) {
  struct Case {
    const char* feed;
    const char* url;
    bool ok;
  } cases[] = {
      {nullptr, "https://releases.pennfold.app/hask.tar.xz", true},
      {nullptr, "https://downloads.pennfold.app/x/hask.tar.xz", true},
      {nullptr, "http://releases.pennfold.app/hask.tar.xz", false},
      {nullptr, "https://releases.pennfold.app.example.org/hask.tar.xz", false},
      {nullptr, "https://releases.pennfold.app@example.org/hask.tar.xz", false},
      {nullptr, "https://example.org/hask.tar.xz", false},
      {nullptr, nullptr, false},
      // An https feed named in the environment vouches for archives on its own host and port.
      {"https://127.0.0.1:8443/feed.json", "https://127.0.0.1:8443/hask.tar.xz", true},
      {"https://127.0.0.1:8443/feed.json", "https://127.0.0.1:9443/hask.tar.xz", false},
      {"https://127.0.0.1:8443/feed.json", "https://127.0.0.1:8443.evil/hask.tar.xz", false},
      {"https://user@127.0.0.1/feed.json", "https://user@127.0.0.1/hask.tar.xz", false},
      {"/tmp/feed.json", "https://127.0.0.1:8443/hask.tar.xz", false},
  };
  for (const Case& c : cases) {
    ScopedEnv env("PENNFOLD_UPDATE_FEED", c.feed);
    EXPECT_EQ(corva_update_url_ok(c.url), c.ok) << (c.url ? c.url : "null") << " with feed " << (c.feed ? c.feed : "-");
  }
}

// 64 hex digits, the length of a SHA-256. The pick judges the form of a revision and opens no
// archive, so nothing has to match this value.
constexpr const char* kRev = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// 64 bytes of zeros in base64: a signature the pick accepts by its form.
constexpr const char* kSig = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";

// Wraps ready-made JSON members, given without a leading comma, into an entry for this product and
// channel. Rows can thus leave out or damage one member while the rest stays as it was.
std::string release_json(const std::string& fields) {
  return "{\"product\":\"hask\",\"channel\":\"linux\"" + (fields.empty() ? "" : "," + fields) + "}";
}
// Everything an entry needs to be picked, with only the url open to change.
std::string good_fields(const std::string& url = "https://releases.pennfold.app/h.tar.xz") {
  return std::string("\"version\":\"1.5.0\",\"revision\":\"") + kRev + "\",\"signature\":\"" + kSig +
         "\",\"url\":\"" + url + "\"";
}

// CORVA_PICK_NONE means a readable feed that doesn't list the product; CORVA_PICK_INVALID means
// the feed or the product's entry can't be used, with the reason in why. The first matching entry
// decides, even if a good one follows. The rows lacking a version or a url lack revision and
// signature too, so the reasons wanted there also fix an order: version and url are judged before
// those two.
TEST(UpdateFeed, Pick) {
  const std::string good = release_json(good_fields());
  struct Case {
    const char* name;
    std::string feed;
    const char* env;
    int want;
    const char* why;
  } cases[] = {
      {"good", "{\"releases\":[" + good + "]}", nullptr, CORVA_PICK_OK, nullptr},
      {"not JSON", "<html><body>Sign in to the network</body></html>", nullptr, CORVA_PICK_INVALID,
       kCorvaUpdateNotAFeed},
      {"no releases", "{\"release\":[]}", nullptr, CORVA_PICK_INVALID, kCorvaUpdateNotAFeed},
      {"releases not a list", "{\"releases\":{}}", nullptr, CORVA_PICK_INVALID, kCorvaUpdateNotAFeed},
      {"another product only", "{\"releases\":[{\"product\":\"mirl\",\"channel\":\"linux\"}]}", nullptr,
       CORVA_PICK_NONE, nullptr},
      {"empty list", "{\"releases\":[]}", nullptr, CORVA_PICK_NONE, nullptr},
      {"other channel only",
       "{\"releases\":[{\"product\":\"hask\",\"channel\":\"mac\",\"version\":\"9.0\",\"url\":\"/x.dmg\"}]}", nullptr,
       CORVA_PICK_INVALID, kCorvaUpdateOtherChannel},
      {"first match without url, a later good one",
       "{\"releases\":[" + release_json("\"version\":\"1.5.0\"") + "," + good + "]}", nullptr, CORVA_PICK_INVALID,
       kCorvaUpdateBadUrl},
      {"no version", "{\"releases\":[" + release_json("\"url\":\"/x\"") + "]}", nullptr, CORVA_PICK_INVALID,
       kCorvaUpdateNoVersion},
      {"version not a string", "{\"releases\":[" + release_json("\"version\":15,\"url\":\"/x\"") + "]}", nullptr,
       CORVA_PICK_INVALID, kCorvaUpdateNoVersion},
      {"http url", "{\"releases\":[" + release_json(good_fields("http://releases.pennfold.app/h.tar.xz")) + "]}",
       nullptr, CORVA_PICK_INVALID, kCorvaUpdateBadUrl},
      {"other host", "{\"releases\":[" + release_json(good_fields("https://example.org/h.tar.xz")) + "]}", nullptr,
       CORVA_PICK_INVALID, kCorvaUpdateBadUrl},
      {"file url with a local feed", "{\"releases\":[" + release_json(good_fields("file:///tmp/h.tar.xz")) + "]}",
       "/tmp/feed.json", CORVA_PICK_OK, nullptr},
      {"file url with an https feed", "{\"releases\":[" + release_json(good_fields("file:///tmp/h.tar.xz")) + "]}",
       "https://127.0.0.1:8443/feed.json", CORVA_PICK_INVALID, kCorvaUpdateBadUrl},
      {"file url with the maker's feed", "{\"releases\":[" + release_json(good_fields("file:///tmp/h.tar.xz")) + "]}",
       nullptr, CORVA_PICK_INVALID, kCorvaUpdateBadUrl},
      {"no revision",
       "{\"releases\":[" + release_json(std::string("\"version\":\"1.5.0\",\"signature\":\"") + kSig +
                                        "\",\"url\":\"/x\"") +
           "]}",
       nullptr, CORVA_PICK_INVALID, kCorvaUpdateNoRevision},
      {"revision of 63 digits",
       "{\"releases\":[" + release_json(std::string("\"version\":\"1.5.0\",\"revision\":\"") +
                                        std::string(kRev).substr(1) + "\",\"signature\":\"" + kSig +
                                        "\",\"url\":\"/x\"") +
           "]}",
       nullptr, CORVA_PICK_INVALID, kCorvaUpdateNoRevision},
      {"revision with a g",
       "{\"releases\":[" + release_json(std::string("\"version\":\"1.5.0\",\"revision\":\"g") +
                                        std::string(kRev).substr(1) + "\",\"signature\":\"" + kSig +
                                        "\",\"url\":\"/x\"") +
           "]}",
       nullptr, CORVA_PICK_INVALID, kCorvaUpdateNoRevision},
      {"no signature",
       "{\"releases\":[" + release_json(std::string("\"version\":\"1.5.0\",\"revision\":\"") + kRev +
                                        "\",\"url\":\"/x\"") +
           "]}",
       nullptr, CORVA_PICK_INVALID, kCorvaUpdateNoSignature},
      {"signature too short",
       "{\"releases\":[" + release_json(std::string("\"version\":\"1.5.0\",\"revision\":\"") + kRev +
                                        "\",\"signature\":\"AAAA\",\"url\":\"/x\"") +
           "]}",
       nullptr, CORVA_PICK_INVALID, kCorvaUpdateNoSignature},
      {"signature not base64",
       "{\"releases\":[" + release_json(std::string("\"version\":\"1.5.0\",\"revision\":\"") + kRev +
                                        "\",\"signature\":\"" + std::string(kSig).replace(3, 1, "*") +
                                        "\",\"url\":\"/x\"") +
           "]}",
       nullptr, CORVA_PICK_INVALID, kCorvaUpdateNoSignature},
  };
  for (const Case& c : cases) {
    ScopedEnv env("PENNFOLD_UPDATE_FEED", c.env);
    CorvaRelease rel;
    // The struct starts full of non-zero bytes, so an empty version afterwards proves that the
    // pick cleared it and didn't just leave it alone.
    memset(&rel, 0x5A, sizeof rel);
    // Preset to a text so that a null afterwards shows the pick wrote it. Only an invalid result
    // carries a reason; a good pick and an empty one both set null.
    const char* why = "unset";
    EXPECT_EQ(corva_update_pick(c.feed.data(), c.feed.size(), "hask", &rel, &why), c.want) << c.name;
    if (c.want == CORVA_PICK_INVALID) {
      EXPECT_STREQ(why, c.why) << c.name;
    } else {
      EXPECT_EQ(why, nullptr) << c.name;
    }
    // Covers CORVA_PICK_NONE as well as the invalid results: without a pick, no version may be
    // left for a caller to use.
    if (c.want != CORVA_PICK_OK) {
      EXPECT_EQ(rel.version[0], '\0') << c.name << ": the release is cleared";
    }
  }
}

TEST(UpdateFeed, PickFields) {
  // Upper-case digits are lowered, a 65-digit revision is cut to 64, bytes only above 0, and a
  // bare path is taken on the maker's site.
  const std::string rev65 = std::string("ABCDEF") + std::string(kRev).substr(6) + "9";
  // Only a positive JSON number is taken as the size. Zero, a negative number and the string "12"
  // all come out as 0.
  struct Case {
    std::string extra;
    int64_t bytes;
  } cases[] = {{",\"bytes\":123456", 123456}, {",\"bytes\":0", 0}, {",\"bytes\":-5", 0}, {",\"bytes\":\"12\"", 0}};
  for (const Case& c : cases) {
    // The version keeps its leading v as written, which does no harm because the version order
    // ignores it.
    const std::string feed = "{\"releases\":[{\"product\":\"hask\",\"channel\":\"linux\",\"version\":\"v1.5.0\","
                             "\"revision\":\"" + rev65 + "\",\"signature\":\"" + kSig +
                             "\",\"commit\":\"abc\",\"url\":\"/hask-1.5.0-linux.tar.xz\"" + c.extra + "}]}";
    CorvaRelease rel;
    // The reason pointer may be null when the caller has no use for it.
    ASSERT_EQ(corva_update_pick(feed.data(), feed.size(), "hask", &rel, nullptr), CORVA_PICK_OK);
    EXPECT_STREQ(rel.version, "v1.5.0");
    // The feed's revision is ABCDEF, then the last 58 digits of kRev, then a 9: 65 digits. The
    // result is the first 64 in lower case, so the closing 9 is gone.
    EXPECT_EQ(std::string(rel.revision), "abcdef" + std::string(kRev).substr(6));
    EXPECT_STREQ(rel.url, "https://releases.pennfold.app/hask-1.5.0-linux.tar.xz");
    // The address completed from a bare path has to pass the same host rule as one the feed spells
    // out in full.
    EXPECT_TRUE(corva_update_url_ok(rel.url));
    EXPECT_STREQ(rel.commit, "abc");
    EXPECT_EQ(rel.bytes, c.bytes) << c.extra;
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Proof and unpacking
// ---------------------------------------------------------------------------------------------

TEST(UpdateProof, DigestAndSignature) {
  TempDir tmp;
  const std::string file = tmp / "archive";
  ASSERT_TRUE(write_file(file, "the archive's bytes"));
  // sha256sum prints the digest, then the file name, so the first 64 characters are the digest.
  // This is the independent check on the updater's own digest code.
  EXPECT_EQ(sha256_of(file), run({"sha256sum", file}).out.substr(0, 64));
  char hex[65];
  EXPECT_FALSE(corva_update_sha256(nullptr, hex));
  EXPECT_FALSE(corva_update_sha256((tmp / "missing").c_str(), hex));

  const std::string sig = sign(file, keys().priv);
  const int fd = open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The positive cases come first: without them, the refusals below would also pass with a check
  // that turned everything down.
  EXPECT_TRUE(corva_update_key_ok(keys().pub.c_str()));
  EXPECT_TRUE(corva_update_signature_ok_fd(fd, sig.c_str(), keys().pub.c_str()));
  EXPECT_FALSE(corva_update_signature_ok_fd(fd, sig.c_str(), keys().other_pub.c_str())) << "another key";
  // A well-made signature over the right bytes, but by the key nobody trusts. The line above is
  // the mirror case, the right signature held against the wrong public key.
  EXPECT_FALSE(corva_update_signature_ok_fd(fd, sign(file, keys().other_priv).c_str(), keys().pub.c_str()));
  // kSig has the right length and alphabet, so the pick accepts it; only the check against the
  // file's bytes can refuse it.
  EXPECT_FALSE(corva_update_signature_ok_fd(fd, kSig, keys().pub.c_str())) << "zeros";
  EXPECT_FALSE(corva_update_signature_ok_fd(fd, sig.c_str(), "not a key")) << "garbage key";
  EXPECT_FALSE(corva_update_key_ok("not a key"));
  close(fd);
  // One byte changed after signing.
  ASSERT_TRUE(write_file(file, "the archive's byteS"));
  // Opened anew after the rewrite, so the descriptor is sure to read the new bytes however the
  // file was replaced. The signature is still the one made over the old bytes.
  const int changed = open(file.c_str(), O_RDONLY);
  EXPECT_FALSE(corva_update_signature_ok_fd(changed, sig.c_str(), keys().pub.c_str()));
  close(changed);
}

// Each row adds one bad entry to a good release. A symlink's target counts from the folder holding
// the link: for hask/l, "share/../.." goes down to hask/share, up to hask and up once more, out of
// the release. A hard link's target counts from the archive's root, so "../etc/passwd" is outside
// at its first step. The last two rows are regular files refused for their mode bits alone.
TEST(UpdateUnpack, RefusesWhatReachesOutAndWritesNothing) {
  struct Case {
    const char* name;
    std::vector<Entry> extra;
    const char* why;
  } cases[] = {
      {"a name climbing out", {{"hask/../../evil", "file", "x", ""}}, kCorvaUpdateOutside},
      {"a name starting above", {{"../evil", "file", "x", ""}}, kCorvaUpdateOutside},
      {"an absolute name", {{"/tmp/evil-from-update-test", "file", "x", ""}}, kCorvaUpdateOutside},
      {"a second top folder", {{"other/x", "file", "x", ""}}, kCorvaUpdateOutside},
      {"a link to an absolute path", {{"hask/etc", "symlink", "", "/etc"}}, kCorvaUpdateOutside},
      {"a link climbing out", {{"hask/bin/up", "symlink", "", "../../.."}}, kCorvaUpdateOutside},
      {"a link climbing after going down", {{"hask/l", "symlink", "", "share/../.."}}, kCorvaUpdateOutside},
      {"a hard link out", {{"hask/pw", "hardlink", "", "../etc/passwd"}}, kCorvaUpdateOutside},
      {"a device node", {{"hask/dev", "char", "", ""}}, kCorvaUpdateSpecial},
      {"a pipe", {{"hask/pipe", "fifo", "", ""}}, kCorvaUpdateSpecial},
      {"a set-user-id program", {{"hask/bin/su", "file", "x", "", 04755}}, kCorvaUpdateSpecial},
      {"a set-group-id program", {{"hask/bin/sg", "file", "x", "", 02755}}, kCorvaUpdateSpecial},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so an entry found in dest can only come from this case's
    // archive.
    TempDir tmp;
    const std::string archive = tmp / "r.tar.xz", dest = tmp / "dest";
    make_tar(archive, release_entries("1.5.0", c.extra));
    ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
    const int fd = open(archive.c_str(), O_RDONLY);
    char top[64] = "unset";
    const char* why = nullptr;
    EXPECT_FALSE(corva_update_unpack(fd, dest.c_str(), top, sizeof top, &why)) << c.name;
    EXPECT_STREQ(why, c.why) << c.name;
    // The bad entry is the last one in the archive, so an empty folder means the good entries
    // before it left nothing behind either.
    EXPECT_TRUE(entries(dest).empty()) << c.name << ": nothing written";
    // An absolute name would land outside the test's folder, where the check on dest can't see it,
    // so its exact path is looked up.
    EXPECT_FALSE(exists("/tmp/evil-from-update-test"));
    close(fd);
  }
}

TEST(UpdateUnpack, GoodArchive) {
  TempDir tmp;
  const std::string archive = tmp / "r.tar.xz", dest = tmp / "dest";
  // The accepted counterparts of the refused links. From hask/share/hask, "../../bin/hask" climbs
  // to hask and comes down to hask/bin/hask, still inside. The hard link names its target from the
  // archive's root.
  make_tar(archive, release_entries("1.5.0", {{"hask/share/hask/up", "symlink", "", "../../bin/hask"},
                                              {"hask/share/hask/again", "hardlink", "", "hask/share/hask/readme.txt"}}));
  ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
  const int fd = open(archive.c_str(), O_RDONLY);
  char top[64];
  const char* why = "unset";
  ASSERT_TRUE(corva_update_unpack(fd, dest.c_str(), top, sizeof top, &why)) << why;
  close(fd);
  // The unpacker reports the name of the single top folder, here "hask", and the release then lies
  // in dest under that name.
  EXPECT_STREQ(top, "hask");
  EXPECT_EQ(read(dest + "/hask/share/hask/current"), "resources");
  EXPECT_EQ(read(dest + "/hask/share/hask/again"), "resources");
  EXPECT_EQ(read(dest + "/hask/share/hask/up"), "#!/bin/sh\necho 1.5.0\n");
  struct stat st {};
  ASSERT_EQ(stat((dest + "/hask/bin/hask").c_str(), &st), 0);
  // The program must keep its execute bits, or the installed copy couldn't be started.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  CorvaManifest m;
  // The manifest is looked for directly in the release's own folder, so the path given is
  // dest/hask and not dest.
  ASSERT_TRUE(corva_update_manifest_read((dest + "/hask").c_str(), &m));
  EXPECT_STREQ(m.product, "hask");
  EXPECT_STREQ(m.channel, "linux");
  EXPECT_STREQ(m.version, "1.5.0");
  // A damaged archive is refused and writes nothing.
  const std::string broken = tmp / "broken.tar.xz", dest2 = tmp / "dest2";
  std::string bytes = read(archive);
  // Cutting the file in half ends the compressed stream early. Whatever could be decoded before
  // the cut must not remain on disk, and the reason is the general one for a failed unpacking.
  ASSERT_TRUE(write_file(broken, bytes.substr(0, bytes.size() / 2)));
  ASSERT_EQ(mkdir(dest2.c_str(), 0700), 0);
  const int bfd = open(broken.c_str(), O_RDONLY);
  EXPECT_FALSE(corva_update_unpack(bfd, dest2.c_str(), top, sizeof top, &why));
  EXPECT_STREQ(why, kCorvaUpdateUnpackFailed);
  EXPECT_TRUE(entries(dest2).empty());
  close(bfd);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Swap
// ---------------------------------------------------------------------------------------------

struct SwapFolders {
  TempDir tmp;
  // Both folders lie in one temporary folder and so on one file system, where a plain rename
  // works. The copying path across volumes has to be asked for with
  // corva_update__pretend_other_volume.
  std::string from = tmp / "new", to = tmp / "hask";
  SwapFolders() {
    // mkdir makes no parents, so the two top folders stand before their bin folders in the list.
    for (const std::string& d : {from, to, from + "/bin", to + "/bin"}) mkdir(d.c_str(), 0755);
    write_file(from + "/bin/hask", "new");
    write_file(to + "/bin/hask", "old");
    // The target is relative, so the link still finds its program after the folder has moved to
    // its new name.
    symlink("bin/hask", (from + "/program").c_str());
  }
};

// Both ways of swapping, the rename and the copy used across volumes, must end in the same state,
// so one set of checks serves the two.
TEST(UpdateSwap, RenamesAndKeepsTheOldCopyUntilTheSweep) {
  for (bool other_volume : {false, true}) {
    SwapFolders f;
    corva_update__pretend_other_volume(other_volume);
    char message[96] = "unset";
    EXPECT_EQ(corva_update_swap(f.from.c_str(), f.to.c_str(), message, sizeof message), 1) << message;
    // The switch is global to the process. It is turned off right after the swap so that neither
    // the sweep below nor a later test runs with it still on.
    corva_update__pretend_other_volume(false);
    EXPECT_EQ(read(f.to + "/bin/hask"), "new");
    EXPECT_EQ(read(f.to + "/program"), "new") << "a link stays a link";
    EXPECT_EQ(read(f.to + ".corvaold/bin/hask"), "old");
    // A rename takes the staged folder away by itself; after a copy it has to be deleted, and this
    // line holds the copying path to that.
    EXPECT_FALSE(exists(f.from));
    EXPECT_TRUE(corva_update_sweep(f.to.c_str()));
    EXPECT_FALSE(exists(f.to + ".corvaold"));
    // The result says whether something was removed, so a second sweep on a tidy folder returns
    // false.
    EXPECT_FALSE(corva_update_sweep(f.to.c_str())) << "nothing left to sweep";
  }
}

TEST(UpdateSwap, FailuresPutTheOldCopyBack) {
  {
    SwapFolders f;
    // A copy across file systems that meets a pipe fails; the old folder comes back whole.
    ASSERT_EQ(mkfifo((f.from + "/pipe").c_str(), 0600), 0);
    // The pipe matters only when files are copied one by one. A rename would move the folder with
    // the pipe in it and never look inside.
    corva_update__pretend_other_volume(true);
    char message[96];
    EXPECT_EQ(corva_update_swap(f.from.c_str(), f.to.c_str(), message, sizeof message), 0);
    corva_update__pretend_other_volume(false);
    EXPECT_STREQ(message, "INSTALL FAILED");
    EXPECT_EQ(read(f.to + "/bin/hask"), "old");
    // The name for the set-aside copy must be free again as well: the old folder was moved back,
    // not duplicated.
    EXPECT_FALSE(exists(f.to + ".corvaold"));
    EXPECT_EQ(read(f.from + "/bin/hask"), "new") << "the staged copy is left for another try";
  }
  {
    SwapFolders f;
    char message[96];
    // A destination that doesn't exist leaves no old copy to set aside, so the swap stops there
    // with the message about the app's place.
    EXPECT_EQ(corva_update_swap(f.from.c_str(), (f.to + "-missing").c_str(), message, sizeof message), 0);
    EXPECT_STREQ(message, "CAN'T WRITE WHERE THE APP IS");
    EXPECT_EQ(corva_update_swap(nullptr, f.to.c_str(), message, sizeof message), 0);
    EXPECT_STREQ(message, "NOTHING TO INSTALL");
    EXPECT_EQ(read(f.to + "/bin/hask"), "old");
  }
  {
    // The sweep removes a link named like the old copy, never what it points at.
    SwapFolders f;
    // The link points at the staged folder, which has real content, so a sweep that followed it
    // would delete bin/hask there and the last check would show that.
    ASSERT_EQ(symlink(f.from.c_str(), (f.to + ".corvaold").c_str()), 0);
    EXPECT_TRUE(corva_update_sweep(f.to.c_str()));
    EXPECT_EQ(read(f.from + "/bin/hask"), "new");
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Whole checks
// ---------------------------------------------------------------------------------------------

// (Threaded: the update thread runs beside the test's polls, so these run under ThreadSanitizer too.)
// A home with an install folder of version 1.4.0, a cache, and local feeds and archives beside it.
class UpdateCheckThreaded : public ::testing::Test {
 protected:
  // Members are set up in the order they are declared: the paths need tmp, and the environment
  // settings below need the paths. Moving one of them up would read a string that isn't built yet.
  TempDir tmp;
  std::string home = tmp / "home", install = home + "/.local/opt/hask", feed = tmp / "feed.json";
  // HOME and the cache both point into the temporary folder, so the user's own files stay out of
  // it. As the cache lies under home, a snapshot of home covers it too.
  ScopedEnv home_env{"HOME", home.c_str()};
  ScopedEnv cache_env{"XDG_CACHE_HOME", (home + "/.cache").c_str()};
  ScopedEnv feed_env{"PENNFOLD_UPDATE_FEED", feed.c_str()};
  // Null unsets the variable. A "0" left in the developer's environment would switch the updater
  // off and make the checks fail.
  ScopedEnv update_env{"PENNFOLD_UPDATE", nullptr};
  CorvaUpdate* u = nullptr;
  // Numbers the archive files, so two releases of one version in the same test don't overwrite
  // each other.
  int made_ = 0;

  void SetUp() override {
    for (const std::string& d : {home, home + "/.local", home + "/.local/opt", install, install + "/bin"})
      ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(install + "/bin/hask", "old program"));
    // The installed manifest names the same version that check() passes as the running one, 1.4.0.
    ASSERT_TRUE(write_file(install + "/release.json", manifest("1.4.0")));
    // The relaunch record is kept per process and not per updater, so one left by an earlier test
    // would otherwise be read in this one.
    corva_update__relaunch_forget();
  }
  void TearDown() override {
    // Also reached with u null, when a test has stopped its updater itself. Such a test must clear
    // u, or this line would stop the same updater a second time.
    corva_update_stop(u);
    corva_update__relaunch_forget();
  }

  // A signed release archive beside the feed; its feed entry's fields.
  struct Made {
    // Kept as separate fields so that a test can copy a good release and change one of them,
    // giving a feed entry that is wrong in exactly one way.
    std::string archive, revision, signature;
  };
  Made make_release(const std::string& version, const std::vector<Entry>& entries) {
    Made m;
    m.archive = tmp / ("hask-" + version + "-" + std::to_string(++made_) + ".tar.xz");
    make_tar(m.archive, entries);
    // Digest and signature are taken from the finished archive, so make_tar has to come first.
    // Both cover the compressed file as it would be downloaded, not its contents.
    m.revision = sha256_of(m.archive);
    m.signature = sign(m.archive, keys().priv);
    return m;
  }
  static std::string entry(const std::string& version, const Made& m, const std::string& channel = "linux") {
    return "{\"product\":\"hask\",\"channel\":\"" + channel + "\",\"version\":\"" + version + "\",\"revision\":\"" +
           m.revision + "\",\"signature\":\"" + m.signature + "\",\"url\":\"file://" + m.archive + "\"}";
  }
  void write_feed(const std::string& text) { ASSERT_TRUE(write_file(feed, text)); }

  // Starts the updater and runs one check to its end: the status with the notice the check
  // announced (an asked-for check always announces its result).
  CorvaUpdateStatus check() {
    // Started once and reused by later calls, so a test can run many checks on one updater. A test
    // that needs the updater earlier sets u itself, and this line then leaves it alone.
    if (!u) u = corva_update__start_at("hask", "1.4.0", keys().pub.c_str(), install.c_str(), "hask");
    corva_update_check(u);
    CorvaUpdateStatus st{};
    // The check runs on the updater's thread, so the result is polled for, up to 30 seconds. A
    // poll returns 1 when a notice is there to hand over, and st then holds the state along with
    // it.
    EXPECT_TRUE(wait_until([&] { return corva_update_poll(u, &st) == 1; }, 30000)) << "no notice";
    return st;
  }
};

TEST_F(UpdateCheckThreaded, NewerSignedReleaseIsReadyThenInstalledAndSweptAtTheNextStart) {
  const Made m = make_release("1.4.1", release_entries("1.4.1"));
  write_feed("{\"releases\":[" + entry("1.4.1", m) + "]}");
  const CorvaUpdateStatus st = check();
  ASSERT_EQ(st.state, CORVA_UPDATE_READY) << st.message;
  EXPECT_STREQ(st.latest, "1.4.1");
  CorvaUpdateStatus polled = st;
  EXPECT_STREQ(polled.notice_title, "UPDATE");
  EXPECT_STREQ(polled.notice_text, "1.4.1 READY  RESTART");
  char line[96];
  EXPECT_STREQ(corva_update_text(&polled, line, sizeof line), "1.4.1 READY  RESTART");
  EXPECT_EQ(read(install + "/bin/hask"), "old program") << "nothing installed before asked";

  // A check asked while an update is ready does nothing.
  corva_update_check(u);
  // Nothing signals that a check did not start, so the test waits a moment in which a wrongly
  // started one would show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // No new notice, and the earlier one isn't handed out again. The state must still be ready, or
  // the staged release could no longer be installed.
  EXPECT_EQ(corva_update_poll(u, &polled), 0);
  EXPECT_EQ(polled.state, CORVA_UPDATE_READY);

  ASSERT_EQ(corva_update_install(u, 1), 1);
  EXPECT_EQ(read(install + "/bin/hask"), "#!/bin/sh\necho 1.4.1\n");
  // The replaced program is still on disk under the .corvaold name after the install; the updater
  // started further down is what removes it.
  EXPECT_EQ(read(install + ".corvaold/bin/hask"), "old program");
  // The recorded path lies in the install folder, where the new program now is, and not in the
  // staged copy's place, which is empty by then.
  EXPECT_EQ(std::string(corva_update__relaunch_program()), install + "/bin/hask");
  char cache[1024];
  ASSERT_TRUE(corva_update_cache_dir("hask", cache, sizeof cache));
  EXPECT_TRUE(entries(cache).empty()) << "the cache holds nothing more of the release";

  corva_update_stop(u);
  // Started as 1.4.1, the version now installed. The sweep belongs to starting and not to a check:
  // the next line looks at once, without waiting for the thread. Setting u again also gives
  // TearDown a live updater to stop.
  u = corva_update__start_at("hask", "1.4.1", keys().pub.c_str(), install.c_str(), "hask");
  EXPECT_FALSE(exists(install + ".corvaold")) << "the next start sweeps the old copy";
}

TEST_F(UpdateCheckThreaded, EachRefusalSaysWhyAndChangesNothingOnDisk) {
  const Made good = make_release("1.4.1", release_entries("1.4.1"));
  // Keeps its signature while archive and digest are replaced below. The digest then matches the
  // feed, so the signature check is the one that has to refuse it.
  Made changed = make_release("1.4.1", release_entries("1.4.1"));
  {
    // The archive changed after it was signed, its digest in the feed made to match.
    const std::string b = tmp / "hask-changed.tar.xz";
    make_tar(b, release_entries("1.4.1", {{"hask/bin/extra", "file", "planted", "", 0755}}));
    changed.archive = b;
    changed.revision = sha256_of(b);
  }
  Made other_key = good;
  // The archive and its digest are right and the signature is well made, but by the second key.
  other_key.signature = sign(good.archive, keys().other_priv);
  Made wrong_rev = good;
  // 64 times "a" is valid hex of the right length, so the pick lets it pass and the mismatch is
  // found on the archive itself.
  wrong_rev.revision = std::string(64, 'a');
  // This and the archives after it are signed with the trusted key and carry their true digests.
  // Their refusals therefore come from what is inside them.
  const Made climbs = make_release("1.4.1", release_entries("1.4.1", {{"hask/../evil", "file", "x", ""}}));
  const Made absolute = make_release("1.4.1", release_entries("1.4.1", {{"/tmp/evil-update-test", "file", "x", ""}}));
  const Made link_out = make_release("1.4.1", release_entries("1.4.1", {{"hask/home", "symlink", "", "../../.."}}));
  // The feed offers 1.4.1 while the signed manifest inside says 1.4.2. The feed itself isn't
  // signed, so the version must be confirmed from the archive; otherwise a genuine release could
  // be passed off under another number.
  const Made other_version = make_release("1.4.1", release_entries("1.4.2"));
  const Made no_manifest = make_release("1.4.1", {{"hask", "dir", "", ""}, {"hask/bin", "dir", "", ""},
                                                   {"hask/bin/hask", "file", "x", "", 0755}});
  // Written out by hand because entry() always includes a revision.
  const std::string no_revision = "{\"product\":\"hask\",\"channel\":\"linux\",\"version\":\"1.4.1\",\"signature\":\"" +
                                  good.signature + "\",\"url\":\"file://" + good.archive + "\"}";

  struct Case {
    const char* name;
    std::string feed;
    const char* env_feed;  // null: the feed file
    const char* message;
  } cases[] = {
      {"wrong revision", "{\"releases\":[" + entry("1.4.1", wrong_rev) + "]}", nullptr,
       "THE DOWNLOAD DID NOT CHECK OUT"},
      {"missing revision", "{\"releases\":[" + no_revision + "]}", nullptr, kCorvaUpdateNoRevision},
      {"bad signature", "{\"releases\":[" + entry("1.4.1", other_key) + "]}", nullptr,
       "THE NEW VERSION IS NOT SIGNED AS OURS"},
      {"archive changed after signing", "{\"releases\":[" + entry("1.4.1", changed) + "]}", nullptr,
       "THE NEW VERSION IS NOT SIGNED AS OURS"},
      {"a ../ name", "{\"releases\":[" + entry("1.4.1", climbs) + "]}", nullptr, kCorvaUpdateOutside},
      {"an absolute name", "{\"releases\":[" + entry("1.4.1", absolute) + "]}", nullptr, kCorvaUpdateOutside},
      {"a link out", "{\"releases\":[" + entry("1.4.1", link_out) + "]}", nullptr, kCorvaUpdateOutside},
      {"not the promised version", "{\"releases\":[" + entry("1.4.1", other_version) + "]}", nullptr,
       "THE NEW VERSION IS NOT SIGNED AS OURS"},
      {"no manifest", "{\"releases\":[" + entry("1.4.1", no_manifest) + "]}", nullptr, "NO APP IN THE DOWNLOAD"},
      {"an http feed", "{\"releases\":[" + entry("1.4.1", good) + "]}", "http://127.0.0.1:1/app-releases.json",
       kCorvaUpdateFeedNotHttps},
      {"an HTML page as the feed", "<!doctype html><html><body>Log in to continue</body></html>", nullptr,
       kCorvaUpdateNotAFeed},
      {"a feed naming another channel", "{\"releases\":[" + entry("1.4.1", good, "mac") + "]}", nullptr,
       kCorvaUpdateOtherChannel},
      {"a missing feed", "", "/nonexistent/feed.json", "NO NETWORK"},
  };
  for (const Case& c : cases) {
    write_feed(c.feed);
    // The updater from the first round keeps running through all the cases, so the feed's location
    // has to be read anew at each check for the http and missing-file rows to take effect.
    ScopedEnv env("PENNFOLD_UPDATE_FEED", c.env_feed ? c.env_feed : feed.c_str());
    // Taken before check(), so in the first round it also covers the start of the updater. Install
    // folder and cache are both under home: a leftover download or even an empty new cache folder
    // would make the comparison fail.
    const auto before = snapshot(home);
    const CorvaUpdateStatus st = check();
    EXPECT_EQ(st.state, CORVA_UPDATE_FAILED) << c.name;
    EXPECT_STREQ(st.message, c.message) << c.name;
    EXPECT_STREQ(st.notice_title, "UPDATE") << c.name;
    EXPECT_STREQ(st.notice_text, c.message) << c.name;
    EXPECT_EQ(snapshot(home), before) << c.name << ": nothing changed on disk";
    EXPECT_FALSE(exists("/tmp/evil-update-test"));
    // Where hask/../evil would end up if the release were unpacked next to the install folder.
    EXPECT_FALSE(exists(home + "/.local/opt/evil"));
  }
}

TEST_F(UpdateCheckThreaded, UpToDateOrOff) {
  // A complete, signed release of the running version. Being equal and not newer, it must end as
  // up to date and not as ready.
  const Made same = make_release("1.4.0", release_entries("1.4.0"));
  write_feed("{\"releases\":[" + entry("1.4.0", same) + "]}");
  CorvaUpdateStatus st = check();
  EXPECT_EQ(st.state, CORVA_UPDATE_UP_TO_DATE);
  EXPECT_STREQ(st.latest, "1.4.0");
  char line[96];
  EXPECT_STREQ(corva_update_text(&st, line, sizeof line), "UP TO DATE  1.4.0");
  corva_update_stop(u);
  // Cleared so that TearDown doesn't stop the same updater again. The loops below use their own v.
  u = nullptr;

  // Only the exact text "0" switches updates off; "00" and "false" leave them on.
  struct Case {
    const char* env;
    int state;
  } cases[] = {{"0", CORVA_UPDATE_OFF}, {"00", CORVA_UPDATE_ON}, {"false", CORVA_UPDATE_ON}, {nullptr, CORVA_UPDATE_ON}};
  for (const Case& c : cases) {
    ScopedEnv env("PENNFOLD_UPDATE", c.env);
    CorvaUpdate* v = corva_update__start_at("hask", "1.4.0", keys().pub.c_str(), install.c_str(), "hask");
    corva_update_set_auto(v, 1);  // as start-up does with the updates setting on
    corva_update_peek(v, &st);
    EXPECT_EQ(st.state, c.state) << (c.env ? c.env : "unset");
    if (c.state == CORVA_UPDATE_OFF) {
      corva_update_check(v);
      // Polled once with no waiting: when updates are off, the answer to an asked-for check must
      // already be there as the call returns.
      ASSERT_EQ(corva_update_poll(v, &st), 1);
      EXPECT_STREQ(st.notice_title, "UPDATES");
      EXPECT_STREQ(st.notice_text, "OFF");
    }
    corva_update_stop(v);
  }
  // A copy outside an install folder, or without a usable key, never updates.
  for (const std::string& key : {keys().pub, std::string("no key")}) {
    // One thing is wrong at a time: the good key comes with an empty install folder, the unusable
    // key with the real folder. Either alone must stop this copy from updating.
    CorvaUpdate* v = corva_update__start_at("hask", "1.4.0", key.c_str(), key == keys().pub ? "" : install.c_str(),
                                            "hask");
    EXPECT_FALSE(corva_update_can_update(v));
    corva_update_check(v);
    ASSERT_EQ(corva_update_poll(v, &st), 1);
    EXPECT_EQ(st.state, CORVA_UPDATE_OFF);
    EXPECT_STREQ(st.notice_text, "THIS COPY DOES NOT UPDATE");
    EXPECT_EQ(corva_update_install(v, 1), 0);
    corva_update_stop(v);
  }
}

TEST_F(UpdateCheckThreaded, AutomaticSwitchAndStop) {
  const Made m = make_release("1.4.1", release_entries("1.4.1"));
  write_feed("{\"releases\":[" + entry("1.4.1", m) + "]}");
  u = corva_update__start_at("hask", "1.4.0", keys().pub.c_str(), install.c_str(), "hask");
  CorvaUpdateStatus st;
  corva_update_set_auto(u, 0);
  corva_update_peek(u, &st);
  EXPECT_EQ(st.state, CORVA_UPDATE_OFF);
  // With automatic checks off, an explicit check still runs and announces its result.
  st = check();
  ASSERT_EQ(st.state, CORVA_UPDATE_READY) << st.message;
  corva_update_set_auto(u, 0);
  corva_update_peek(u, &st);
  EXPECT_EQ(st.state, CORVA_UPDATE_READY) << "switching off keeps a ready update";
  // Stopping with automatic updates off leaves the staged copy waiting; with them on, installs.
  corva_update_stop(u);
  // Cleared because the updater is gone; the next line proves that its stop, with the automatic
  // switch off, installed nothing.
  u = nullptr;
  EXPECT_EQ(read(install + "/bin/hask"), "old program");
  // The new updater isn't told to switch automatic updates off, so it runs with them on, and its
  // stop installs the release that the check below makes ready.
  u = corva_update__start_at("hask", "1.4.0", keys().pub.c_str(), install.c_str(), "hask");
  ASSERT_EQ(check().state, CORVA_UPDATE_READY);
  corva_update_stop(u);
  u = nullptr;
  // Read straight after the stop, so the install must be complete when corva_update_stop returns.
  EXPECT_EQ(read(install + "/bin/hask"), "#!/bin/sh\necho 1.4.1\n");
  EXPECT_STREQ(corva_update__relaunch_program(), "") << "no relaunch from a stop";
}

TEST(UpdateText, Lines) {
  // With a known total the progress is a percentage: 512 of 2048 bytes is 25%. With a total of 0
  // there is nothing to divide by, so the amount so far is shown, 10240 / 1024 = 10 KB. A failure
  // without a message falls back to FAILED.
  struct Case {
    int state;
    int64_t done, total;
    const char* message;
    const char* want;
  } cases[] = {
      {CORVA_UPDATE_OFF, 0, 0, "", "OFF"},
      {CORVA_UPDATE_ON, 0, 0, "", "ON"},
      {CORVA_UPDATE_CHECKING, 0, 0, "", "CHECKING"},
      {CORVA_UPDATE_UP_TO_DATE, 0, 0, "", "UP TO DATE  1.4.0"},
      {CORVA_UPDATE_DOWNLOADING, 512, 2048, "", "DOWNLOADING 1.4.1  25%"},
      {CORVA_UPDATE_DOWNLOADING, 10240, 0, "", "DOWNLOADING 1.4.1  10 KB"},
      {CORVA_UPDATE_READY, 0, 0, "", "1.4.1 READY  RESTART"},
      {CORVA_UPDATE_FAILED, 0, 0, "NO NETWORK", "NO NETWORK"},
      {CORVA_UPDATE_FAILED, 0, 0, "", "FAILED"},
      {42, 0, 0, "", "untouched"},
  };
  for (const Case& c : cases) {
    CorvaUpdateStatus st{};
    st.state = c.state;
    st.done = c.done;
    st.total = c.total;
    // Current and latest differ so that each line shows which one it uses: the up-to-date line
    // names the current version, the downloading and ready lines the latest.
    strcpy(st.current, "1.4.0");
    strcpy(st.latest, "1.4.1");
    strcpy(st.message, c.message);
    // Filled beforehand for the row with state 42: an unknown state must leave the caller's buffer
    // as it was.
    char line[96] = "untouched";
    EXPECT_STREQ(corva_update_text(&st, line, sizeof line), c.want) << c.state;
  }
}

}  // namespace
