// corva_tray: an item in the desktop's status bar — a drawn 32 × 32 icon with a tool tip, a plain
// click the owner reads as an event, and a menu of up to 16 rows whose choices the owner also reads
// as events. On Linux the item is a StatusNotifierItem with a dbusmenu menu on the session bus
// (GIO's D-Bus); a desktop without a StatusNotifierWatcher gets no item. The bus side runs on a
// thread of the tray's own with its own GLib main context; setters and poll may be called from any
// thread, take the record's lock and hand the bus work to that thread. Owns its connection, thread
// and record.
#pragma once

#include <cstdint>

struct CorvaTray;

// One menu row given by the owner; ID 0 makes a separator.
struct CorvaTrayRow {
  int32_t id;
  const char* label;
  bool disabled;
};

constexpr int kCorvaTrayRows = 16;
constexpr int kCorvaTrayIcon = 32;  // icon side in pixels

// Main thread. Null when headless, off the main thread, without a session bus, or when the bus has
// no StatusNotifierWatcher (no item; nothing is reported as an error).
CorvaTray* corva_tray_create(const char* name);
// Takes the item off the bus and frees the record (null allowed).
void corva_tray_destroy(CorvaTray* tray);
// Style 1 a tile, anything else a plain glyph; colour ARGB; tool tip null = the name. Redraws only
// when something changed.
void corva_tray_set(CorvaTray* tray, int style, uint32_t argb, const char* tooltip);
// What the icon shows (15 bytes; null = ""); redraws only when it changed.
void corva_tray_set_glyph(CorvaTray* tray, const char* glyph);
// Copies at most 16 rows; the desktop is told the menu changed.
void corva_tray_set_menu(CorvaTray* tray, const CorvaTrayRow* rows, int count);
// The oldest event, removed: a row's ID, -1 for a plain click, 0 for none.
int32_t corva_tray_poll(CorvaTray* tray);
// Draws the icon into 32 × 32 ARGB pixels (out may be null); true when the glyph was drawn or none
// was given, false when a given glyph drew no ink (the fallback ring stands in).
bool corva_tray_icon_pixels(const char* glyph, int style, uint32_t argb, uint32_t* out);
// Whether pixel (x, y) of the fallback icon is inked.
bool corva_tray_ink(int style, int x, int y);

// For the kit's tests: the bus name the item registered, and how many times the icon was drawn.
const char* corva__tray_bus_name(const CorvaTray* tray);
int corva__tray_syncs(const CorvaTray* tray);
