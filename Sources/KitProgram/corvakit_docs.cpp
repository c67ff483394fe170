// corvakit_docs: the kit program's documents and collections: the commands "markdown" (the blocks
// and spans a Markdown file parses into), "collections" (list and change the family's shared
// collections) and "master" (a mastered copy of an audio file), and the gallery's TEXT VIEWER and
// COLLECTIONS exhibits. Main thread only.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "corva_collections.h"
#include "corva_collrail.h"
#include "corva_draw.h"
#include "corva_event.h"
#include "corva_glyph.h"
#include "corva_theme.h"
#include "corva_textview.h"
#include "corvakit_gallery.h"
#include "corva_file_io.h"
#include "corva_master.h"
#include "corva_md.h"
#include "corvakit_cli.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] collections
// [SECTION] master
// [SECTION] TEXT VIEWER exhibit
// [SECTION] COLLECTIONS exhibit


namespace {

// Largest input the "markdown" command accepts: 64 * 1,048,576 = 67,108,864 bytes, passed to
// corva_read_file as its limit.
constexpr uint64_t kMarkdownMaxBytes = 64u << 20;

// The block kind's numeric value is the index into the table, so the words must stay in the order
// of those values. A kind past the end gives "?" instead of a read outside the table; being
// unsigned, it needs no check for negatives.
const char* kind_word(uint32_t kind) {
  static const char* const words[] = {"paragraph", "heading", "bullet", "numbered", "task",
                                      "quote",     "code",    "rule",   "row"};
  return kind < sizeof words / sizeof words[0] ? words[kind] : "?";
}

// A span's text on one line: line feeds shown as "\n".
void print_escaped(const char* s, uint32_t n) {
  // Goes by the count and not by a terminator, because the callers pass slices from the middle of
  // the file's text. Bytes other than a line feed go out unchanged, a backslash included.
  for (uint32_t i = 0; i < n; i++) {
    if (s[i] == '\n') {
      fputs("\\n", stdout);
    } else {
      fputc(s[i], stdout);
    }
  }
}

// Joins the words of the set bits with "+", in table order and not in the order the marks stand in
// the file: bold and link together print "bold+link". Bits that have no entry here print nothing.
void print_flags(uint32_t flags) {
  static const struct {
    uint32_t bit;
    const char* word;
  } names[] = {{kCorvaMdBold, "bold"},     {kCorvaMdItalic, "italic"},  {kCorvaMdCodeSpan, "code"},
               {kCorvaMdLink, "link"},     {kCorvaMdStrike, "strike"},  {kCorvaMdSoftBreak, "soft"},
               {kCorvaMdHardBreak, "hard"}};
  bool any = false;
  for (const auto& n : names) {
    if (!(flags & n.bit)) continue;
    printf("%s%s", any ? "+" : "", n.word);
    any = true;
  }
  // With none of the listed bits set the span is plain, and a word is still printed so that the
  // column is never empty.
  if (!any) fputs("text", stdout);
}

// Prints one line for each block, then one indented line for each of its spans. Spans hold offsets
// into the text, not copies, so `text` has to stay alive and unchanged until the last span is
// printed.
int run_markdown(int argc, char** argv) {
  const CorvakitCommand* self = corvakit_command_find("markdown");
  if (argc != 2) return corvakit_usage_error(self, "one file is needed");
  std::string text;
  if (!corva_read_file(argv[1], kMarkdownMaxBytes, &text)) return corvakit_fail("markdown", "can't read %s", argv[1]);
  CorvaMdDoc doc;
  if (!corva_md_parse(&doc, text.data(), text.size())) return corvakit_fail("markdown", "out of memory");
  for (uint32_t b = 0; b < doc.block_count; b++) {
    const CorvaMdBlock& block = doc.blocks[b];
    printf("%s", kind_word(block.kind));
    // Only these five kinds print a level; for the others the field is left out of the line.
    if (block.kind == kCorvaMdHeading || block.kind == kCorvaMdQuote || block.kind == kCorvaMdBullet ||
        block.kind == kCorvaMdNumbered || block.kind == kCorvaMdTask)
      printf(" level=%d", block.level);
    if (block.kind == kCorvaMdNumbered) printf(" number=%u", block.number);
    if (block.kind == kCorvaMdTask) printf(" ticked=%d", block.ticked);
    if (block.kind == kCorvaMdCode && block.info[0]) printf(" info=%s", block.info);
    if (block.kind == kCorvaMdTableRow) {
      printf(" table=%u columns=%d%s aligns=", block.table, block.columns, block.header ? " header" : "");
      // An alignment of -1, 0 or 1 is moved up by one to index "LCR", so aligns of -1, 1, 0 print
      // as "L,R,C". The value must stay in that range.
      for (int c = 0; c < block.columns; c++) printf("%s%c", c ? "," : "", "LCR"[block.aligns[c] + 1]);
    }
    putchar('\n');
    for (int s = 0; s < block.span_count; s++) {
      // Spans of all blocks share one array; a block owns the run of span_count entries from
      // first_span. With first_span 7 and span_count 3 the loop reads entries 7, 8 and 9.
      const CorvaMdSpan& span = doc.spans[block.first_span + s];
      fputs("  ", stdout);
      print_flags(span.flags);
      if (block.kind == kCorvaMdTableRow) printf(" cell=%u", span.cell);
      fputs(" \"", stdout);
      print_escaped(text.data() + span.start, span.length);
      putchar('"');
      // A link's target is a second slice of the same text, apart from the words it is shown with,
      // and goes through the same escaping so that the span stays on one line.
      if (span.flags & kCorvaMdLink) {
        fputs(" -> ", stdout);
        print_escaped(text.data() + span.link_start, span.link_length);
      }
      putchar('\n');
    }
  }
  corva_md_free(&doc);
  return 0;
}

CORVAKIT_COMMAND({"markdown", "FILE", "prints the blocks and spans a Markdown file parses into", run_markdown});

// ---------------------------------------------------------------------------------------------
// [SECTION] collections
// ---------------------------------------------------------------------------------------------
int find_or_fail(const char* name) {
  // Prints the error itself and still returns the negative index, so a caller only has to test the
  // sign and return 1.
  const int index = corva_collections_find(name);
  if (index < 0) corvakit_fail("collections", "no collection named \"%s\"", name);
  return index;
}

// argv[0] is the command's own name, argv[1] the action and argv[2] the collection, so the
// argument counts below include the first two. Without an action it lists. Each action checks its
// count before it looks up or changes a collection.
int run_collections(int argc, char** argv) {
  const CorvakitCommand* self = corvakit_command_find("collections");
  const char* verb = argc >= 2 ? argv[1] : "list";
  if (strcmp(verb, "list") == 0) {
    if (argc > 2) return corvakit_usage_error(self, "list takes nothing more");
    // An empty folder path means that there is no shared folder and the collections live in memory
    // only.
    printf("folder %s\n", corva_collections_dir()[0] ? corva_collections_dir() : "(none: memory only)");
    for (int i = 0; i < corva_collections_count(); i++)
      printf("%s\t%d\n", corva_collections_name(i), corva_collections_items(i));
    return 0;
  }
  if (strcmp(verb, "show") == 0) {
    if (argc != 3) return corvakit_usage_error(self, "show takes a collection's name");
    const int index = find_or_fail(argv[2]);
    if (index < 0) return 1;
    for (int k = 0; k < corva_collections_items(index); k++) printf("%s\n", corva_collections_item(index, k));
    return 0;
  }
  if (strcmp(verb, "new") == 0) {
    if (argc > 3) return corvakit_usage_error(self, "new takes at most a name");
    // Without a name, null is passed on. The name is then read back from the new collection and
    // printed, so a script learns what it was called in either case.
    const int index = corva_collections_new(argc == 3 ? argv[2] : nullptr);
    if (index < 0) return corvakit_fail("collections", "could not make the collection (name taken, empty or 64 held)");
    printf("%s\n", corva_collections_name(index));
    return 0;
  }
  if (strcmp(verb, "add") == 0 || strcmp(verb, "remove") == 0) {
    if (argc < 4) return corvakit_usage_error(self, "%s takes a collection's name and paths", verb);
    int index = corva_collections_find(argv[2]);
    // "add" makes a missing collection on the way, while "remove" falls through to the error
    // below. The first letter is enough to tell them apart, since only these two words reach this
    // branch.
    if (index < 0 && verb[0] == 'a') index = corva_collections_new(argv[2]);
    if (index < 0) return corvakit_fail("collections", "no collection named \"%s\"", argv[2]);
    // Kept as a copy because the removal loop looks the collection up by name again after the list
    // has been changed.
    const std::string name = corva_collections_name(index);
    int done = 0;
    if (verb[0] == 'a') {
      // The paths start at argv[3]: "collections add Trip a.wav b.wav" has argc 5, so 5 - 3 = 2
      // paths are handed over in one call.
      done = corva_collections_add_many(index, const_cast<const char* const*>(argv + 3), argc - 3, -1);
    } else {
      for (int k = 3; k < argc; k++) {
        // The indexes are looked up afresh for every path, because a removal can shift them;
        // neither the collection's nor the item's index is carried over from the pass before.
        index = corva_collections_find(name.c_str());
        const int item = corva_collections_item_find(index, argv[k]);
        // A path that the collection doesn't hold is skipped without an error and isn't counted,
        // so the number printed can be lower than the number of paths given.
        if (item < 0) continue;
        corva_collections_remove_item(index, item);
        done++;
      }
    }
    printf("%d %s\n", done, verb[0] == 'a' ? "added" : "removed");
    return 0;
  }
  if (strcmp(verb, "delete") == 0 || strcmp(verb, "rename") == 0) {
    // "remove" also starts with an r, but it was handled above, so here the letter can only mean
    // "rename".
    const bool rename = verb[0] == 'r';
    // "rename" needs both names, which makes argc 4; "delete" needs one, which makes it 3. Extra
    // words are refused as well as missing ones.
    if (argc != (rename ? 4 : 3)) return corvakit_usage_error(self, "%s takes a collection's name%s", verb,
                                                              rename ? " and the new name" : "");
    const int index = find_or_fail(argv[2]);
    if (index < 0) return 1;
    if (rename) {
      if (!corva_collections_rename(index, argv[3])) return corvakit_fail("collections", "could not rename it");
    } else {
      corva_collections_delete(index);
    }
    return 0;
  }
  return corvakit_usage_error(self, "unknown action \"%s\"", verb);
}

CORVAKIT_COMMAND({"collections", "[list | show NAME | new [NAME] | add NAME PATH... | remove NAME PATH... | "
                                 "rename NAME NEW | delete NAME]",
                  "lists and changes the family's shared collections", run_collections});

// ---------------------------------------------------------------------------------------------
// [SECTION] master
// ---------------------------------------------------------------------------------------------
int run_master(int argc, char** argv) {
  // Parses the options, starts a job, steps it until it has no more to do, then reports and ends
  // it. Once the job exists there is no early return before corva_master_end.
  const CorvakitCommand* self = corvakit_command_find("master");
  const char* file = nullptr;
  const char* out = nullptr;
  CorvaMasterTargets targets{};
  targets.loudness = -14;
  corva_master_targets_default(&targets);
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--target") == 0) {
      // corvakit_option_value gets the address of `i` so that it can move the loop past the value,
      // which would otherwise be taken for the source file on the next pass.
      const char* v = corvakit_option_value(argc, argv, &i);
      if (!v || !corvakit_parse_double(v, -70, 0, &targets.loudness))
        return corvakit_usage_error(self, "--target takes a loudness from -70 to 0 LUFS (0: no gain)");
    } else if (strcmp(argv[i], "--out") == 0) {
      out = corvakit_option_value(argc, argv, &i);
      if (!out) return corvakit_usage_error(self, "--out takes a file or a folder");
    } else if (!file) {
      // The first word that isn't an option is the source; a second one is an error, wherever the
      // options stand between them.
      file = argv[i];
    } else {
      return corvakit_usage_error(self, "one file is needed");
    }
  }
  if (!file) return corvakit_usage_error(self, "one file is needed");
  // Asked before a job is begun, so a machine without ffmpeg gets its own message and not the one
  // about source and output.
  if (!corva_master_can()) return corvakit_fail("master", "no ffmpeg program was found");
  CorvaMaster* job = corva_master_begin(file, out, &targets);
  if (!job)
    return corvakit_fail("master", "%s can't be mastered there (it is a master itself, or the output is the source)",
                         file);
  // Holds the last stage text printed. The loop polls far more often than the text changes, and
  // comparing the two keeps repeated lines out of the output.
  std::string last;
  while (corva_master_step(job)) {
    const std::string what = corva_master_what(job, nullptr);
    if (what != last) printf("%s\n", what.c_str());
    // Standard output is usually block buffered when it goes to a pipe or a file; without the
    // flush the progress would only show up there much later.
    fflush(stdout);
    last = what;
    // Waits 50 ms between steps, about 20 polls a second, so that the loop doesn't keep a core
    // busy.
    usleep(50 * 1000);
  }
  // The loop ends without printing what the last step left behind, so the closing state is printed
  // here, even if it equals the line before.
  printf("%s\n", corva_master_what(job, nullptr));
  CorvaMasterSummary before, after;
  char message[200];
  const bool saved = corva_master_done(job, &before, &after, message, sizeof message);
  // Each summary is printed only when marked valid, so a job that failed midway can still show the
  // measurements it did get.
  if (before.valid) printf("before: %.1f LUFS, LRA %.1f LU, peak %.1f dBFS\n", before.integrated, before.range, before.peak);
  if (after.valid) printf("after: %.1f LUFS, LRA %.1f LU, peak %.1f dBFS\n", after.integrated, after.range, after.peak);
  // The output path is asked of the job, so it has to be printed before corva_master_end.
  // `message` is a local buffer and can still be used after it.
  if (saved) printf("%s\n", corva_master_out(job));
  corva_master_end(job);
  if (!saved) return corvakit_fail("master", "%s", message[0] ? message : "the master was not made");
  return 0;
}

