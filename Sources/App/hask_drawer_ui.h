// hask_drawer_ui: the library drawer on screen — its drawing once a frame (tabs, session tree with
// cards, the opened session's rows, the session bus row, status line, player area and footer), the
// context menu and the actions behind it (play, reveal, sibling applications, copy path and
// captions, square export, cuts, rename, continue, deletes with their confirm prompt), and the
// pointer: clicks, the bus faders, the player pop-out and dragging takes out of the window.
// Main thread only. The drawer's record is HaskAppState::drawer; this module keeps only the frame
// it was last drawn in (size, origin, pointer) and the confirm prompt.
#pragma once

#include <cstdint>

#include "hask_drawer.h"
#include "hask_layers.h"

struct HaskAppState;
struct CorvaMenu;
struct CorvaDraw;
struct CorvaEvent;
struct CorvaLibraryStyle;

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Geometry                     (constants shared by drawing, clicks and the menu)
// [SECTION] Drawing                      (hask_drawer_draw.cpp)
// [SECTION] Context menu and actions     (hask_drawer_actions.cpp)
// [SECTION] Clicks, bus faders, drags    (hask_drawer_click.cpp)

// ---------------------------------------------------------------------------------------------
// [SECTION] Geometry
// ---------------------------------------------------------------------------------------------

constexpr int kBrowserTopPane = 6;      // top offset inside a pane
constexpr int kBrowserTopDocked = 34;   // docked: a 28-pixel header bar stands above
constexpr int kBrowserListGap = 26;     // list top = top + 26
constexpr int kBrowserPitch = 44;       // row pitch (rows are drawn 40 tall)
constexpr int kBrowserRowH = 40;
constexpr int kBrowserReserved = 296;   // below the list: bus row, status, stack, player, footer
constexpr int kBrowserFooter = 30;
constexpr int kBrowserCardX = 220;      // a session row's card
constexpr int kBrowserTitleRight = 213; // a session row's title area ends here
constexpr int kBrowserGlyphW = 40;      // a session row's play glyph area
constexpr uint32_t kBrowserDoubleMs = 350;  // two presses this close are a double press
constexpr int kBrowserDragSlop = 8;     // pointer travel (|dx| + |dy|) that starts a drag-out

// Where and how big the drawer was last drawn, and whose pointer it reads. `render_browser` and
// `browser_click` take positions in drawer pixels (0, 0 at the drawer's top left).
struct HaskBrowserFrame {
  int32_t w, h;          // the drawer's width and height
  int32_t in_pane;       // it lives in the LIBRARY pane (else docked in the main window)
  int32_t visible_w;     // docked: the part of the width the dock shows (0: all of it)
  float origin_x, origin_y;  // inside a pane: the content's origin on the pane's drawer
  int32_t has_pointer;   // the pointer is over the drawer; then px, py hold it
  float px, py;
  int32_t list_top;      // top + 26
  int32_t list_bottom;   // list top + visible rows * 44 (also the bus row's top)
  int32_t header[3][4];  // docked: close, pop-out and import buttons (x, y, w, h)
  int32_t re_attach[4];  // the RE-ATTACH button while the player is out; w 0 when not drawn
  int32_t stack_lane[4]; // the layer stack's seek lane; w 0 when not drawn
};
HaskBrowserFrame* browser_frame(void);

// Visible rows for a drawer of height h with top offset `top` and a stack strip of `strip` pixels:
// (h - 296 - strip - top - 78) / 44, at least 1.
int browser_visible_rows(int h, int top, int strip);

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing
// ---------------------------------------------------------------------------------------------

// Sets the drawer's size for the next frames: inside the LIBRARY pane (origin: the content's
// origin on the pane's drawer, which the caller has made current) or docked (origin 0, 0).
void browser_view_set(HaskAppState* app, int w, int h, bool in_pane, float origin_x, float origin_y);
// Draws the drawer once (main thread, once per frame). Docked, it opens and closes its own pass on
// the main window's drawer; inside a pane it draws on the pane's current drawer.
void render_browser(HaskAppState* app);

// Session lengths: "-" when not positive, "%.1FS" under a minute, "%lldM%02lldS" under an hour,
// else "%lldH%02lldM" (whole seconds rounded half up).
void dur_str(double seconds, char* out, int size);
// Take lengths: "%.1fs" under a minute, else "%d:%02d".
void take_dur_str(double seconds, char* out, int size);
// The bus row's value of fader j (0 GAIN .. 4 HEAT): "%+.0f DB" / "0 DB", "L35" / "R5" / "C",
// "%+.0f" / "0", "%d%%".
void bus_value_str(const HaskBus* bus, int j, char* out, int size);
// A cut copy's or folder's size: "%llu KB" below 1 MiB (rounded up), else "%.1f MB".
void size_str(int64_t bytes, char* out, int size);
// The status line's text and progress fraction (-1 when none) for this frame; empty when nothing runs.
void browser_status(HaskAppState* app, char* out, int size, float* fraction);

// ---------------------------------------------------------------------------------------------
// [SECTION] Context menu and actions
// ---------------------------------------------------------------------------------------------

