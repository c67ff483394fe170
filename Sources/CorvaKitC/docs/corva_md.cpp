// corva_md: the Markdown parser: one pass over the lines making blocks, one scan per stretch of
// inline text making spans (recursing only into link texts and styled content). Any thread; the
// parse owns its line table until it returns, the document owns its two arrays.
#include "corva_md.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Lines
// [SECTION] Document arrays
// [SECTION] Inline spans
// [SECTION] Block recognisers
// [SECTION] Blocks


namespace {

// First sizes of the three arrays; grow doubles them from there, so blocks go 64, 128, 256.
constexpr uint32_t kFirstBlocks = 64;
constexpr uint32_t kFirstSpans = 256;
constexpr uint32_t kFirstLines = 256;
// The longest info word kept from a fence line; a terminating zero follows it, so the block's info
// field needs kInfoMax + 1 bytes.
constexpr int kInfoMax = 23;
constexpr int kMaxListLevel = 6;
// Nine digits is the longest run whose value surely fits 32 bits: 999999999 does, while ten digits
// can pass 4294967295.
constexpr int kMaxNumberDigits = 9;

// Offsets into Parse::t, not pointers. Since a tab counts one in indent, start + indent is
// directly the offset of the first content byte.
struct Line {
  uint32_t start, end;  // end excludes the line feed and a carriage return before it
  uint32_t indent;      // leading spaces and tabs, a tab counting one
};

// State shared by one parse. The line table is complete before the first block is made and does
// not move afterwards, which is why the block functions can hold Line references while they add
// blocks and spans.
struct Parse {
  CorvaMdDoc* doc;
  const char* t;
  uint32_t n;
  Line* lines;
  uint32_t line_count;
  // Set by add_block and add_span when memory runs out and not cleared again. The loops test it to
  // stop early, and corva_md_parse turns it into a failure.
  bool oom;
  // Bytes the searches for closing marks may still look at in this stretch (see inline_top).
  int64_t budget;
};

bool space_tab(char c) { return c == ' ' || c == '\t'; }
bool ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Printable ASCII without letters, digits and space: the characters a backslash can escape. Bytes
// of UTF-8 sequences fall outside the range whether char is signed or not.
bool ascii_punct(char c) { return c > 32 && c < 127 && !ascii_alnum(c); }

// Makes room for one more item at index count. On failure the old array and capacity are untouched
// and still belong to the caller, which has to free them. A success may move the array, so
// pointers into it from before the call are stale.
template <typename T>
bool grow(T** items, uint32_t* capacity, uint32_t count, uint32_t first) {
  if (count < *capacity) return true;
  const uint32_t next = *capacity ? *capacity * 2 : first;
  T* grown = static_cast<T*>(realloc(*items, sizeof(T) * next));
  if (!grown) return false;
  *items = grown;
  *capacity = next;
  return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Lines
// ---------------------------------------------------------------------------------------------
bool cut_lines(Parse* p) {
  uint32_t capacity = 0;
  uint32_t at = 0;
  // A line feed at the very end does not open another, empty line: "a\n" gives one line, because
  // at then equals n.
  while (at < p->n) {
    uint32_t end = at;
    while (end < p->n && p->t[end] != '\n') end++;
    if (!grow(&p->lines, &capacity, p->line_count, kFirstLines)) return false;
    Line& line = p->lines[p->line_count++];
    line.start = at;
    // The carriage return is dropped only in front of a line feed. For "a\r\nb" the first line is
    // [0, 1) and the next starts at 3. A last line without a line feed keeps its "\r", so the
    // recognisers and trim_end have to cope with one.
    line.end = (end > at && end < p->n && p->t[end - 1] == '\r') ? end - 1 : end;
    line.indent = 0;
    while (at + line.indent < line.end && space_tab(p->t[at + line.indent])) line.indent++;
    at = end + 1;
  }
  return true;
}

// The end of [from, to) without trailing spaces, tabs, carriage returns and line feeds.
uint32_t trim_end(const Parse* p, uint32_t from, uint32_t to) {
  while (to > from && (space_tab(p->t[to - 1]) || p->t[to - 1] == '\r' || p->t[to - 1] == '\n')) to--;
  return to;
}
uint32_t skip_space(const Parse* p, uint32_t at, uint32_t end) {
  while (at < end && space_tab(p->t[at])) at++;
  return at;
}

// The indent is already skipped, so what is left may only be trailing white space, such as the
// "\r" a last line can keep.
bool blank(const Parse* p, const Line& l) { return trim_end(p, l.start + l.indent, l.end) == l.start + l.indent; }
uint32_t content(const Line& l) { return l.start + l.indent; }

// ---------------------------------------------------------------------------------------------
// [SECTION] Document arrays
// ---------------------------------------------------------------------------------------------
CorvaMdBlock* add_block(Parse* p, uint32_t kind) {
  CorvaMdDoc* d = p->doc;
  if (!grow(&d->blocks, &d->block_capacity, d->block_count, kFirstBlocks)) {
    p->oom = true;
    return nullptr;
  }
  // The pointer holds only until the next add_block, which may move the array. Adding spans does
  // not disturb it.
  CorvaMdBlock* b = &d->blocks[d->block_count++];
  memset(b, 0, sizeof *b);
  b->kind = kind;
  // Spans are appended to one common array and counted on the newest block, so a block's spans are
  // the contiguous range first_span .. first_span + span_count. This requires finishing a block's
  // spans before adding the next block.
  b->first_span = static_cast<int32_t>(d->span_count);
  return b;
}

void add_span(Parse* p, uint32_t flags, uint32_t start, uint32_t length, uint32_t link_start, uint32_t link_length,
              uint32_t cell) {
  if (p->oom) return;
  // Empty text is dropped, so callers need not test for it; line breaks carry no text and pass
  // with length 0.
  if (length == 0 && !(flags & kCorvaMdBreaks)) return;
  CorvaMdDoc* d = p->doc;
  if (!grow(&d->spans, &d->span_capacity, d->span_count, kFirstSpans)) {
    p->oom = true;
    return;
  }
  d->spans[d->span_count++] = {flags, start, length, link_start, link_length, cell};
  if (d->block_count) d->blocks[d->block_count - 1].span_count++;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Inline spans
// ---------------------------------------------------------------------------------------------
struct Inline {
  // The style a nested stretch inherits. It is passed by value, so styles added for inner content
  // end when the inner call returns.
  uint32_t flags;
  uint32_t link_start, link_length;
  uint32_t cell;
};

void inline_spans(Parse* p, uint32_t from, uint32_t to, Inline in);

// The plain text before a form, just before the form's own spans.
void flush_text(Parse* p, uint32_t from, uint32_t to, const Inline& in) {
  if (to > from) add_span(p, in.flags, from, to - from, in.link_start, in.link_length, in.cell);
}

// Where the bracket opened at `open` closes (nested ones counted, "\" skipping the next byte), or 0.
uint32_t match_close(Parse* p, uint32_t open, uint32_t to, char o, char c) {
  int depth = 0;
  // The scan starts on the opening bracket itself, which brings depth to 1. In "[a[b]c]" the "]"
  // at 4 brings it from 2 to 1 and the one at 6 to 0, so 6 is returned. A match lies after open,
  // so 0 is free to mean none.
  for (uint32_t i = open; i < to; i++) {
    if (--p->budget < 0) return 0;
    if (p->t[i] == '\\') {
      i++;
      continue;
    }
    if (p->t[i] == o) depth++;
    if (p->t[i] == c && --depth == 0) return i;
  }
  return 0;
}

// A "[text](target)" at i: true with the span made and *next after it.
bool try_link(Parse* p, uint32_t text, uint32_t i, uint32_t to, Inline in, uint32_t* next) {
  const uint32_t close = match_close(p, i, to, '[', ']');
  // The "(" has to follow the "]" directly; "[a] (b)" stays text.
  if (!close || close + 1 >= to || p->t[close + 1] != '(') return false;
  const uint32_t paren = match_close(p, close + 1, to, '(', ')');
  if (!paren) return false;
  // The target ends at the first space or tab, so in [a](b "t") only b is kept and the title is
  // ignored.
  uint32_t ts = skip_space(p, close + 2, paren);
  uint32_t te = ts;
  while (te < paren && !space_tab(p->t[te])) te++;
  if (te - ts >= 2 && p->t[ts] == '<' && p->t[te - 1] == '>') {
    ts++;
    te--;
  }
  // Nothing is added before the whole form is known to match. A false return therefore leaves no
  // spans behind, and the caller can keep the marks as plain text. The other try functions keep
  // the same rule.
  flush_text(p, text, i, in);
  Inline link = in;
  link.flags |= kCorvaMdLink;
  link.link_start = ts;
  link.link_length = te - ts;
  // The link flag in the inherited style keeps inline_spans from looking for links or addresses
  // inside the link text, while emphasis and code there still work and carry the target.
  inline_spans(p, i + 1, close, link);
  *next = paren + 1;
  return true;
}

bool starts(const Parse* p, uint32_t at, uint32_t to, const char* word) {
  const size_t n = strlen(word);
  // Needs at <= to, as the subtraction is unsigned. The length test comes first so that the
  // comparison does not read past the stretch.
  return to - at >= n && strncasecmp(p->t + at, word, n) == 0;
}

// A code span opened by the backquote run at i; *next after it, false without a closing run.
bool try_code(Parse* p, uint32_t text, uint32_t i, uint32_t to, Inline in, uint32_t* next) {
  uint32_t open = i;
  while (open < to && p->t[open] == '`') open++;
  const uint32_t marks = open - i;
  for (uint32_t j = open; j < to;) {
    if (--p->budget < 0) return false;
    if (p->t[j] != '`') {
      j++;
      continue;
    }
    uint32_t run_end = j;
    while (run_end < to && p->t[run_end] == '`') run_end++;
    if ((run_end - j) % marks == 0) {
      uint32_t cs = open, ce = run_end - marks;
      // One space on each side is dropped, which lets a span begin or end with a backquote: "`` `
      // ``" has the content " ` " and yields a single backquote.
      if (ce - cs >= 2 && p->t[cs] == ' ' && p->t[ce - 1] == ' ') {
        cs++;
        ce--;
      }
      flush_text(p, text, i, in);
      add_span(p, in.flags | kCorvaMdCodeSpan, cs, ce - cs, in.link_start, in.link_length, in.cell);
      *next = run_end;
      return true;
    }
    j = run_end;
  }
  return false;
}

// "<http://...>", "<https://...>" or "<mailto:...>" at i.
bool try_autolink(Parse* p, uint32_t text, uint32_t i, uint32_t to, Inline in, uint32_t* next) {
  const uint32_t a = i + 1;
  uint32_t need;
  if (starts(p, a, to, "https://")) {
    need = a + 8 + 1;
  } else if (starts(p, a, to, "http://")) {
    need = a + 7 + 1;
  } else if (starts(p, a, to, "mailto:")) {
    need = a + 7;
  } else {
    return false;
  }
  for (uint32_t j = a; j < to; j++) {
    if (--p->budget < 0) return false;
    if (space_tab(p->t[j])) return false;
    if (p->t[j] == '>') {
      if (j < need) return false;
      flush_text(p, text, i, in);
      // The address serves as both the shown text and the target.
      add_span(p, in.flags | kCorvaMdLink, a, j - a, a, j - a, in.cell);
      *next = j + 1;
      return true;
    }
  }
  return false;
}

// A bare web address at i (the caller checked what stands before it).
bool try_bare(Parse* p, uint32_t text, uint32_t i, uint32_t to, Inline in, uint32_t* next) {
  uint32_t scheme;
  if (starts(p, i, to, "https://")) {
    scheme = 8;
  } else if (starts(p, i, to, "http://")) {
    scheme = 7;
  } else {
    return false;
  }
  uint32_t end = i + scheme;
  while (end < to && !space_tab(p->t[end]) && p->t[end] != '"' && p->t[end] != '<' && p->t[end] != '>') end++;
  while (end > i + scheme && strchr(".,;:!?)'*_", p->t[end - 1])) end--;
  if (end == i + scheme) return false;
  flush_text(p, text, i, in);
  add_span(p, in.flags | kCorvaMdLink, i, end - i, i, end - i, in.cell);
  *next = end;
  return true;
}

// Emphasis marks at i: bold, italic or strikethrough around content parsed with the style added.
bool try_emphasis(Parse* p, uint32_t text, uint32_t i, uint32_t to, Inline in, uint32_t* next) {
  const char c = p->t[i];
  const bool doubled = i + 1 < to && p->t[i + 1] == c;
  if (c == '~' && !doubled) return false;
  // An underscore after a letter or digit does not open emphasis, so snake_case stays whole. The
  // test reads the full text, so it also sees a byte just before the current stretch.
  if (c == '_' && i > 0 && ascii_alnum(p->t[i - 1])) return false;
  const uint32_t style = c == '~' ? kCorvaMdStrike : doubled ? kCorvaMdBold : kCorvaMdItalic;
  const uint32_t marks = doubled ? 2 : 1;
  const uint32_t cs = i + marks;
  // Marks before a space do not open, so "2 * 3" is text. A style already in force is not opened
  // again, which also limits how deep the recursion goes.
  if (cs >= to || space_tab(p->t[cs]) || (in.flags & style)) return false;
  // Starting one past cs guarantees at least one byte of content.
  for (uint32_t j = cs + 1; j < to;) {
    if (--p->budget < 0) return false;
    if (p->t[j] == '\\') {
      j += 2;
      continue;
    }
    if (p->t[j] != c) {
      j++;
      continue;
    }
    const bool pair = j + 1 < to && p->t[j + 1] == c;
    // A single mark passes over pairs, so in "*a **b** c*" the search for the italic's end skips
    // both "**" and finds the last "*". The bold is made later, when the content is parsed.
    if (!doubled && pair) {
      j += 2;
      continue;
    }
    if (doubled && !pair) {
      j++;
      continue;
    }
    const uint32_t after = j + marks;
    // A closing mark may not follow a space, and an underscore may not stand before a letter or
    // digit: "_a_b_" closes at its last mark, with the content "a_b".
    const bool closes = !space_tab(p->t[j - 1]) && !(c == '_' && after < to && ascii_alnum(p->t[after]));
    if (closes) {
      flush_text(p, text, i, in);
      Inline styled = in;
      styled.flags |= style;
      // Only the content between the marks is parsed again, with the style added; the marks
      // themselves are in no span.
      inline_spans(p, cs, j, styled);
      *next = after;
      return true;
    }
    j++;
  }
  return false;
}

// Walks the stretch once, keeping [text, i) as plain text not yet added. Each nested call adds a
// link flag or one of three styles that was not set before, so nesting is at most four calls below
// the top one. Nested calls draw on the same budget.
void inline_spans(Parse* p, uint32_t from, uint32_t to, Inline in) {
  uint32_t text = from;  // where the pending plain text starts
  uint32_t i = from;
  while (i < to && !p->oom) {
    const char c = p->t[i];
    const bool in_link = in.flags & kCorvaMdLink;
    uint32_t next = 0;
    bool made = false;
    if (c == '[' && !in_link) {
      made = try_link(p, text, i, to, in, &next);
    } else if (c == '\\' && i + 1 < to && ascii_punct(p->t[i + 1])) {
      // The backslash goes; the character after it starts the next plain text.
      flush_text(p, text, i, in);
      // Plain text restarts at the escaped character, and i jumps past it so that it is not read
      // as a mark: "a\*b" becomes the spans "a" and "*b".
      text = i + 1;
      i += 2;
      continue;
    } else if (c == '`') {
      made = try_code(p, text, i, to, in, &next);
      // Skips the whole unmatched run; stepping by one byte would try its shorter tail as a new
      // opening.
      if (!made) {
        while (i < to && p->t[i] == '`') i++;
        continue;
      }
    } else if (c == '<' && !in_link) {
      made = try_autolink(p, text, i, to, in, &next);
    } else if ((c == 'h' || c == 'H') && !in_link && (i == from || !ascii_alnum(p->t[i - 1]))) {
      made = try_bare(p, text, i, to, in, &next);
    } else if (c == '*' || c == '_' || c == '~') {
      made = try_emphasis(p, text, i, to, in, &next);
    }
    if (made) {
      // The try function has already added the text before the form, so the pending text restarts
      // after it.
      text = next;
      i = next;
    } else {
      i++;
    }
  }
  flush_text(p, text, to, in);
}

// Each search for a closing mark may run to the end of the stretch, so a long line of unclosed
// marks would cost its length squared. The searches of one stretch share a budget of a few times
// its length; once spent, the marks left are text. Ordinary lines never come near it.
constexpr int64_t kBudgetPerByte = 16;
// Gives short stretches ample room. Once the budget is below zero each search fails on its first
// step, which keeps the rest of the stretch linear.
constexpr int64_t kBudgetFloor = 1 << 16;

void inline_top(Parse* p, uint32_t from, uint32_t to, uint32_t cell = 0) {
  // Refilled for each stretch; 100 bytes get 65536 + 1600 = 67136 steps. Code that parses
  // top-level text has to come through here, since inline_spans alone would go on with what the
  // previous stretch left.
  p->budget = kBudgetFloor + kBudgetPerByte * static_cast<int64_t>(to - from);
  inline_spans(p, from, to, {0, 0, 0, cell});
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Block recognisers
// ---------------------------------------------------------------------------------------------
// A fence's mark character and run length at line l; 0 when none.
uint32_t fence_run(const Parse* p, const Line& l, char* mark) {
  // Four or more columns of indent rule out a fence; headings, rules and quotes have the same
  // limit, but list items do not, as their indent gives the level. mark is written only when a run
  // is found.
  if (l.indent > 3) return 0;
  const uint32_t c = content(l);
  if (c >= l.end || (p->t[c] != '`' && p->t[c] != '~')) return 0;
  uint32_t e = c;
  while (e < l.end && p->t[e] == p->t[c]) e++;
  if (e - c < 3) return 0;
  *mark = p->t[c];
  return e - c;
}

// Heading level at l (0 none) and where its marks end.
int heading_level(const Parse* p, const Line& l, uint32_t* after) {
  if (l.indent > 3) return 0;
  const uint32_t c = content(l);
  uint32_t e = c;
  while (e < l.end && p->t[e] == '#') e++;
  const int level = static_cast<int>(e - c);
  if (level < 1 || level > 6) return 0;
  // Marks must be followed by a space, a tab or the line's end, so "#tag" is text while a bare "#"
  // is an empty heading.
  if (e < l.end && !space_tab(p->t[e])) return 0;
  *after = e;
  return level;
}

bool is_rule(const Parse* p, const Line& l) {
  if (l.indent > 3) return false;
  const uint32_t c = content(l);
  if (c >= l.end) return false;
  const char m = p->t[c];
  if (m != '*' && m != '-' && m != '_') return false;
  int count = 0;
  for (uint32_t i = c; i < l.end; i++) {
    if (p->t[i] == m) {
      // Spaces may stand between the marks, so "- - -" counts. Such a line also looks like a
      // bullet, which is why one_block asks for a rule before a list item.
      count++;
    } else if (!space_tab(p->t[i]) && p->t[i] != '\r') {
      return false;
    }
  }
  return count >= 3;
}

// Quote depth at l (0 none) and where its content starts.
int quote_depth(const Parse* p, const Line& l, uint32_t* text) {
  // text is left unwritten on this return; callers may read it only when the depth is not 0.
  if (l.indent > 3) return 0;
  uint32_t i = content(l);
  int depth = 0;
  while (i < l.end && p->t[i] == '>') {
    depth++;
    i++;
    while (i < l.end && p->t[i] == ' ') i++;
  }
  *text = i;
  return depth;
}

struct Item {
  uint32_t kind;
  uint32_t number;
  bool ticked;
  uint32_t text;
};

bool list_item(const Parse* p, const Line& l, Item* item) {
  const uint32_t c = content(l);
  if (c >= l.end) return false;
  const char m = p->t[c];
  if (m == '*' || m == '+' || m == '-') {
    // A bullet needs a space, a tab or the line's end after it, so "-5" and "*bold*" are no items
    // and a bare "-" is an empty one.
    if (c + 1 < l.end && !space_tab(p->t[c + 1])) return false;
    uint32_t at = skip_space(p, c + 1, l.end);
    item->kind = kCorvaMdBullet;
    item->number = 0;
    item->ticked = false;
    // For "- [x] a" at is 2, the "]" stands at 4 and a space at 5, so the item is a ticked task
    // whose text starts at 6.
    if (at + 2 < l.end + 0 && p->t[at] == '[' && p->t[at + 2] == ']' &&
        (p->t[at + 1] == ' ' || p->t[at + 1] == 'x' || p->t[at + 1] == 'X') &&
        (at + 3 >= l.end || space_tab(p->t[at + 3]))) {
      item->kind = kCorvaMdTask;
      item->ticked = p->t[at + 1] != ' ';
      at = skip_space(p, at + 3, l.end);
    }
    item->text = at;
    return true;
  }
  uint32_t d = c;
  uint32_t value = 0;
  // Reads up to ten digits, one more than allowed, so that a number that is too long is noticed
  // and refused below. The value may wrap on the tenth digit, but it is then not used.
  while (d < l.end && p->t[d] >= '0' && p->t[d] <= '9' && d - c < kMaxNumberDigits + 1) {
    value = value * 10 + static_cast<uint32_t>(p->t[d] - '0');
    d++;
  }
  const uint32_t digits = d - c;
  if (digits < 1 || digits > static_cast<uint32_t>(kMaxNumberDigits) || d >= l.end) return false;
  if (p->t[d] != '.' && p->t[d] != ')') return false;
  if (d + 1 < l.end && !space_tab(p->t[d + 1])) return false;
  item->kind = kCorvaMdNumbered;
  item->number = value;
  item->ticked = false;
  item->text = skip_space(p, d + 1, l.end);
  return true;
}

// An unescaped "|" inside [from, to).
bool has_pipe(const Parse* p, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; i++)
    if (p->t[i] == '|' && (i == from || p->t[i - 1] != '\\')) return true;
  return false;
}

// A delimiter row: its column count (at most 16) and alignments; 0 when l is none.
int delimiter_row(const Parse* p, const Line& l, int32_t* aligns) {
  uint32_t s = skip_space(p, l.start, l.end);
  uint32_t e = trim_end(p, s, l.end);
  // The outer pipes are optional and are removed first, so they do not produce empty columns.
  if (s < e && p->t[s] == '|') s++;
  if (e > s && p->t[e - 1] == '|') e--;
  int cells = 0;
  uint32_t at = s;
  while (true) {
    uint32_t cut = at;
    while (cut < e && p->t[cut] != '|') cut++;
    uint32_t cs = skip_space(p, at, cut);
    uint32_t ce = trim_end(p, cs, cut);
    const bool left = cs < ce && p->t[cs] == ':';
    // A lone ":" counts as the left colon only; the cell is then empty and the line is no
    // delimiter row.
    const bool right = ce > cs + (left ? 1u : 0u) && p->t[ce - 1] == ':';
    if (left) cs++;
    if (right) ce--;
    if (cs >= ce) return 0;
    for (uint32_t i = cs; i < ce; i++)
      if (p->t[i] != '-') return 0;
    // Centre is 0, right is 1, and left or no colon is -1: "|:-:|--:|---|" gives 0, 1, -1.
    if (cells < kCorvaMdMaxColumns) aligns[cells] = left && right ? 0 : right ? 1 : -1;
    cells++;
    if (cells == kCorvaMdMaxColumns || cut >= e) break;
    at = cut + 1;
  }
  return cells;
}

bool table_start(const Parse* p, uint32_t li, int32_t* aligns, int* columns) {
  const Line& l = p->lines[li];
  // A table takes two lines: one with a pipe and, right below it, a delimiter row. On this return
  // *columns is not written.
  if (li + 1 >= p->line_count || !has_pipe(p, l.start, l.end)) return false;
  int32_t scratch[kCorvaMdMaxColumns];
  const int n = delimiter_row(p, p->lines[li + 1], aligns ? aligns : scratch);
  if (columns) *columns = n;
  return n > 0;
}

// Does line li start a block that ends a paragraph or item?
bool interrupts(const Parse* p, uint32_t li) {
  const Line& l = p->lines[li];
  uint32_t after, text;
  char mark;
  Item item;
  return heading_level(p, l, &after) || is_rule(p, l) || fence_run(p, l, &mark) || quote_depth(p, l, &text) ||
         list_item(p, l, &item) || table_start(p, li, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Blocks
// ---------------------------------------------------------------------------------------------
uint32_t fence_block(Parse* p, uint32_t li, char mark, uint32_t run) {
  const Line& l = p->lines[li];
  CorvaMdBlock* b = add_block(p, kCorvaMdCode);
  // Returning the line count ends the loop in corva_md_parse; the other block functions do the
  // same when they get no block.
  if (!b) return p->line_count;
  const uint32_t is = skip_space(p, content(l) + run, l.end);
  uint32_t ie = is;
  while (ie < l.end && !space_tab(p->t[ie]) && ie - is < static_cast<uint32_t>(kInfoMax)) ie++;
  memcpy(b->info, p->t + is, ie - is);
  b->info[ie - is] = 0;
  uint32_t body = li + 1, end = body;
  bool closed = false;
  // The closing fence needs the same mark, at least as many of them and nothing behind, so a "```"
  // line inside a "````" block is content. With no closing fence the block runs to the end of the
  // text.
  for (; end < p->line_count; end++) {
    const Line& c = p->lines[end];
    char m;
    const uint32_t r = fence_run(p, c, &m);
    if (r && m == mark && r >= run && trim_end(p, content(c) + r, c.end) == content(c) + r) {
      closed = true;
      break;
    }
  }
  if (end > body) {
    // One span covers the lines from the first to the last, with their indents and the line feeds
    // between them, and no inline parsing takes place.
    const uint32_t s = p->lines[body].start, e = p->lines[end - 1].end;
    add_span(p, 0, s, e - s, 0, 0, 0);
  }
  return closed ? end + 1 : end;
}

uint32_t heading_block(Parse* p, uint32_t li, int level, uint32_t after) {
  const Line& l = p->lines[li];
  CorvaMdBlock* b = add_block(p, kCorvaMdHeading);
  if (!b) return p->line_count;
  b->level = level;
  const uint32_t s = skip_space(p, after, l.end);
  uint32_t e = trim_end(p, s, l.end);
  uint32_t run = e;
  while (run > s && p->t[run - 1] == '#') run--;
  // Closing marks go only when a space or tab stands before them or nothing else is left: "## a
  // ##" gives "a", "# C#" keeps its "#" and "# #" is empty.
  if (run < e && (run == s || space_tab(p->t[run - 1]))) e = trim_end(p, s, run);
  inline_top(p, s, e);
  return li + 1;
}

// Splits a table row into cells and parses the first `columns` of them.
void table_cells(Parse* p, const Line& l, int columns) {
  uint32_t s = skip_space(p, l.start, l.end);
  uint32_t e = trim_end(p, s, l.end);
  if (s < e && p->t[s] == '|') s++;
  // An escaped pipe at the end belongs to the last cell and stays.
  if (e > s && p->t[e - 1] == '|' && !(e - 1 > s && p->t[e - 2] == '\\')) e--;
  int cell = 0;
  uint32_t at = s;
  while (cell < columns) {
    uint32_t cut = at;
    while (cut < e && !(p->t[cut] == '|' && (cut == at || p->t[cut - 1] != '\\'))) cut++;
    const uint32_t cs = skip_space(p, at, cut);
    // The cell index goes into the spans because an empty or absent cell makes none; a reader
    // finds gaps by the index. The backslash of "\|" is still here and is removed by the inline
    // parse.
    inline_top(p, cs, trim_end(p, cs, cut), static_cast<uint32_t>(cell));
    cell++;
    if (cut >= e) break;
    at = cut + 1;
  }
}

uint32_t table_block(Parse* p, uint32_t li) {
  int32_t aligns[kCorvaMdMaxColumns];
  int columns = 0;
  table_start(p, li, aligns, &columns);
  // Numbers tables from 0 in order; rows are separate blocks and this number tells which of them
  // belong together.
  const uint32_t table = p->doc->table_count++;
  auto row = [&](uint32_t at, bool header) {
    // The delimiter row alone sets the column count for the header and the rows below: extra cells
    // are ignored, and a short row still reports the full count.
    CorvaMdBlock* b = add_block(p, kCorvaMdTableRow);
    if (!b) return;
    b->header = header;
    b->columns = columns;
    b->table = table;
    memcpy(b->aligns, aligns, sizeof(int32_t) * static_cast<size_t>(columns));
    table_cells(p, p->lines[at], columns);
  };
  row(li, true);
  // Skips the delimiter row, which makes no block.
  uint32_t next = li + 2;
  while (next < p->line_count && !p->oom && !blank(p, p->lines[next]) &&
         has_pipe(p, p->lines[next].start, p->lines[next].end)) {
    row(next, false);
    next++;
  }
  return next;
}

uint32_t quote_block(Parse* p, uint32_t li, int depth, uint32_t text) {
  const Line& l = p->lines[li];
  CorvaMdBlock* b = add_block(p, kCorvaMdQuote);
  if (!b) return p->line_count;
  b->level = depth;
  inline_top(p, text, trim_end(p, text, l.end));
  uint32_t next = li + 1;
  for (; next < p->line_count && !p->oom; next++) {
    const Line& c = p->lines[next];
    if (blank(p, c)) break;
    uint32_t ct;
    const int d = quote_depth(p, c, &ct);
    uint32_t after;
    char mark;
    // A change of depth ends the block, so "> a" followed by ">> b" gives two blocks, with levels
    // 1 and 2.
    if (d != 0 && d != depth) break;
    // A line without marks carries on the quote unless it starts a heading, rule or fence. Its
    // start is taken from content, as quote_depth may have left ct unset.
    if (d == 0) {
      if (heading_level(p, c, &after) || is_rule(p, c) || fence_run(p, c, &mark)) break;
      ct = content(c);
    }
    add_span(p, kCorvaMdSoftBreak, ct, 0, 0, 0, 0);
    // Each line is a stretch of its own, so emphasis or a link opened on one line cannot close on
    // the next. That also holds for continue_lines.
    inline_top(p, ct, trim_end(p, ct, c.end));
  }
  return next;
}

// A paragraph or item's following lines, each after a line break.
uint32_t continue_lines(Parse* p, uint32_t li) {
  uint32_t next = li + 1;
  for (; next < p->line_count && !p->oom; next++) {
    const Line& c = p->lines[next];
    if (blank(p, c) || interrupts(p, next)) break;
    const Line& prev = p->lines[next - 1];
    const uint32_t pe = prev.end;
    // The break depends on how the previous line ended. It is read from the untrimmed line,
    // because the spaces that ask for a hard break are cut from the text itself.
    const bool hard = (pe - prev.start >= 2 && p->t[pe - 1] == ' ' && p->t[pe - 2] == ' ') ||
                      (pe > prev.start && p->t[pe - 1] == '\\');
    add_span(p, hard ? kCorvaMdHardBreak : kCorvaMdSoftBreak, content(c), 0, 0, 0, 0);
    inline_top(p, content(c), trim_end(p, content(c), c.end));
  }
  return next;
}

// The order of the tests decides lines that fit several forms: a rule comes before a list item for
// "* * *", and a table before a quote or item, so "- a | b" above a delimiter row is a table. The
// result is greater than li, which keeps the main loop moving.
uint32_t one_block(Parse* p, uint32_t li) {
  const Line& l = p->lines[li];
  char mark;
  uint32_t after, text;
  if (const uint32_t run = fence_run(p, l, &mark)) return fence_block(p, li, mark, run);
  if (const int level = heading_level(p, l, &after)) return heading_block(p, li, level, after);
  if (is_rule(p, l)) {
    add_block(p, kCorvaMdRule);
    return li + 1;
  }
  if (table_start(p, li, nullptr, nullptr)) return table_block(p, li);
  if (const int depth = quote_depth(p, l, &text)) return quote_block(p, li, depth, text);
  Item item;
  if (list_item(p, l, &item)) {
    CorvaMdBlock* b = add_block(p, item.kind);
    if (!b) return p->line_count;
    // Two columns of indent make one level, capped at 6: 4 spaces give 2 and 15 give 6. A tab
    // counts as one column here.
    b->level = static_cast<int32_t>(l.indent / 2 > kMaxListLevel ? kMaxListLevel : l.indent / 2);
    b->number = item.number;
    b->ticked = item.ticked;
    inline_top(p, item.text, trim_end(p, item.text, l.end));
    return continue_lines(p, li);
  }
  if (!add_block(p, kCorvaMdParagraph)) return p->line_count;
  inline_top(p, content(l), trim_end(p, content(l), l.end));
  return continue_lines(p, li);
}

}  // namespace

bool corva_md_parse(CorvaMdDoc* doc, const char* text, uint64_t length) {
  if (!doc) return false;
  // The old contents are overwritten, not freed, so a document that has been used needs
  // corva_md_free before it is parsed into again.
  memset(doc, 0, sizeof *doc);
  if (!text) return true;
  // Offsets are 32-bit; a longer text is parsed up to that bound.
  const uint32_t n = length > 0xFFFFFFF0u ? 0xFFFFFFF0u : static_cast<uint32_t>(length);
  // The bound lies 15 below the largest 32-bit value, so sums such as end + 1 in cut_lines do not
  // wrap. Spans hold offsets into text, so the caller needs that same text to read them.
  Parse p{doc, text, n, nullptr, 0, false, 0};
  bool ok = cut_lines(&p);
  for (uint32_t li = 0; ok && li < p.line_count && !p.oom;) {
    if (blank(&p, p.lines[li])) {
      li++;
      continue;
    }
    li = one_block(&p, li);
  }
  // Also needed when cut_lines failed, as the part of the table already built is still held here.
  free(p.lines);
  // A parse that ran out of memory gives back an empty document, not a partial one.
  if (!ok || p.oom) {
    corva_md_free(doc);
    return false;
  }
  return true;
}

void corva_md_free(CorvaMdDoc* doc) {
  if (!doc) return;
  free(doc->blocks);
  free(doc->spans);
  // Clearing the pointers and counts makes a second call harmless and leaves an empty document.
  memset(doc, 0, sizeof *doc);
}

bool corva_md_is_markdown(const char* path) {
  if (!path) return false;
  const char* dot = strrchr(path, '.');
  if (!dot) return false;
  const char* slash = strrchr(path, '/');
  const char* back = strrchr(path, '\\');
  // The last dot has to be in the file name, not in a folder: "notes.md/readme" has no extension.
  // Both kinds of slash are checked.
  if ((slash && slash > dot) || (back && back > dot)) return false;
  for (const char* ext : {"md", "markdown", "mdown", "mkd"})
    if (strcasecmp(dot + 1, ext) == 0) return true;
  return false;
}
