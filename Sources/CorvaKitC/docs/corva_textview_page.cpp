// corva_textview_page: the text viewer's Markdown page: a parsed document laid out once (per text,
// pane width and display scale) into positioned runs, decorations and heading anchors, and the
// visible part drawn every frame with eased scrolling, link underlines and link hit-testing. Main
// thread; the arrays belong to the viewer record.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corva_draw.h"
#include "corva_glyph.h"
#include "corva_hover.h"
#include "corva_theme.h"
#include "corva_textview_internal.h"
#include "corva_ui.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Blocks
// [SECTION] Layout
// [SECTION] Drawing


namespace {

// Turns a parsed Markdown document into flat arrays of positioned text runs, decorations and
// heading anchors, then draws the part that falls inside the pane. corva__text_layout walks the
// blocks with one running y: the block helpers take the y to start at and return a y further down,
// which it spaces and passes on. Positions are relative to the page. Drawing adds origin_x and
// origin_y, which it derives from the pane and the scroll position, and link hit-testing reads the
// same two values, so it answers for the last frame drawn. Layout has to be current before
// drawing. Runs and decorations refer to one another by index, because the arrays move as they
// grow.
constexpr float kLeft = 22;
constexpr float kTop = 20;
constexpr float kMaxWidth = 720;
constexpr float kEmptyHeight = 48;
// The longest piece of a word, in bytes, that is measured and placed at once. A longer word
// continues in further pieces with no space and no line break between them.
constexpr int kWordMax = 511;
constexpr int kSpaceCache = 8;
enum Role : int32_t { kRoleText = 0, kRoleDim = 1, kRoleText2 = 2, kRoleAccent = 3, kRoleCode = 4 };

// Makes room without changing count: the caller writes at items[count] and raises count itself.
// Growing may move the items, so a pointer or reference into this array must not be used across a
// push. The first capacity has to be above zero or the doubling would never end; 5000 bytes wanted
// with a first of 4096 gives 8192.
template <typename T>
bool push(CorvaTextArray<T>* a, int32_t first, int32_t extra = 1) {
  if (a->count + extra <= a->capacity) return true;
  int32_t next = a->capacity ? a->capacity : first;
  while (next < a->count + extra) next *= 2;
  T* grown = static_cast<T*>(realloc(a->items, sizeof(T) * static_cast<size_t>(next)));
  // A failed realloc leaves the old block in place, so the items laid out so far stay usable.
  if (!grown) return false;
  a->items = grown;
  a->capacity = next;
  return true;
}

struct SpaceEntry {
  int32_t face, weight;
  float size, width;
};

// The state of a single layout pass, made anew on the stack, so space widths from an earlier
// display scale are not carried over. The word buffer is shared by wrap and table_block and holds
// its text just until the next word is copied in.
struct Layout {
  CorvaText* v;
  CorvaDraw* d;
  CorvaGlyphs* g;
  SpaceEntry spaces[kSpaceCache];
  int space_count;
  char word[kWordMax + 1];
};

float measure(Layout* L, int face, int weight, float size, const char* text) {
  float w = 0;
  corva_glyph_measure(L->g, L->d, face, text, weight, &w, size, nullptr);
  return w;
}

float space_width(Layout* L, int face, int weight, float size) {
  for (int i = 0; i < L->space_count; i++) {
    const SpaceEntry& e = L->spaces[i];
    if (e.face == face && e.weight == weight && e.size == size) return e.width;
  }
  // A space is measured between two letters, as the difference it makes. When that is half a unit
  // or less, 0.28 of the size stands in: 3.92 for size 14.
  const float w = measure(L, face, weight, size, "x x") - measure(L, face, weight, size, "xx");
  const float width = w > 0.5f ? w : 0.28f * size;
  // Nothing is evicted: once eight combinations are held, a further one is measured again each
  // time.
  if (L->space_count < kSpaceCache) L->spaces[L->space_count++] = {face, weight, size, width};
  return width;
}

// Appends bytes to the run text store (always ending with a zero); the offset or -1.
int32_t arena_add(CorvaText* v, const char* bytes, int32_t n) {
  // One byte more than the text is reserved for the closing zero, which count leaves out. Two
  // texts added in a row therefore lie next to each other, and place relies on that to lengthen a
  // run.
  if (!push(&v->store, 4096, n + 1)) return -1;
  // The zero after the last text is overwritten by the next one.
  const int32_t at = v->store.count;
  memcpy(v->store.items + at, bytes, static_cast<size_t>(n));
  v->store.items[at + n] = 0;
  v->store.count += n;
  return at;
}

// Gives the index of the new decoration, or -1 without memory. Callers that learn the height later
// pass 0 and fill it in through the index, which stays right when the array moves.
int deco(CorvaText* v, int32_t kind, int32_t value, float x, float y, float w, float h) {
  if (!push(&v->decos, 256)) return -1;
  v->decos.items[v->decos.count] = {kind, value, x, y, w, h};
  return v->decos.count++;
}

// Adds a word to the page, lengthening the last run when the word continues it in the same look,
// so a line of plain words becomes one run and one draw call. A caller that sets joined has
// already moved x past the space; a space character is then stored too.
void place(Layout* L, const char* text, int32_t len, int face, int weight, int role, float x, float y, float w,
           float line_h, float size, float space, uint32_t flags, int32_t link_start, int32_t link_len, bool joined) {
  CorvaText* v = L->v;
  if (v->runs.count) {
    CorvaTextRun& last = v->runs.items[v->runs.count - 1];
    // Where a continuing word would have to begin. A run at 22 that is 30 wide, with a space of 4,
    // ends at 56, and a joined word must start within 0.5 of that.
    const float end = last.x + last.w + (joined ? space : 0);
    // The link start is compared so that neighbouring links stay separate runs for hovering. The
    // run's text must also be the last in the store, since the new bytes are appended there.
    if (last.y == y && last.face == face && last.weight == weight && last.size == size && last.role == role &&
        last.flags == flags && last.link_start == link_start && last.clip_box < 0 && std::fabs(end - x) <= 0.5f &&
        last.text_off + last.text_len == v->store.count) {
      if ((joined && arena_add(v, " ", 1) < 0) || arena_add(v, text, len) < 0) return;
      last.text_len += len + (joined ? 1 : 0);
      last.w = x + w - last.x;
      return;
    }
  }
  // The count goes up after the text is stored, so running out of memory drops the word and leaves
  // no half-filled run behind.
  if (!push(&v->runs, 512)) return;
  const int32_t off = arena_add(v, text, len);
  if (off < 0) return;
  v->runs.items[v->runs.count++] = {x, y, w, line_h, size, face, weight, role, flags, off, len, link_start, link_len, -1};
}

// Page coordinates and style for wrap. The right edge is a limit for breaking lines, not a clip.
struct WrapArgs {
  int face, weight, role;
  float left, right, top, size, line_h;
};

// Flows a block's spans (or one table cell's) into runs; the bottom y. *lines gets the line count.
float wrap(Layout* L, int block, int cell, const WrapArgs& a, int* lines) {
  // The pen position and the pending space carry over from span to span. A word whose formatting
  // changes halfway stays in one piece, while a space at the end of one span still separates it
  // from the next. A cell of -1 takes the spans of the whole block.
  CorvaText* v = L->v;
  const CorvaMdBlock& b = v->doc.blocks[block];
  float x = a.left, y = a.top;
  // Counting starts at one because an empty block still takes a line: with a top of 20 and a line
  // height of 23 it returns 43.
  int line_count = 1;
  bool pending = false, placed = false;
  for (int s = 0; s < b.span_count; s++) {
    const CorvaMdSpan& sp = v->doc.spans[b.first_span + s];
    if (cell >= 0 && static_cast<int>(sp.cell) != cell) continue;
    if (sp.flags & kCorvaMdHardBreak) {
      // A hard break ahead of the first word adds no line, so a block does not open with a gap.
      if (placed) {
        y += a.line_h;
        x = a.left;
        line_count++;
      }
      pending = false;
      continue;
    }
    if (sp.flags & kCorvaMdSoftBreak) {
      pending = true;
      continue;
    }
    const bool code = sp.flags & kCorvaMdCodeSpan;
    const bool link = sp.flags & kCorvaMdLink;
    const float size = code ? a.size * 0.88f : a.size;
    // The link colour wins over the code colour, though linked code still gets the mono face and a
    // ground.
    const int role = link ? kRoleAccent : code ? kRoleCode : a.role;
    const int weight = (sp.flags & kCorvaMdBold) ? 700 : a.weight;
    const int face = code ? kCorvaGlyphMono : a.face;
    // The remaining flags travel with the run: drawing reads italic and strike from them, and
    // place compares them before joining words.
    const uint32_t flags = sp.flags & ~kCorvaMdBreaks;
    const char* t = v->text + sp.start;
    uint32_t i = 0;
    while (i < sp.length) {
      if (t[i] == ' ' || t[i] == '\t' || t[i] == '\n') {
        pending = true;
        i++;
        continue;
      }
      uint32_t e = i;
      while (e < sp.length && e - i < static_cast<uint32_t>(kWordMax) && t[e] != ' ' && t[e] != '\t' && t[e] != '\n')
        e++;
      const int32_t n = static_cast<int32_t>(e - i);
      memcpy(L->word, t + i, static_cast<size_t>(n));
      L->word[n] = 0;
      i = e;
      const float w = measure(L, face, weight, size, L->word);
      const float space = space_width(L, face, weight, size);
      // Lines break at white space and never before the first word of a line, so a word wider than
      // the column runs past the right edge. With right at 742, x at 700, a space of 4 and a word
      // of 40, the end would be 744: the word moves down and the space is dropped.
      if (pending && x > a.left && x + space + w > a.right) {
        y += a.line_h;
        line_count++;
        x = a.left;
        pending = false;
      }
      bool joined = false;
      if (pending && x > a.left) {
        x += space;
        joined = true;
      }
      place(L, L->word, n, face, weight, role, x, y, w, a.line_h, size, space, flags,
            link ? static_cast<int32_t>(sp.link_start) : -1, link ? static_cast<int32_t>(sp.link_length) : 0, joined);
      placed = true;
      if (code) {
        CorvaTextDeco* last = v->decos.count ? &v->decos.items[v->decos.count - 1] : nullptr;
        // The y test keeps this to one line. A ground reaches 3 past its word, so the next code
        // word on the line widens it and leaves no gap. A word at 100, 30 wide, has a ground from
        // 97 to 133; a 20 wide word at 134 stretches it to 157.
        if (last && last->kind == kDecoInlineCode && last->y == y + 1 && last->x + last->w >= x - space - 4) {
          last->w = x + w + 3 - last->x;
        } else {
          deco(v, kDecoInlineCode, 0, x - 3, y + 1, w + 6, a.line_h - 2);
        }
      }
      x += w;
      pending = false;
    }
  }
  if (lines) *lines = line_count;
  return y + a.line_h;
}

// Stores a heading's y under a name made from its text: letters are lowered, spaces and breaks
// become "-", other ASCII punctuation is dropped and bytes from 0x80 up are kept. "Hello, World 2"
// becomes "hello-world-2". Names stop at 63 bytes, and equal headings get equal names.
void anchor(CorvaText* v, int block, float y) {
  if (!push(&v->anchors, 32)) return;
  CorvaTextAnchor& a = v->anchors.items[v->anchors.count];
  a.y = y;
  int n = 0;
  const CorvaMdBlock& b = v->doc.blocks[block];
  for (int s = 0; s < b.span_count && n < 63; s++) {
    const CorvaMdSpan& sp = v->doc.spans[b.first_span + s];
    if (sp.flags & kCorvaMdBreaks) {
      a.name[n++] = '-';
      continue;
    }
    for (uint32_t i = 0; i < sp.length && n < 63; i++) {
      const unsigned char c = static_cast<unsigned char>(v->text[sp.start + i]);
      if (c == ' ') {
        a.name[n++] = '-';
      } else if (isalnum(c) || c == '_' || c == '-' || c >= 0x80) {
        a.name[n++] = static_cast<char>(c >= 0x80 ? c : tolower(c));
      }
    }
  }
  a.name[n] = 0;
  v->anchors.count++;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Blocks
// ---------------------------------------------------------------------------------------------
float code_block(Layout* L, int block, float y, float W) {
  // Places one run per source line without wrapping; long lines are cut at the box edge when
  // drawn. The box is added first with no height, since its index is needed for the runs and its
  // bottom is known at the end. Three lines without a label at y 100 run from 112 to 169, giving a
  // box 77 high and a return of 191.
  CorvaText* v = L->v;
  const CorvaMdBlock& b = v->doc.blocks[block];
  const int box = deco(v, kDecoCodeBox, block, kLeft, y, W, 0);
  // The extra 10 leaves room for the info label that drawing puts in the top right corner.
  float ly = y + 12 + (b.info[0] ? 10 : 0);
  if (b.span_count) {
    const CorvaMdSpan& sp = v->doc.spans[b.first_span];
    const char* t = v->text + sp.start;
    uint32_t i = 0;
    // Going up to and including the length gives a text that ends in a newline a last empty line,
    // and an empty text one line.
    while (i <= sp.length) {
      uint32_t e = i;
      while (e < sp.length && t[e] != '\n') e++;
      const int32_t n = static_cast<int32_t>(std::min<uint32_t>(e - i, 1023));
      if (n > 0) {
        char line[1024];
        memcpy(line, t + i, static_cast<size_t>(n));
        line[n] = 0;
        const float w = measure(L, kCorvaGlyphMono, 400, 12.5f, line);
        const int before = v->runs.count;
        place(L, line, n, kCorvaGlyphMono, 400, kRoleText, 34, ly, w, 19, 12.5f, 0, 0, -1, 0, false);
        // Without this check a failed place would tie the box to a run of an earlier line or
        // block.
        if (v->runs.count > before) v->runs.items[v->runs.count - 1].clip_box = box;
      }
      ly += 19;
      if (e >= sp.length) break;
      i = e + 1;
    }
  }
  const float bottom = ly + 8;
  if (box >= 0) v->decos.items[box].h = bottom - y;
  return bottom + 14;
}

float table_block(Layout* L, int first, int* last_row, float y, float W) {
  // Takes the following rows of the same table along with the first and reports the last one, so
  // the caller can skip them. Column widths depend on the whole table, so one pass measures the
  // rows and a second places them.
  CorvaText* v = L->v;
  const CorvaMdBlock& head = v->doc.blocks[first];
  int end = first;
  while (end + 1 < static_cast<int>(v->doc.block_count) && v->doc.blocks[end + 1].kind == kCorvaMdTableRow &&
         v->doc.blocks[end + 1].table == head.table)
    end++;
  // The first row decides the number of columns; spans of cells beyond it are neither measured nor
  // placed.
  const int C = std::clamp(head.columns, 1, kCorvaMdMaxColumns);
  float widths[kCorvaMdMaxColumns] = {};
  for (int r = first; r <= end; r++) {
    const CorvaMdBlock& b = v->doc.blocks[r];
    float natural[kCorvaMdMaxColumns] = {};
    for (int s = 0; s < b.span_count; s++) {
      const CorvaMdSpan& sp = v->doc.spans[b.first_span + s];
      if (sp.flags & kCorvaMdBreaks || static_cast<int>(sp.cell) >= C) continue;
      const int n = static_cast<int>(std::min<uint32_t>(sp.length, kWordMax));
      memcpy(L->word, v->text + sp.start, static_cast<size_t>(n));
      L->word[n] = 0;
      const int face = (sp.flags & kCorvaMdCodeSpan) ? kCorvaGlyphMono : kCorvaGlyphUi;
      const int weight = (b.header || (sp.flags & kCorvaMdBold)) ? 700 : 400;
      natural[sp.cell] += measure(L, face, weight, 13.5f, L->word);
    }
    for (int c = 0; c < C; c++) widths[c] = std::max(widths[c], natural[c]);
  }
  float sum = 0;
  for (int c = 0; c < C; c++) {
    // The 20 is the padding of 10 on both sides that the cell's wrap limits take off again.
    widths[c] = std::max(48.0f, widths[c] + 20);
    sum += widths[c];
  }
  // A table that is too wide shrinks by one factor for its columns: 960 into 720 turns a 200
  // column into 150, and wrap then breaks the text inside it.
  if (sum > W) {
    for (int c = 0; c < C; c++) widths[c] *= W / sum;
    sum = W;
  }
  for (int r = first; r <= end; r++) {
    const CorvaMdBlock& b = v->doc.blocks[r];
    float bottom = y + 23;
    // Added ahead of the cells because decorations are drawn in array order: the header ground has
    // to lie under the inline code grounds that wrap adds.
    const int ground = b.header ? deco(v, kDecoHeaderGround, 0, kLeft, y, sum, 0) : -1;
    float cx = kLeft;
    for (int c = 0; c < C; c++) {
      const int runs_before = v->runs.count, decos_before = v->decos.count;
      int lines = 0;
      const WrapArgs a{kCorvaGlyphUi, b.header ? 700 : 400, kRoleText, cx + 10, cx + widths[c] - 10, y + 5, 13.5f, 21};
      const float cell_bottom = wrap(L, r, c, a, &lines);
      const int align = c < kCorvaMdMaxColumns ? b.aligns[c] : -1;
      // The shift comes from the end of the last run, which is the end of the line just when the
      // cell has a single line. Cells that wrapped stay left-aligned. With 40 units of room, 0
      // centres by moving 20 and a higher value moves the full 40.
      if (lines == 1 && v->runs.count > runs_before && align >= 0) {
        const CorvaTextRun& last = v->runs.items[v->runs.count - 1];
        const float room = cx + widths[c] - 10 - (last.x + last.w);
        const float shift = std::max(0.0f, room * (align == 0 ? 0.5f : 1.0f));
        // The code grounds must move by the same amount as the text they lie behind.
        for (int k = runs_before; k < v->runs.count; k++) v->runs.items[k].x += shift;
        for (int k = decos_before; k < v->decos.count; k++)
          if (v->decos.items[k].kind == kDecoInlineCode) v->decos.items[k].x += shift;
      }
      bottom = std::max(bottom, cell_bottom + 5);
      cx += widths[c];
    }
    if (ground >= 0) v->decos.items[ground].h = bottom - y;
    deco(v, kDecoRowLine, b.header, kLeft, bottom, sum, 1);
    y = bottom + 1;
  }
  *last_row = end;
  return y + 14;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Layout
// ---------------------------------------------------------------------------------------------
void corva__text_layout(CorvaText* v, CorvaDraw* d, CorvaGlyphs* g, float width) {
  // Returns at once while the width and scale match the last pass. The text and the document are
  // not compared, so whoever replaces them has to clear layout_valid.
  const float scale = corva_draw_scale(d);
  if (v->layout_valid && std::fabs(width - v->layout_w) <= 0.5f && std::fabs(scale - v->layout_scale) <= 0.001f) return;
  // Only the counts go back to zero; the memory is kept for the next pass.
  v->runs.count = v->decos.count = v->store.count = v->anchors.count = 0;
  // This is an index into the runs, so it means nothing once they are rebuilt.
  v->hovered = -1;
  Layout L{};
  L.v = v;
  L.d = d;
  L.g = g;
  float y = kTop;
  const int count = static_cast<int>(v->doc.block_count);
  if (!count) {
    y = kEmptyHeight;
  } else {
    // Leaves 22 on both sides until the limit is reached: a width of 600 gives 556, and a width of
    // 1000 gives 720, still starting at the left margin.
    const float W = std::min(kMaxWidth, width - 44);
    const float right = kLeft + W;
    for (int i = 0; i < count; i++) {
      const CorvaMdBlock& b = v->doc.blocks[i];
      const bool item = b.kind >= kCorvaMdBullet && b.kind <= kCorvaMdTask;
      if (i > 0) {
        const uint32_t pk = v->doc.blocks[i - 1].kind;
        // List items leave 4 below themselves, so these 8 bring the gap after a list to the 12 a
        // paragraph leaves. The test relies on the item kinds being consecutive values.
        if (pk >= kCorvaMdBullet && pk <= kCorvaMdTask && !item) y += 8;
      }
      switch (b.kind) {
        case kCorvaMdParagraph:
          y = wrap(&L, i, -1, {kCorvaGlyphUi, 400, kRoleText, kLeft, right, y, 14, 23}, nullptr) + 12;
          break;
        case kCorvaMdHeading: {
          static const float sizes[6] = {30, 22, 17, 15, 14, 13};
          const int level = std::clamp(b.level, 1, 6);
          const float size = sizes[level - 1];
          if (i > 0) y += level <= 2 ? 22 : 12;
          // Comes after the gap above the heading and before the wrap, so that the anchor points
          // at the heading's first line.
          anchor(v, i, y);
          const bool big = level <= 2;
          const float bottom = wrap(&L, i, -1,
                                    {big ? kCorvaGlyphPixel : kCorvaGlyphUi, big ? 400 : 700,
                                     level <= 4 ? kRoleText : kRoleDim, kLeft, right, y, size, size * 1.32f},
                                    nullptr);
          if (big) {
            deco(v, kDecoRule, 0, kLeft, bottom + 4, W, 1);
            y = bottom + 14;
          } else {
            y = bottom + 6;
          }
          break;
        }
        case kCorvaMdQuote: {
          // Deeper quotes shift by 14: level 1 has its bar origin at 22 and level 2 at 36, with
          // the text 18 further right.
          const float bar_x = static_cast<float>(std::max(1, b.level) - 1) * 14 + kLeft;
          const float end = wrap(&L, i, -1, {kCorvaGlyphUi, 400, kRoleDim, bar_x + 18, right, y + 2, 14, 23}, nullptr) + 2;
          deco(v, kDecoQuoteBar, 0, bar_x + 2, y, 3, end - y);
          y = end + 12;
          break;
        }
        case kCorvaMdCode:
          y = code_block(&L, i, y, W);
          break;
        case kCorvaMdRule:
          deco(v, kDecoRule, 1, kLeft, y + 6, W, 1);
          y += 24;
          break;
        case kCorvaMdTableRow: {
          int last = i;
          y = table_block(&L, i, &last, y, W);
          // The loop's own step then moves on to the block after the table.
          i = last;
          break;
        }
        default: {
          // The text of an item starts at 48 for level 0 and at 70 for level 1, and the marker
          // hangs to its left, so wrapped lines align with the text and not with the marker.
          const float x = static_cast<float>(b.level) * 22 + 48;
          if (b.kind == kCorvaMdTask) {
            deco(v, kDecoTaskBox, b.ticked, x - 20, y + 5.5f, 12, 12);
          } else if (b.kind == kCorvaMdBullet) {
            deco(v, kDecoBullet, b.level % 2, x - 15, y + 9, 5, 5);
          } else {
            char num[16];
            const int n = snprintf(num, sizeof num, "%u.", b.number);
            const float w = measure(&L, kCorvaGlyphUi, 400, 14, num);
            // Numbers are set by their right edge, 7 before the text, so "9." and "10." line up at
            // the dot.
            place(&L, num, n, kCorvaGlyphUi, 400, kRoleDim, x - 7 - w, y, w, 23, 14, 0, 0, -1, 0, false);
          }
          const int role = b.kind == kCorvaMdTask && b.ticked ? kRoleDim : kRoleText;
          y = wrap(&L, i, -1, {kCorvaGlyphUi, 400, role, x, right, y, 14, 23}, nullptr) + 4;
          break;
        }
      }
    }
    y += 28;
  }
  v->layout_h = y;
  v->layout_valid = true;
  // The width actually used is kept, not the latest one asked for, so a slow resize in small steps
  // still adds up to a new layout.
  v->layout_w = width;
  v->layout_scale = scale;
}

// The furthest scroll position in text rows, the unit of shown and target; zero when the page fits
// its pane.
float corva__text_page_max(const CorvaText* v) {
  return std::max(0.0f, (v->layout_h - v->pane[3]) / kCorvaTextRow);
}

void corva__text_free_page(CorvaText* v) {
  free(v->runs.items);
  free(v->decos.items);
  free(v->store.items);
  free(v->anchors.items);
  // Empty arrays let a later layout allocate from scratch and make a second call harmless, as
  // freeing null does nothing.
  v->runs = {};
  v->decos = {};
  v->store = {};
  v->anchors = {};
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing
// ---------------------------------------------------------------------------------------------
void corva__text_page_draw(CorvaDraw* d, CorvaGlyphs* g, CorvaText* v, const CorvaTextStyle* s, float dt) {
  const float px = v->pane[0], py = v->pane[1], pw = v->pane[2], ph = v->pane[3];
  // A new layout may be shorter than the last, so the target is limited again before the easing
  // step moves towards it.
  v->target = std::clamp(v->target, 0.0f, corva__text_page_max(v));
  corva__text_ease(v, dt);
  v->origin_x = px;
  v->origin_y = py - v->shown * kCorvaTextRow;
  const float ox = v->origin_x, oy = v->origin_y;
  // The 8 units left out at the right belong to the scrollbar.
  const float pane_clip[4] = {px, py, pw - 8, ph};
  corva_draw_clip(d, pane_clip);
  float code_tint[4], rule_dim[4], row_dim[4];
  corva_rgba_mix(code_tint, s->c[1], s->c[7], 0.25f);
  corva_rgba_alpha(rule_dim, s->c[2], 0.45f);
  corva_rgba_alpha(row_dim, s->c[2], 0.25f);
  for (int i = 0; i < v->decos.count; i++) {
    const CorvaTextDeco& e = v->decos.items[i];
    const float x = e.x + ox, y = e.y + oy;
    if (y > py + ph || y + e.h < py) continue;
    switch (e.kind) {
      case kDecoCodeBox: {
        corva_fill_rect(d, x, y, e.w, e.h, s->c[8]);
        float top[4];
        corva_rgba_mix(top, s->c[8], s->c[0], 0.6f);
        corva_fill_rect(d, x, y, e.w, 1, top);
        // For a code box the value is a block index, so the document must still be the one the
        // page was laid out from.
        const char* info = v->doc.blocks[e.value].info;
        if (info[0]) {
          char upper[24];
          int n = 0;
          for (; info[n]; n++) upper[n] = static_cast<char>(toupper(static_cast<unsigned char>(info[n])));
          upper[n] = 0;
          corva_pixtext(d, upper, 2, x + e.w - 8, y + 6, 1, s->c[2]);
        }
        break;
      }
      case kDecoInlineCode:
      case kDecoHeaderGround:
        corva_fill_rect(d, x, y, e.w, e.h, s->c[8]);
        break;
      case kDecoQuoteBar:
        corva_fill_rect(d, x, y, e.w, e.h, s->c[9]);
        break;
      case kDecoRule:
        corva_fill_rect(d, x, y, e.w, e.h, e.value ? rule_dim : s->c[9]);
        break;
      case kDecoBullet:
      case kDecoTaskBox:
        // Filled means a bullet on an even level or a ticked task; bullets on odd levels and open
        // tasks get an outline.
        if ((e.kind == kDecoBullet && e.value == 0) || (e.kind == kDecoTaskBox && e.value)) {
          corva_fill_rect(d, x, y, e.w, e.h, s->c[7]);
        } else {
          corva_frame_rect(d, x, y, e.w, e.h, 1, s->c[2]);
        }
        break;
      case kDecoRowLine:
        corva_fill_rect(d, x, y, e.w, e.h, e.value ? s->c[9] : row_dim);
        break;
      default:
        break;
    }
  }
  char text[2048];
  for (int i = 0; i < v->runs.count; i++) {
    const CorvaTextRun& r = v->runs.items[i];
    const float x = r.x + ox, y = r.y + oy;
    if (y > py + ph || y + r.line_h < py) continue;
    float c[4];
    const int role = r.role;
    corva_rgba_copy(c, role == kRoleDim ? s->c[2] : role == kRoleAccent ? s->c[7] : role == kRoleCode ? code_tint : s->c[1]);
    // Italic appears here as a shift in colour; the glyph call receives the same face and weight
    // as for upright text.
    if (r.flags & kCorvaMdItalic) corva_rgba_mix(c, c, s->c[7], 0.35f);
    // Hovering is per run, so a link that wrapped onto two lines lights up just on the line under
    // the pointer.
    if (i == v->hovered) corva_rgba_mix(c, c, s->c[1], 0.5f);
    bool clipped = false;
    if (r.clip_box >= 0) {
      const CorvaTextDeco& box = v->decos.items[r.clip_box];
      // The box's inside is cut to the pane as well, so a half-scrolled code block does not draw
      // beyond the pane.
      float top = std::max(box.y + oy + 4, py), bottom = std::min(box.y + oy + box.h - 4, py + ph);
      if (bottom <= top) continue;
      const float clip[4] = {box.x + ox + 4, top, box.w - 8, bottom - top};
      corva_draw_clip(d, clip);
      clipped = true;
    }
    const int n = std::min(r.text_len, 2047);
    // Copied out because the store has no zero between runs: the next run's text follows directly.
    memcpy(text, v->store.items + r.text_off, static_cast<size_t>(n));
    text[n] = 0;
    // Centres the text in its line, counting 1.25 of the size as its height. Size 14 in a line of
    // 23 is lowered by 2.75, which puts a link's underline at 17.25.
    const float lift = (r.line_h - 1.25f * r.size) / 2;
    corva_glyph_draw(g, d, r.face, text, r.weight, 0, x, y + lift, r.size, c);
    if (r.link_start >= 0) {
      float u[4];
      corva_rgba_alpha(u, c, i == v->hovered ? 1.0f : 0.55f);
      corva_fill_rect(d, x, y + r.line_h - lift - 3, r.w, 1, u);
      corva_hover_zone(2, x, y, r.w, r.line_h);
    }
    if (r.flags & kCorvaMdStrike) corva_fill_rect(d, x, y + r.line_h * 0.52f, r.w, 1, c);
    if (clipped) corva_draw_clip(d, pane_clip);
  }
  // The clip is lifted before the scrollbar, which lies in the strip the pane clip leaves out.
  corva_draw_clip(d, nullptr);
  float bar[4];
  corva_rgba_alpha(bar, s->c[6], 0.7f);
  corva_scrollbar_layout(&v->bar, px + pw - 2, py + 2, ph - 4, ph / kCorvaTextRow, v->layout_h / kCorvaTextRow,
                         v->shown);
  corva_scrollbar_draw(d, &v->bar, v->reduce_motion, bar, dt);
  corva__text_switch_draw(d, v, s);
}

// Gives the index of a run, not of a link, or -1. It refuses while the raw text is shown, a read
// is under way or the layout is out of date, because the runs may not match what is on screen.
// Right and bottom edges are exclusive, so a point on the border of two runs belongs to the later
// one.
int corva__text_link_at(const CorvaText* v, float x, float y) {
  if (!v->markdown || v->raw || !v->text || v->working || !v->layout_valid) return -1;
  const float* p = v->pane;
  if (x < p[0] || y < p[1] || x >= p[0] + p[2] || y >= p[1] + p[3]) return -1;
  for (int i = 0; i < v->runs.count; i++) {
    const CorvaTextRun& r = v->runs.items[i];
    if (r.link_start < 0) continue;
    const float rx = r.x + v->origin_x, ry = r.y + v->origin_y;
    if (x >= rx && x < rx + r.w && y >= ry && y < ry + r.line_h) return i;
  }
  return -1;
}
