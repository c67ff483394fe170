// corva_md: a Markdown text held in memory turned into a flat document of blocks and inline spans
// for the text viewer's page. Nothing is copied: blocks and spans point into the caller's text by
// byte offsets, so the text must outlive the document. A fixed subset: headings, paragraphs,
// bullet, numbered and task items, quotes, fenced code, rules, pipe tables; bold, italic,
// strikethrough, code, links, autolinks and bare web addresses. Any thread; no state between calls.
#pragma once

#include <cstdint>

enum CorvaMdKind : uint32_t {
  kCorvaMdParagraph = 0,
  kCorvaMdHeading = 1,
  kCorvaMdBullet = 2,
  kCorvaMdNumbered = 3,
  kCorvaMdTask = 4,
  kCorvaMdQuote = 5,
  kCorvaMdCode = 6,
  kCorvaMdRule = 7,
  kCorvaMdTableRow = 8,
};

// Span flags.
constexpr uint32_t kCorvaMdBold = 1;
constexpr uint32_t kCorvaMdItalic = 2;
constexpr uint32_t kCorvaMdCodeSpan = 4;
constexpr uint32_t kCorvaMdLink = 8;
constexpr uint32_t kCorvaMdStrike = 16;
constexpr uint32_t kCorvaMdSoftBreak = 32;
constexpr uint32_t kCorvaMdHardBreak = 64;
constexpr uint32_t kCorvaMdBreaks = kCorvaMdSoftBreak | kCorvaMdHardBreak;

constexpr int kCorvaMdMaxColumns = 16;

struct CorvaMdBlock {
  uint32_t kind;     // CorvaMdKind
  int32_t level;     // heading 1..6; list nesting (indent / 2, at most 6); quote depth
  uint32_t number;   // the number written before a numbered item
  uint8_t ticked;    // a task item's box holds x or X
  uint8_t header;    // the table's header row
  int32_t columns;   // a table row's column count, 1..16
  uint32_t table;    // the table the row belongs to, in order of appearance
  int32_t aligns[kCorvaMdMaxColumns];  // -1 left, 0 centre, 1 right
  int32_t first_span;
  int32_t span_count;
  char info[24];     // a code block's language word
};

// A span with a line-break flag has length 0 and marks where the next source line begins; every
// other span holds at least one byte. A code block's body is one span with flags 0.
struct CorvaMdSpan {
  uint32_t flags;
  uint32_t start, length;             // in the text
  uint32_t link_start, link_length;   // the link's target in the text; 0 when no link
  uint32_t cell;                      // column inside a table row
};

struct CorvaMdDoc {
  CorvaMdBlock* blocks;
  uint32_t block_count, block_capacity;
  CorvaMdSpan* spans;
  uint32_t span_count, span_capacity;
  uint32_t table_count;
};

// Empties the record (without freeing: parse again only after corva_md_free) and parses `length`
// bytes. A null text leaves it empty (true); a null document gives false; out of memory frees
// everything, leaves it empty and gives false.
bool corva_md_parse(CorvaMdDoc* doc, const char* text, uint64_t length);
void corva_md_free(CorvaMdDoc* doc);
// "md", "markdown", "mdown" or "mkd" after the last "." of the file name, in any case.
bool corva_md_is_markdown(const char* path);
