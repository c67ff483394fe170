// corvakit_docs: the kit program's commands for documents and collections: "markdown" prints the
// blocks and spans a Markdown file parses into, "collections" lists and changes the family's
// shared collections. Main thread only.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "corva_collections.h"
#include "corva_file_io.h"
#include "corva_master.h"
#include "corva_md.h"
#include "corvakit_cli.h"

namespace {

constexpr uint64_t kMarkdownMaxBytes = 64u << 20;

const char* kind_word(uint32_t kind) {
  static const char* const words[] = {"paragraph", "heading", "bullet", "numbered", "task",
                                      "quote",     "code",    "rule",   "row"};
  return kind < sizeof words / sizeof words[0] ? words[kind] : "?";
}

// A span's text on one line: line feeds shown as "\n".
void print_escaped(const char* s, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) {
    if (s[i] == '\n') {
      fputs("\\n", stdout);
    } else {
      fputc(s[i], stdout);
    }
  }
}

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
  if (!any) fputs("text", stdout);
}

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
    if (block.kind == kCorvaMdHeading || block.kind == kCorvaMdQuote || block.kind == kCorvaMdBullet ||
        block.kind == kCorvaMdNumbered || block.kind == kCorvaMdTask)
      printf(" level=%d", block.level);
    if (block.kind == kCorvaMdNumbered) printf(" number=%u", block.number);
    if (block.kind == kCorvaMdTask) printf(" ticked=%d", block.ticked);
    if (block.kind == kCorvaMdCode && block.info[0]) printf(" info=%s", block.info);
    if (block.kind == kCorvaMdTableRow) {
      printf(" table=%u columns=%d%s aligns=", block.table, block.columns, block.header ? " header" : "");
      for (int c = 0; c < block.columns; c++) printf("%s%c", c ? "," : "", "LCR"[block.aligns[c] + 1]);
    }
    putchar('\n');
    for (int s = 0; s < block.span_count; s++) {
      const CorvaMdSpan& span = doc.spans[block.first_span + s];
      fputs("  ", stdout);
      print_flags(span.flags);
      if (block.kind == kCorvaMdTableRow) printf(" cell=%u", span.cell);
      fputs(" \"", stdout);
      print_escaped(text.data() + span.start, span.length);
      putchar('"');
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

// [SECTION] collections
int find_or_fail(const char* name) {
  const int index = corva_collections_find(name);
  if (index < 0) corvakit_fail("collections", "no collection named \"%s\"", name);
  return index;
}

int run_collections(int argc, char** argv) {
  const CorvakitCommand* self = corvakit_command_find("collections");
  const char* verb = argc >= 2 ? argv[1] : "list";
  if (strcmp(verb, "list") == 0) {
    if (argc > 2) return corvakit_usage_error(self, "list takes nothing more");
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
    const int index = corva_collections_new(argc == 3 ? argv[2] : nullptr);
    if (index < 0) return corvakit_fail("collections", "could not make the collection (name taken, empty or 64 held)");
    printf("%s\n", corva_collections_name(index));
    return 0;
  }
  if (strcmp(verb, "add") == 0 || strcmp(verb, "remove") == 0) {
    if (argc < 4) return corvakit_usage_error(self, "%s takes a collection's name and paths", verb);
    int index = corva_collections_find(argv[2]);
    if (index < 0 && verb[0] == 'a') index = corva_collections_new(argv[2]);
    if (index < 0) return corvakit_fail("collections", "no collection named \"%s\"", argv[2]);
    const std::string name = corva_collections_name(index);
    int done = 0;
    if (verb[0] == 'a') {
      done = corva_collections_add_many(index, const_cast<const char* const*>(argv + 3), argc - 3, -1);
    } else {
      for (int k = 3; k < argc; k++) {
        index = corva_collections_find(name.c_str());
        const int item = corva_collections_item_find(index, argv[k]);
        if (item < 0) continue;
        corva_collections_remove_item(index, item);
        done++;
      }
    }
    printf("%d %s\n", done, verb[0] == 'a' ? "added" : "removed");
    return 0;
  }
  if (strcmp(verb, "delete") == 0 || strcmp(verb, "rename") == 0) {
    const bool rename = verb[0] == 'r';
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

// [SECTION] master
int run_master(int argc, char** argv) {
  const CorvakitCommand* self = corvakit_command_find("master");
  const char* file = nullptr;
  const char* out = nullptr;
  CorvaMasterTargets targets{};
  targets.loudness = -14;
  corva_master_targets_default(&targets);
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--target") == 0) {
      const char* v = corvakit_option_value(argc, argv, &i);
      if (!v || !corvakit_parse_double(v, -70, 0, &targets.loudness))
        return corvakit_usage_error(self, "--target takes a loudness from -70 to 0 LUFS (0: no gain)");
    } else if (strcmp(argv[i], "--out") == 0) {
      out = corvakit_option_value(argc, argv, &i);
      if (!out) return corvakit_usage_error(self, "--out takes a file or a folder");
    } else if (!file) {
      file = argv[i];
    } else {
      return corvakit_usage_error(self, "one file is needed");
    }
  }
  if (!file) return corvakit_usage_error(self, "one file is needed");
  if (!corva_master_can()) return corvakit_fail("master", "no ffmpeg program was found");
  CorvaMaster* job = corva_master_begin(file, out, &targets);
  if (!job)
    return corvakit_fail("master", "%s can't be mastered there (it is a master itself, or the output is the source)",
                         file);
  std::string last;
  while (corva_master_step(job)) {
    const std::string what = corva_master_what(job, nullptr);
    if (what != last) printf("%s\n", what.c_str());
    fflush(stdout);
    last = what;
    usleep(50 * 1000);
  }
  printf("%s\n", corva_master_what(job, nullptr));
  CorvaMasterSummary before, after;
  char message[200];
  const bool saved = corva_master_done(job, &before, &after, message, sizeof message);
  if (before.valid) printf("before: %.1f LUFS, LRA %.1f LU, peak %.1f dBFS\n", before.integrated, before.range, before.peak);
  if (after.valid) printf("after: %.1f LUFS, LRA %.1f LU, peak %.1f dBFS\n", after.integrated, after.range, after.peak);
  if (saved) printf("%s\n", corva_master_out(job));
  corva_master_end(job);
  if (!saved) return corvakit_fail("master", "%s", message[0] ? message : "the master was not made");
  return 0;
}

CORVAKIT_COMMAND({"master", "FILE [--target LUFS] [--out FILE|FOLDER]",
                  "makes \"<name> - master.wav\": measured, brought to the loudness target (-14 LUFS unless "
                  "given), true-peak limited at -1 dB",
                  run_master});

}  // namespace