// Context-menu codes (each row's `code`).
enum HaskLibMenuCode : int {
  LIB_MENU_PLAY = 1,
  LIB_MENU_REVEAL = 2,
  LIB_MENU_GORSE = 3,
  LIB_MENU_SQUARE = 4,
  LIB_MENU_CONTINUE = 5,
  LIB_MENU_DELETE_SESSION = 6,
  LIB_MENU_DELETE_TAKE = 7,
  LIB_MENU_KELP = 8,
  LIB_MENU_STACK_REVEAL = 9,
  LIB_MENU_RENAME = 10,
  LIB_MENU_COPY_PATH = 11,
  LIB_MENU_COPY_CAPTIONS = 12,
  LIB_MENU_CUT_REVEAL = 13,
  LIB_MENU_CUT_COPY_PATH = 14,
  LIB_MENU_CUT_DELETE = 15,
  LIB_MENU_CUT_MP3 = 16,  // .. 19 CUT WAV
};

// Builds the rows for the drawer row under (px, py) (drawer pixels) and opens `menu` at (mx, my)
// (the menu's own drawing units). Nothing opens in the "FILES" tab.
void lib_menu_open(HaskAppState* app, CorvaMenu* menu, float px, float py, bool hints, float mx, float my);
// The rows lib_menu_open would hand to the menu; their count (at most `capacity`).
int lib_menu_rows(HaskAppState* app, float px, float py, bool hints, struct CorvaMenuRow* rows, int capacity);
// Carries out a chosen row. The deletes (codes 6, 7, 15) first ask through the confirm prompt.
void lib_menu_do(HaskAppState* app, int code);
// The delete a confirmed prompt runs (also what the remote control reaches without a prompt).
void lib_menu_confirmed(HaskAppState* app, int code);
// Deletes the selected session (not the live one); the selection stays inside the new list.
void lib_delete_session(HaskAppState* app);
// The file of the layer stack that plays (its owner sets it; empty: none), for "OPEN IN KELP".
void drawer_set_stack_file(const char* path);

void browser_play_take(HaskAppState* app, int take);
void browser_play_current(HaskAppState* app);
// Copies take k's path (-1: the selected session's folder, or the library root) to the clipboard.
const char* lib_copy_path(HaskAppState* app, int take);
// Cut copies of the listed session: k < 0 lists format f's folder (files only); a take gives its
// cut copy's path (1 when it exists). Paths are 1,024 bytes each.
int der_files(HaskAppState* app, int take, int format, char (*out)[1024], int capacity);
// Collects the words of take k (-1: every take of the selected session) and copies them.
const char* lib_copy_captions(HaskAppState* app, int take);
void square_start(HaskAppState* app);
void square_begin(HaskAppState* app, const char* input, const char* output, int session, int take);
// Once a frame between frames: steps a running square export (8 ms), announces a finished one on
// the event bus, and starts a waiting session's export once its joined file is there.
void square_tick(HaskAppState* app);
void browser_continue(HaskAppState* app);
void browser_delete_take(HaskAppState* app, int take);

// The confirm prompt the deletes ask through: shown, its events (pointer in drawer pixels), its
// drawing over the drawer.
bool drawer_ask_shown(void);
bool drawer_ask_event(HaskAppState* app, const CorvaEvent* ev, float x, float y);
void drawer_ask_draw(HaskAppState* app, CorvaDraw* draw, float ox, float oy, float w, float h);
void drawer_ask_close(void);
// Whether the open context menu was opened on this cut row (its row is drawn lit meanwhile).
bool lib_menu_on_row(int take, int format);

// ---------------------------------------------------------------------------------------------
// [SECTION] Clicks, bus faders, drags
// ---------------------------------------------------------------------------------------------

// A press (press 1) or motion with the left button held (press 0) at (x, y) drawer pixels.
void browser_click(HaskAppState* app, float x, float y, int press);
// Visible row v as a cut-format or cut-copy row: its take (-1 the format folder) and format.
bool der_at(HaskAppState* app, int v, int* take, int* format);
void lib_expand(HaskAppState* app, int session);
void player_toggle(HaskAppState* app);
// Fader j's position 0..1 from the bus values, and back (stepped as the faders step).
float bus_norm(const HaskBus* bus, int j);
void bus_set_norm(HaskBus* bus, int j, float v);
void bus_set_from_x(HaskAppState* app, int j, float x);
// Hands changed bus values to the playing layer stack (every node whose path is the folder, any
// letter case) so the change is heard at once; nothing while no sink is set.
void bus_push(HaskAppState* app, const char* folder, const HaskBus* bus);
using HaskBusSinkFn = void (*)(HaskAppState* app, const char* folder, const HaskBus* bus);
void drawer_set_bus_sink(HaskBusSinkFn fn);  // set by the layer mix's owner
void lib_byp_toggle(HaskAppState* app, int session);
// Fraction across session s's card -> fraction of its own duration, -1 outside its pieces.
float row_own_frac(HaskAppState* app, int session, float f);
bool sess_in_stack(HaskAppState* app, int session);
void stack_seek(HaskAppState* app, const char* folder, double seconds, float f);
void out_drag_start(HaskAppState* app);
// The pointer inside the LIBRARY pane in drawer pixels; false when it is not over the drawer.
bool browser_pane_pointer(HaskAppState* app, float* x, float* y);
// The frame tick's part: once no button is held the bus drag ends and dirty values are saved.
void browser_bus_tick(HaskAppState* app, bool button_held);
// The main window's events for the docked drawer (the pump's library-drawer receiver): true when
// taken.
bool browser_event(HaskAppState* app, const CorvaEvent* ev);