CORVAKIT_COMMAND({"master", "FILE [--target LUFS] [--out FILE|FOLDER]",
                  "makes \"<name> - master.wav\": measured, brought to the loudness target (-14 LUFS unless "
                  "given), true-peak limited at -1 dB",
                  run_master});

// ---------------------------------------------------------------------------------------------
// [SECTION] TEXT VIEWER exhibit
// ---------------------------------------------------------------------------------------------
void* text_make(CorvakitGalleryHost* host) {
  // A null return tells the gallery that the exhibit has no state: it then calls none of the other
  // functions for it, and tries to make it again the next time it is chosen or given a file.
  CorvaText* view = corva_text_create();
  if (!view) host->status = "NO MEMORY FOR THE VIEWER";
  return view;
}

void text_destroy(void* self, CorvakitGalleryHost*) { corva_text_destroy(static_cast<CorvaText*>(self)); }

bool text_open(void* self, CorvakitGalleryHost* host, const char* path) {
  auto* view = static_cast<CorvaText*>(self);
  if (!corva_text_load_file(view, path)) {
    host->status = "NOT A TEXT FILE: " + std::string(path);
    host->status_error = true;
    return false;
  }
  // Also clears the error mark, which would otherwise keep an earlier failure's colour on the path
  // of a file that did load.
  host->status = path;
  host->status_error = false;
  return true;
}

