// Tests of the VST2 host: the folder scan, every load refusal, the host's answers to a plug-in,
// channel routing, MIDI, state round trips and files, disposal while an audio thread runs, and a
// real plug-in from the system's plug-in folder. Uses our own test plug-in in variants (built as
// modules in HASK_TEST_PLUGIN_DIR), copied into a plug-in folder of each test's own.

#include <dlfcn.h>
#include <link.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corva_thread.h"
#include "corva_vst.h"
#include "test_support.h"
#include "vst_system_plugin.h"

using hask_test::ScopedEnv;
using hask_test::TempDir;

namespace {

// Turns a variant name into its built module, so "mono" gives tp_mono.so in HASK_TEST_PLUGIN_DIR.
// The tests read and copy that file; the host is handed a copy, not this path.
std::string module_file(const std::string& variant) {
  return std::string(HASK_TEST_PLUGIN_DIR) + "/tp_" + variant + ".so";
}

// Resolves links and relative parts, and gives an empty string when the path does not exist. The
// host reports resolved paths, so expected values go through here before they are compared.
std::string real_path(const std::string& path) {
  char out[PATH_MAX];
  return realpath(path.c_str(), out) ? std::string(out) : std::string();
}

// RTLD_NOLOAD yields a handle just when the library is already resident. That handle counts as a
// reference, so it is closed again; otherwise the check itself would keep the library mapped.
bool still_mapped(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// Creates each prefix that ends before a slash, then the whole path: "/a/b" makes "/a" and then
// "/a/b". Starting at 1 skips the empty prefix of an absolute path. The result of mkdir is
// ignored, so folders that already exist do no harm.
void make_dirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

// A plug-in folder of the test's own ($VST_PATH) and the test plug-in's event log.
class VstFixture : public ::testing::Test {
 protected:
  // Members are initialised in this order: the two paths are built from tmp, and the environment
  // guards then take their text, so tmp has to stay first.
  TempDir tmp;
  std::string folder = tmp / "vst";
  std::string log = tmp / "plugin.log";
  ScopedEnv vst_path{"VST_PATH", folder.c_str()};
  ScopedEnv plugin_log{"TEST_PLUGIN_LOG", log.c_str()};
  // Handles the fixture still owns. load() adds to it and dispose() removes from it; what remains
  // goes in TearDown, also after an ASSERT has left a test early. A handle listed here must not be
  // given to corva_vst2_dispose directly, or it would be disposed twice.
  std::vector<CorvaVst2Plug*> plugs;

  void SetUp() override { make_dirs(folder); }
  // Runs before the members are destroyed, so the plug-ins go while the temporary folder and both
  // variables are still in place.
  void TearDown() override {
    for (CorvaVst2Plug* p : plugs) corva_vst2_dispose(p);
  }

  // Copies a variant to `name` under the folder (folders made as needed) with `mode`.
  std::string install(const std::string& variant, const std::string& name, mode_t mode = 0755) {
    std::string path = folder + "/" + name;
    make_dirs(path.substr(0, path.rfind('/')));
    std::string bytes = hask_test::read(module_file(variant));
    // Names the built module when nothing could be read from it, which is clearer than the load
    // failure that would follow.
    EXPECT_FALSE(bytes.empty()) << module_file(variant);
    EXPECT_TRUE(hask_test::write_file(path, bytes));
    // The mode is set after writing because chmod ignores the umask. A group-writable 0775 would
    // otherwise lose that bit under a common umask of 022.
    chmod(path.c_str(), mode);
    return path;
  }

  // Successful loads alone are registered for TearDown. The error buffer starts as an empty
  // string, so `why` gets defined text even if the host writes nothing.
  CorvaVst2Plug* load(const std::string& path, int block = 256, float rate = 48000.0f, std::string* why = nullptr) {
    char error[128] = "";
    CorvaVst2Plug* p = corva_vst2_load(path.c_str(), block, error, sizeof error, rate);
    if (p) plugs.push_back(p);
    if (why) *why = error;
    return p;
  }

  // The handle must come from load() and still be listed, since erasing the end iterator is
  // undefined. It leaves the list first so that TearDown does not see it again.
  void dispose(CorvaVst2Plug* p) {
    plugs.erase(std::find(plugs.begin(), plugs.end(), p));
    corva_vst2_dispose(p);
  }

  // Reads the file afresh on each call, so lines the plug-in has just written are included. A log
  // that does not exist gives an empty list.
  std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The value of the last "key value" line for key; "<none>" when there is none.
  std::string logged(const std::string& key) {
    // The comparison includes the space after the key: "on.vendor" looks for "on.vendor " and so
    // passes over the line "on.vendor_ret 1". Later matches overwrite earlier ones.
    std::string value = "<none>";
    for (const std::string& line : log_lines())
      if (line.compare(0, key.size() + 1, key + " ") == 0) value = line.substr(key.size() + 1);
    return value;
  }
  // Compares whole lines, so "op close" does not count a line that has anything after it.
  int logged_count(const std::string& line) {
    int n = 0;
    for (const std::string& l : log_lines()) n += l == line;
    return n;
  }
};

// [SECTION] Scan --------------------------------------------------------------------------------

using VstScan = VstFixture;

// Of everything placed in the folder, four modules qualify. The expected order puts Beta between
// alpha and delta, where a plain byte comparison would put the capital first.
TEST_F(VstScan, ListsRunnablePluginsOneFolderDownInCaseInsensitiveOrder) {
  // The files are installed out of alphabetical order, so creation order cannot pass for sorting.
  install("stereo_chunks", "gamma.so");
  install("mono", "Vendor/Beta.so");
  install("params_only", "alpha.so");
  install("main_only", "delta.so");
  install("stereo_chunks", "Vendor/deeper/too-deep.so");  // two folders down
  install("stereo_chunks", ".hidden/secret.so");
  install("stereo_chunks", ".dot.so");
  install("stereo_chunks", "readme.txt");
  install("no_entry", "library.so");                       // no entry point exported
  install("stereo_chunks", "shared.so", 0775);             // writable by the group
  install("stereo_chunks", "open.so", 0757);               // writable by anyone
  // The link's target is a working module outside the plug-in folder, so what rules it out is
  // where the link leads and not what the file holds.
  std::string elsewhere = tmp / "elsewhere.so";
  ASSERT_TRUE(hask_test::write_file(elsewhere, hask_test::read(module_file("stereo_chunks"))));
  ASSERT_EQ(symlink(elsewhere.c_str(), (folder + "/linked.so").c_str()), 0);
  std::string foreign = install("stereo_chunks", "foreign.so");
  {
    // Just the two-byte machine field changes. The file is still a library with its entry point,
    // which makes the machine the one reason to leave it out.
    std::string bytes = hask_test::read(foreign);
    bytes[18] = (char)183;  // e_machine: AArch64
    bytes[19] = 0;
    ASSERT_TRUE(hask_test::write_file(foreign, bytes));
  }
  ASSERT_TRUE(hask_test::write_file(folder + "/text.so", "not a library at all"));

  CorvaFxHostEntry entries[16];
  const CorvaFxHost* host = corva_fxhost_vst2();
  int n = host->scan(host->user, entries, 16);
  std::vector<std::string> names, paths;
  // The comma keeps both pushes in the one loop body, so a name and its path share an index.
  for (int i = 0; i < n; ++i) names.push_back(entries[i].name), paths.push_back(entries[i].path);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "delta", "gamma"}));
  // The temporary folder may itself be reached through a link, so the expected paths start from
  // its resolved form.
  std::string root = real_path(folder);
  EXPECT_EQ(paths, (std::vector<std::string>{root + "/alpha.so", root + "/Vendor/Beta.so", root + "/delta.so",
                                             root + "/gamma.so"}));

  // Four modules qualify but the caller offers room for two, so the result is 2 and not 4, and
  // entries past the limit are not counted.
  EXPECT_EQ(corva_vst2_scan(entries, 2), 2) << "the count stops at max";
  EXPECT_FALSE(still_mapped(root + "/gamma.so")) << "the scan never loads a plug-in";
}

