// hask_guide: the guide's help pages, training tracks and release notes, and hask_step. Constant
// data only; any thread may read it. Owns nothing that changes.
#include "hask_guide.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Help pages
// [SECTION] Training tracks
// [SECTION] Release notes
// [SECTION] Lookup

// ---------------------------------------------------------------------------------------------
// [SECTION] Help pages
// ---------------------------------------------------------------------------------------------

const HaskHelpPage HASK_HELP[HASK_HELP_COUNT] = {
    {"ARM",
     "Space arms the recorder. From then on it listens: a sound that rises over the line opens the gate and "
     "is recorded, and quiet closes it again. Press Space once more to stop; every take is saved."},
    {"THE LINE",
     "Drag in the scope to set the line: up and down moves the threshold, left and right sets the hold. The "
     "arrow keys do the same, one dB or one step of hold at a time, five with Shift. The dashed line below is "
     "where the gate lets go; scroll over it to move it. Shift and scroll zooms the view (SCALE). Behind the "
     "wave the spectrum corridor shows where the sound sits."},
    {"SETTINGS",
     "The settings take the right third of the view. They come in three looks, each with four faders; Tab "
     "steps through them and H puts them away. PRE keeps sound from before the gate opened, POST keeps sound "
     "after it closed, LOOK reaches back to where a sound really began. Double-click a fader to reset it."},
    {"EQ",
     "TRIG-EQ shapes what the gate listens to, never what is recorded. Drag a node onto the sound that should "
     "open the gate and away from the one that should not. Double-click a node to turn it off."},
    {"BY HAND",
     "Hold G to record without the trigger: the gate stays open as long as the key is down. L latches the "
     "gate open until you press it again."},
    {"MONITOR",
     "M puts the input in your ears. N lifts a quiet input for the ears only; the recording keeps its own "
     "level."},
    {"TAPE",
     "Click the tape to seek, P plays it, X culls the last take - there is no undo. The waveform has its "
     "looks, line width and tie. The view always shows the last six seconds. The TINY theme keeps it small."},
    {"LAYER",
     "Y or the LAYER button records over whatever the library's player is playing. Each take stays a file of "
     "its own, linked to what it lies over; stacks play together and show how many they hold."},
    {"LIBRARY",
     "B opens the library of sessions. Open a session in place and walk into its takes; the player sits at "
     "the foot. Play, continue, rename or delete from here, and shape each session with its bus faders."},
    {"FILES",
     "The files tab browses your disk: favourites, folders and the player. Browsing plays a file where it is, "
     "without copying it. Favourites and tags are shared by every application of the family. The keys of the "
     "tab are shown at its foot."},
    {"THE PLAYER, OUT",
     "PLAYER sends the player into a window of its own; RE-ATTACH brings it back under the library."},
    {"WHEN IT PLAYS",
     "While something plays the view becomes the stage: the floor moves with the lows, the walls with the "
     "mids and the sky with the highs. Leaves drift in the sky and the lights follow the beat."},
    {"OPEN A FILE",
     "Ctrl-O, the plus in the library, the file manager or a drop onto the window opens a file (wav, mp3, m4a, "
     "aac, flac, aiff) to cut into takes with the recording's own line and faders. Enter keeps the cut as a "
     "reference session; Esc lets it go."},
    {"INPUTS",
     "A shows every input with its level, mute, pan and link. While the panel is lit its keys work on it; its "
     "foot picks the output."},
    {"CHAIN",
     "F opens the chain drawer: the bus chain, and a chain of its own for each input and each station. The "
     "tuner, voice polish, plugin slots, filter, limiter and gate live here."},
    {"SCENES",
     "Each device has four setups along the top of INPUTS. 1 to 4 switch between them; Shift-click copies one "
     "onto another. Scenes are shared by the family."},
    {"OPTIONS",
     "Ctrl-, opens the options. Move the pane by its title, pop it out into a window of its own or close it. "
     "Arrow keys and the mouse change its rows."},
    {"ON THE NETWORK",
     "Broadcast puts the monitor on the family's stream; it is off until you turn it on. The gate is announced "
     "on the bus to the other applications, and a recorder of the family that follows it records clips."},
    {"REMOTE CONTROL",
     "With REMOTE CONTROL on, agents drive everything on port 9120: describe lists the functions, state reads "
     "the whole state. Recording and culling want a yes. --headless runs without a window; app.quit ends it."},
    {"UPDATES",
     "A copy installed for you (in ~/.local/opt/hask) looks for a newer version, takes it only when it is "
     "signed by us, and puts it in place when you click its notice or quit; during a session it waits for the "
     "end. A copy run from where it was built does not update itself."},
    {"STATE",
     "The STATE page lists everything the application keeps and lets you change it. Rows changed by an agent "
     "or by the application itself are marked."},
    {"BROADCAST INPUTS",
     "Stations of the family that broadcast on this machine, the network or the tailnet appear under the "
     "device. Click one to listen to it as an input; its state shows beside its name."},
    {"THE FIRST ONE",
     "A new install comes with one session already in the library. Delete it and it stays gone."},
    {"WHERE IT GOES",
     "Sessions are dated folders under the Music folder, or under the root and landing you chose. Naming a "
     "session renames its files. A take is on disk the moment it seals."},
    {"WORDS",
     "Every take is transcribed on this machine into a text file named by the take's ID, the session's "
     "transcript and the ingest folder. The options show which transcriber was found; WORDS turns it off."},
    {"CONNECT",
     "Sessions, takes and words can go to a database of yours through the ingest tool's outbox, keyed by "
     "take ID. The audio stays on this machine."},
    {"THE POINTER",
     "The drawn pointer changes over controls, the scope, sliders and the window's edges; the orb shows that "
     "something is working."},
    {"THE REST",
     "The foot line says what is going on. ? shows every key, and buttons show their keys as hints. F1 or T "
     "opens training, Shift-F1 what's new. Alt and the grave accent open the console. Esc closes the top "
     "thing. Move, resize or fill the screen from the title strip."},
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Training tracks
// ---------------------------------------------------------------------------------------------

namespace {

// Steps of the first track, numbered 0 to 3. Each row is a number, a short id, a title and a hint.
// The number is what hask_step matches, so 0 is a real step and can't double as "no step"; a
// failed lookup is a null pointer instead. The steps build on each other: Space arms, a loud sound
// opens the gate, the line is moved, and Space again stops and saves.
const HaskTrainStep T_FIRST[] = {
    {0, "first-arm", "Arm it", "press Space and let it listen"},
    {1, "first-hask", "Hask it", "make a sound loud enough to open the gate"},
    {2, "move-line", "Move the line", "drag it to where your sound sits"},
    {3, "first-keep", "Keep it", "Space again - it stops and saves"},
};

// Numbers run on from the first track, 4 to 6. A number must be unique across all four step
// arrays, not just within its own, because hask_step searches them as one set. The hints repeat
// key bindings that the help pages also give (G in BY HAND, X in TAPE), so a changed key has to be
// changed in both places.
const HaskTrainStep T_SHAPE[] = {
    {4, "trigger-eq", "Point its ears", "TRIG-EQ, then drag a node onto your sound"},
    {5, "hand-gate", "By hand", "hold G and record without the trigger"},
    {6, "cull", "Throw one back", "X drops the take you just made"},
};

// The numbers here jump from 8 to 11 and then to 16, because 9, 10 and 12 to 15 belong to the
// inputs track. A number is therefore a label and not a position: never compute one from an index
// or index with one. Rows may be reordered without changing what hask_step finds, but giving a row
// another number changes which step every caller holding the old number gets.
const HaskTrainStep T_BACK[] = {
    {7, "library-play", "Hear one again", "B, then Space on a session or a take"},
    {8, "continue", "Pick one up", "C in the library - it listens again"},
    {11, "layer", "Stack one", "Y, play a take, and record along with it"},
    {16, "words", "Say something", "record a take with words in it - they show in the library"},
    {17, "square", "Make a square", "right-click a take: EXPORT SQUARE - a video of it playing"},
    {18, "bus", "Shape a bus", "drag a BUS fader under the sessions - it shapes that one and all above it"},
    {19, "tag", "Mark one", "pick a take or a session and press 1 - the digit stays on it, in every app"},
    {20, "open", "Open one", "click the > at a hask collection's right - its hasks slide in under it"},
};

// Holds 9, 10, 12 to 15 and 21 to 25, which fills the gaps left by the other tracks: together the
// four arrays use each number from 0 to 25 once. A further step would take 26, whichever track it
// joins. The digit keys mean scenes here, while inputs is open, but step 19 in the track before
// uses the digit 1 as a tag on a take or session.
const HaskTrainStep T_INPUTS[] = {
    {9, "hask-rig-open", "Meet your inputs", "A shows every input you have"},
    {10, "hask-rig-scene", "Switch scenes", "1-4 while inputs is open"},
    {12, "chain-open", "Open the chain", "F, beside inputs"},
    {13, "chain-on", "Hear POLISH off and on", "the square by its name - flip it while you talk"},
    {14, "heat", "Turn up the heat", "drag HEAT toward RADIO and talk"},
    {15, "gate", "Shut the gate", "the GATE square - its own threshold closes it"},
    {21, "vst3", "Add an effect", "+ ADD in a plugin slot - pick one from your plugin folders"},
    {22, "tuner", "Tune up", "hold one note - the TUNER at the top of the chain goes foam in tune"},
    {23, "filter", "Sweep the filter", "drag FILTER off the middle while something plays"},
    {24, "limit", "Set the ceiling", "switch LIMIT on - nothing leaves above it"},
    {25, "input-chain", "Chain one input", "click a row in INPUTS, or a station's name - the chain turns to it"},
};

// Takes the array by reference so that the compiler deduces its length: T_FIRST has four rows, so
// N is 4. A plain pointer has no length to deduce and fails to compile, which keeps a wrong count
// out of the tables below. Being constexpr, the result can be used in constant initialisers.
template <typename T, int N>
constexpr int32_t count_of(const T (&)[N]) {
  // N counts elements, not bytes, and is at least 1, since standard C++ has no zero-length arrays.
  // A track or release without any rows would need a null pointer and a literal 0 instead of this
  // helper.
  return N;
}

}  // namespace

// Joins each step array to its length, which hask_step relies on as its loop bound. The step
// arrays have internal linkage, so other source files reach them through the pointers here; they
// last as long as the program and must not be freed. More rows than HASK_TRACK_COUNT is a compile
// error, while fewer compiles and leaves empty entries at the end. The id "first-hask" names both
// this first track and step 1 inside it, so track ids and step ids have to be looked up
// separately.
const HaskTrack HASK_TRACKS[HASK_TRACK_COUNT] = {
    {"first-hask", "FIRST HASK", T_FIRST, count_of(T_FIRST)},
    {"shape-it", "SHAPE IT", T_SHAPE, count_of(T_SHAPE)},
    {"going-back", "GOING BACK", T_BACK, count_of(T_BACK)},
    {"inputs", "INPUTS", T_INPUTS, count_of(T_INPUTS)},
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Release notes
// ---------------------------------------------------------------------------------------------

namespace {

// Shared by the three newest rows of HASK_RELEASES; the older rows hold nullptr in that place.
// Code that shows a release must test the pointer before using it as a string. The pointer itself
// is constexpr as well as the characters it points to, so it can stand in a constant initialiser.
constexpr const char* kReleaseLink = "https://pennfold.example/hask";

// Twelve notes from thirteen string literals. The fifth note is split over two lines, and the
// compiler joins neighbouring literals that have no comma between them; the parentheses mark that
// join as intended. The space before the break is part of the text and keeps "at the" and "top."
// apart. Elsewhere in these lists a forgotten comma would join two notes in the same way without
// an error, and count_of would report one fewer.
const char* const ITEMS_1_4_0[] = {
    "The input has its chain: tuner, voice polish, four plugin slots, filter, limit, and a gate you drag.",
    "Broadcast stations from the family show up as inputs.",
    "Every take is written out as words. The library shows the first ones.",
    "Takes carry an ID. Name a session and its takes follow: click the name, F2, or right-click RENAME.",
    ("Sessions open in place. The takes slide in under the row; the wheel scrolls and the open one sticks at the "
     "top."),
    "Record while a take plays and it lays over it. A stack plays together; right-click to open it in kelp.",
    "Tag takes and sessions 1 to 9. One list for every app.",
    "BARS under the player: drag a block out as a WAV. Right-click a wave to split it in two.",
    "Export a take or a session as a square video.",
    "The room listens in three bands: floor the lows, walls the mids, sky the highs. Stars when it rests.",
    "CONNECT sends your sessions and words to a database of yours.",
    "Everything hask does can be called by an agent.",
};
// Both the strings and the pointers to them are const, as in all the note lists, so no entry can
// be redirected at run time. The order of the rows is the order in which a reader walking the
// array from 0 meets them.
const char* const ITEMS_1_3_10[] = {
    "The room takes your colours: pick each band's colour in the options.",
    "Walls and sky keep their colours between runs.",
    "The floor glows in the colour of the lows.",
    "A colour can be reset with a double-click.",
    "The TINY theme keeps its greys.",
};
const char* const ITEMS_1_3_9[] = {
    "The window can be as wide as your screen; the tape stretches with it.",
    "The side panel stays at its width while the view grows.",
    "The library drawer remembers its width.",
    "Docked drawers push the window out instead of squeezing the view.",
    "The scope keeps its scale when the window is resized.",
};
// Two rows, so count_of gives 2 and the release row carries that number with the pointer. Adding a
// line here needs no other edit, because the count follows the array.
const char* const ITEMS_1_3_8[] = {
    "The room has depth: the walls lean in as the mids rise.",
    "The stage rests quietly when nothing plays.",
};
const char* const ITEMS_1_3_7[] = {
    "Favourites in the files tab, shared with every app of the family.",
    "A star beside a folder keeps it at the top.",
    "Favourites that went missing are shown dimmed instead of vanishing.",
};
const char* const ITEMS_1_3_6[] = {
    "The sky is built from blocks that light with the highs.",
    "Blocks fall slower when the sound rests.",
    "Reduce motion keeps the blocks still.",
};
// The FILES help page describes the same behaviour, that a file plays where it is without a copy.
// The help pages tell how things work now, so a change in behaviour belongs there and in a new
// release's list rather than in this one.
const char* const ITEMS_1_3_5[] = {
    "A files tab in the library browses the disk.",
    "Files play where they are, without a copy.",
    "Enter on a file opens it to cut into takes.",
};
// The longest list of the 1.3 releases, with eight rows against two in 1.3.8. Lengths vary from 1
// to 12 over the whole history, so a display has to use each release's own count and can't assume
// a fixed number of lines.
const char* const ITEMS_1_3_4[] = {
    "Walls on the stage move with the mids.",
    "The floor follows the lows.",
    "The walls keep their shape when the window changes size.",
    "The stage draws less when the window is hidden.",
    "Wall brightness follows the level, not the gain.",
    "Quiet passages fade the walls out slowly.",
    "The stage can be turned off in the options.",
    "Walls no longer flicker at the loop point.",
};
const char* const ITEMS_1_3_3[] = {
    "Clicks on buttons land where the pointer is, not a frame later.",
    "Double-click a fader to reset it.",
    "Right-click opens a menu on takes and sessions.",
    "Buttons press down while held.",
    "A click on the tape seeks even while it plays.",
    "Clicks outside a menu close it without doing anything else.",
};
const char* const ITEMS_1_3_2[] = {
    "The view calms down when nothing happens.",
    "Animations pause while the window is hidden.",
    "Less work per frame while idle.",
    "The meters fall more gently.",
};
const char* const ITEMS_1_3_1[] = {
    "A light from the top follows the beat.",
    "The light dims when the sound rests.",
    "The light takes the colour of the highs.",
};
const char* const ITEMS_1_3_0[] = {
    "The stage: playing turns the view into a room that listens.",
    "Floor, walls and sky on the low, middle and high bands.",
    "The stage follows the library's player.",
    "Esc leaves the stage and returns to the scope.",
};
// The same promise stands in the help page THE FIRST ONE: the session that comes with a new
// install doesn't return once it is deleted.
const char* const ITEMS_1_2_1[] = {
    "A new install comes with one session in the library.",
    "Deleted, the first session stays gone.",
};
const char* const ITEMS_1_2_0[] = {
    "Open a file and cut it into takes with the recording's own line.",
    "Ctrl-O, the plus in the library or a drop opens a file.",
    "Enter keeps the cut as a reference session.",
    "Reference sessions play from the source file without copying it.",
};
const char* const ITEMS_1_1_16[] = {
    "The visuals can run on their own, without recording.",
    "The side panel can be hidden for a clean view.",
};
const char* const ITEMS_1_1_15[] = {
    "Left and right move through a take five seconds at a time.",
    "Return goes back to the start.",
    "The player remembers where it stopped.",
    "Continue picks a session up where it ended.",
};
// A single note still has to be an array. Written as a plain const char* it would not match
// count_of, and HASK_ITEMS would fail to compile.
const char* const ITEMS_1_1_14[] = {
    "Zoom out to see the whole tape.",
};
const char* const ITEMS_1_1_13[] = {
    "SCALE: Shift and scroll zooms the scope.",
};
const char* const ITEMS_1_1_12[] = {
    "Neutral greys throughout.",
    "Red only for recording.",
    "Blue only for inputs.",
    "Text is brighter on dark panels.",
};
const char* const ITEMS_1_1_11[] = {
    "Fixed a take that could end a moment early.",
};
const char* const ITEMS_1_1_10[] = {
    "The tape draws its peaks as mountains.",
    "Quiet parts stay visible.",
};
// Explains the dashed line that the help page THE LINE mentions: the gate opens at one level and
// lets go at another, and scrolling over the dashed line moves the second one.
const char* const ITEMS_1_1_9[] = {
    "GATE OUT: the gate lets go at its own line.",
    "The dashed line shows where the gate closes.",
    "Scroll over the dashed line to move it.",
};
const char* const ITEMS_1_1_8[] = {
    "Drag sideways in the scope to set the hold.",
};
// Three looks of four faders make twelve settings in all. The SETTINGS help page gives the same
// numbers and the same Tab and H keys, so the two texts agree as they stand.
const char* const ITEMS_1_1_7[] = {
    "The settings sit beside the scope instead of over it.",
    "Three looks of four faders each.",
    "Tab steps through the looks.",
    "H puts the settings away.",
    "The scope widens when the settings are away.",
};
const char* const ITEMS_1_1_6[] = {
    "Larger text in the library.",
    "Numbers line up in columns.",
    "Times read as minutes and seconds.",
    "Toasts stay a little longer.",
};
const char* const ITEMS_1_1_5[] = {
    "Takes in the library show their length.",
    "A session shows how many takes it holds.",
    "Takes play one after another.",
    "Delete removes a take after a yes.",
    "Takes are named by session and number.",
    "The newest session is at the top.",
};
const char* const ITEMS_1_1_4[] = {
    "The player at the foot of the library.",
    "Space plays and pauses.",
    "The player shows the wave of what it plays.",
    "Click the wave to seek.",
    "Loop a take with its region.",
};
const char* const ITEMS_1_1_3[] = {
    "Right-click a take for its menu.",
    "Rename from the menu.",
    "Reveal a take in the file manager.",
    "Copy a take's path.",
    "Delete from the menu.",
};
const char* const ITEMS_1_1_2[] = {
    "Panes can pop out into windows of their own.",
    "Popped-out panes remember where they were.",
    "Re-attach brings a pane back.",
    "The options pane can be moved by its title.",
    "Esc closes the top pane.",
};
// These keys appear again in the help pages: five steps with Shift under THE LINE, G and L under
// BY HAND, M and N under MONITOR.
const char* const ITEMS_1_1_1[] = {
    "? shows every key.",
    "Buttons show their keys as hints.",
    "The arrow keys move the line.",
    "Shift moves five times as far.",
    "G holds the gate, L latches it.",
    "M monitors, N normalises for the ears.",
};
// The oldest list, and the last row of HASK_RELEASES points to it. There is no terminating null
// entry after the eighth note, here or in any other list, so reading must stop at the count.
const char* const ITEMS_1_1_0[] = {
    "hask CORVA: a recorder that listens and keeps what it hears.",
    "Arm with Space; sound opens the gate.",
    "Pre-roll keeps the start of every sound.",
    "Takes land in dated session folders.",
    "A take is on disk the moment it seals.",
    "The scope shows the last six seconds.",
    "The library lists every session.",
    "Runs without a window with --headless.",
};

}  // namespace

// Expands to two initialisers, the array and its length, so HASK_ITEMS(ITEMS_1_3_8) becomes
// ITEMS_1_3_8, count_of(ITEMS_1_3_8) and fills two neighbouring fields. A function call could give
// only one value. Naming the array once keeps the pointer and the count from coming from different
// lists. The macro is undefined after the table so that the name doesn't reach further down.
#define HASK_ITEMS(name) name, count_of(name)

// Newest release first, and the position alone carries that order. Sorting by the version text
// would break it, since "1.3.10" compares lower than "1.3.9" character by character. The second
// field is display text in two forms, a full day in the first two rows and month and year in the
// rest, so it can't be parsed or sorted as one format. A new release needs its own list above, a
// row at the top here, and room in HASK_RELEASE_COUNT: 31 rows are filled now, a smaller count
// won't compile, and a larger one leaves empty entries at the end. Nothing checks that a version
// string and its list belong together.
const HaskRelease HASK_RELEASES[HASK_RELEASE_COUNT] = {
    {"1.4.0", "2026-10-18", "IT HEARS YOU", HASK_ITEMS(ITEMS_1_4_0), kReleaseLink},
    {"1.3.10", "2026-10-08", "YOUR ROOM. YOUR COLORS.", HASK_ITEMS(ITEMS_1_3_10), kReleaseLink},
    {"1.3.9", "Oct 2026", "WIDE", HASK_ITEMS(ITEMS_1_3_9), kReleaseLink},
    {"1.3.8", "Oct 2026", "ROOM", HASK_ITEMS(ITEMS_1_3_8), nullptr},
    {"1.3.7", "Oct 2026", "FAVORITES", HASK_ITEMS(ITEMS_1_3_7), nullptr},
    {"1.3.6", "Oct 2026", "BLOCKS", HASK_ITEMS(ITEMS_1_3_6), nullptr},
    {"1.3.5", "Oct 2026", "FILES", HASK_ITEMS(ITEMS_1_3_5), nullptr},
    {"1.3.4", "Oct 2026", "WALLS", HASK_ITEMS(ITEMS_1_3_4), nullptr},
    {"1.3.3", "Oct 2026", "CLICK", HASK_ITEMS(ITEMS_1_3_3), nullptr},
    {"1.3.2", "Oct 2026", "CHILL", HASK_ITEMS(ITEMS_1_3_2), nullptr},
    {"1.3.1", "Oct 2026", "TOP LIGHT", HASK_ITEMS(ITEMS_1_3_1), nullptr},
    {"1.3.0", "Oct 2026", "THE STAGE", HASK_ITEMS(ITEMS_1_3_0), nullptr},
    {"1.2.1", "Oct 2026", "ONE ON THE HOUSE", HASK_ITEMS(ITEMS_1_2_1), nullptr},
    {"1.2.0", "Oct 2026", "BRING YOUR OWN SOUND", HASK_ITEMS(ITEMS_1_2_0), nullptr},
    {"1.1.16", "Oct 2026", "JUST THE VISUALS", HASK_ITEMS(ITEMS_1_1_16), nullptr},
    {"1.1.15", "Oct 2026", "BACK AND FORTH", HASK_ITEMS(ITEMS_1_1_15), nullptr},
    {"1.1.14", "Oct 2026", "ZOOM OUT", HASK_ITEMS(ITEMS_1_1_14), nullptr},
    {"1.1.13", "Oct 2026", "SCALE", HASK_ITEMS(ITEMS_1_1_13), nullptr},
    {"1.1.12", "Oct 2026", "NEUTRAL", HASK_ITEMS(ITEMS_1_1_12), nullptr},
    {"1.1.11", "Oct 2026", "OOPS", HASK_ITEMS(ITEMS_1_1_11), nullptr},
    {"1.1.10", "Oct 2026", "MOUNTAINS", HASK_ITEMS(ITEMS_1_1_10), nullptr},
    {"1.1.9", "Oct 2026", "GATE OUT", HASK_ITEMS(ITEMS_1_1_9), nullptr},
    {"1.1.8", "Oct 2026", "SIDEWAYS", HASK_ITEMS(ITEMS_1_1_8), nullptr},
    {"1.1.7", "Oct 2026", "SIDE BY SIDE", HASK_ITEMS(ITEMS_1_1_7), nullptr},
    {"1.1.6", "Oct 2026", "EASIER TO READ", HASK_ITEMS(ITEMS_1_1_6), nullptr},
    {"1.1.5", "Oct 2026", "TAKES", HASK_ITEMS(ITEMS_1_1_5), nullptr},
    {"1.1.4", "Oct 2026", "THE PLAYER", HASK_ITEMS(ITEMS_1_1_4), nullptr},
    {"1.1.3", "Oct 2026", "RIGHT-CLICK", HASK_ITEMS(ITEMS_1_1_3), nullptr},
    {"1.1.2", "Oct 2026", "POP-OUTS", HASK_ITEMS(ITEMS_1_1_2), nullptr},
    {"1.1.1", "Oct 2026", "KEYS", HASK_ITEMS(ITEMS_1_1_1), nullptr},
    {"1.1.0", "Oct 2026", "HASK CORVA", HASK_ITEMS(ITEMS_1_1_0), nullptr},
};

#undef HASK_ITEMS

// ---------------------------------------------------------------------------------------------
// [SECTION] Lookup
// ---------------------------------------------------------------------------------------------

const HaskTrainStep* hask_step(int32_t number) {
  // Walks the tracks in table order and each track's steps in array order, and returns the first
  // match. For 11 it passes the four steps of T_FIRST and the three of T_SHAPE, then stops at the
  // third row of T_BACK, "layer". If two steps shared a number, the later one could never be
  // found. The result points into the constant step array and not at a local copy, so it stays
  // valid after the return and the caller must not free it. With 26 steps in all, a plain scan
  // needs no index that would have to be kept in step with the arrays.
  for (const HaskTrack& track : HASK_TRACKS)
    for (int32_t i = 0; i < track.count; ++i)
      if (track.steps[i].number == number) return &track.steps[i];
  // Reached for any number no step carries, such as -1 or 26, after every step has been compared.
  // Callers must test for null before reading the step.
  return nullptr;
}
