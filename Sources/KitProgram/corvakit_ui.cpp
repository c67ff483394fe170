// corvakit_ui: the gallery's interface exhibits — the text field, tooltips with the pull-out card
// and a gem cursor, the marquee over a grid, the corridor and space visuals driven by a sound's
// bands, and the XY pad treating a playing sound — and the shell commands `tray` (puts an item in
// the status bar until Ctrl-C, printing its events) and `xy` (treats a sound file with the XY pad
// at a fixed position into a WAV). Main thread only.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "corva_audio.h"
#include "corva_corridor.h"
#include "corva_draw.h"
#include "corva_event.h"
#include "corva_field.h"
#include "corva_gem.h"
#include "corva_glyph.h"
#include "corva_player.h"
#include "corva_space.h"
#include "corva_spectrum.h"
#include "corva_tip.h"
#include "corva_tray.h"
#include "corva_xy.h"
#include "corvakit_cli.h"
#include "corvakit_gallery.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] A playing sound shared by the sound-driven exhibits
// [SECTION] TEXT FIELD
// [SECTION] TOOLTIP AND CARD
// [SECTION] MARQUEE
// [SECTION] CORRIDOR
// [SECTION] SPACE
// [SECTION] XY PAD
// [SECTION] Commands

namespace {

const float kInk[4] = {0.86f, 0.88f, 0.9f, 1};
const float kDimInk[4] = {0.55f, 0.58f, 0.62f, 1};
const float kAccent[4] = {0.31f, 0.76f, 0.97f, 1};
const float kTile[4] = {0.12f, 0.13f, 0.15f, 1};
const float kTileLit[4] = {0.2f, 0.38f, 0.5f, 1};

// Draws one line of small dim text with its left end at x and y. The exhibits use it for captions
// and for the line that names the sound.
void label(CorvakitGalleryHost* h, const char* text, float x, float y) {
  corva_glyph_draw(h->glyphs, h->draw, kCorvaGlyphUi, text, 600, 0, x, y, 11, kDimInk);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] A playing sound shared by the sound-driven exhibits
// ---------------------------------------------------------------------------------------------

// A sound played through the kit's player and pulled block by block on the main thread at the
// frame's pace (the gallery has no output device): the exhibits see its blocks, levels and bands.
struct Sound {
  CorvaPlayer player;
  // Owned by pointer, so it is freed together with the Sound. The player is not covered by this:
  // sound_free has to empty it before the exhibit is deleted.
  std::unique_ptr<CorvaSpectrum> spectrum{new CorvaSpectrum};
  // Oldest sample first. sound_pull shifts the array left and writes the new samples at the end,
  // so the spectrum sees one unbroken stretch of about 43 ms at 48000 Hz.
  float recent[2048] = {};  // the latest mono samples
  // A copy of the spectrum's bars taken at the end of sound_pull; an exhibit that wants this
  // frame's bands must pull first.
  float bars[kCorvaSpectrumBars] = {};
  // A smoothed peak from 0 to 1, not an average of the signal.
  float level = 0;
  std::string name;
};

// The made-up sound, the player's rendering, the spectrum and the pad's DSP share this rate, so a
// block of n frames lasts equally long for each of them.
constexpr double kRate = 48000;

// A made-up sound for when no file was given: a slow chord with a pulse and a rising sweep.
CorvaAudio* made_up_sound() {
  // Returns a buffer that the caller takes over, or null when the samples can't be allocated.
  // Samples are interleaved: 8 s at 48000 Hz is 384000 frames, so 768000 floats.
  auto* a = new CorvaAudio{};
  a->channels = 2;
  a->rate = kRate;
  a->frames = (int64_t)(8 * kRate);
  a->samples = (float*)calloc((size_t)a->frames * 2, sizeof(float));
  if (!a->samples) {
    delete a;
    return nullptr;
  }
  const double tones[3] = {110, 165, 220};
  for (int64_t i = 0; i < a->frames; i++) {
    const double t = (double)i / kRate;
    // Beats twice a second between 0 and 1: 1 at t = 0, 0 at t = 0.25, and 1 again at t = 0.5.
    const double pulse = 0.5 + 0.5 * std::cos(2 * M_PI * 2 * t);
    double v = 0;
    for (double f : tones) v += 0.12 * std::sin(2 * M_PI * f * t);
    // The phase is 200t + 400t², so the pitch heard is its slope, 200 + 800t: from 200 Hz up to
    // 6600 Hz at 8 s. At the end the phase is 3400 * 8 = 27200 whole turns, and the chord's tones
    // and the pulse also end on whole turns, so the loop joins without a jump in level.
    v += 0.15 * pulse * std::sin(2 * M_PI * (200 + 400 * t) * t);
    // The sum stays within 3 * 0.12 + 0.15 = 0.51 and the gains reach at most 1, so nothing clips.
    // The right gain dips to 0.4 where the left stops at 0.6, which makes the two channels differ
    // between beats.
    a->samples[2 * i] = (float)(v * (0.6 + 0.4 * pulse));
    a->samples[2 * i + 1] = (float)(v * (0.4 + 0.6 * pulse));
  }
  return a;
}

// Leaves the exhibit with something to show before a file is dropped. The player must be
// initialised before looping is set and the sound is loaded.
void sound_init(Sound* s) {
  corva_player_init(&s->player);
  corva_spectrum_init(s->spectrum.get());
  corva_player_set_loop(&s->player, true);
  corva_player_load(&s->player, made_up_sound(), true);
  s->name = "A MADE-UP SOUND";
}

// Decodes the whole file before the player is touched, so on failure the present sound and its
// name stay as they were and only the host's status changes.
bool sound_open(Sound* s, CorvakitGalleryHost* host, const char* path) {
  auto* a = new CorvaAudio{};
  // Zeroed so that err[0] tells whether the decoder left a reason; without one the message ends
  // after the path.
  char err[256] = {};
  if (corva_audio_decode(path, a, nullptr, err, sizeof err) != kCorvaDecodeOk) {
    delete a;
    host->status = std::string("CAN'T PLAY ") + path + (err[0] ? std::string(": ") + err : "");
    host->status_error = true;
    return false;
  }
  // From here the buffer belongs to the player and is not deleted in this function. Buffers the
  // player is done with come back through corva_player_retired, which sound_pull checks.
  corva_player_load(&s->player, a, true);
  // Keeps what follows the last slash: "/music/take.wav" shows as "take.wav", and a path without a
  // slash is shown whole.
  const char* slash = strrchr(path, '/');
  s->name = slash ? slash + 1 : path;
  host->status = "PLAYING " + s->name;
  host->status_error = false;
  return true;
}

void sound_free(Sound* s) { corva_player_empty(&s->player); }

// Pulls dt seconds of the sound in blocks of 256 frames; `treat` (may be null) works on each block
// in place. Keeps the recent mono samples, the level and the bands.
template <typename Treat>
void sound_pull(Sound* s, float dt, Treat&& treat) {
  // A buffer replaced by a newly opened sound is handed back here and freed, at most one for each
  // pull.
  if (CorvaAudio* old = corva_player_retired(&s->player)) corva_player_free_buffer(old);
  // At 60 frames a second dt gives 800 frames, pulled as three blocks of 256 and one of 32. A dt
  // of 0 pulls nothing, and the level then sinks towards 0.
  int frames = (int)std::lround(dt * kRate);
  // After a long stall at most 8192 frames, about 0.17 s, are pulled; the rest of the gap is
  // dropped instead of being rendered in one slow burst that would delay the next frame too.
  if (frames > 8192) frames = 8192;
  float l[256], r[256];
  float peak = 0;
  while (frames > 0) {
    const int n = frames < 256 ? frames : 256;
    // Both channels start silent, so whatever the player leaves unwritten is silence and not the
    // previous block again.
    std::memset(l, 0, sizeof l);
    std::memset(r, 0, sizeof r);
    corva_player_render(&s->player, l, r, n, kRate);
    // Runs before the samples are kept and measured, so the level and the bands show the treated
    // sound. A caller that wants the untreated level must measure it inside treat, before changing
    // the block.
    treat(l, r, n);
    // The two ranges overlap, so this has to be memmove. With n = 256 the newest 1792 samples move
    // to the front and the loop below fills the last 256 places.
    std::memmove(s->recent, s->recent + n, sizeof(float) * (2048 - (size_t)n));
    for (int i = 0; i < n; i++) {
      s->recent[2048 - n + i] = 0.5f * (l[i] + r[i]);
      peak = std::fmax(peak, std::fmax(std::fabs(l[i]), std::fabs(r[i])));
    }
    frames -= n;
  }
  // Goes 30% of the way to this pull's peak: from 0 with a steady peak of 1 it reads 0.3, then
  // 0.51, then 0.657. The step is per call, not per second, so the smoothing is quicker at a
  // higher frame rate.
  s->level += (std::fmin(1.0f, peak) - s->level) * 0.3f;
  // Once for each pull and not for each block, also when no new samples came. At 800 new samples a
  // frame, successive windows share most of their samples.
  corva_spectrum_tick(s->spectrum.get(), s->recent, 2048, (float)kRate);
  std::memcpy(s->bars, s->spectrum->bars, sizeof s->bars);
}

// The plain pull for exhibits that only watch the sound: the same work with a treatment that
// leaves the blocks alone.
void sound_pull(Sound* s, float dt) {
  sound_pull(s, dt, [](float*, float*, int) {});
}

// ---------------------------------------------------------------------------------------------
// [SECTION] TEXT FIELD
// ---------------------------------------------------------------------------------------------

struct FieldShow {
  CorvaField name, secret, notes;
  CorvaFieldStyle style;
  // The latest field event in words. It outlives the frame, so field_note can go on showing it
  // when nothing new happens.
  std::string log;
};

void* field_make(CorvakitGalleryHost*) {
  auto* s = new FieldShow;
  corva_field_init(&s->name, 0);
  corva_field_init(&s->secret, 0);
  corva_field_init(&s->notes, 1);
  s->name.placeholder = "A FILE NAME";
  // The lambda captures nothing, so it converts to a plain function pointer; it is there to drop
  // the user pointer, which corva_field_filter_name does not take.
  corva_field_set_filter(&s->name, [](uint32_t cp, void*) { return corva_field_filter_name(cp); }, nullptr);
  s->secret.placeholder = "A SECRET";
  corva_field_set_secret(&s->secret, true);
  s->secret.max_chars = 32;
  s->notes.placeholder = "NOTES: RETURN STARTS A LINE, CTRL-RETURN SUBMITS";
  // Notes is the one field given its own capacity, and for that reason the one that field_destroy
  // frees. A field that gets a capacity here needs a matching free there.
  corva_field_set_capacity(&s->notes, 64 * 1024);
  corva_field_style_default(&s->style);
  return s;
}

void field_destroy(void* self, CorvakitGalleryHost*) {
  auto* s = (FieldShow*)self;
  // The fields lose focus first, while they and the notes' text still exist.
  corva_field_blur(&s->name);
  corva_field_blur(&s->secret);
  corva_field_blur(&s->notes);
  corva_field_free(&s->notes);
  delete s;
}

// Empties one field's event queue into the shared log and then writes the log to the status. When
// several events wait, the last one is what remains readable; f must be one of the three fields of
// s.
void field_note(FieldShow* s, CorvaField* f, const char* which, CorvakitGalleryHost* host) {
  static const char* kNames[] = {"", "CHANGED", "SUBMIT", "CANCEL", "TAB", "SHIFT-TAB", "CLICK OUT"};
  for (int32_t code; (code = corva_field_poll(f)) != 0;) {
    // The names are indexed by event code, so their order must follow the codes. Code 0 ends the
    // loop and never reaches the empty first name; a code above 6 or below 0 shows as "?".
    s->log = std::string(which) + ": " + (code > 0 && code < 7 ? kNames[code] : "?");
    // A submitted text is quoted in the status, except for the secret field, where only the fact
    // of submitting is shown.
    if (code == CORVA_FIELD_SUBMIT && f != &s->secret) s->log += std::string(" \"") + corva_field_text(f) + "\"";
    if (code == CORVA_FIELD_TAB) {
      // Focus goes round: name to secret, secret to notes, notes back to name. The old field is
      // blurred before the next is focused, so the two never hold focus together here.
      CorvaField* next = f == &s->name ? &s->secret : (f == &s->secret ? &s->notes : &s->name);
      corva_field_blur(f);
      corva_field_focus(next, true, host->now);
    }
  }
  host->status = s->log;
  host->status_error = false;
}

void field_frame(void* self, CorvakitGalleryHost* h, const float* r) {
  auto* s = (FieldShow*)self;
  // Leaves a margin of 24 on both sides and stops growing at 440: an area 400 wide gives fields of
  // 352, one 600 wide gives 440.
  const float x = r[0] + 24, y = r[1] + 44, w = std::fmin(440.0f, r[2] - 48);
  // Tests the pointer against the box stored in the field itself. The left and top edges count as
  // inside, the right and bottom ones do not.
  auto over = [&](const CorvaField& f) {
    return h->pointer_x >= f.box[0] && h->pointer_y >= f.box[1] && h->pointer_x < f.box[0] + f.box[2] &&
           h->pointer_y < f.box[1] + f.box[3];
  };
  label(h, "NAME (NO / : * ? \" < > | \\)", x, y);
  corva_field_draw(h->draw, h->glyphs, &s->name, &s->style, over(s->name), h->snapshot, x, y + 16, w, 28, h->now);
  label(h, "SECRET (NEVER COPIED)", x, y + 56);
  corva_field_draw(h->draw, h->glyphs, &s->secret, &s->style, over(s->secret), h->snapshot, x, y + 72, w, 28, h->now);
  label(h, "NOTES", x, y + 112);
  corva_field_draw(h->draw, h->glyphs, &s->notes, &s->style, over(s->notes), h->snapshot, x, y + 128, w, 180, h->now);
  char line[96];
  std::snprintf(line, sizeof line, "%d CHARACTERS IN NOTES, %d LINES", (int)s->notes.len, (int)s->notes.nlines);
  corva_glyph_draw(h->glyphs, h->draw, kCorvaGlyphUi, line, 400, 0, x, y + 316, 11, kDimInk);
  field_note(s, &s->name, "NAME", h);
  field_note(s, &s->secret, "SECRET", h);
  field_note(s, &s->notes, "NOTES", h);
}

bool field_event(void* self, CorvakitGalleryHost* h, const CorvaEvent* ev, const float*) {
  auto* s = (FieldShow*)self;
  bool took = false;
  // The call stands before the "or", so a field that takes the event does not keep it from the
  // others. They need it too: a click in one field is a click outside the one that had focus.
  for (CorvaField* f : {&s->name, &s->secret, &s->notes}) took = corva_field_event(f, ev, ev->x, ev->y, h->now) || took;
  return took;
}

bool field_animating(void* self) {
  auto* s = (FieldShow*)self;
  return s->name.focused || s->secret.focused || s->notes.focused;
}

// Replaces the notes with the file's bytes, read whole first. A file that can't be opened leaves
// the notes as they are.
bool field_open(void* self, CorvakitGalleryHost* h, const char* path) {
  auto* s = (FieldShow*)self;
  FILE* f = fopen(path, "rb");
  if (!f) {
    h->status = std::string("CAN'T READ ") + path;
    h->status_error = true;
    return false;
  }
  std::string text;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  fclose(f);
  // Passed as a C string, so a zero byte in the file ends the text at that point.
  corva_field_set(&s->notes, text.c_str());
  return true;
}

// The entries go by position: title, hint, a number, then the functions for make, destroy, open,
// frame, event and animating. A null stands where an exhibit has no such function, as for open in
// the tooltip exhibit and event in the space one.
CORVAKIT_EXHIBIT({"TEXT FIELD", "CLICK A FIELD AND TYPE; DROP A TEXT FILE ON THE NOTES", 300, field_make, field_destroy,
                  field_open, field_frame, field_event, field_animating});

// ---------------------------------------------------------------------------------------------
// [SECTION] TOOLTIP AND CARD
// ---------------------------------------------------------------------------------------------

struct TipShow {
  CorvaTip tip;
  CorvaPullout card;
  CorvaGemFeel feel;
  float gem_x = -1;
  // Where the gem was wanted in the last frame, or -1 before the first one, so that tip_frame
  // starts with a speed of 0 and not with a jump from nowhere.
  float last_px = -1;
  // Set by a press of button 1 that the card did not take, wherever it lands, and handed to the
  // gem in each frame.
  bool held = false;
  int shows = 0;
};

struct Button {
  const char* name;
  const char* tip;
  // Key names parted by tabs, or null for a button without a shortcut.
  const char* keys;
};

// The order matters: tip_event treats index 3 as the button that shows the card, and tip_frame
// loops over exactly four entries.
const Button kButtons[] = {{"RECORD", "Start a take", "Ctrl\tR"},
                           {"LOOP", "Loop the marked span", "L"},
                           {"EXPORT", "Write the take as a file", "Ctrl\tShift\tE"},
                           {"SHOW CARD", "Pull out a notification card", nullptr}};

// Writes x, y, width and height of button i to b. Buttons are 118 wide at steps of 130, so 12
// apart; button 3 starts 24 + 390 = 414 from the left of r. Drawing and clicking both use this,
// which keeps them in agreement.
void button_rect(const float* r, int i, float* b) {
  b[0] = r[0] + 24 + (float)i * 130;
  b[1] = r[1] + 60;
  b[2] = 118;
  b[3] = 30;
}

void* tip_make(CorvakitGalleryHost*) {
  auto* s = new TipShow;
  corva_tip_init(&s->tip);
  corva_pullout_init(&s->card);
  corva_gem_feel_init(&s->feel);
  return s;
}

void tip_destroy(void* self, CorvakitGalleryHost*) {
  auto* s = (TipShow*)self;
  corva_tip_release(&s->tip);
  delete s;
}

void tip_frame(void* self, CorvakitGalleryHost* h, const float* r) {
  auto* s = (TipShow*)self;
  int hovered = -1;
  float b[4];
  for (int i = 0; i < 4; i++) {
    button_rect(r, i, b);
    const bool over = h->pointer_x >= b[0] && h->pointer_y >= b[1] && h->pointer_x < b[0] + b[2] &&
                      h->pointer_y < b[1] + b[3];
    if (over) hovered = i;
    corva_fill_rect(h->draw, b[0], b[1], b[2], b[3], over ? kTileLit : kTile);
    corva_glyph_draw(h->glyphs, h->draw, kCorvaGlyphUi, kButtons[i].name, 600, 1, b[0] + b[2] / 2, b[1] + 8, 11, kInk);
  }
  if (hovered >= 0) {
    // After the loop b holds the last button's rectangle, so the hovered one is worked out again.
    button_rect(r, hovered, b);
    corva_tip_step(&s->tip, hovered, kButtons[hovered].tip, kButtons[hovered].keys, b[0], b[1], b[2], b[3], h->now);
  } else {
    // The tip is stepped without a hovered button too; -1 is how it learns that the pointer has
    // left.
    corva_tip_step(&s->tip, -1, nullptr, nullptr, 0, 0, 0, 0, h->now);
  }
  // A gem cursor on a span: it follows the pointer, waits at the span's ends and squashes with speed.
  const float span_x = r[0] + 24, span_w = std::fmin(520.0f, r[2] - 48), span_y = r[1] + 200;
  label(h, "GEM CURSOR: MOVE OVER THE SPAN, HOLD THE BUTTON TO SPIN IT UP", span_x, span_y - 44);
  const float line[4] = {0.3f, 0.33f, 0.37f, 1};
  corva_fill_rect(h->draw, span_x, span_y, span_w, 1, line);
  // The 22 is the gem's size and has to stay equal to gem.size below, or the room kept at the
  // span's ends won't fit the gem drawn.
  const float room = corva_gem_room(22, 1);
  // A negative pointer position counts as no pointer, and the gem then rests at the middle of the
  // span.
  const float want = h->pointer_x >= 0 ? h->pointer_x : span_x + span_w / 2;
  // In pixels per second, with dt checked to avoid dividing by 0. A move of 10 pixels in 1/60 s is
  // 600, which the step below turns into 600 / 1500 = 0.4; from 1500 up it stays at 1.
  float speed = s->last_px >= 0 && h->dt > 0 ? std::fabs(want - s->last_px) / h->dt : 0;
  s->last_px = want;
  s->gem_x = corva_gem_wait_x(nullptr, span_x, span_w, want, room);
  corva_gem_feel_step(&s->feel, s->held, h->snapshot, h->now, std::fmin(1.0f, speed / 1500));
  CorvaGemMotion m;
  corva_gem_feel_motion(&s->feel, h->snapshot, &m, h->now);
  CorvaGem gem{};
  gem.x = s->gem_x;
  gem.y = span_y - 14;
  gem.size = 22;
  gem.squash = m.squash;
  gem.angle = m.angle;
  gem.bob = m.bob;
  std::memcpy(gem.colour, kAccent, sizeof gem.colour);
  gem.glow = m.gain_hi;
  gem.glow_size = m.gain_lo;
  gem.age = m.age;
  corva_gem_draw(h->draw, &gem);
  corva_pullout_step(&s->card, h->snapshot, h->dt, h->now, r[0] + r[2] - 16, r[1] + 140);
  corva_pullout_draw(h->draw, h->glyphs, &s->card, h->snapshot, h->now);
  // Drawn last, so the tip lies over the buttons, the gem and the card.
  corva_tip_draw(h->draw, h->glyphs, &s->tip, h->snapshot, r[0], r[1], r[2], r[3], h->now);
  if (corva_pullout_take_request(&s->card)) {
    h->status = "THE CARD WAS CLICKED";
    h->status_error = false;
  }
}

bool tip_event(void* self, CorvakitGalleryHost* h, const CorvaEvent* ev, const float* r) {
  auto* s = (TipShow*)self;
  // The card gets the event first; a click it takes neither spins the gem nor reaches a button
  // beneath.
  if (corva_pullout_event(&s->card, ev, 0, 0, 1)) return true;
  if (ev->type == CORVA_EV_DOWN && ev->button == 1) s->held = true;
  if (ev->type == CORVA_EV_UP) s->held = false;
  // A press has already set held by now, so pressing away from the card button spins the gem
  // although the event is reported as not taken.
  if (ev->type != CORVA_EV_DOWN || ev->button != 1) return false;
  float b[4];
  button_rect(r, 3, b);
  if (ev->x >= b[0] && ev->y >= b[1] && ev->x < b[0] + b[2] && ev->y < b[1] + b[3]) {
    char text[64];
    // Counted up before printing, so the first card says "take 1 is ready".
    std::snprintf(text, sizeof text, "take %d is ready", ++s->shows);
    corva_pullout_show(&s->card, "new take", text, nullptr, nullptr, h->now);
    corva_gem_feel_arm(&s->feel, h->now);
    return true;
  }
  return false;
}

bool tip_animating(void*) { return true; }

CORVAKIT_EXHIBIT({"TOOLTIP AND CARD", "REST ON A BUTTON FOR ITS TIP; SHOW CARD PULLS OUT A CARD", 310, tip_make,
                  tip_destroy, nullptr, tip_frame, tip_event, tip_animating});

// ---------------------------------------------------------------------------------------------
// [SECTION] MARQUEE
// ---------------------------------------------------------------------------------------------

struct MarqueeShow {
  CorvaMarquee band;
  float scroll = 0;
  // picked is the selection left by the last release, touched is what the band covers in this
  // frame. Both hold 12 * 30 = 360 entries and are indexed up to kCols * kRows, so these sizes
  // must change along with those constants.
  std::vector<bool> picked = std::vector<bool>(12 * 30, false);
  std::vector<bool> touched = std::vector<bool>(12 * 30, false);
  int touched_n = 0;
};

constexpr int kCols = 12, kRows = 30;
constexpr float kCell = 44, kGap = 8;

// Writes tile i's rectangle to t: on screen when given the present scroll, in content space when
// given 0. Tile 13 is column 1 of row 1, so it sits at 24 + 52 = 76 across and 40 + 52 = 92 down
// from r, less the scroll.
void tile_rect(const float* r, int i, float scroll, float* t) {
  t[0] = r[0] + 24 + (float)(i % kCols) * (kCell + kGap);
  t[1] = r[1] + 40 + (float)(i / kCols) * (kCell + kGap) - scroll;
  t[2] = t[3] = kCell;
}

void* marquee_make(CorvakitGalleryHost*) {
  auto* s = new MarqueeShow;
  corva_marquee_init(&s->band);
  return s;
}

void marquee_destroy(void* self, CorvakitGalleryHost*) { delete (MarqueeShow*)self; }

void marquee_frame(void* self, CorvakitGalleryHost* h, const float* r) {
  auto* s = (MarqueeShow*)self;
  const float view[4] = {r[0], r[1] + 32, r[2], r[3] - 64};
  // The furthest scroll. The rows take 30 * 52 = 1560, and the extra 16 leaves a gap under the
  // last one: with r 600 high the view is 536 and the limit 1576 - 536 = 1040. The scroll case in
  // marquee_event repeats this sum and must agree with it.
  const float most = std::fmax(0.0f, (float)kRows * (kCell + kGap) + 16 - view[3]);
  // The band lives in content space: content y = screen y + scroll.
  const float speed = corva_marquee_edge(&s->band, view[0], view[1] + s->scroll, view[2], view[3]);
  if (speed != 0) {
    const float before = s->scroll;
    s->scroll = std::fmin(most, std::fmax(0.0f, s->scroll + speed * h->dt));
    // The pointer is still but the content moved under it, so the band's moving corner follows by
    // the same amount. The clamped difference is used, so at either end of the grid the band stops
    // growing.
    corva_marquee_drag(&s->band, s->band.cur[0], s->band.cur[1] + (s->scroll - before));
  }
  int touched = 0;
  float t[4];
  for (int i = 0; i < kCols * kRows; i++) {
    tile_rect(r, i, 0, t);
    s->touched[(size_t)i] = corva_marquee_touches(&s->band, t[0], t[1], t[2], t[3]);
    touched += s->touched[(size_t)i];
  }
  // Goes by the number of tiles touched, compared with the last frame's, and not by which tiles
  // they are.
  if (touched != s->touched_n) corva_marquee_kick(&s->band);
  s->touched_n = touched;
  corva_draw_clip(h->draw, view);
  for (int i = 0; i < kCols * kRows; i++) {
    tile_rect(r, i, s->scroll, t);
    // Tiles wholly above or below the view are skipped. Those partly inside are drawn, and the
    // clip set above cuts them at its edge.
    if (t[1] + t[3] < view[1] || t[1] > view[1] + view[3]) continue;
    const bool lit = s->touched[(size_t)i] || s->picked[(size_t)i];
    corva_fill_rect(h->draw, t[0], t[1], t[2], t[3], lit ? kTileLit : kTile);
  }
  corva_marquee_step(&s->band, h->snapshot, h->dt);
  float ox, oy;
  corva_draw_origin_get(h->draw, &ox, &oy);
  const float scale = corva_draw_scale(h->draw);
  // The origin is in scaled units while scroll is not, hence the factor: a scroll of 100 at scale
  // 2 lifts the origin by 200. It must be put back after the band, or later drawing would be
  // shifted as well.
  corva_draw_origin(h->draw, ox, oy - s->scroll * scale);  // draw the band in content space
  // The clip is given in content space too; with the origin lifted by the scroll it falls exactly
  // on the view.
  const float content_clip[4] = {view[0], view[1] + s->scroll, view[2], view[3]};
  corva_marquee_draw(h->draw, &s->band, content_clip, h->snapshot, kAccent, h->now);
  corva_draw_origin(h->draw, ox, oy);
  corva_draw_clip(h->draw, r);
}

bool marquee_event(void* self, CorvakitGalleryHost* h, const CorvaEvent* ev, const float* r) {
  auto* s = (MarqueeShow*)self;
  const float cx = ev->x, cy = ev->y + s->scroll;
  switch (ev->type) {
    case CORVA_EV_DOWN:
      // Other buttons and presses in the 32 pixels above the grid are left to the host.
      if (ev->button != 1 || ev->y < r[1] + 32) return false;
      corva_marquee_press(&s->band, cx, cy, h->now);
      return true;
    case CORVA_EV_MOVE: return corva_marquee_drag(&s->band, cx, cy);
    case CORVA_EV_UP: {
      if (!s->band.held) return false;
      float rect[4];
      // A release that gives no rectangle, so nothing to select with, clears the earlier
      // selection.
      if (!corva_marquee_release(&s->band, rect, h->now)) {
        std::fill(s->picked.begin(), s->picked.end(), false);
        h->status = "NOTHING SELECTED";
        return true;
      }
      int n = 0;
      float t[4];
      for (int i = 0; i < kCols * kRows; i++) {
        tile_rect(r, i, 0, t);
        // Strict comparisons: a tile that merely shares an edge with the rectangle is not
        // selected. The result replaces the old selection and does not add to it.
        const bool in = rect[0] + rect[2] > t[0] && t[0] + t[2] > rect[0] && rect[1] + rect[3] > t[1] &&
                        t[1] + t[3] > rect[1];
        s->picked[(size_t)i] = in;
        n += in;
      }
      h->status = std::to_string(n) + " TILES SELECTED";
      h->status_error = false;
      return true;
    }
    case CORVA_EV_SCROLL: {
      const float most = std::fmax(0.0f, (float)kRows * (kCell + kGap) + 16 - (r[3] - 64));
      const float before = s->scroll;
      // Precise devices scroll by dy itself, others by 40 for each unit: dy = -1 moves 40 further
      // down the grid. The result is kept between 0 and the limit.
      s->scroll = std::fmin(most, std::fmax(0.0f, s->scroll - ev->dy * (ev->precise ? 1 : 40)));
      corva_marquee_scroll(&s->band, 0, 0);  // the band is in content space already
      if (s->band.held) corva_marquee_drag(&s->band, s->band.cur[0], s->band.cur[1] + (s->scroll - before));
      return true;
    }
    default: return false;
  }
}

bool marquee_animating(void* self) {
  auto* s = (MarqueeShow*)self;
  // While the band is held, frames must keep coming even without events, because scrolling at the
  // edge happens in marquee_frame.
  return s->band.held || corva_marquee_visible(&s->band, 1e18) || s->band.release_t >= 0;
}

CORVAKIT_EXHIBIT({"MARQUEE", "DRAG OVER THE GRID TO SELECT; DRAG TO AN EDGE TO SCROLL", 320, marquee_make,
                  marquee_destroy, nullptr, marquee_frame, marquee_event, marquee_animating});

// ---------------------------------------------------------------------------------------------
// [SECTION] CORRIDOR
// ---------------------------------------------------------------------------------------------

struct CorridorShow {
  Sound sound;
  CorvaCorridor corridor;
};

void* corridor_make(CorvakitGalleryHost*) {
  auto* s = new CorridorShow;
  sound_init(&s->sound);
  corva_corridor_init(&s->corridor, 24, 48);
  return s;
}

void corridor_destroy(void* self, CorvakitGalleryHost*) {
  auto* s = (CorridorShow*)self;
  sound_free(&s->sound);
  delete s;
}

bool corridor_open(void* self, CorvakitGalleryHost* h, const char* path) {
  return sound_open(&((CorridorShow*)self)->sound, h, path);
}

void corridor_frame(void* self, CorvakitGalleryHost* h, const float* r) {
  auto* s = (CorridorShow*)self;
  // Must come before the push, which would otherwise add the last frame's bands again.
  sound_pull(&s->sound, h->dt);
  // Each frame a row of the sound's bands, low to high.
  corva_corridor_push(&s->corridor, s->sound.bars, kCorvaSpectrumBars, h->now);
  const float x = r[0], y = r[1] + 32, w = r[2], hh = r[3] - 64;
  corva_corridor_draw(h->draw, &s->corridor, h->snapshot, x, y, w, hh, kAccent, h->now);
  // The exhibit's own clip is set again after the corridor's drawing and before the label.
  corva_draw_clip(h->draw, r);
  static const char* kModes[] = {"SIDE WALLS", "FLOOR AND CEILING", "ALL FOUR WALLS"};
  const std::string line = s->sound.name + " - " + kModes[s->corridor.mode] + " (CLICK FOR THE NEXT)";
  label(h, line.c_str(), r[0] + 16, r[1] + 34);
}

bool corridor_event(void* self, CorvakitGalleryHost*, const CorvaEvent* ev, const float*) {
  auto* s = (CorridorShow*)self;
  if (ev->type != CORVA_EV_DOWN || ev->button != 1) return false;
  // Steps through 0, 1, 2 and back to 0. The 3 must match the number of names in corridor_frame,
  // which uses the mode as an index.
  s->corridor.mode = (s->corridor.mode + 1) % 3;
  return true;
}

// Shared by the exhibits with a sound. Their sound moves on only when their frame function pulls
// it, so without steady frames it would stand still.
bool always(void*) { return true; }

CORVAKIT_EXHIBIT({"CORRIDOR", "DROP A SOUND FILE: ITS BANDS BUILD THE WALLS", 330, corridor_make, corridor_destroy,
                  corridor_open, corridor_frame, corridor_event, always});

// ---------------------------------------------------------------------------------------------
// [SECTION] SPACE
// ---------------------------------------------------------------------------------------------

struct SpaceShow {
  Sound sound;
  CorvaStar stars[kCorvaStars];
  CorvaSpaceLook look;
  float pan = 0;
};

void* space_make(CorvakitGalleryHost*) {
  auto* s = new SpaceShow;
  sound_init(&s->sound);
  corva_starfield_init(s->stars);
  corva_space_look_default(&s->look);
  return s;
}

void space_destroy(void* self, CorvakitGalleryHost*) {
  auto* s = (SpaceShow*)self;
  sound_free(&s->sound);
  delete s;
}

bool space_open(void* self, CorvakitGalleryHost* h, const char* path) {
  return sound_open(&((SpaceShow*)self)->sound, h, path);
}

void space_frame(void* self, CorvakitGalleryHost* h, const float* r) {
  auto* s = (SpaceShow*)self;
  sound_pull(&s->sound, h->dt);
  // The low bands push the sky along; the high ones tint the nebula.
  float low = 0, high = 0;
  // The loudest bar of each range counts, so one strong band is enough and quiet neighbours don't
  // thin it out. Bars 60 to 139 have no effect here.
  for (int i = 0; i < 60; i++) low = std::fmax(low, s->sound.bars[i]);
  for (int i = 140; i < kCorvaSpectrumBars; i++) high = std::fmax(high, s->sound.bars[i]);
  // Silence still drifts at 0.01 a second; a low bar at 1 makes it 0.09. Multiplying by dt keeps
  // the speed the same at different frame rates.
  s->pan += h->dt * (0.01f + 0.08f * low);
  const float base[4] = {0.3f, 0.76f, 0.72f, 1};
  // Mixed afresh from base in each frame, so the tint can't build up. It goes at most 40% of the
  // way to 0.95 when high is 1: red then becomes 0.3 + 0.65 * 0.4 = 0.56.
  for (int i = 0; i < 3; i++) s->look.nebula[i] = base[i] + (0.95f - base[i]) * 0.4f * high;
  const float x = r[0], y = r[1] + 32, w = r[2], hh = r[3] - 64;
  // Turns a pointer inside the picture into -1 to 1 on both axes, with 0 at the centre. Outside it
  // no new position is passed on.
  if (h->pointer_x >= x && h->pointer_y >= y && h->pointer_x < x + w && h->pointer_y < y + hh)
    corva_space_pointer((h->pointer_x - x) / w * 2 - 1, (h->pointer_y - y) / hh * 2 - 1);
  const float black[4] = {0.01f, 0.012f, 0.02f, 1};
  corva_fill_rect(h->draw, x, y, w, hh, black);
  // Back to front: the far layer, then the stars, then the near layer over them.
  corva_space_draw_far(h->draw, &s->look, x, y, w, hh, s->pan, 0, h->now);
  corva_space_draw_stars(h->draw, s->stars, x, y, w, hh, s->pan, 0, 1);
  corva_space_draw_near(h->draw, &s->look, x, y, w, hh, s->pan, 0, h->now);
  label(h, s->sound.name.c_str(), r[0] + 16, r[1] + 34);
}

CORVAKIT_EXHIBIT({"SPACE", "DROP A SOUND FILE: ITS LOW BANDS DRIVE THE SKY", 340, space_make, space_destroy, space_open,
                  space_frame, nullptr, always});

// ---------------------------------------------------------------------------------------------
// [SECTION] XY PAD
// ---------------------------------------------------------------------------------------------

struct XyShow {
  Sound sound;
  CorvaXy stick;
  CorvaXyDsp dsp;
  // The position the sound is treated with. It is kept between frames, because corva_xy_step does
  // not report one each time.
  float tx = 0, ty = 0;
  float in_level = 0, out_l = 0, out_r = 0;
  // The pad's centre as of the last xy_frame. xy_event uses it, so clicks are measured from where
  // the pad was last drawn.
  float cx = 0, cy = 0;
};

void* xy_make(CorvakitGalleryHost*) {
  auto* s = new XyShow;
  sound_init(&s->sound);
  corva_xy_init(&s->stick);
  corva_xy_dsp_init(&s->dsp, kRate);
  return s;
}

void xy_destroy(void* self, CorvakitGalleryHost*) {
  auto* s = (XyShow*)self;
  sound_free(&s->sound);
  delete s;
}

bool xy_open(void* self, CorvakitGalleryHost* h, const char* path) { return sound_open(&((XyShow*)self)->sound, h, path); }

// A bar 160 wide for v from 0 to 1. The levels given to it are not capped, so a louder value is
// cut to a full bar here.
void meter(CorvakitGalleryHost* h, float x, float y, float v, const char* name) {
  corva_fill_rect(h->draw, x, y, 160, 8, kTile);
  corva_fill_rect(h->draw, x, y, 160 * std::fmin(1.0f, v), 8, kAccent);
  label(h, name, x + 168, y - 2);
}

void xy_frame(void* self, CorvakitGalleryHost* h, const float* r) {
  auto* s = (XyShow*)self;
  s->cx = r[0] + r[2] / 2;
  s->cy = r[1] + 32 + (r[3] - 64) / 2;
  float x, y;
  bool ended;
  if (corva_xy_step(&s->stick, &x, &y, &ended, h->now, h->dt)) {
    s->tx = x;
    s->ty = y;
  }
  float in_peak = 0, pl = 0, pr = 0;
  // The block is treated in place, so the input peak has to be taken before the DSP runs and the
  // output peaks after it. The position is the one just updated above and holds for the whole
  // pull.
  sound_pull(&s->sound, h->dt, [&](float* l, float* rr, int n) {
    for (int i = 0; i < n; i++) in_peak = std::fmax(in_peak, std::fmax(std::fabs(l[i]), std::fabs(rr[i])));
    corva_xy_dsp_process(&s->dsp, l, rr, l, rr, n, s->tx, s->ty);
    for (int i = 0; i < n; i++) pl = std::fmax(pl, std::fabs(l[i])), pr = std::fmax(pr, std::fabs(rr[i]));
  });
  // The same 30% step for each frame as in sound_pull, so the meters and the sound's level settle
  // alike.
  s->in_level += (in_peak - s->in_level) * 0.3f;
  s->out_l += (pl - s->out_l) * 0.3f;
  s->out_r += (pr - s->out_r) * 0.3f;
  CorvaXyLook look{};
  std::memcpy(look.accent, kAccent, sizeof look.accent);
  const float ground[3] = {0.05f, 0.06f, 0.07f}, line[3] = {0.8f, 0.82f, 0.85f};
  std::memcpy(look.ground, ground, sizeof ground);
  std::memcpy(look.line, line, sizeof line);
  // The pad shows the louder of the two output channels.
  look.level = std::fmax(s->out_l, s->out_r);
  look.time = h->now;
  look.still = h->snapshot;
  // The pad goes first, so that the stick is drawn on top of it.
  corva_xy_draw_pad(h->draw, &s->stick, &look, s->cx, s->cy);
  corva_xy_draw(h->draw, &s->stick, &look, s->cx, s->cy);
  meter(h, r[0] + 16, r[1] + 56, s->in_level, "IN");
  meter(h, r[0] + 16, r[1] + 72, s->out_l, "OUT LEFT");
  meter(h, r[0] + 16, r[1] + 88, s->out_r, "OUT RIGHT");
  char text[128];
  std::snprintf(text, sizeof text, "%s - X %+.2f Y %+.2f (DRAG THE STICK; ARROWS NUDGE; SPACE RECENTRES)",
                s->sound.name.c_str(), s->tx, s->ty);
  label(h, text, r[0] + 16, r[1] + 34);
}

bool xy_event(void* self, CorvakitGalleryHost* h, const CorvaEvent* ev, const float*) {
  auto* s = (XyShow*)self;
  switch (ev->type) {
    // The second argument is the phase: 0 for a press, 1 for a move, 2 for a release. Only a press
    // is limited to button 1.
    case CORVA_EV_DOWN: return ev->button == 1 && corva_xy_pointer(&s->stick, 0, s->cx, s->cy, ev->x, ev->y, h->now);
    case CORVA_EV_MOVE: return corva_xy_pointer(&s->stick, 1, s->cx, s->cy, ev->x, ev->y, h->now);
    case CORVA_EV_UP: return corva_xy_pointer(&s->stick, 2, s->cx, s->cy, ev->x, ev->y, h->now);
    case CORVA_EV_KEY_DOWN:
      // Arrows move the position by 0.1, with up as positive y. A key that isn't listed returns
      // false, which leaves it to the host.
      if (ev->key == CORVA_KEY_LEFT) corva_xy_nudge(&s->stick, -0.1f, 0, h->now);
      else if (ev->key == CORVA_KEY_RIGHT) corva_xy_nudge(&s->stick, 0.1f, 0, h->now);
      else if (ev->key == CORVA_KEY_UP) corva_xy_nudge(&s->stick, 0, 0.1f, h->now);
      else if (ev->key == CORVA_KEY_DOWN) corva_xy_nudge(&s->stick, 0, -0.1f, h->now);
      else if (ev->key == CORVA_KEY_SPACE) corva_xy_recentre(&s->stick, h->now);
      else return false;
      return true;
    default: return false;
  }
}

CORVAKIT_EXHIBIT({"XY PAD", "DROP A SOUND FILE AND DRAG THE STICK", 350, xy_make, xy_destroy, xy_open, xy_frame,
                  xy_event, always});

// ---------------------------------------------------------------------------------------------
// [SECTION] Commands
// ---------------------------------------------------------------------------------------------

volatile sig_atomic_t g_stop = 0;

int run_tray(int argc, char** argv) {
  const CorvakitCommand* self = corvakit_command_find("tray");
  const char* glyph = "♪";
  const char* tip = nullptr;
  int style = 0;
  // 0 means no time limit. The option itself accepts 1 to 86400, so the user can't ask for 0 by
  // mistake.
  int64_t seconds = 0;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--glyph")) {
      // corvakit_option_value gets i by address so that it can step past the value; a null result
      // means the value is missing.
      if (!(glyph = corvakit_option_value(argc, argv, &i))) return corvakit_usage_error(self, "--glyph needs a text");
    } else if (!strcmp(argv[i], "--tip")) {
      if (!(tip = corvakit_option_value(argc, argv, &i))) return corvakit_usage_error(self, "--tip needs a text");
    } else if (!strcmp(argv[i], "--tile")) {
      style = 1;
    } else if (!strcmp(argv[i], "--seconds")) {
      if (!corvakit_parse_int(corvakit_option_value(argc, argv, &i), 1, 86400, &seconds))
        return corvakit_usage_error(self, "--seconds needs a whole number of seconds");
    } else {
      return corvakit_usage_error(self, "unknown argument %s", argv[i]);
    }
  }
  CorvaTray* tray = corva_tray_create("corvakit");
  if (!tray) {
    std::printf("no status bar on this desktop (no StatusNotifierWatcher on the session bus): no item\n");
    // A desktop without a status bar is reported but counts as success, so the exit code is 0.
    return 0;
  }
  corva_tray_set(tray, style, 0xFF4FC2F7u, tip ? tip : "corvakit tray");
  corva_tray_set_glyph(tray, glyph);
  // The first number is what corva_tray_poll returns for a chosen row. Since 0 there means no
  // event and -1 a click, a row that can be chosen needs another number; 4 is the one the loop
  // takes as quit.
  const CorvaTrayRow rows[] = {{1, "Record", false}, {2, "Pause", false}, {0, nullptr, false},
                               {3, "Disabled row", true}, {4, "Quit", false}};
  corva_tray_set_menu(tray, rows, 5);
  std::printf("tray item %s up; Ctrl-C ends it\n", corva__tray_bus_name(tray));
  // Output to a pipe is held back in a buffer, so it is flushed here and after each event to let a
  // reading script see it at once.
  std::fflush(stdout);
  // The handlers just set the flag; the tray is taken down by the ordinary code after the loop.
  // Until this line a Ctrl-C ends the process in the default way.
  std::signal(SIGINT, [](int) { g_stop = 1; });
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  struct timespec t0;
  // The monotonic clock is used so that setting the system's time does not shorten or stretch the
  // run.
  clock_gettime(CLOCK_MONOTONIC, &t0);
  while (!g_stop) {
    for (int32_t ev; (ev = corva_tray_poll(tray)) != 0;) {
      if (ev == -1) std::printf("click\n");
      else std::printf("menu %d\n", (int)ev);
      std::fflush(stdout);
      if (ev == 4) g_stop = 1;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (seconds > 0 && now.tv_sec - t0.tv_sec >= seconds) break;
    // Waits 20 ms between rounds, so events are picked up about 50 times a second with little
    // load. A signal cuts the sleep short, and the loop then sees the flag.
    struct timespec nap = {0, 20 * 1000 * 1000};
    nanosleep(&nap, nullptr);
  }
  // Quit, a signal and the time limit all leave through here, so the item is removed in each case.
  corva_tray_destroy(tray);
  return 0;
}