// The path names three folders, two of which are the same one spelled with and without a trailing
// slash. Counting it twice would give three entries. The two entries left are both called "same",
// so their order has to come from the order of the folders.
TEST_F(VstScan, EqualNamesKeepScanOrderAndRepeatedFoldersCountOnce) {
  TempDir other;
  install("stereo_chunks", "same.so");
  std::string second = other / "same.so";
  ASSERT_TRUE(hask_test::write_file(second, hask_test::read(module_file("mono"))));
  // This copy does not go through install(), so its mode is set here. A umask that keeps group
  // write would otherwise leave a file the host turns away.
  chmod(second.c_str(), 0755);
  std::string path = folder + ":" + folder + "/:" + other.path();
  ScopedEnv env("VST_PATH", path.c_str());
  CorvaFxHostEntry entries[8];
  ASSERT_EQ(corva_vst2_scan(entries, 8), 2);
  EXPECT_EQ(std::string(entries[0].path), real_path(folder) + "/same.so");
  EXPECT_EQ(std::string(entries[1].path), real_path(second));
}

// Empty and relative elements are dropped, so "::/a:relative/path:" leaves just "/a". An unset
// variable and an empty one both fall back to the three default folders.
TEST(VstFolders, FromTheEnvironment) {
  struct Case {
    const char* vst_path;
    std::vector<std::string> want;
  };
  // The expected user folder is built from HOME, so this test needs that variable to be set.
  std::string home = getenv("HOME");
  const Case cases[] = {
      {"/a/vst:/b", {"/a/vst", "/b"}},
      {"::/a:relative/path:", {"/a"}},
      {nullptr, {home + "/.vst", "/usr/local/lib/vst", "/usr/lib/vst"}},
      {"", {home + "/.vst", "/usr/local/lib/vst", "/usr/lib/vst"}},
  };
  for (const Case& c : cases) {
    ScopedEnv env("VST_PATH", c.vst_path);
    char folders[8][512];
    int n = corva_vst2_folders(folders, 8);
    // Each row of 512 characters becomes one string, cut at its terminator; the range ends at the
    // count the host returned.
    std::vector<std::string> got(folders, folders + n);
    EXPECT_EQ(got, c.want) << (c.vst_path ? c.vst_path : "(unset)");
  }
  ScopedEnv no_vst("VST_PATH", nullptr);
  // With an empty HOME the .vst entry drops out and the two folders under /usr remain.
  ScopedEnv no_home("HOME", "");
  char folders[8][512];
  EXPECT_EQ(corva_vst2_folders(folders, 8), 2) << "no home, no user folder";
}

// [SECTION] Refusals ----------------------------------------------------------------------------

using VstLoadRefusal = VstFixture;