void text_frame(void* self, CorvakitGalleryHost* host, const float* rect) {
  auto* view = static_cast<CorvaText*>(self);
  // Reduced motion is tied to snapshot mode, where only a set number of frames is drawn.
  corva_text_set_reduce_motion(view, host->snapshot);
  // Ticks before the path and failure checks, so that both see the viewer's state as of this
  // frame.
  corva_text_tick(view);
  if (!corva_text_path(view)[0]) {
    const float* dim = corva_theme()->c[6];
    corva_pixtext(host->draw, "DROP A TEXT, CODE OR MARKDOWN FILE", 0, rect[0] + 16, rect[1] + 16, 1, dim);
    return;
  }
  // A read can fail after text_open has returned true, so the failure is looked for in every
  // frame. Drawing goes on below.
  if (corva_text_failed(view)) {
    host->status = "READ FAILED";
    host->status_error = true;
  }
  corva_text_draw(host->draw, host->glyphs, view, nullptr, rect[0], rect[1], rect[2], rect[3], 0, host->dt);
}

bool text_event(void* self, CorvakitGalleryHost*, const CorvaEvent* ev, const float*) {
  return corva_text_event(static_cast<CorvaText*>(self), ev, ev->x, ev->y);
}

bool text_animating(void* self) {
  auto* view = static_cast<CorvaText*>(self);
  return corva_text_moving(view);
}

