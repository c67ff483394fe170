// The status-bar tray: its icon pixels (the glyph fitted into the square or the tile, the fallback
// ring), and on a private session bus (dbus-run-session) with a StatusNotifierWatcher of the test's
// own: no item without a watcher, the item registered with its 32 × 32 icon, clicks and menu
// choices delivered, the menu's layout, the event ring's limit and a repeated set not redrawing.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "corva_headless.h"
#include "corva_tray.h"
#include "test_support.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Icon
// [SECTION] On a private session bus

namespace {

using hask_test::have_program;
using hask_test::run;
using hask_test::RunResult;
using hask_test::wait_until;

// ---------------------------------------------------------------------------------------------
// [SECTION] Icon
// ---------------------------------------------------------------------------------------------

uint32_t alpha_at(const uint32_t* px, int x, int y) { return px[y * kCorvaTrayIcon + x] >> 24; }

// The return value tells whether the request was drawn as asked: an empty glyph asks for none and
// gives true, while a space is a glyph that leaves no ink and gives false, though both show the
// ring. Without the tile the centre stays clear.
TEST(TrayIcon, FallbackRingAndTile) {
  uint32_t px[kCorvaTrayIcon * kCorvaTrayIcon];
  EXPECT_TRUE(corva_tray_icon_pixels("", 1, 0xFFFF0000u, px));  // no glyph given: drawn as asked
  EXPECT_EQ(px[3 * kCorvaTrayIcon + 3], 0xFFFF0000u);  // the ring
  EXPECT_EQ(alpha_at(px, 15, 15), 255u);                // the tile's centre square
  EXPECT_EQ(alpha_at(px, 7, 15), 0u);                   // between them
  EXPECT_EQ(alpha_at(px, 0, 0), 0u);
  corva_tray_icon_pixels(nullptr, 0, 0xFFFF0000u, px);
  EXPECT_EQ(alpha_at(px, 15, 15), 0u);
  EXPECT_FALSE(corva_tray_icon_pixels(" ", 0, 0xFF00FF00u, px));  // a glyph without ink: the ring stands in
  EXPECT_EQ(px[2 * kCorvaTrayIcon + 2], 0xFF00FF00u);
}

// The same letter is drawn twice, once as ink on a clear square and once as a hole in a filled
// tile, so the two buffers can be checked against each other's geometry.
TEST(TrayIcon, GlyphFillsTheSquareOrIsCutOutOfTheTile) {
  uint32_t plain[kCorvaTrayIcon * kCorvaTrayIcon], tile[kCorvaTrayIcon * kCorvaTrayIcon];
  ASSERT_TRUE(corva_tray_icon_pixels("H", 0, 0xFF102030u, plain));
  ASSERT_TRUE(corva_tray_icon_pixels("H", 1, 0xFF102030u, tile));
  // The extremes start outside the icon, so the first inked pixel replaces both; an empty picture
  // would leave 32 and -1 and fail below. Rows 2 to 29 make 28, with 2 clear rows on each side.
  int inked = 0, top = 32, bottom = -1;
  for (int y = 0; y < kCorvaTrayIcon; y++)
    for (int x = 0; x < kCorvaTrayIcon; x++)
      if (alpha_at(plain, x, y) > 0) {
        inked++;
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        // Colour is compared at every inked pixel, faint edges included, so coverage may change
        // alpha alone. Were colour multiplied by alpha, a pixel of alpha 128 would hold 0x081018
        // and fail.
        EXPECT_EQ(plain[y * kCorvaTrayIcon + x] & 0xFFFFFFu, 0x102030u);
      }
  EXPECT_GT(inked, 40);
  EXPECT_EQ(top, 2);  // a tall glyph spans the 28-pixel square
  EXPECT_EQ(bottom, 29);
  EXPECT_EQ(alpha_at(tile, 3, 3), 255u);  // the tile is solid where the glyph is not
  EXPECT_EQ(alpha_at(tile, 1, 1), 0u);    // and clear outside its square
  // Half coverage is the limit rather than 0, which leaves room for a softened edge on the stem.
  EXPECT_LT(alpha_at(tile, 8, 16), 128u);  // the glyph's left stem is cut out
}

// ---------------------------------------------------------------------------------------------
// [SECTION] On a private session bus
// ---------------------------------------------------------------------------------------------

const char kWatcherXml[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "</interface></node>";

// A StatusNotifierWatcher on a connection and thread of its own.
struct Watcher {
  GDBusConnection* conn = nullptr;
  // Incoming method calls are dispatched here, and the thread below is the one that runs it.
  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  // Guards registered, which the loop thread writes and the test thread reads.
  std::mutex lock;
  std::string registered;

  // May return false with only some fields set; the destructor tests each one, so a failed start
  // still cleans up.
  bool Start() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address) return false;
    // The message-bus flag makes GIO say Hello to the daemon and receive a unique name, without
    // which the daemon would not route its calls.
    conn = g_dbus_connection_new_for_address_sync(
        address, (GDBusConnectionFlags)(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (!conn) return false;
    ctx = g_main_context_new();
    loop = g_main_loop_new(ctx, FALSE);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    // A lambda without captures is needed to fit the C function pointer, so the watcher comes in
    // through the user pointer.
    static const GDBusInterfaceVTable table = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* inv, gpointer user) {
          auto* w = (Watcher*)user;
          const gchar* name;
          // "&s" borrows the string from params, so nothing is freed here and the name must be
          // copied before the call ends.
          g_variant_get(params, "(&s)", &name);
          {
            // The name is stored before the reply goes out, so a caller that has its answer finds
            // it recorded. The inner block drops the lock before replying.
            std::lock_guard<std::mutex> hold(w->lock);
            w->registered = name;
          }
          g_dbus_method_invocation_return_value(inv, nullptr);
        },
        nullptr, nullptr, {}};
    // GIO delivers an object's calls to the context that is thread-default at registration.
    // Without this push they would go to the global default context, which this watcher never
    // runs.
    g_main_context_push_thread_default(ctx);
    g_dbus_connection_register_object(conn, "/StatusNotifierWatcher", info->interfaces[0], &table, this, nullptr,
                                      nullptr);
    g_main_context_pop_thread_default(ctx);
    // The registration holds its own reference to the interface description, so the parsed node
    // can go.
    g_dbus_node_info_unref(info);
    // The loop needs its own thread because the test thread blocks inside synchronous calls while
    // the watcher has to answer.
    thread = std::thread([this] {
      g_main_context_push_thread_default(ctx);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(ctx);
    });
    // The well-known name is requested last, when the object is exported and its thread started,
    // so whoever finds the name can call it at once.
    GVariant* r = Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                       g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u));
    if (r) g_variant_unref(r);
    return r != nullptr;
  }
  // Takes over floating args and blocks for at most 3 seconds. The result belongs to the caller,
  // who must unref it; an error or a timeout gives null.
  GVariant* Call(const char* dest, const char* path, const char* iface, const char* method, GVariant* args) {
    return g_dbus_connection_call_sync(conn, dest, path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 3000,
                                       nullptr, nullptr);
  }
  std::string Registered() {
    std::lock_guard<std::mutex> hold(lock);
    return registered;
  }
  ~Watcher() {
    if (thread.joinable()) {
      // The quit is queued to run inside the loop. Called directly, it could come before
      // g_main_loop_run had started and be lost, and the join would then hang.
      g_main_context_invoke(ctx, [](gpointer l) -> gboolean {
        g_main_loop_quit((GMainLoop*)l);
        return G_SOURCE_REMOVE;
      }, loop);
      thread.join();
    }
    if (conn) {
      // Closing the connection gives up the watcher name, so the next test on the same bus can
      // claim it.
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    if (loop) g_main_loop_unref(loop);
    if (ctx) g_main_context_unref(ctx);
  }
};