// Each row builds one bad file, loads it and checks the message, the plug-in's log and that the
// library is gone. In the last two rows the plug-in did hand back an effect, so the host has to
// close it once before unloading.
TEST_F(VstLoadRefusal, EveryRefusalSaysWhyAndLeavesNothingLoaded) {
  struct Case {
    const char* what;
    // A function and not a string, so that the file is created when its row runs, inside that
    // row's trace and after the log was cleared.
    std::function<std::string()> path;
    const char* text;
    bool closed;  // the plug-in's effect was closed before its library went
  };
  // Modes 0664 and 0646 each add a single write bit to the owner's, one for the group and one for
  // others, so the two permission rules are tested apart.
  const Case cases[] = {
      {"empty path", [] { return std::string(); }, "BAD PATH", false},
      {"overlong path", [this] { return folder + "/" + std::string(1100, 'x') + ".so"; }, "BAD PATH", false},
      {"missing file", [this] { return folder + "/missing.so"; }, "NOT A SHARED LIBRARY", false},
      {"a folder", [this] { make_dirs(folder + "/dir.so"); return folder + "/dir.so"; }, "NOT A SHARED LIBRARY", false},
      {"outside the folders",
       [this] {
         std::string p = tmp / "outside.so";
         hask_test::write_file(p, hask_test::read(module_file("stereo_chunks")));
         // The mode is acceptable, so the location is what decides the refusal.
         chmod(p.c_str(), 0755);
         return p;
       },
       "NOT IN A PLUGIN FOLDER", false},
      {"two folders down", [this] { return install("stereo_chunks", "v/w/deep.so"); }, "NOT IN A PLUGIN FOLDER", false},
      {"hidden folder", [this] { return install("stereo_chunks", ".v/hid.so"); }, "NOT IN A PLUGIN FOLDER", false},
      {"link out of the folder",
       [this] {
         std::string p = tmp / "target.so";
         hask_test::write_file(p, hask_test::read(module_file("stereo_chunks")));
         chmod(p.c_str(), 0755);
         // The link sits in an allowed folder but resolves to a file outside it. The expected
         // message shows that the resolved place counts.
         symlink(p.c_str(), (folder + "/link.so").c_str());
         return folder + "/link.so";
       },
       "NOT IN A PLUGIN FOLDER", false},
      {"group writable", [this] { return install("stereo_chunks", "gw.so", 0664); }, "PLUGIN FILE WRITABLE BY OTHERS", false},
      {"world writable", [this] { return install("stereo_chunks", "ww.so", 0646); }, "PLUGIN FILE WRITABLE BY OTHERS", false},
      {"text file",
       [this] {
         hask_test::write_file(folder + "/words.so", "hello");
         return folder + "/words.so";
       },
       "NO X86-64 LINUX BUILD", false},
      {"another machine",
       [this] {
         // Starts from a working module, so the changed machine field is the only thing wrong with
         // it.
         std::string p = install("stereo_chunks", "arm.so");
         std::string bytes = hask_test::read(p);
         bytes[18] = (char)183;
         bytes[19] = 0;
         hask_test::write_file(p, bytes);
         return p;
       },
       "NO X86-64 LINUX BUILD", false},
      {"no entry point", [this] { return install("no_entry", "lib.so"); }, "NOT A VST2 PLUGIN", false},
      {"unresolved symbol", [this] { return install("unresolved", "unres.so"); }, "WON'T LOAD (MISSING LIBRARY OR SYMBOL)", false},
      {"bad magic", [this] { return install("bad_magic", "magic.so"); }, "PLUGIN RETURNED NO EFFECT", false},
      {"no processReplacing", [this] { return install("no_replacing", "acc.so"); }, "PLUGIN LACKS PROCESSREPLACING", true},
      {"ten outputs", [this] { return install("ten_outputs", "ten.so"); }, "MORE THAN 8 INPUTS OR OUTPUTS", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The log grows across loads. Without this, the row with ten outputs would still see the close
    // logged by the row before it and count 2 instead of 1.
    unlink(log.c_str());
    std::string path = c.path();
    std::string why;
    EXPECT_EQ(load(path, 256, 48000.0f, &why), nullptr);
    EXPECT_EQ(why, c.text);
    EXPECT_EQ(logged_count("op close"), c.closed ? 1 : 0);
    EXPECT_EQ(logged_count("op open"), 0) << "a refused plug-in is never opened";
    // An empty name makes dlopen answer with the main program, which would look like a library
    // still mapped, so that row is skipped, as is the overlong path.
    if (!path.empty() && path.size() < 1024) {
      EXPECT_FALSE(still_mapped(path));
    }
  }
}

// The host table turns an instrument away although corva_vst2_load accepts it. That refusal comes
// after the effect was created, so the table's load must also dispose of it.
TEST_F(VstLoadRefusal, InstrumentIsDisposedThroughTheTable) {
  std::string path = install("synth", "synth.so");
  const CorvaFxHost* host = corva_fxhost_vst2();
  char error[128] = "";
  EXPECT_EQ(host->load(host->user, path.c_str(), 256, error, sizeof error, 48000.0), nullptr);
  EXPECT_STREQ(error, "AN INSTRUMENT, NOT AN EFFECT");
  // Both checks stand before the direct load below, which maps the same file again and writes to
  // the same log.
  EXPECT_EQ(logged_count("op close"), 1);
  EXPECT_FALSE(still_mapped(path));
  // Loaded directly, the module offers it (and says it is one).
  CorvaVst2Plug* p = load(path);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(corva_vst2_is_synth(p));
}

// A six-byte buffer holds five characters and the terminator, so "NOT A SHARED LIBRARY" becomes
// "NOT A".
TEST_F(VstLoadRefusal, ErrorTextIsCutToItsBufferOrLeftAlone) {
  const CorvaFxHost* host = corva_fxhost_vst2();
  char small[6] = "?????";
  EXPECT_EQ(host->load(host->user, (folder + "/none.so").c_str(), 256, small, sizeof small, 48000.0), nullptr);
  EXPECT_STREQ(small, "NOT A");
  char untouched[8] = "keep";
  // The empty path guarantees a failure with a message to deliver. A negative size must leave the
  // buffer as it was, and a null buffer of size 0 must be accepted.
  EXPECT_EQ(host->load(host->user, "", 256, untouched, -5, 48000.0), nullptr);
  EXPECT_STREQ(untouched, "keep");
  EXPECT_EQ(host->load(host->user, "", 256, nullptr, 0, 48000.0), nullptr);
}

// [SECTION] Host answers and lifecycle -----------------------------------------------------------

using VstHost = VstFixture;

TEST_F(VstHost, AnswersThePluginAndRunsItsLifecycleInOrder) {
  std::string path = install("stereo_chunks", "stereo.so");
  // Block size and rate both differ from the defaults of load(), so the answers below must come
  // from these arguments.
  CorvaVst2Plug* p = load(path, 300, 44100.0f);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(corva_vst2_name(p), "Test Stereo");
  EXPECT_FALSE(corva_vst2_is_synth(p));

  const std::map<std::string, std::string> answers = {
      {"entry.version", "2400"}, {"entry.rate", "44100"}, {"entry.block", "300"},
      {"on.version", "2400"}, {"on.rate", "44100"}, {"on.block", "300"},
      {"on.id", std::to_string(0x54737450)}, {"on.vendor_ret", "1"}, {"on.vendor", "PennFold"},
      {"on.product_ret", "1"}, {"on.product", "CORVA"}, {"on.vendor_version", "1000"},
      {"on.language", "1"}, {"on.automate", "1"}, {"on.want_midi", "1"},
      {"on.update_display", "1"}, {"on.begin_edit", "1"}, {"on.end_edit", "1"},
      {"on.size_window", "0"}, {"on.get_time_null", "0"}, {"on.unknown", "0"},
      {"on.can.sendVstEvents", "1"}, {"on.can.sendVstMidiEvent", "1"}, {"on.can.sendVstTimeInfo", "1"},
      {"on.can.sizeWindow", "1"}, {"on.can.receiveVstEvents", "0"}, {"on.can.null", "0"},
  };
  for (const auto& [key, want] : answers) EXPECT_EQ(logged(key), want) << key;

  std::vector<float> l(300, 0.1f), r(300, 0.1f);
  // Three blocks of 100 frames fit the limit of 300, and the third one starts at frame 200.
  for (int i = 0; i < 3; ++i) corva_vst2_process(p, l.data(), r.data(), 100);
  // Disposed before the log is read, because the closing half of the lifecycle is written during
  // disposal.
  dispose(p);

  // Keeps just the "op" lines, in order. Rate and block size must arrive before the plug-in is
  // switched on, and shutting down mirrors starting up.
  std::vector<std::string> ops;
  for (const std::string& line : log_lines())
    if (line.rfind("op ", 0) == 0) ops.push_back(line);
  EXPECT_EQ(ops, (std::vector<std::string>{"op open", "op rate 44100", "op block 300", "op mains 1", "op start",
                                           "op stop", "op mains 0", "op close"}));
  // The transport the plug-in saw in its third block: 200 frames in, 120 BPM in 4/4, playing.
  EXPECT_EQ(logged("time.pos"), "200");
  EXPECT_EQ(logged("time.tempo"), "120");
  // 200 / 44100 seconds at 120 beats a minute, two a second, is about 0.00907 quarter notes.
  EXPECT_NEAR(std::stod(logged("time.ppq")), 200.0 / 44100.0 * 2.0, 1e-7);
  // The sum is 2 + 512 + 1024 + 8192, in the order the flags are named here.
  EXPECT_EQ(logged("time.flags"), "9730");  // playing, ppq, tempo and time signature valid
  EXPECT_FALSE(still_mapped(real_path(path)));
}

TEST_F(VstHost, NamesAndEntryPoints) {
  // The inner dot shows that just the last suffix is cut: the name is "My.Plug" and not "My".
  CorvaVst2Plug* unnamed = load(install("params_only", "My.Plug.so"));
  ASSERT_NE(unnamed, nullptr);
  EXPECT_STREQ(corva_vst2_name(unnamed), "My.Plug") << "named after its file without the extension";
  CorvaVst2Plug* old = load(install("main_only", "old.so"));
  ASSERT_NE(old, nullptr) << "the older entry name loads too";
  EXPECT_STREQ(corva_vst2_name(old), "Test Plain");
  EXPECT_STREQ(corva_vst2_name(nullptr), "");

  char text[32];
  corva_vst2_param_name(old, 0, text, sizeof text);
  EXPECT_STREQ(text, "Gain");
  // Index 3 is valid, as this variant has four parameters; it is the name that is empty.
  corva_vst2_param_name(unnamed, 3, text, sizeof text);
  EXPECT_STREQ(text, "---") << "an empty name";
  corva_vst2_param_name(old, 5, text, sizeof text);
  EXPECT_STREQ(text, "---") << "an invalid index";
  corva_vst2_param_display(old, 0, text, sizeof text);
  EXPECT_STREQ(text, "0.50");
  // Unlike a name, the display text of a bad index is empty and not dashes.
  corva_vst2_param_display(old, -1, text, sizeof text);
  EXPECT_STREQ(text, "");
}

// [SECTION] Processing -------------------------------------------------------------------------

using VstProcess = VstFixture;

TEST_F(VstProcess, RoutesChannelsByThePluginsInputsAndOutputs) {
  struct Case {
    const char* variant;
    float gain;  // parameter 0; 0.5 is unity
    float in_l, in_r, out_l, out_r;
  };
  // The right inputs are chosen to stand out. In the mono row 0.9 must not appear, nor 0.6, the
  // mean of both sides; in the one-input row a leaked 7.0 would be plain to see.
  const Case cases[] = {
      {"stereo_chunks", 0.5f, 0.3f, -0.2f, 0.3f, -0.2f},
      {"stereo_chunks", 1.0f, 0.3f, -0.2f, 0.6f, -0.4f},
      {"mono", 0.5f, 0.3f, 0.9f, 0.3f, 0.3f},        // one output goes to both sides
      {"one_input", 0.5f, 0.4f, 7.0f, 0.4f, 0.2f},   // only the left side goes in
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    CorvaVst2Plug* p = load(install(c.variant, std::string(c.variant) + ".so"), 64);
    ASSERT_NE(p, nullptr);
    corva_vst2_set_param(p, 0, c.gain);
    std::vector<float> l(64, c.in_l), r(64, c.in_r);
    corva_vst2_process(p, l.data(), r.data(), 64);
    // Frame 63 is the last of the block, so a block processed in part would not pass.
    EXPECT_FLOAT_EQ(l[63], c.out_l);
    EXPECT_FLOAT_EQ(r[63], c.out_r);
    // The first two rows install to the same file name, so the plug-in is unloaded before its file
    // is written again.
    dispose(p);
  }
}

TEST_F(VstProcess, LongerBlockOrNoPlugPassesUnchanged) {
  CorvaVst2Plug* p = load(install("stereo_chunks", "s.so"), 64);
  ASSERT_NE(p, nullptr);
  // At this gain processed samples would double, so unchanged buffers prove that the plug-in did
  // not run on the 65 frames, one more than the 64 it was loaded for.
  corva_vst2_set_param(p, 0, 1.0f);
  std::vector<float> l(65, 0.25f), r(65, 0.5f);
  corva_vst2_process(p, l.data(), r.data(), 65);
  EXPECT_EQ(l, std::vector<float>(65, 0.25f));
  EXPECT_EQ(r, std::vector<float>(65, 0.5f));
  corva_vst2_process(nullptr, l.data(), r.data(), 10);
  EXPECT_EQ(l[0], 0.25f);
}

// Queues 65 messages, runs two blocks and reads from the log what the plug-in received in each.
TEST_F(VstProcess, MidiQueueHoldsSixtyFourAndEmptiesEachBlock) {
  CorvaVst2Plug* p = load(install("stereo_chunks", "s.so"), 64);
  ASSERT_NE(p, nullptr);
  CorvaPlugIface* iface = corva_vst2_plug(p);
  ASSERT_NE(iface, nullptr);
  // The bytes are packed lowest first: 0x90, 0x3c, 0x64. The loop index goes into the third byte
  // so that messages differ. A first event of 90 3c 64 shows that the oldest are kept and the
  // sixty-fifth is dropped.
  for (int i = 0; i < 65; ++i) iface->plug_midi(iface->context, 0x643c90u + (uint32_t)i * 0x10000u);
  std::vector<float> l(64), r(64);
  iface->plug_process(iface->context, l.data(), r.data(), 64);
  EXPECT_EQ(logged("events"), "64 first 90 3c 64 size 32");
  corva_vst2_process(p, l.data(), r.data(), 64);
  // Had the queue kept its events, the second block would log the same line again and the count
  // would be 2.
  EXPECT_EQ(logged_count("events 64 first 90 3c 64 size 32"), 1) << "the queue was emptied";
  EXPECT_EQ(corva_vst2_plug(nullptr), nullptr);
}

// [SECTION] State -------------------------------------------------------------------------------

using VstState = VstFixture;

// Both instances exist at once, so the values can reach the second one through the state file and
// not through what the first left behind. The three values differ, which would expose swapped
// parameters.
TEST_F(VstState, ChunkRoundTripsIntoAFreshInstance) {
  std::string path = install("stereo_chunks", "s.so");
  const CorvaFxHost* host = corva_fxhost_vst2();
  CorvaVst2Plug* a = load(path);
  ASSERT_NE(a, nullptr);
  const float values[3] = {0.8f, 0.125f, 0.25f};
  for (int i = 0; i < 3; ++i) corva_vst2_set_param(a, i, values[i]);
  std::string file = tmp / "hask-vst3-0.state";
  ASSERT_TRUE(host->state_save(host->user, a, file.c_str()));
  std::string bytes = hask_test::read(file);
  ASSERT_EQ(bytes.size(), 16u);
  EXPECT_EQ(bytes.substr(0, 4), "TPCK") << "the plug-in's own chunk, byte for byte";
  // A finished save must leave no temporary file beside the state file.
  EXPECT_TRUE(hask_test::leftover_temps(tmp.path()).empty());

  CorvaVst2Plug* b = load(path);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(host->state_restore(host->user, b, file.c_str()));
  // All 16 bytes of the file reach the plug-in as one chunk.
  EXPECT_EQ(logged("op set_chunk"), "16");
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(corva_vst2_get_param(b, i), values[i]);
}

// This variant has no chunks, so the host writes its own format: a four-byte tag followed by one
// float per parameter.
TEST_F(VstState, ParameterDumpRoundTripsAndIsReadWithCare) {
  std::string path = install("params_only", "p.so");
  CorvaVst2Plug* a = load(path);
  ASSERT_NE(a, nullptr);
  // The sizes and loops below rely on exactly four parameters.
  ASSERT_EQ(corva_vst2_num_params(a), 4);
  const float values[4] = {0.1f, 0.2f, 0.3f, 1.0f};
  for (int i = 0; i < 4; ++i) corva_vst2_set_param(a, i, values[i]);
  std::string file = tmp / "p.state";
  ASSERT_TRUE(corva_vst2_state_save_file(a, file.c_str()));
  std::string bytes = hask_test::read(file);
  // Four bytes of tag and four floats of four bytes make 20.
  ASSERT_EQ(bytes.size(), 4u + 4u * 4u);
  EXPECT_EQ(bytes.substr(0, 4), "CKP0");
  float second;
  // Parameter 1 starts at 4 + 1 * 4 = 8. Copying the bytes avoids reading a float through a
  // pointer that may not be aligned.
  memcpy(&second, bytes.data() + 8, 4);  // little-endian on this machine
  EXPECT_FLOAT_EQ(second, 0.2f);

  CorvaVst2Plug* b = load(path);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(corva_vst2_state_restore_file(b, file.c_str()));
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(corva_vst2_get_param(b, i), values[i]);

  // Longer than the plug-in's list: only its own parameters are set. A value that is not
  // finite is refused and the old one kept.
  std::string dump = "CKP0";
  // Ten values for four parameters. Indexes 0 and 2 take 0.9 and 0.7; at 1 and 3 the values are
  // not finite, so 0.2 and 1.0 stay from the restore above. The other six are ignored.
  const float longer[10] = {0.9f, NAN, 0.7f, INFINITY, 0.5f, 0.4f, 0.3f, 0.2f, 0.1f, 0.0f};
  dump.append(reinterpret_cast<const char*>(longer), sizeof longer);
  corva_vst2_set_state(b, reinterpret_cast<const uint8_t*>(dump.data()), dump.size());
  EXPECT_FLOAT_EQ(corva_vst2_get_param(b, 0), 0.9f);
  EXPECT_FLOAT_EQ(corva_vst2_get_param(b, 1), 0.2f);
  EXPECT_FLOAT_EQ(corva_vst2_get_param(b, 2), 0.7f);
  EXPECT_FLOAT_EQ(corva_vst2_get_param(b, 3), 1.0f);

  // Data that is no dump goes to a plug-in without chunks nowhere.
  const uint8_t junk[8] = {'T', 'P', 'C', 'K', 1, 2, 3, 4};
  // The tag is not the dump's "CKP0" and the plug-in takes no chunk, so the call changes nothing.
  corva_vst2_set_state(b, junk, sizeof junk);
  EXPECT_FLOAT_EQ(corva_vst2_get_param(b, 0), 0.9f);
}

TEST_F(VstState, ParametersRefuseNonFiniteValuesAndBadIndexes) {
  CorvaVst2Plug* p = load(install("stereo_chunks", "s.so"));
  ASSERT_NE(p, nullptr);
  corva_vst2_set_param(p, 0, 0.75f);
  for (float bad : {NAN, INFINITY, -INFINITY}) corva_vst2_set_param(p, 0, bad);
  EXPECT_FLOAT_EQ(corva_vst2_get_param(p, 0), 0.75f);
  // Index 3 is one past the last of this variant's three parameters. Reading it gives 0, and
  // parameter 1 still at 0.5 shows that the stray writes did not land there.
  corva_vst2_set_param(p, 3, 0.1f);
  corva_vst2_set_param(p, -1, 0.1f);
  EXPECT_FLOAT_EQ(corva_vst2_get_param(p, 3), 0.0f);
  EXPECT_FLOAT_EQ(corva_vst2_get_param(p, 1), 0.5f);
  EXPECT_EQ(corva_vst2_num_params(nullptr), 0);
}

TEST_F(VstState, StateFilesThatCannotBeUsedAreRefused) {
  CorvaVst2Plug* p = load(install("stereo_chunks", "s.so"));
  ASSERT_NE(p, nullptr);
  // A value other than the default of 0.5, so the check after the loop notices a refused file that
  // changed or reset the plug-in.
  corva_vst2_set_param(p, 0, 0.3f);
  std::string empty = tmp / "empty.state", huge = tmp / "huge.state";
  ASSERT_TRUE(hask_test::write_file(empty, ""));
  ASSERT_TRUE(hask_test::write_file(huge, ""));
  // Extends the file to 64 MiB without writing data, so the oversized case costs next to no time
  // or disk space.
  ASSERT_EQ(truncate(huge.c_str(), 64LL * 1024 * 1024), 0);
  // The last entry is the temporary folder itself, which is a path that exists but is no file.
  for (const std::string& f : {empty, huge, tmp / "missing.state", tmp.path()}) {
    EXPECT_FALSE(corva_vst2_state_restore_file(p, f.c_str())) << f;
  }
  EXPECT_FLOAT_EQ(corva_vst2_get_param(p, 0), 0.3f);

  // A save into a folder that does not exist fails and leaves nothing; a save over an old file
  // replaces it whole.
  EXPECT_FALSE(corva_vst2_state_save_file(p, (tmp / "no/such/folder.state").c_str()));
  std::string file = tmp / "s.state";
  // The old file is longer than the new state. Writing over it without cutting it would leave 100
  // bytes and not 16.
  ASSERT_TRUE(hask_test::write_file(file, std::string(100, 'o')));
  ASSERT_TRUE(corva_vst2_state_save_file(p, file.c_str()));
  EXPECT_EQ(hask_test::read(file).size(), 16u);
  EXPECT_TRUE(hask_test::leftover_temps(tmp.path()).empty());
  EXPECT_FALSE(corva_vst2_state_save_file(nullptr, file.c_str()));
}

// [SECTION] Disposal while the audio thread runs --------------------------------------------------

// The audio side as a rack drives it: a block bracket around fetching the slot's handle and
// processing it.
struct AudioLoop {
  // The handle the audio thread may use, null when there is none. Tests publish it with release
  // and the loop reads it with acquire, so a plug-in is fully set up before a block sees it.
  std::atomic<void*> slot{nullptr};
  std::atomic<bool> stop{false};
  // Goes up once a block has left its bracket. Tests watch it to know that the audio thread made
  // progress.
  std::atomic<long> blocks{0};
  std::atomic<int> stall_after_fetch{0};  // when set, one block sleeps between fetch and process
  // Set by the stalled block once it holds the handle; a test must clear it before asking for the
  // next stall.
  std::atomic<bool> fetched{false};
  std::thread thread;

  void start() {
    thread = std::thread([this] {
      corva_thread_set_role(CORVA_THREAD_AUDIO);
      const CorvaFxHost* host = corva_fxhost_vst2();
      std::vector<float> l(128), r(128);
      while (!stop.load()) {
        for (int i = 0; i < 128; ++i) l[i] = r[i] = 0.25f;
        // The bracket has to open before the slot is read. A handle fetched outside it could be
        // disposed of before process() runs, as the host would not know that a block was using it.
        corva_vst2_block_enter();
        void* h = slot.load(std::memory_order_acquire);
        // The handle is tested first, so a stall request is not used up while the slot is empty.
        // The exchange clears the request, so it stalls a single block.
        if (h && stall_after_fetch.exchange(0)) {
          fetched.store(true);
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        if (h) host->process(h, l.data(), r.data(), 128);
        corva_vst2_block_leave();
        // Counted after leaving the bracket, so a counted block no longer holds a handle.
        blocks.fetch_add(1);
        std::this_thread::yield();
      }
    });
  }
  // Destroying a std::thread that is still joinable ends the program, so the loop is stopped and
  // joined here, also when an ASSERT returns early.
  ~AudioLoop() {
    stop.store(true);
    if (thread.joinable()) thread.join();
  }
};

using VstThreaded = VstFixture;

// Each round publishes a new instance, lets blocks run on it, takes it out of the slot, then saves
// and disposes of it while the loop goes on.
TEST_F(VstThreaded, StateSaveAndDisposeWhileBlocksRun) {
  std::string path = install("stereo_chunks", "s.so");
  const CorvaFxHost* host = corva_fxhost_vst2();
  AudioLoop audio;
  audio.start();
  for (int round = 0; round < 10; ++round) {
    char error[128] = "";
    void* h = host->load(host->user, path.c_str(), 128, error, sizeof error, 48000.0);
    ASSERT_NE(h, nullptr) << error;
    audio.slot.store(h, std::memory_order_release);
    // Read after the handle was stored. At most one block was already under way then, so a count
    // beyond seen + 3 means that later blocks ran with the new handle.
    long seen = audio.blocks.load();
    ASSERT_TRUE(hask_test::wait_until([&] { return audio.blocks.load() > seen + 3; }, 5000, 1));
    // Emptying the slot first keeps new blocks from picking the handle up. One block may still be
    // using it, and both the save and the disposal have to cope with that.
    void* out = audio.slot.exchange(nullptr);
    std::string file = tmp / ("r" + std::to_string(round) + ".state");
    EXPECT_TRUE(host->state_save(host->user, out, file.c_str()));
    host->dispose(host->user, out);
  }
}

TEST_F(VstThreaded, DisposeWaitsForABlockThatFetchedTheHandleEarlier) {
  std::string path = install("stereo_chunks", "s.so");
  const CorvaFxHost* host = corva_fxhost_vst2();
  AudioLoop audio;
  audio.start();
  for (int round = 0; round < 3; ++round) {
    void* h = host->load(host->user, path.c_str(), 128, nullptr, 0, 48000.0);
    ASSERT_NE(h, nullptr);
    // Cleared before the stall is requested. A value left from the previous round would end the
    // wait at once, before this round's block held the handle.
    audio.fetched.store(false);
    audio.slot.store(h, std::memory_order_release);
    audio.stall_after_fetch.store(1);
    // Returns while the audio thread is in its 30 ms sleep between fetching the handle and
    // processing it, which is the moment the disposal must meet.
    ASSERT_TRUE(hask_test::wait_until([&] { return audio.fetched.load(); }, 5000, 1));
    // The block holds the handle and has not run it yet: take it out and dispose at once. The
    // disposal must not free the plug-in under that block (the address sanitizer would say so).
    void* out = audio.slot.exchange(nullptr);
    host->dispose(host->user, out);
    // Disposal must also leave the audio thread able to go on: more than two further blocks have
    // to finish within five seconds.
    long after = audio.blocks.load();
    EXPECT_TRUE(hask_test::wait_until([&] { return audio.blocks.load() > after + 2; }, 5000, 1));
  }
}

// [SECTION] A real plug-in from the system ------------------------------------------------------

// The system's limiter plug-in: its output gain parameter changes the level plainly.
class VstSystemPlugin : public ::testing::Test {
 protected:
  // Built before SetUp runs, so the variable is already unset when the plug-in is looked up.
  ScopedEnv no_vst_path{"VST_PATH", nullptr};
  std::string path;

  // Skipping here keeps the test body from running, so the tests below can rely on a path that is
  // not empty.
  void SetUp() override {
    path = hask_test::system_limiter_plugin();
    if (path.empty()) GTEST_SKIP() << hask_test::kNoSystemPlugin;
  }

  static int param_named(CorvaVst2Plug* p, const char* name) { return hask_test::vst2_param_named(p, name); }

  // Output level over input level for a steady sine, measured after the plug-in has settled;
  // false when any output sample is not finite.
  static bool level_ratio(CorvaVst2Plug* p, double* ratio) {
    // Runs 40 blocks of 512 frames, drops the first 20 and compares the energy of the rest. The
    // plug-in must be loaded for at least 512 frames, or the host would pass the blocks through
    // and the ratio would be 1 whatever the gain.
    std::vector<float> l(512), r(512);
    double in = 0, out = 0;
    for (int b = 0; b < 40; ++b) {
      // The phase counts frames across blocks, so the sine has no jump at a block edge that could
      // upset the level.
      for (int i = 0; i < 512; ++i) l[i] = r[i] = 0.25f * sinf((float)(b * 512 + i) * 0.05f);
      double block_in = 0;
      // Measured before processing, which overwrites these buffers. The left side is enough
      // because both sides carry the same signal.
      for (float v : l) block_in += (double)v * v;
      corva_vst2_process(p, l.data(), r.data(), 512);
      for (int i = 0; i < 512; ++i)
        if (!std::isfinite(l[i]) || !std::isfinite(r[i])) return false;
      // Stands after the finite check, so the settling blocks are checked too although their level
      // is not used.
      if (b < 20) continue;
      in += block_in;
      for (int i = 0; i < 512; ++i) out += (double)l[i] * l[i];
    }
    *ratio = std::sqrt(out / in);
    // The square root turns the energy ratio into an amplitude ratio. On an early false the
    // caller's value is left as it was.
    return true;
  }
};

// Measures the level at the defaults and at a low gain, then checks that a second instance
// restored from the file reaches the low level again. The handles belong to the test, which
// disposes of them itself.
TEST_F(VstSystemPlugin, LoadsProcessesAndRestoresItsState) {
  char error[128] = "";
  CorvaVst2Plug* a = corva_vst2_load(path.c_str(), 512, error, sizeof error, 48000.0f);
  ASSERT_NE(a, nullptr) << error;
  int gain = param_named(a, "g_out");
  ASSERT_GE(gain, 0) << "the limiter's output gain parameter";
  double before = 0, after = 0;
  ASSERT_TRUE(level_ratio(a, &before));
  EXPECT_GT(before, 0.5) << "at its defaults the limiter passes a quiet sine";
  corva_vst2_set_param(a, gain, 0.2f);
  ASSERT_TRUE(level_ratio(a, &after));
  // With a ratio of 1.0 before, the level must now be under 0.05.
  EXPECT_LT(after, before * 0.05) << "a low output gain makes it far quieter";

  TempDir tmp;
  std::string file = tmp / "hask-vst3-1.state";
  ASSERT_TRUE(corva_vst2_state_save_file(a, file.c_str()));
  // The first instance goes before the second is loaded, so the setting can come back through the
  // file alone.
  corva_vst2_dispose(a);

  CorvaVst2Plug* b = corva_vst2_load(path.c_str(), 512, error, sizeof error, 48000.0f);
  ASSERT_NE(b, nullptr) << error;
  ASSERT_TRUE(corva_vst2_state_restore_file(b, file.c_str()));
  EXPECT_NEAR(corva_vst2_get_param(b, gain), 0.2f, 1e-4);
  double restored = 0;
  ASSERT_TRUE(level_ratio(b, &restored));
  // Allows a tenth of the measured level; the small constant keeps the margin above zero when that
  // level is almost nothing.
  EXPECT_NEAR(restored, after, after * 0.1 + 1e-6);
  corva_vst2_dispose(b);
}

// The libraries stay resident, so what repeats here is creating, running and disposing of an
// instance. One processed block per cycle makes sure that each has really run.
TEST_F(VstSystemPlugin, TwentyLoadAndDisposeCycles) {
  for (int i = 0; i < 20; ++i) {
    char error[128] = "";
    CorvaVst2Plug* p = corva_vst2_load(path.c_str(), 256, error, sizeof error, 44100.0f);
    ASSERT_NE(p, nullptr) << "cycle " << i << ": " << error;
    std::vector<float> l(256, 0.1f), r(256, 0.1f);
    corva_vst2_process(p, l.data(), r.data(), 256);
    corva_vst2_dispose(p);
  }
}

}  // namespace