CORVAKIT_EXHIBIT({"TEXT VIEWER", "DROP A TEXT, CODE OR MARKDOWN FILE", 200, text_make, text_destroy, text_open,
                  text_frame, text_event, text_animating});

// ---------------------------------------------------------------------------------------------
// [SECTION] COLLECTIONS exhibit
// ---------------------------------------------------------------------------------------------
constexpr float kCollRailW = 230;

struct CollShow {
  CorvaCollrail* rail;
  // Where files are being held over the window, in points; -1 means that no drag is over it.
  // coll_event sets it, and coll_open uses it once and clears it.
  float hand_x = -1, hand_y = -1;
  int drop_target = -1;  // the collection the files of the current drop go to
  // The host's time when drop_target was settled. coll_open compares it with the current time to
  // tell a file of the same drop from a new one.
  double drop_time = -1;
};

// Picks need no action here, because coll_frame asks the rail for the open collection in every
// frame.
void coll_pick(int, void*) {}

void* coll_make(CorvakitGalleryHost* host) {
  auto* show = new CollShow();
  show->rail = corva_collrail_create();
  if (!show->rail) {
    delete show;
    host->status = "NO MEMORY FOR THE RAIL";
    return nullptr;
  }
  corva_collrail_set_on_pick(show->rail, coll_pick, show);
  // Opens the first collection when the rail has none open, so that the exhibit starts with items
  // on show.
  if (corva_collections_count() > 0 && corva_collrail_open(show->rail) < 0) corva_collrail_set_open(show->rail, 0);
  host->status = corva_collections_dir()[0] ? corva_collections_dir() : "NO SHARED FOLDER: CHANGES STAY IN MEMORY";
  return show;
}

