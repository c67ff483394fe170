// hask_drawer_keys: the library drawer from the keyboard — the keys of its two tabs while it has
// the keyboard, the step through its flat list of sessions and opened-session rows, the next file
// of the file browser (in order or in a remembered shuffled order), and the keys of the popped-out
// PLAYER pane. Main thread only. Owns the shuffled play list and what it was built for.
#pragma once

struct HaskAppState;
struct CorvaEvent;

// One key-down for the drawer; true when the drawer took it. FILES tab: "n" the next file, Escape
// closes the drawer, Tab back to the sessions tab, any other key to the kit library (while the kit
// library edits a name or shows a menu or prompt, every key is its own). Sessions tab: Backspace,
// Tab, Return, Escape, Space, 0..9, b, c, o, Delete, F2, the arrows.
bool browser_key(HaskAppState* app, const CorvaEvent* ev);
// Typed text for the drawer (a text event); true when taken. It goes to the kit library on the
// FILES tab (its rename field, its browser) and, on either tab, while the kit library edits a name
// or a filter or shows a menu or prompt.
bool browser_text(HaskAppState* app, const CorvaEvent* ev);
// Moves the selection by step (+1 down, -1 up) through the sessions and the opened session's rows
// to the next take row (take focus on) or session row (picked), clamped to the list's ends; rows of
// cut copies are passed over.
void sess_step(HaskAppState* app, int step);
// Selects and plays the next playable file (no folder, a kind the audio decoder reads) of the kit
// library's file browser: after the selected one in list order, or with the shuffle setting in an
// order shuffled once per list of playable files and followed round. True when one started.
bool files_next(HaskAppState* app);
// A key-down from the popped-out PLAYER pane's window; true when taken. Needs the kit library; never
// Escape. N on the files tab plays the next file, any other key goes to the player strip.
bool player_pane_key(HaskAppState* app, const CorvaEvent* ev);
