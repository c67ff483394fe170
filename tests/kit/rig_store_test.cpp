// Tests of the rig store: loads that create, read or replace a damaged file, saves merged into what
// another writer left on disk, coalesced saves, the lock between applications, files that must never
// be written over, the stray temporary sweep, change reports for the watched file, closing while a
// write runs, the rigs folder names and the error reasons. Each test has its own temporary folder.
// Test thread plus the store's IO thread ("Threaded" suites are also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "corva_rig_codec.h"
#include "corva_rig_diff.h"
#include "corva_rig_model.h"
#include "corva_rig_store.h"

namespace {

using namespace std::chrono_literals;

// The part before the colon comes back as a new document's api and the part after it as its name,
// so a load without a document of its own can be checked against "alsa" and "USB Mic".
constexpr const char kKey[] = "alsa:USB Mic";
// Goes to the store as its poll period. The watch tests wait in multiples of it: 4 x 50 = 200 ms
// for something that must not come, 20 x 50 = 1000 ms for a report that must.
constexpr int kPollMs = 50;

// Frees through the library that made the document. A failed ASSERT returns early from a test, and
// the document still goes.
struct DocDeleter {
  void operator()(CorvaRigDoc* d) const { corva_rig_doc_free(d); }
};
using DocPtr = std::unique_ptr<CorvaRigDoc, DocDeleter>;

// `inputs` reads back as the document's `channels`. No revision or writer is set here; tests that
// need those call as_writer afterwards.
DocPtr make_doc(const char* key, int inputs, const char* author) {
  DocPtr d(corva_rig_doc_new());
  corva_rig_doc_init(d.get(), key, "alsa", "USB Mic", inputs, nullptr, 100.0, author);
  return d;
}

// Two passes: the call without a buffer only returns the length, the second one fills the string.
// For 10 bytes of text the buffer is 11 long, and the final resize drops the extra byte again.
std::string encode(const CorvaRigDoc* doc) {
  const uint64_t n = corva_rig_encode(doc, nullptr, 0);
  std::string s(n + 1, '\0');
  corva_rig_encode(doc, s.data(), s.size());
  s.resize(n);
  return s;
}

// A failed EXPECT marks the test as failed but doesn't stop it, as this function has to return a
// value.
std::string file_name(const char* key) {
  char name[256];
  EXPECT_GT(corva_rig_key_file_name(key, name, sizeof name), 0);
  return name;
}

// Cuts the five characters of ".json". Lock files and set-aside files are named from what is left.
std::string stem(const char* key) {
  std::string n = file_name(key);
  return n.substr(0, n.size() - 5);
}

// True for folders as well as files, which the sweep test relies on for its folder with a
// temporary file's name.
bool exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

// A file that can't be opened reads as an empty string, so a missing file shows up as a mismatch
// against expected text and not as an error here.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Truncates and rewrites the file in place, unlike write_as_other. The stream closes on return, so
// the text has left the stream's buffer before the caller goes on.
void spit(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Writes a file the way another application does: a temporary file renamed over the rig file.
void write_as_other(const std::string& path, const CorvaRigDoc* doc) {
  // The temporary file lies beside its target, hence on the same file system, so the rename swaps
  // the whole file in one step and a watching store can't read half of it.
  spit(path + ".other", encode(doc));
  // A failed ASSERT leaves only this helper; the calling test carries on.
  ASSERT_EQ(rename((path + ".other").c_str(), path.c_str()), 0);
}

// Stamps a document as another application's instance wrote it.
void as_writer(CorvaRigDoc* doc, const char* app, const char* instance, int64_t rev) {
  corva_rig_utf8_copy(doc->writer.app, sizeof doc->writer.app, app);
  corva_rig_utf8_copy(doc->writer.platform, sizeof doc->writer.platform, "linux");
  corva_rig_utf8_copy(doc->writer.instance, sizeof doc->writer.instance, instance);
  // A save counts on from the revision it finds on disk, so a file stamped 5 here becomes 6 when
  // the store next saves it.
  doc->rev = rev;
}

// Returns a document even when decoding fails. Pass `code` wherever the outcome matters; without
// it a failure shows only in the fields.
DocPtr decode_file(const std::string& path, int* code = nullptr) {
  const std::string text = slurp(path);
  DocPtr d(corva_rig_doc_new());
  char msg[160];
  const int c = corva_rig_decode(text.data(), text.size(), d.get(), msg, sizeof msg);
  if (code) *code = c;
  return d;
}

// `<stem>.damaged-YYYYMMDD-HHMMSS.json`
bool is_aside_name(const std::string& name, const std::string& stem_path) {
  const std::string head = stem_path + ".damaged-";
  // 15 characters for the date, dash and time, and 5 for ".json". A numbered name such as the one
  // ending in "-2.json" is two characters longer and is turned down here.
  if (name.size() != head.size() + 15 + 5 || name.compare(0, head.size(), head) != 0) return false;
  for (size_t i = 0; i < 15; i++) {
    const char c = name[head.size() + i];
    // Digits fill places 0 to 7, the dash is at 8, and the time takes 9 to 14.
    if (i == 8 ? c != '-' : (c < '0' || c > '9')) return false;
  }
  return name.compare(name.size() - 5, 5, ".json") == 0;
}

// Collects the store's log lines; lives as long as the store may still write to it.
struct Log {
  std::mutex mu;
  std::vector<std::string> lines;
  // Static so that it fits the store's plain callback, with the Log coming back through the user
  // pointer. Lines may arrive from the IO thread while the test thread counts, hence the mutex
  // here and in count.
  static void take(void* user, const char* line) {
    auto* self = static_cast<Log*>(user);
    std::lock_guard<std::mutex> hold(self->mu);
    self->lines.push_back(line);
  }
  // Counts lines, not hits: a line that holds `part` twice adds one.
  int count(const std::string& part) {
    std::lock_guard<std::mutex> hold(mu);
    int n = 0;
    for (const auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }
};

// An owned message.
struct Msg {
  // Starts zeroed because the destructor hands it to the library even when no poll ever filled it,
  // as in the tests that expect no message.
  CorvaRigStoreMsg m{};
  Msg() = default;
  // A copy would hold the same document pointer, and both destructors would then free it.
  Msg(const Msg&) = delete;
  Msg& operator=(const Msg&) = delete;
  ~Msg() { corva_rig_store_msg_free(&m); }
};

// Holds a rig file's lock as another application would: its own open file description.
struct HeldLock {
  // -1 means nothing is held, so release can run twice: once from a test and once more from the
  // destructor.
  int fd = -1;
  explicit HeldLock(const std::string& path) {
    // Creates the lock file if the store hasn't yet, but not its folder, which must already exist.
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    // flock belongs to the open file description, not the process, so this really does shut out
    // the store's own descriptor in the same program. LOCK_NB makes a lock that is already taken
    // fail the test instead of hanging it.
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  }
  void release() {
    // Closing the only descriptor of the description drops the lock.
    if (fd >= 0) close(fd);
    fd = -1;
  }
  ~HeldLock() { release(); }
};

class RigStoreTest : public ::testing::Test {
 protected:
  std::string root, rigs;
  // The store gets a pointer to this member, so it must outlive the store. TearDown closes the
  // store before the fixture's members are destroyed.
  Log log;
  CorvaRigStore* store = nullptr;

  void SetUp() override {
    // An empty TMPDIR counts as unset, otherwise the folder would be made directly under the root.
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/rigstore-XXXXXX";
    // mkdtemp replaces the X's inside the buffer, so the real name can be taken from `pattern`
    // only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    // Only named here, not made. Tests that plant a file before the store opens must create the
    // folder first; otherwise the store does.
    rigs = root + "/rigs";
  }
  void TearDown() override {
    // Has to come before the folder is removed, or the IO thread could still be writing into it.
    if (store) corva_rig_store_close(store, 5000);
    store = nullptr;
    std::string cmd = "rm -rf '" + root + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  CorvaRigStoreOptions options(uint8_t no_watch = 0) {
    CorvaRigStoreOptions o{};
    // Points into `rigs`, so a test that wants another folder must change the string before it
    // calls options or open_store.
    o.folder = rigs.c_str();
    o.app = "testapp";
    o.version = "1.2";
    o.log = &Log::take;
    o.log_user = &log;
    o.poll_ms = kPollMs;
    o.no_watch = no_watch;
    return o;
  }

  void open_store(uint8_t no_watch = 0) {
    const CorvaRigStoreOptions o = options(no_watch);
    store = corva_rig_store_open(&o);
    ASSERT_NE(store, nullptr);
    // Waits for the work the store does on opening, so a test can look at the folder or the log
    // straight after.
    ASSERT_TRUE(corva_rig_store_flush(store, 5000));
  }

  std::string path(const char* key = kKey) { return rigs + "/" + file_name(key); }
  // The lock is a file of its own beside the rig file. Renaming a new rig file into place
  // therefore doesn't move the lock to an unlinked file.
  std::string lock_path(const char* key = kKey) { return rigs + "/" + stem(key) + ".lock"; }

  // The next message, waiting up to `ms`.
  bool next(Msg* out, int ms = 5000) {
    // A steady clock, so a change of the system time neither shortens nor stretches the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      // Polls before it looks at the time, so a message already waiting is found even with `ms` at
      // 0.
      if (corva_rig_store_poll(store, &out->m)) return true;
      std::this_thread::sleep_for(2ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }

  // Loads a key and expects it loaded (kind 1).
  void load_ok(const char* key = kKey, const CorvaRigDoc* fresh = nullptr) {
    // Takes the answer off the queue as well, so the next message a test sees belongs to its own
    // request. A file replaced for damage has another kind and fails here.
    const uint32_t t = corva_rig_store_load(store, key, fresh);
    ASSERT_NE(t, 0u);
    Msg m;
    ASSERT_TRUE(next(&m));
    ASSERT_EQ(m.m.kind, kCorvaRigMsgLoaded) << m.m.text;
    ASSERT_EQ(m.m.ticket, t);
  }
};

// --- loads ----------------------------------------------------------------------------------------

using RigStoreLoad = RigStoreTest;

TEST_F(RigStoreLoad, MissingFileIsCreatedFromTheFreshDocumentThenReadBack) {
  open_store();
  // Six channels, because a document made from the key alone has one; the number shows that this
  // document was used.
  DocPtr fresh = make_doc(kKey, 6, "someone");
  const uint32_t t = corva_rig_store_load(store, kKey, fresh.get());
  ASSERT_NE(t, 0u);
  Msg m;
  ASSERT_TRUE(next(&m));
  EXPECT_EQ(m.m.kind, kCorvaRigMsgLoaded);
  EXPECT_EQ(m.m.ticket, t);
  EXPECT_STREQ(m.m.key, kKey);
  EXPECT_EQ(m.m.created, 1);
  EXPECT_EQ(m.m.code, 0);
  // Creating the file is its first write and counts as revision 1.
  EXPECT_EQ(m.m.rev, 1);
  EXPECT_STREQ(m.m.text, "");
  ASSERT_NE(m.m.doc, nullptr);
  EXPECT_EQ(m.m.doc->channels, 6);
  // The writer fields are the store's own stamp, put on when it creates the file; make_doc left
  // them unset.
  EXPECT_STREQ(m.m.doc->writer.instance, corva_rig_store_instance(store));
  EXPECT_STREQ(m.m.doc->writer.platform, "linux");
  EXPECT_STREQ(m.m.doc->writer.app, "testapp");
  EXPECT_STREQ(m.m.doc->writer.version, "1.2");
  EXPECT_EQ(log.count("rig: created " + file_name(kKey)), 1);

  int code = -1;
  // `code` started at -1, so 0 can only have come from the decoder.
  DocPtr disk = decode_file(path(), &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(disk->rev, 1);
  EXPECT_EQ(disk->channels, 6);

  // A second load reads the file that is now there.
  ASSERT_NE(corva_rig_store_load(store, kKey, nullptr), 0u);
  Msg again;
  ASSERT_TRUE(next(&again));
  EXPECT_EQ(again.m.kind, kCorvaRigMsgLoaded);
  EXPECT_EQ(again.m.created, 0);
  // Still 1, as reading a file neither stamps nor rewrites it.
  EXPECT_EQ(again.m.rev, 1);
  ASSERT_NE(again.m.doc, nullptr);
  EXPECT_EQ(again.m.doc->channels, 6);
  // Counted without the file name: still one creation in the whole log after two loads.
  EXPECT_EQ(log.count("rig: created"), 1);
}

TEST_F(RigStoreLoad, WithoutAFreshDocumentTheKeyNamesTheDevice) {
  open_store();
  ASSERT_NE(corva_rig_store_load(store, kKey, nullptr), 0u);
  Msg m;
  ASSERT_TRUE(next(&m));
  ASSERT_EQ(m.m.kind, kCorvaRigMsgLoaded);
  ASSERT_NE(m.m.doc, nullptr);
  EXPECT_STREQ(m.m.doc->api, "alsa");
  EXPECT_STREQ(m.m.doc->name, "USB Mic");
  EXPECT_EQ(m.m.doc->channels, 1);
  // With no document to supply an author, the app name from the options takes its place.
  EXPECT_STREQ(m.m.doc->scenes[0].author, "testapp");
}

TEST_F(RigStoreLoad, ExistingFileOfAnotherWriterIsReadAsItIs) {
  ASSERT_EQ(mkdir(rigs.c_str(), 0755), 0);
  DocPtr other = make_doc(kKey, 4, "other");
  as_writer(other.get(), "otherapp", "0123456789abcdef", 7);
  // Makes the key inside the file disagree with the one its file name was built from, to see which
  // of the two the message carries.
  corva_rig_utf8_copy(other->key, sizeof other->key, "stale key");
  write_as_other(path(), other.get());
  open_store();
  ASSERT_NE(corva_rig_store_load(store, kKey, nullptr), 0u);
  Msg m;
  ASSERT_TRUE(next(&m));
  EXPECT_EQ(m.m.kind, kCorvaRigMsgLoaded);
  EXPECT_EQ(m.m.created, 0);
  // The other writer's revision comes through unchanged; a load of a sound file adds nothing to
  // it.
  EXPECT_EQ(m.m.rev, 7);
  ASSERT_NE(m.m.doc, nullptr);
  EXPECT_EQ(m.m.doc->channels, 4);
  EXPECT_STREQ(m.m.doc->key, kKey);  // the requested key, whatever the file says
  EXPECT_STREQ(m.m.doc->writer.app, "otherapp");
}

TEST_F(RigStoreLoad, GarbageIsSetAsideAndAFreshFileWritten) {
  ASSERT_EQ(mkdir(rigs.c_str(), 0755), 0);
  // Begins like a rig file and then breaks off, so it fails as JSON and not for its format name.
  const std::string garbage = "{\"format\": \"pennfold.rig\", broken";
  spit(path(), garbage);
  open_store();
  ASSERT_NE(corva_rig_store_load(store, kKey, nullptr), 0u);
  Msg m;
  ASSERT_TRUE(next(&m));
  // A kind of its own tells the caller that the document is new because the old one was damaged,
  // where a missing file gives the plain loaded kind with `created` set.
  EXPECT_EQ(m.m.kind, kCorvaRigMsgLoadedFresh) << m.m.text;
  EXPECT_EQ(m.m.code, 0);
  EXPECT_EQ(m.m.rev, 1);
  ASSERT_NE(m.m.doc, nullptr);
  EXPECT_TRUE(is_aside_name(m.m.aside, rigs + "/" + stem(kKey))) << m.m.aside;
  // The damaged bytes must survive unchanged under the new name.
  EXPECT_EQ(slurp(m.m.aside), garbage);
  int code = -1;
  DocPtr disk = decode_file(path(), &code);
  EXPECT_EQ(code, 0);
  EXPECT_STREQ(disk->writer.instance, corva_rig_store_instance(store));
  // Each phrase must be in exactly one log line. Since count works by line, two of them may share
  // one.
  EXPECT_EQ(log.count("doesn't decode"), 1);
  EXPECT_EQ(log.count("was damaged"), 1);
  EXPECT_EQ(log.count("starting fresh"), 1);
}

TEST_F(RigStoreLoad, NewerVersionLoadsReadOnlyAndIsNeverSaved) {
  ASSERT_EQ(mkdir(rigs.c_str(), 0755), 0);
  DocPtr newer = make_doc(kKey, 2, "future");
  as_writer(newer.get(), "futureapp", "fedcba9876543210", 3);
  newer->version = 2;
  write_as_other(path(), newer.get());
  const std::string before = slurp(path());
  open_store();
  ASSERT_NE(corva_rig_store_load(store, kKey, nullptr), 0u);
  Msg m;
  ASSERT_TRUE(next(&m));
  EXPECT_EQ(m.m.kind, kCorvaRigMsgLoaded);
  // The load succeeds and the code carries the warning, so callers have to look at both.
  EXPECT_EQ(m.m.code, CORVA_RIG_READ_ONLY);
  ASSERT_NE(m.m.doc, nullptr);
  EXPECT_NE(m.m.doc->read_only, 0);
  EXPECT_EQ(log.count("was made by a newer app - read only"), 1);
  // The key is read-only now: a save of a writable copy is refused at once.
  DocPtr mine = make_doc(kKey, 2, "me");
  // `mine` itself isn't marked read-only, so the refusal comes from what the load recorded for the
  // key. Ticket 0 means nothing was queued and no message will follow.
  EXPECT_EQ(corva_rig_store_save(store, mine.get(), nullptr), 0u);
  EXPECT_EQ(slurp(path()), before);
}

TEST_F(RigStoreLoad, AnAsideNameInUseGetsANumber) {
  ASSERT_EQ(mkdir(rigs.c_str(), 0755), 0);
  spit(path(), "garbage");
  // The plain dated names of the next seconds are taken; the set-aside must not replace them.
  std::vector<std::string> taken;
  const time_t now = time(nullptr);
  // Seven names, from one second before `now` to five after it. The set-aside has to fall within
  // that span to meet a taken name.
  for (int i = -1; i < 6; i++) {
    const time_t t = now + i;
    struct tm local{};
    // Local time, to match the clock the store uses for these names.
    localtime_r(&t, &local);
    char when[32];
    strftime(when, sizeof when, "%Y%m%d-%H%M%S", &local);
    taken.push_back(rigs + "/" + stem(kKey) + ".damaged-" + when + ".json");
    spit(taken.back(), "older damage");
  }
  open_store();
  ASSERT_NE(corva_rig_store_load(store, kKey, nullptr), 0u);
  Msg m;
  ASSERT_TRUE(next(&m));
  ASSERT_EQ(m.m.kind, kCorvaRigMsgLoadedFresh) << m.m.text;
  const std::string aside = m.m.aside;
  // Keeps size() - 7 below from wrapping round on an empty or short name; "-2.json" is 7
  // characters.
  ASSERT_GT(aside.size(), 7u);
  EXPECT_EQ(aside.substr(aside.size() - 7), "-2.json") << aside;
  EXPECT_EQ(slurp(aside), "garbage");
  for (const auto& t : taken) EXPECT_EQ(slurp(t), "older damage") << t;
}

TEST_F(RigStoreLoad, AFolderUnderTheFileNameIsAReadError) {
  ASSERT_EQ(mkdir(rigs.c_str(), 0755), 0);
  // A folder in the rig file's place is there but can't be read as a file. That is a failure to
  // report, not damage to set aside.
  ASSERT_EQ(mkdir(path().c_str(), 0755), 0);
  open_store();
  const uint32_t t = corva_rig_store_load(store, kKey, nullptr);
  Msg m;
  ASSERT_TRUE(next(&m));
  EXPECT_EQ(m.m.kind, kCorvaRigMsgLoadFailed);
  EXPECT_EQ(m.m.ticket, t);
  EXPECT_EQ(m.m.doc, nullptr);
  // On Linux 21 is EISDIR, which has no wording of its own and so shows as its number; the table
  // in RigStoreReason holds the same case.
  EXPECT_STREQ(m.m.text, "can't read the rig file: error 21");
  EXPECT_EQ(log.count("rig: couldn't load " + file_name(kKey) + " - can't read the rig file"), 1);
}

// --- saves ----------------------------------------------------------------------------------------

using RigStoreSave = RigStoreTest;

TEST_F(RigStoreSave, MaskedEditsMergeIntoWhatAnotherWriterPutOnDisk) {
  open_store();
  DocPtr fresh = make_doc(kKey, 4, "me");
  load_ok(kKey, fresh.get());
  // Read before the other writer steps in, so this copy stays at revision 1 and lacks their
  // changes, as an app's copy in memory would.
  DocPtr mine = decode_file(path());
  ASSERT_EQ(mine->rev, 1);

  // Another application changes strip 2 and scene 1's name meanwhile.
  DocPtr theirs = decode_file(path());
  theirs->scenes[0].strips[2].gain = 0.25f;
  corva_rig_utf8_copy(theirs->scenes[0].name, sizeof theirs->scenes[0].name, "Band");
  as_writer(theirs.get(), "otherapp", "0123456789abcdef", 5);
  write_as_other(path(), theirs.get());

  // This store's edit: strip 1's gain only.
  mine->scenes[0].strips[1].gain = 0.5f;
  CorvaRigDirty dirty;
  corva_rig_dirty_clear(&dirty);
  // Indexed by scene, then strip. The mask is filled by hand, so `anything` must be set as well.
  dirty.strip[0][1] = kCorvaRigDirtyGain;
  dirty.anything = 1;
  const uint32_t t = corva_rig_store_save(store, mine.get(), &dirty);
  ASSERT_NE(t, 0u);
  Msg m;
  ASSERT_TRUE(next(&m));
  ASSERT_EQ(m.m.kind, kCorvaRigMsgSaved) << m.m.text;
  EXPECT_EQ(m.m.ticket, t);
  EXPECT_EQ(m.m.code, 0);
  // One more than the 5 found on disk, not than the 1 in `mine`: the save reads the file again
  // before it writes.
  EXPECT_EQ(m.m.rev, 6);
  EXPECT_STREQ(m.m.text, "");
  ASSERT_NE(m.m.doc, nullptr);

  DocPtr disk = decode_file(path());
  EXPECT_EQ(disk->rev, 6);
  EXPECT_FLOAT_EQ(disk->scenes[0].strips[1].gain, 0.5f);
  // Strip 2 and the scene name differ in `mine` but aren't in the mask, so the other writer's
  // values stay.
  EXPECT_FLOAT_EQ(disk->scenes[0].strips[2].gain, 0.25f);
  EXPECT_STREQ(disk->scenes[0].name, "Band");
  // The fresh document named "me"; saving an edit to the scene puts the app's name there.
  EXPECT_STREQ(disk->scenes[0].author, "testapp");
  EXPECT_STREQ(disk->writer.instance, corva_rig_store_instance(store));
  EXPECT_STREQ(disk->writer.app, "testapp");
  // The message carries the merged document as it was written, so a caller can take it over
  // without reading the file again.
  EXPECT_EQ(encode(disk.get()), encode(m.m.doc));

  // Without a mask nothing of the saved document is copied: the file's values come back, newly stamped.
  mine->scenes[0].strips[3].gain = 0.125f;
  ASSERT_NE(corva_rig_store_save(store, mine.get(), nullptr), 0u);
  Msg unmasked;
  ASSERT_TRUE(next(&unmasked));
  ASSERT_EQ(unmasked.m.kind, kCorvaRigMsgSaved) << unmasked.m.text;
  DocPtr kept = decode_file(path());
  EXPECT_EQ(kept->rev, 7);
  // The 0.125 set above must not get through, since no mask named it. The write still happens and
  // moves the revision from 6 to 7.
  EXPECT_FLOAT_EQ(kept->scenes[0].strips[3].gain, disk->scenes[0].strips[3].gain);
  EXPECT_FLOAT_EQ(kept->scenes[0].strips[1].gain, 0.5f);
}

TEST_F(RigStoreSave, QueuedSavesOfOneKeyBecomeOneWriteWithAnAnswerPerTicket) {
  open_store();
  DocPtr doc = make_doc(kKey, 4, "me");
  uint32_t tickets[3];
  {
    // The thread waits on this lock inside a load, so the saves queue up behind it.
    HeldLock held(lock_path());
    ASSERT_NE(corva_rig_store_load(store, kKey, doc.get()), 0u);
    // Gives the IO thread time to pick up the load and block on the lock before the first save
    // arrives.
    std::this_thread::sleep_for(20ms);
    const struct {
      int strip;
      uint8_t flag;
    } edits[3] = {{0, kCorvaRigDirtyGain}, {1, kCorvaRigDirtyPan}, {2, kCorvaRigDirtyLabel}};
    // The edits pile up in one document, but each save's mask names only its own. All three values
    // reach the file only if the joined write keeps every mask.
    for (int i = 0; i < 3; i++) {
      if (i == 0) doc->scenes[0].strips[0].gain = 0.5f;
      if (i == 1) doc->scenes[0].strips[1].pan = 0.25f;
      if (i == 2) corva_rig_utf8_copy(doc->scenes[0].strips[2].label, 64, "Vox");
      CorvaRigDirty dirty;
      // Cleared on each round, so the second mask holds the pan flag alone and not the gain flag
      // from the first.
      corva_rig_dirty_clear(&dirty);
      dirty.strip[0][edits[i].strip] = edits[i].flag;
      dirty.anything = 1;
      tickets[i] = corva_rig_store_save(store, doc.get(), &dirty);
      ASSERT_NE(tickets[i], 0u);
    }
  }
  Msg loaded;
  ASSERT_TRUE(next(&loaded));
  ASSERT_EQ(loaded.m.kind, kCorvaRigMsgLoaded) << loaded.m.text;
  EXPECT_EQ(loaded.m.rev, 1);
  for (int i = 0; i < 3; i++) {
    Msg m;
    ASSERT_TRUE(next(&m));
    EXPECT_EQ(m.m.kind, kCorvaRigMsgSaved) << m.m.text;
    EXPECT_EQ(m.m.ticket, tickets[i]);
    // The load made revision 1 and the joined write 2. Three separate writes would have ended at
    // 4.
    EXPECT_EQ(m.m.rev, 2) << "one write for all three";
    ASSERT_NE(m.m.doc, nullptr);
    EXPECT_EQ(m.m.doc->rev, 2);
  }
  Msg none;
  // A plain poll is enough here: the three answers to the one write have been read and nothing
  // else was asked for.
  EXPECT_FALSE(corva_rig_store_poll(store, &none.m));
  DocPtr disk = decode_file(path());
  EXPECT_EQ(disk->rev, 2);
  EXPECT_FLOAT_EQ(disk->scenes[0].strips[0].gain, 0.5f);
  EXPECT_FLOAT_EQ(disk->scenes[0].strips[1].pan, 0.25f);
  EXPECT_STREQ(disk->scenes[0].strips[2].label, "Vox");
}

TEST_F(RigStoreSave, FilesThatMustNotBeWrittenOverStayByteForByte) {
  DocPtr newer = make_doc(kKey, 2, "future");
  as_writer(newer.get(), "futureapp", "fedcba9876543210", 3);
  newer->version = 2;
  // Three kinds of damage and one newer version. The large case is 1048577 spaces, one byte more
  // than 1024 x 1024.
  const struct {
    const char* name;
    std::string text;
    int code;
    const char* reason;
  } cases[] = {
      {"not JSON", "garbage \x01\x02", CORVA_RIG_NOT_READABLE, "the rig file on disk is damaged ("},
      {"JSON of another kind", "{\"format\": \"something.else\"}", CORVA_RIG_NOT_A_RIG,
       "the rig file on disk is damaged ("},
      {"over 1 MiB", std::string(1048577, ' '), CORVA_RIG_NOT_READABLE, "the rig file on disk is damaged ("},
      {"a newer version", encode(newer.get()), CORVA_RIG_READ_ONLY, "read only - a newer app made this file"},
  };
  ASSERT_EQ(mkdir(rigs.c_str(), 0755), 0);
  open_store();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const char* key = c.name;  // one key per case, so a read-only mark does not carry over
    // Planted after the store opened and without a load, so it is the save's own look at the file
    // that must notice.
    spit(path(key), c.text);
    DocPtr mine = make_doc(key, 2, "me");
    // The request gets a ticket, because the trouble is found only once the IO thread reads the
    // file; the refusal comes as a message.
    ASSERT_NE(corva_rig_store_save(store, mine.get(), nullptr), 0u);
    Msg m;
    ASSERT_TRUE(next(&m));
    EXPECT_EQ(m.m.kind, kCorvaRigMsgSaveFailed);
    EXPECT_EQ(m.m.code, c.code);
    // rfind from position 0 matches only at the start. The damage reasons stop at the bracket
    // because the detail after it varies.
    EXPECT_EQ(std::string(m.m.text).rfind(c.reason, 0), 0u) << m.m.text;
    EXPECT_EQ(m.m.doc, nullptr);
    // Compared by hand so that a mismatch doesn't print a megabyte of text.
    EXPECT_TRUE(slurp(path(key)) == c.text);
    EXPECT_FALSE(exists(path(key) + ".tmp"));
    EXPECT_EQ(log.count("rig: couldn't save " + file_name(key) + " - " + m.m.text), 1);
  }
}

TEST_F(RigStoreSave, AFailedWriteKeepsTheOldFile) {
  open_store();
  load_ok();
  const std::string before = slurp(path());
  // A folder where the temporary file goes makes the write fail before anything is renamed.
  ASSERT_EQ(mkdir((path() + ".tmp").c_str(), 0755), 0);
  DocPtr mine = decode_file(path());
  mine->scenes[0].strips[0].gain = 0.5f;
  CorvaRigDirty dirty;
  corva_rig_dirty_clear(&dirty);
  dirty.strip[0][0] = kCorvaRigDirtyGain;
  dirty.anything = 1;
  ASSERT_NE(corva_rig_store_save(store, mine.get(), &dirty), 0u);
  Msg m;
  ASSERT_TRUE(next(&m));
  EXPECT_EQ(m.m.kind, kCorvaRigMsgSaveFailed);
  // 0 because the system refused the write; codes are for what the decoder found in a file.
  EXPECT_EQ(m.m.code, 0);
  EXPECT_STREQ(m.m.text, "can't write the rig file: error 21");
  EXPECT_EQ(slurp(path()), before);
}

TEST_F(RigStoreSave, LockHeldByAnotherAppFailsAfterTheWait) {
  open_store();
  load_ok();
  const std::string before = slurp(path());
  // Taken only after load_ok, since a load waits on this same lock.
  HeldLock held(lock_path());
  DocPtr mine = decode_file(path());
  mine->scenes[0].strips[0].gain = 0.5f;
  ASSERT_NE(corva_rig_store_save(store, mine.get(), nullptr), 0u);
  Msg m;
  ASSERT_TRUE(next(&m, 6000));
  EXPECT_EQ(m.m.kind, kCorvaRigMsgSaveFailed);
  EXPECT_STREQ(m.m.text, "the rig file is locked by another app");
  // Shows that the store went on trying for about two seconds and didn't give up at the first
  // refusal. The wait of 6000 ms above leaves ample room for that.
  EXPECT_GE(m.m.elapsed_ms, 1900.0);
  EXPECT_EQ(slurp(path()), before);
}

TEST_F(RigStoreSave, RefusedRequestsQueueNothingAndTicketsAreShared) {
  open_store();
  DocPtr doc = make_doc(kKey, 2, "me");
  DocPtr keyless = make_doc("", 2, "me");
  DocPtr read_only = make_doc(kKey, 2, "me");
  // Set on the document itself, so the refusal doesn't depend on an earlier load of the key.
  read_only->read_only = 1;
  EXPECT_EQ(corva_rig_store_save(nullptr, doc.get(), nullptr), 0u);
  EXPECT_EQ(corva_rig_store_save(store, nullptr, nullptr), 0u);
  EXPECT_EQ(corva_rig_store_save(store, keyless.get(), nullptr), 0u);
  EXPECT_EQ(corva_rig_store_save(store, read_only.get(), nullptr), 0u);
  EXPECT_EQ(corva_rig_store_load(store, "", nullptr), 0u);
  EXPECT_EQ(corva_rig_store_load(store, nullptr, nullptr), 0u);
  EXPECT_EQ(corva_rig_store_load(nullptr, kKey, nullptr), 0u);
  // With no store there is nothing to wait for, which counts as flushed.
  EXPECT_TRUE(corva_rig_store_flush(nullptr, 0));

  const uint32_t a = corva_rig_store_load(store, kKey, nullptr);
  const uint32_t b = corva_rig_store_save(store, doc.get(), nullptr);
  // The refused calls above used up no numbers, and loads and saves draw from one count: the load
  // gets 1 and the save 2.
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  // Once the flush returns, both answers are already queued, so the polls below needn't wait.
  ASSERT_TRUE(corva_rig_store_flush(store, 5000));
  EXPECT_FALSE(corva_rig_store_busy(store, nullptr));
  Msg m1, m2, m3;
  ASSERT_TRUE(corva_rig_store_poll(store, &m1.m));
  ASSERT_TRUE(corva_rig_store_poll(store, &m2.m));
  EXPECT_FALSE(corva_rig_store_poll(store, &m3.m));
  EXPECT_EQ(m1.m.ticket, a);
  EXPECT_EQ(m2.m.ticket, b);
}

// --- start ----------------------------------------------------------------------------------------

using RigStoreStart = RigStoreTest;

TEST_F(RigStoreStart, SweepsStrayTemporaryFilesNobodyIsWriting) {
  ASSERT_EQ(mkdir(rigs.c_str(), 0755), 0);
  spit(rigs + "/stray-1.json.tmp", "half a rig");
  spit(rigs + "/busy-2.json.tmp", "being written");
  ASSERT_EQ(mkdir((rigs + "/folder.json.tmp").c_str(), 0755), 0);
  spit(rigs + "/kept.json", "not a temporary file");
  // The lock shares the stem "busy-2" with the temporary file, which is how the sweep can tell
  // that someone is writing it.
  HeldLock writing(rigs + "/busy-2.lock");
  open_store();
  EXPECT_FALSE(exists(rigs + "/stray-1.json.tmp"));
  EXPECT_TRUE(exists(rigs + "/busy-2.json.tmp"));
  EXPECT_TRUE(exists(rigs + "/folder.json.tmp"));
  EXPECT_TRUE(exists(rigs + "/kept.json"));
  EXPECT_EQ(log.count("rig: removed a stray stray-1.json.tmp"), 1);
  // Without a name, this shows that the stray file was the only one removed.
  EXPECT_EQ(log.count("removed a stray"), 1);
}

TEST_F(RigStoreStart, MakesTheRigsFolderWithItsParents) {
  // Neither parent exists yet. The trailing slashes must be gone from the folder the store
  // reports.
  rigs = root + "/a/b/rigs///";
  open_store();
  EXPECT_STREQ(corva_rig_store_dir(store), (root + "/a/b/rigs").c_str());
  struct stat st{};
  ASSERT_EQ(stat((root + "/a/b/rigs").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(strlen(corva_rig_store_instance(store)), 16u);
  // The first 16 characters are lowercase hex digits; with the length check above, that is the
  // whole id.
  EXPECT_EQ(strspn(corva_rig_store_instance(store), "0123456789abcdef"), 16u);
}

TEST(RigStoreDefaultDir, PortableAndSharedFolders) {
  // "/opt/hask" and "/rigs" make 14 characters and need 15 with the terminator, so a capacity of
  // 14 fails and 15 just fits. On failure the output must be an empty string.
  const struct {
    bool portable;
    const char* folder;
    int capacity;
    int result;
    const char* out;
  } cases[] = {
      {true, "/opt/hask", 64, 0, "/opt/hask/rigs"},
      {true, "/opt/hask///", 64, 0, "/opt/hask/rigs"},
      {true, "/", 64, 0, "/rigs"},
      {true, "////", 64, 0, "/rigs"},
      {true, "relative", 64, 0, "relative/rigs"},
      {true, "", 64, -1, ""},
      {true, nullptr, 64, -1, ""},
      {true, "/opt/hask", 14, -1, ""},
      {true, "/opt/hask", 15, 0, "/opt/hask/rigs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder ? c.folder : "(null)");
    char out[64];
    // Filled with x so that a call that fails without touching the buffer can't pass for one that
    // emptied it.
    memset(out, 'x', sizeof out);
    EXPECT_EQ(corva_rig_default_dir(c.portable, c.folder, out, c.capacity), c.result);
    EXPECT_STREQ(out, c.out);
  }

  const char* was = getenv("XDG_CONFIG_HOME");
  // Copied at once, because setenv may invalidate the pointer getenv returned.
  const std::string saved = was ? was : "";
  setenv("XDG_CONFIG_HOME", "/tmp/conf", 1);
  char out[256];
  EXPECT_EQ(corva_rig_default_dir(false, "/ignored", out, sizeof out), 0);
  EXPECT_STREQ(out, "/tmp/conf/PennFold/rigs");
  // Puts the environment back for later tests in the same process, keeping unset apart from empty.
  if (was) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}

TEST(RigStoreReason, ErrorNumbersReadAsReasons) {
  // Numbers without wording of their own fall back to "error N", as the last two rows show with
  // Linux's values.
  const struct {
    int err;
    const char* text;
  } cases[] = {
      {EPERM, "x: access denied"},
      {EACCES, "x: access denied"},
      {ENOENT, "x: not found"},
      {EIO, "x: an I/O error"},
      {ENOMEM, "x: out of memory"},
      {EBUSY, "x: in use by another program"},
      {ETXTBSY, "x: in use by another program"},
      {ENOTDIR, "x: the folder can't be reached"},
      {ENETDOWN, "x: the folder can't be reached"},
      {ENETUNREACH, "x: the folder can't be reached"},
      {EHOSTDOWN, "x: the folder can't be reached"},
      {EHOSTUNREACH, "x: the folder can't be reached"},
      {ESTALE, "x: the folder can't be reached"},
      {ENOSPC, "x: the disk is full"},
      {EDQUOT, "x: the disk is full"},
      {EROFS, "x: the disk is write-protected"},
      {ENAMETOOLONG, "x: the path is too long"},
      {EEXIST, "x: error 17"},
      {EISDIR, "x: error 21"},
  };
  for (const auto& c : cases) {
    char out[160];
    // The result is the length without the terminator.
    EXPECT_EQ(corva_rig_store_reason("x", c.err, out, sizeof out), (int)strlen(c.text));
    EXPECT_STREQ(out, c.text);
  }
  char tiny[4];
  // Four bytes can't hold even the "can't" in front, so the call reports -1.
  EXPECT_EQ(corva_rig_store_reason("can't", ENOENT, tiny, sizeof tiny), -1);
}

// --- watch and close (IO thread against the test thread) ------------------------------------------

class RigStoreThreaded : public RigStoreTest, public ::testing::WithParamInterface<uint8_t> {};

// Another instance's rename-in is reported once; this store's own write never is. Both with folder
// events and with periodic checks alone.
TEST_P(RigStoreThreaded, WatchReportsAnotherWritersChangeOnce) {
  // The parameter goes in as no_watch: 0 leaves folder events on, 1 leaves only the periodic
  // checks.
  open_store(GetParam());
  load_ok();
  corva_rig_store_watch(store, kKey);
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * kPollMs));
  Msg quiet;
  // The load has already delivered this state of the file, so starting to watch it must not report
  // it again.
  EXPECT_FALSE(corva_rig_store_poll(store, &quiet.m)) << "kind " << quiet.m.kind;

  DocPtr theirs = decode_file(path());
  theirs->scenes[0].strips[0].gain = 0.75f;
  as_writer(theirs.get(), "otherapp", "0123456789abcdef", 9);
  write_as_other(path(), theirs.get());
  Msg m;
  ASSERT_TRUE(next(&m, 20 * kPollMs));
  EXPECT_EQ(m.m.kind, kCorvaRigMsgChanged);
  // Requests get tickets from 1 up, so 0 marks a message that answers none of them.
  EXPECT_EQ(m.m.ticket, 0u);
  EXPECT_STREQ(m.m.key, kKey);
  EXPECT_EQ(m.m.rev, 9);
  EXPECT_STREQ(m.m.app, "otherapp");
  ASSERT_NE(m.m.doc, nullptr);
  EXPECT_FLOAT_EQ(m.m.doc->scenes[0].strips[0].gain, 0.75f);
  std::this_thread::sleep_for(std::chrono::milliseconds(4 * kPollMs));
  Msg once;
  // Further checks see the same file and must stay silent.
  EXPECT_FALSE(corva_rig_store_poll(store, &once.m)) << "kind " << once.m.kind;

  // This store's own save answers the save and nothing more.
  theirs->scenes[0].strips[1].gain = 0.5f;
  // Saved without a mask, so the gain isn't carried over. The test only needs the store to write
  // the file itself.
  ASSERT_NE(corva_rig_store_save(store, theirs.get(), nullptr), 0u);
  Msg saved;
  ASSERT_TRUE(next(&saved));
  EXPECT_EQ(saved.m.kind, kCorvaRigMsgSaved);
  std::this_thread::sleep_for(std::chrono::milliseconds(4 * kPollMs));
  Msg own;
  EXPECT_FALSE(corva_rig_store_poll(store, &own.m)) << "kind " << own.m.kind;

  // A change that does not decode is logged once and reported never.
  spit(path(), "not a rig");
  std::this_thread::sleep_for(std::chrono::milliseconds(4 * kPollMs));
  // Different text, so the file has changed again, yet the log must still hold one line about it.
  spit(path(), "still not a rig");
  std::this_thread::sleep_for(std::chrono::milliseconds(4 * kPollMs));
  Msg bad;
  EXPECT_FALSE(corva_rig_store_poll(store, &bad.m)) << "kind " << bad.m.kind;
  EXPECT_EQ(log.count("that doesn't decode"), 1);
}

INSTANTIATE_TEST_SUITE_P(RigStore, RigStoreThreaded, ::testing::Values(uint8_t{0}, uint8_t{1}));

// Outlives any store a test leaves to finish in the background.
Log& background_log() {
  // Made on the heap and never deleted, so a store thread still running at program exit can go on
  // logging to it.
  static Log* log = new Log;
  return *log;
}

using RigStoreThreadedClose = RigStoreTest;

TEST_F(RigStoreThreadedClose, WithoutWaitingTheSaveFinishesInTheBackground) {
  CorvaRigStoreOptions o = options();
  // The fixture's own log goes away with the test, while the store may still be logging.
  o.log_user = &background_log();
  store = corva_rig_store_open(&o);
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(corva_rig_store_flush(store, 5000));
  // Blocks the save at the lock, so it is certain to be unfinished when the store is closed.
  HeldLock held(lock_path());
  DocPtr doc = make_doc(kKey, 2, "me");
  ASSERT_NE(corva_rig_store_save(store, doc.get(), nullptr), 0u);
  double waited = -1;
  EXPECT_TRUE(corva_rig_store_busy(store, &waited));
  EXPECT_GE(waited, 0.0);
  // A wait of 0 returns with the save still pending. The handle is cleared next so that TearDown
  // doesn't close it a second time.
  corva_rig_store_close(store, 0);
  store = nullptr;
  EXPECT_EQ(background_log().count("rig: still writing at close - the store finishes in the background"), 1);
  EXPECT_FALSE(exists(path()));
  // Must come before the store's own wait for the lock runs out, or the save would fail instead of
  // finishing.
  held.release();
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!exists(path()) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(exists(path()));
  // The rig file gets its name by a rename after the write, so once it exists it is complete. No
  // file was there before, hence revision 1.
  EXPECT_EQ(decode_file(path())->rev, 1);
}

}  // namespace