void coll_destroy(void* self, CorvakitGalleryHost*) {
  auto* show = static_cast<CollShow*>(self);
  // The rail goes first: it was given `show` as the user pointer of its pick callback.
  corva_collrail_destroy(show->rail);
  delete show;
}

// Files dropped (or named on the command line): to the row they were dropped on, else the open
// collection, else a new one.
bool coll_open(void* self, CorvakitGalleryHost* host, const char* path) {
  auto* show = static_cast<CollShow*>(self);
  // The gallery opens dropped files one by one, and host->now moves only when a frame is drawn.
  // With the first file at 10.0 the target is settled; the second also sees 10.0, the difference
  // is 0, and it goes straight to the same collection.
  if (show->drop_target < 0 || host->now - show->drop_time > 0.5) {
    show->drop_target = -1;
    // A known hand position over the rail lets the rail place the file itself. The hand is then
    // cleared, so the files that follow use the target found here and not the position.
    if (show->hand_x >= 0 && corva_collrail_hand(show->rail, show->hand_x, show->hand_y) != -1) {
      show->drop_target = corva_collrail_drop(show->rail, &path, 1, host->now);
      show->drop_time = host->now;
      show->hand_x = show->hand_y = -1;
      return show->drop_target >= 0;
    }
    show->drop_target = corva_collrail_open(show->rail);
    // With no collection open the first one is taken, and with none at all a new one is made,
    // whose index can still be negative on failure. The check below covers that.
    if (show->drop_target < 0) show->drop_target = corva_collections_count() ? 0 : corva_collections_new(nullptr);
    show->drop_time = host->now;
  }
  if (show->drop_target < 0 || corva_collections_add(show->drop_target, path, -1) < 0) {
    host->status = std::string("NOT ADDED (ALREADY THERE OR FULL): ") + path;
    host->status_error = true;
    return false;
  }
  // Shows the collection that took the file when none was open, but leaves one that the user has
  // open alone.
  if (corva_collrail_open(show->rail) < 0) corva_collrail_set_open(show->rail, show->drop_target);
  host->status_error = false;
  return true;
}