CORVAKIT_COMMAND({"tray", "[--glyph TEXT] [--tile] [--tip TEXT] [--seconds N]",
                  "puts an item in the status bar until Ctrl-C, printing its clicks and menu choices", run_tray});

int run_xy(int argc, char** argv) {
  const CorvakitCommand* self = corvakit_command_find("xy");
  const char* in = nullptr;
  const char* out = nullptr;
  double x = 0, y = 0;
  // The first argument that is no option and has no leading dash is the input; a second one falls
  // through to the error. Without --x and --y the pad is held at its centre, (0, 0).
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--x")) {
      if (!corvakit_parse_double(corvakit_option_value(argc, argv, &i), -1, 1, &x))
        return corvakit_usage_error(self, "--x needs a number from -1 to 1");
    } else if (!strcmp(argv[i], "--y")) {
      if (!corvakit_parse_double(corvakit_option_value(argc, argv, &i), -1, 1, &y))
        return corvakit_usage_error(self, "--y needs a number from -1 to 1");
    } else if (!strcmp(argv[i], "--out")) {
      if (!(out = corvakit_option_value(argc, argv, &i))) return corvakit_usage_error(self, "--out needs a file");
    } else if (!in && argv[i][0] != '-') {
      in = argv[i];
    } else {
      return corvakit_usage_error(self, "unknown argument %s", argv[i]);
    }
  }
  if (!in || !out) return corvakit_usage_error(self, "needs a sound file and --out");
  CorvaAudio a{};
  char err[256] = {};
  if (corva_audio_decode(in, &a, nullptr, err, sizeof err) != kCorvaDecodeOk)
    return corvakit_fail("xy", "can't read %s: %s", in, err);
  CorvaXyDsp dsp;
  // Works at the file's own rate, unlike the exhibit, which runs at kRate; the result is written
  // at that rate too.
  corva_xy_dsp_init(&dsp, a.rate);
  // The result has two channels whatever the input has, so it needs two floats for each frame.
  std::vector<float> result((size_t)a.frames * 2);
  float l[256], r[256];
  for (int64_t at = 0; at < a.frames; at += 256) {
    // The last block may be shorter: 600 frames go through as 256, 256 and 88.
    const int n = (int)std::min<int64_t>(256, a.frames - at);
    for (int i = 0; i < n; i++) {
      // Samples are interleaved, so frame at + i starts at that number times the channel count. A
      // mono sound is copied to both sides, and channels beyond the second are left out.
      const float* f = a.samples + (size_t)(at + i) * (size_t)a.channels;
      l[i] = f[0];
      r[i] = a.channels > 1 ? f[1] : f[0];
    }
    // The DSP keeps its state in dsp from block to block, so the blocks must go through in order
    // and with the same object.
    corva_xy_dsp_process(&dsp, l, r, l, r, n, (float)x, (float)y);
    for (int i = 0; i < n; i++) {
      result[(size_t)(at + i) * 2] = l[i];
      result[(size_t)(at + i) * 2 + 1] = r[i];
    }
  }
  const bool ok = corva_audio_write_wav(out, result.data(), 2, a.frames, a.rate);
  // Freed after the write, which still needs the frame count and rate, and before the result is
  // checked, so success and failure both release it.
  corva_audio_free(&a);
  if (!ok) return corvakit_fail("xy", "can't write %s", out);
  return 0;
}

CORVAKIT_COMMAND({"xy", "FILE --out OUT.wav [--x X] [--y Y]",
                  "treats a sound with the XY pad held at (X, Y) and writes the result as a WAV", run_xy});

}  // namespace