bool inner() { return std::getenv("HASK_TRAY_PRIVATE_BUS") != nullptr; }

// Runs this file's bus tests again inside dbus-run-session, so they meet a bus of their own.
TEST(TrayBusThreaded, PrivateSessionBus) {
  // Keeps the inner run from starting yet another bus; the filter below leaves this test out as
  // well.
  if (inner()) GTEST_SKIP() << "already inside";
  if (!have_program("dbus-run-session")) GTEST_SKIP() << "no dbus-run-session";
  char self[4096];
  // readlink adds no terminator, so one byte is kept back for it.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  const RunResult r = run({"dbus-run-session", "--", self, "--gtest_filter=TrayOnBus.*"},
                          {"HASK_TRAY_PRIVATE_BUS=1"}, 60000);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // Exit code 0 is not enough, since skipped tests also give it. The passed count leaves skips
  // out, so it must equal the number of TrayOnBus tests and change with it.
  EXPECT_NE(r.out.find("[  PASSED  ] 3 tests"), std::string::npos) << r.out << r.err;
}

TEST(TrayOnBus, NoWatcherNoItem) {
  if (!inner()) GTEST_SKIP() << "runs on the private bus only";
  EXPECT_EQ(corva_tray_create("nobody listens"), nullptr);
}

TEST(TrayOnBus, RegistersShowsItsIconAndDeliversEvents) {
  if (!inner()) GTEST_SKIP() << "runs on the private bus only";
  Watcher w;
  ASSERT_TRUE(w.Start());
  corva_headless_set(true);
  EXPECT_EQ(corva_tray_create("headless"), nullptr);  // headless: no item even with a status bar
  corva_headless_set(false);
  // Still empty, so the headless attempt never reached the watcher.
  EXPECT_EQ(w.Registered(), "");
  CorvaTray* tray = corva_tray_create("test tray");
  ASSERT_NE(tray, nullptr);
  const std::string name = corva__tray_bus_name(tray);
  EXPECT_EQ(w.Registered(), name);
  auto get = [&](const char* path, const char* iface, const char* prop) {
    return w.Call(name.c_str(), path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, prop));
  };
  GVariant* icon = get("/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap");
  ASSERT_NE(icon, nullptr);
  GVariant* inner_v;
  g_variant_get(icon, "(v)", &inner_v);
  ASSERT_EQ(g_variant_n_children(inner_v), 1u);
  gint32 iw, ih;
  GVariant* bytes;
  // The property is an array of (width, height, bytes) entries, here a single one. "@ay" hands out
  // a new reference, released below with the two outer values.
  g_variant_get_child(inner_v, 0, "(ii@ay)", &iw, &ih, &bytes);
  EXPECT_EQ(iw, 32);
  EXPECT_EQ(ih, 32);
  EXPECT_EQ(g_variant_n_children(bytes), 32u * 32u * 4u);
  g_variant_unref(bytes);
  g_variant_unref(inner_v);
  g_variant_unref(icon);

  // Read before both sets, so one step more is expected, from the second set alone.
  const int syncs = corva__tray_syncs(tray);
  corva_tray_set(tray, 0, 0xFFE6EBF0u, nullptr);  // what it already holds: no redraw
  corva_tray_set(tray, 1, 0xFFFF0000u, "red");
  ASSERT_TRUE(wait_until([&] { return corva__tray_syncs(tray) == syncs + 1; }, 3000));
  GVariant* tip = get("/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip");
  ASSERT_NE(tip, nullptr);
  gchar* printed = g_variant_print(tip, FALSE);
  EXPECT_NE(std::string(printed).find("'red'"), std::string::npos) << printed;
  g_free(printed);
  g_variant_unref(tip);

  GVariant* r = w.Call(name.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                       g_variant_new("(ii)", 1, 1));
  ASSERT_NE(r, nullptr);
  g_variant_unref(r);
  // -1 stands for a click on the icon and 0 for an empty queue.
  EXPECT_EQ(corva_tray_poll(tray), -1);
  EXPECT_EQ(corva_tray_poll(tray), 0);

  const CorvaTrayRow rows[] = {{1, "One", false}, {0, nullptr, false}, {-5, "Minus", false}, {7, "Off", true}};
  corva_tray_set_menu(tray, rows, 4);
  // Parent 0 is the menu's root, depth -1 asks for all levels, and the empty list asks for every
  // property.
  GVariant* layout = w.Call(name.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(layout, nullptr);
  printed = g_variant_print(layout, FALSE);
  const std::string text = printed;
  g_free(printed);
  g_variant_unref(layout);
  EXPECT_NE(text.find("'One'"), std::string::npos) << text;
  EXPECT_NE(text.find("'separator'"), std::string::npos) << text;
  EXPECT_NE(text.find("'enabled': <false>"), std::string::npos) << text;
  // menu_id is the row's place counted from 1, not its ID: 3 means the third row.
  auto click = [&](int menu_id) {
    GVariant* v = w.Call(name.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", menu_id, "clicked", g_variant_new_int32(0), 0u));
    if (v) g_variant_unref(v);
  };
  click(1);
  click(3);  // ID -5 queues nothing
  EXPECT_EQ(corva_tray_poll(tray), 1);
  EXPECT_EQ(corva_tray_poll(tray), 0);
  // Nothing polls during these calls, so the ring fills up: of 33 clicks 31 come out and 2 are
  // dropped.
  for (int i = 0; i < 33; i++) {
    GVariant* v = w.Call(name.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                         g_variant_new("(ii)", 0, 0));
    if (v) g_variant_unref(v);
  }
  int events = 0;
  while (corva_tray_poll(tray) != 0) events++;
  EXPECT_EQ(events, 31);
  corva_tray_destroy(tray);
}

// Owners on three threads set the icon, glyph and menu and take events while the desktop clicks
// and reads the menu; everything stays consistent and the item goes away cleanly.
TEST(TrayOnBus, SettersFromAnyThreadWhileTheDesktopCalls) {
  if (!inner()) GTEST_SKIP() << "runs on the private bus only";
  Watcher w;
  ASSERT_TRUE(w.Start());
  CorvaTray* tray = corva_tray_create("busy tray");
  ASSERT_NE(tray, nullptr);
  const std::string name = corva__tray_bus_name(tray);
  std::atomic<bool> stop{false};
  std::atomic<int> taken{0};
  std::thread setter([&] {
    for (int i = 0; !stop; i++) {
      // Tile and tooltip change at different rates, so successive calls differ. The multiplication
      // is unsigned and may wrap; the OR keeps alpha at 255, as in 0xFF001EEF for i = 1.
      corva_tray_set(tray, i & 1, 0xFF000000u | ((uint32_t)i * 7919u), (i & 2) ? "a" : "b");
      corva_tray_set_glyph(tray, (i & 1) ? "A" : "B");
    }
  });
  std::thread menus([&] {
    const CorvaTrayRow rows[] = {{1, "One", false}, {2, "Two", false}};
    // The row count switches between 1 and 2, so the menu changes size while its layout is being
    // read.
    for (int i = 0; !stop; i++) corva_tray_set_menu(tray, rows, 1 + (i & 1));
  });
  std::thread poller([&] {
    while (!stop) taken += corva_tray_poll(tray) == -1;
  });
  // 40 clicks are more than the 31 the ring holds, so all of them arrive only if the poller drains
  // it meanwhile.
  for (int i = 0; i < 40; i++) {
    GVariant* v = w.Call(name.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                         g_variant_new("(ii)", 0, 0));
    if (v) g_variant_unref(v);
    v = w.Call(name.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
               g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    ASSERT_NE(v, nullptr);
    g_variant_unref(v);
  }
  ASSERT_TRUE(wait_until([&] { return taken.load() == 40; }, 3000)) << taken.load();
  // The three threads use the tray until they see stop, so all are joined before it is destroyed.
  stop = true;
  setter.join();
  menus.join();
  poller.join();
  corva_tray_destroy(tray);
}

}  // namespace