void coll_frame(void* self, CorvakitGalleryHost* host, const float* rect) {
  auto* show = static_cast<CollShow*>(self);
  CorvaDraw* d = host->draw;
  // The rail takes at most half of the area. With a width of 890 it is min(230, 445) = 230, and
  // the 1 point rule leaves 890 - 230 - 1 = 659 for the items.
  const float rail_w = std::min(kCollRailW, rect[2] * 0.5f);
  corva_collrail_draw(d, host->glyphs, show->rail, nullptr, rect[0], rect[1], rail_w, rect[3], host->now);
  const CorvaTheme* theme = corva_theme();
  const float x = rect[0] + rail_w + 1, w = rect[2] - rail_w - 1;
  corva_fill_rect(d, x - 1, rect[1], 1, rect[3], theme->c[5]);
  const int open = corva_collrail_open(show->rail);
  const float clip[4] = {x, rect[1], w, rect[3]};
  corva_draw_clip(d, clip);
  if (open < 0) {
    corva_pixtext(d, "PICK A COLLECTION, OR DROP FILES ON + NEW", 0, x + 16, rect[1] + 16, 1, theme->c[6]);
  } else {
    corva_glyph_draw(host->glyphs, d, kCorvaGlyphPixel, corva_collections_name(open), 400, 0, x + 16, rect[1] + 10, 22,
                     theme->c[2]);
    const int n = corva_collections_items(open);
    char line[64];
    snprintf(line, sizeof line, "%d ITEM%s", n, n == 1 ? "" : "S");
    corva_pixtext(d, line, 0, x + 16, rect[1] + 42, 1, theme->c[6]);
    // Stops at the bottom edge, so a long collection costs no more than the visible rows. With a
    // height of 640, 62 + 22 * 26 = 634 still fits and the next, 656, doesn't: 27 rows.
    for (int k = 0; k < n && rect[1] + 62 + 22.0f * static_cast<float>(k) < rect[1] + rect[3]; k++) {
      const float ry = rect[1] + 60 + 22.0f * static_cast<float>(k);
      const char* item = corva_collections_item(open, k);
      // The bare file name stands on the left and the full path beside it, so items of the same
      // name can be told apart. An item without a slash is shown whole.
      const char* slash = strrchr(item, '/');
      corva_glyph_draw_fit(host->glyphs, d, kCorvaGlyphUi, slash ? slash + 1 : item, 400, x + 16, ry, 220, 13,
                           theme->c[7]);
      // The path column starts 10 points after the name column (16 + 220 + 10 = 246) and ends 16
      // before the right edge: 246 + (w - 262) = w - 16.
      corva_glyph_draw_fit(host->glyphs, d, kCorvaGlyphUi, item, 400, x + 246, ry + 1, w - 262, 11, theme->c[6]);
    }
  }
  corva_draw_clip(d, nullptr);
}

bool coll_event(void* self, CorvakitGalleryHost* host, const CorvaEvent* ev, const float*) {
  auto* show = static_cast<CollShow*>(self);
  if (ev->type == CORVA_EV_DROP_HOVER) {
    // The position is remembered here because coll_open is given only a path and has no event to
    // read it from.
    show->hand_x = ev->x, show->hand_y = ev->y;
    corva_collrail_hand(show->rail, ev->x, ev->y);
    return true;
  }
  if (ev->type == CORVA_EV_DROP_LEAVE) {
    show->hand_x = show->hand_y = -1;
    corva_collrail_hand(show->rail, -1, -1);
    return true;
  }
  return corva_collrail_event(show->rail, ev, ev->x, ev->y, host->now);
}

bool coll_animating(void* self) {
  auto* show = static_cast<CollShow*>(self);
  // Between events only a rename or a drag needs steady frames; otherwise the gallery may rest.
  return corva_collrail_renaming(show->rail) || corva_collrail_dragging(show->rail);
}

CORVAKIT_EXHIBIT({"COLLECTIONS", "DROP FILES ON A COLLECTION OR ON + NEW", 210, coll_make, coll_destroy, coll_open,
                  coll_frame, coll_event, coll_animating});

}  // namespace
