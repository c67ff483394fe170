// Tests of the kit's documents part: the Markdown parser as a table of texts and what they parse
// into, the shared collections store (names, order, renames, two processes saving at once), and
// the mastering export (its texts, and a real master of a tone made with sox). Test thread, plus
// children it forks or starts and ends.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "corva_collections.h"
#include "corva_collrail.h"
#include "corva_master.h"
#include "corva_md.h"
#include "corva_event.h"
#include "corva_shared.h"
#include "corva_textview.h"
#include "corva_textview_internal.h"
#include "kit/draw_fixture.h"
#include "test_support.h"

// ---------------------------------------------------------------------------------------------
// Index
// ---------------------------------------------------------------------------------------------
// [SECTION] Markdown
// [SECTION] Collections
// [SECTION] Text viewer
// [SECTION] Collections rail
// [SECTION] Gallery
// [SECTION] Mastering


namespace {

using hask_test::TempDir;

// ---------------------------------------------------------------------------------------------
// [SECTION] Markdown
// ---------------------------------------------------------------------------------------------
// A document as one line: blocks as "kind.level" (and their extras), spans as flags'text'.
std::string dump(const std::string& text) {
  // The parser gets the raw bytes and a length. The spans it returns are offsets into that text,
  // so `text` has to stay alive and unchanged until the last substr below has run.
  CorvaMdDoc doc;
  EXPECT_TRUE(corva_md_parse(&doc, text.data(), text.size()));
  // Indexed by block.kind, so the order must match the enum of block kinds in the Markdown header.
  // A kind added there needs its word at the same position here, or the index reads the wrong word
  // or runs past the end.
  static const char* const kinds[] = {"p", "h", "ul", "ol", "task", "q", "code", "hr", "row"};
  std::string out;
  for (uint32_t b = 0; b < doc.block_count; b++) {
    const CorvaMdBlock& block = doc.blocks[b];
    if (b) out += " ";
    out += kinds[block.kind];
    out += "." + std::to_string(block.level);
    if (block.kind == kCorvaMdNumbered) out += "#" + std::to_string(block.number);
    if (block.kind == kCorvaMdTask && block.ticked) out += "x";
    if (block.info[0]) out += std::string("=") + block.info;
    if (block.kind == kCorvaMdTableRow) {
      out += block.header ? "H" : "";
      out += "/" + std::to_string(block.columns);
      // Alignments run from -1 to 1, and the +1 turns them into an index: -1 gives L, 0 gives C, 1
      // gives R. A column whose delimiter cell has no colon prints L too, as the `-|-` cases show.
      for (int c = 0; c < block.columns; c++) out += "LCR"[block.aligns[c] + 1];
    }
    out += "[";
    for (int s = 0; s < block.span_count; s++) {
      // Spans of all blocks lie in one array on the document. A block holds just its first index
      // and its count, so the loop counter is relative to first_span.
      const CorvaMdSpan& span = doc.spans[block.first_span + s];
      if (s) out += ",";
      if (span.flags & kCorvaMdSoftBreak) out += "~";
      if (span.flags & kCorvaMdHardBreak) out += "^";
      if (span.flags & kCorvaMdBold) out += "B";
      if (span.flags & kCorvaMdItalic) out += "I";
      if (span.flags & kCorvaMdCodeSpan) out += "C";
      if (span.flags & kCorvaMdStrike) out += "S";
      // A cell can hold several spans, so each one carries its cell number. The row `x\|y|z`
      // prints 0'x',0'|y',1'z': the escape splits cell 0 in two, and the escaped pipe does not
      // start a new cell.
      if (block.kind == kCorvaMdTableRow) out += std::to_string(span.cell);
      // Break spans stand for a line end and have no text to print. Since a span is one unbroken
      // range of the source, dropping an escape's backslash has to start a new span: `\*a\* \q`
      // comes out as '*a' and '* \q'.
      if (!(span.flags & kCorvaMdBreaks)) out += "'" + text.substr(span.start, span.length) + "'";
      // The target is also a range of the source, so an autolink can use the same bytes for its
      // text and its target, while `[b](u)` points to two places.
      if (span.flags & kCorvaMdLink) out += "->" + text.substr(span.link_start, span.link_length);
    }
    out += "]";
  }
  // `out` holds copies by now, so the document's arrays can go before the return.
  corva_md_free(&doc);
  return out;
}

// One row of the table: `name` is printed when the row fails, `text` is the Markdown input, and
// `want` is the result in the notation written by dump.
struct MdCase {
  const char* name;
  const char* text;
  const char* want;
};

// To read a row, follow the notation of dump. In the nested bullets the items are indented by 0, 2
// and 6 spaces, and two spaces make one level, so they print ul.0, ul.1 and ul.3. In the break
// case a plain line end prints ~, while two trailing spaces or a backslash print ^. The spaces are
// left out of the span, but the backslash stays in it. Table rows print H for a header, then the
// column count and the alignments.
const MdCase kMdCases[] = {
    {"heading levels and closing marks", "# One #\n## Two\n###### Six ##\n", "h.1['One'] h.2['Two'] h.6['Six']"},
    {"closing mark after a letter stays", "# C#\n", "h.1['C#']"},
    {"seven marks make a paragraph", "####### x", "p.0['####### x']"},
    {"empty heading", "###\n", "h.3[]"},
    {"paragraph lines: soft and hard breaks", "a\nb  \nc\\\nd", "p.0['a',~,'b',^,'c\\',^,'d']"},
    {"crlf parses like lf", "a\r\nb\r\n", "p.0['a',~,'b']"},
    {"bullets nest by two spaces", "- a\n  * b\n      + c\n", "ul.0['a'] ul.1['b'] ul.3['c']"},
    {"a lone dash is an empty item", "-\n", "ul.0[]"},
    {"tasks ticked and open", "- [x] done\n- [ ] open\n- [X]\n", "task.0x['done'] task.0['open'] task.0x[]"},
    {"numbers: nine digits an item, ten a paragraph", "123456789. a\n\n1234567890. b\n3) c",
     "ol.0#123456789['a'] p.0['1234567890. b'] ol.0#3['c']"},
    {"quote depth and lazy lines", "> a\n>> b\n", "q.1['a'] q.2['b']"},
    {"quote continues lazily until a heading", "> a\nb\n# h", "q.1['a',~,'b'] h.1['h']"},
    {"fence with info, cut to 23 bytes",
     "```abcdefghijklmnopqrstuvwxyz more\nx\n\ny\n```\nafter",
     "code.0=abcdefghijklmnopqrstuvw['x\n\ny'] p.0['after']"},
    {"fence without a close takes the rest", "~~~\na\n```\n", "code.0['a\n```']"},
    {"shorter closing run does not close", "````\na\n```\n````\n", "code.0['a\n```']"},
    {"empty fence has no span", "```\n```\n", "code.0[]"},
    {"rules of three kinds", "---\n* * *\n___\n", "hr.0[] hr.0[] hr.0[]"},
    {"table with alignments", "| a | b | c |\n|:--|--:|:-:|\n| 1 | **2** |\n",
     "row.0H/3LRC[0'a',1'b',2'c'] row.0/3LRC[0'1',B1'2']"},
    {"twenty delimiter cells give sixteen columns",
     "a|b\n-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-\n",
     "row.0H/16LLLLLLLLLLLLLLLL[0'a',1'b']"},
    {"extra cells are dropped, escaped pipe kept", "a|b\n--|--\n1|2|3\nx\\|y|z\n",
     "row.0H/2LL[0'a',1'b'] row.0/2LL[0'1',1'2'] row.0/2LL[0'x',0'|y',1'z']"},
    {"table ends a paragraph", "p\na|b\n-|-\n", "p.0['p'] row.0H/2LL[0'a',1'b']"},
    {"a pipe without a delimiter row is text", "a|b\nc", "p.0['a|b',~,'c']"},
    {"emphasis forms", "*i* **b** _j_ __c__ ~~s~~ ~t~", "p.0[I'i',' ',B'b',' ',I'j',' ',B'c',' ',S's',' ~t~']"},
    {"a single star in bold stays text", "**a*b**", "p.0[B'a*b']"},
    {"underscore between letters is text", "snake_case_word", "p.0['snake_case_word']"},
    {"opening mark before a space is text", "* a*", "ul.0['a*']"},
    {"nested styles", "**bold *both* now**", "p.0[B'bold ',BI'both',B' now']"},
    {"the first closing pair wins", "**bold *both***", "p.0[B'bold *both','*']"},
    {"code spans", "`a` ``b`c`` ` x", "p.0[C'a',' ',C'b`c',' ` x']"},
    {"code span trims one space each side", "`` `x` ``", "p.0[C'`x`']"},
    {"escapes drop the backslash", "\\*a\\* \\q", "p.0['*a','* \\q']"},
    {"links, with nested brackets and a title", "[a [b]](http://x/(y) \"t\") [no] (x)",
     "p.0['a [b]'->http://x/(y),' [no] (x)']"},
    {"link text keeps its styles", "[**b**](<u>)", "p.0[B'b'->u]"},
    {"image form is a link after a bang", "![alt](p.png)", "p.0['!','alt'->p.png]"},
    {"autolinks", "<https://a.b> <mailto:m@x> <http://> <http://a b>",
     "p.0['https://a.b'->https://a.b,' ','mailto:m@x'->mailto:m@x,' <http://> <','http://a'->http://a,' b>']"},
    {"bare address loses trailing punctuation", "see https://x.org/a).", "p.0['see ','https://x.org/a'->https://x.org/a,').']"},
    {"bare address glued to a letter is text", "xhttps://x.org", "p.0['xhttps://x.org']"},
    {"no link inside a link", "[see https://x](y)", "p.0['see https://x'->y]"},
};

TEST(DocsMarkdown, ParsesTheSubset) {
  // EXPECT rather than ASSERT lets the remaining rows run after a failure. The left side is a
  // std::string, so the comparison is by content and not by pointer.
  for (const MdCase& c : kMdCases) EXPECT_EQ(dump(c.text), c.want) << c.name;
}

TEST(DocsMarkdown, NullsAndReuse) {
  EXPECT_FALSE(corva_md_parse(nullptr, "x", 1));
  CorvaMdDoc doc;
  // A null text counts as empty whatever length comes with it: the parse succeeds with no blocks.
  // A null document is the case that returns false.
  EXPECT_TRUE(corva_md_parse(&doc, nullptr, 5));
  EXPECT_EQ(doc.block_count, 0u);
  // Gives four blocks: two paragraphs and one header row for each table, as delimiter rows make no
  // block. Tables are numbered from 0 through the document, so the last block belongs to table 1.
  const std::string text = "a\n\nb\n\n| x | y |\n|---|---|\n\n|p|q|\n|-|-|\n";
  ASSERT_TRUE(corva_md_parse(&doc, text.data(), text.size()));
  EXPECT_EQ(doc.block_count, 4u);
  EXPECT_EQ(doc.table_count, 2u);
  EXPECT_EQ(doc.blocks[3].table, 1u);
  corva_md_free(&doc);
  corva_md_free(nullptr);
  // Many blocks and spans: the arrays grow past their first sizes.
  std::string big;
  // Each line yields five spans: the bold a, the plain ` b `, the code c, the single space after
  // it, and the link d. That makes 2500 spans for 500 items.
  for (int i = 0; i < 500; i++) big += "- **a** b `c` [d](e)\n";
  ASSERT_TRUE(corva_md_parse(&doc, big.data(), big.size()));
  EXPECT_EQ(doc.block_count, 500u);
  EXPECT_EQ(doc.span_count, 500u * 5);
  corva_md_free(&doc);
  // A 2 MiB line of marks that never close stays text (and parses in one pass, not its square).
  for (const char* mark : {"[", "*a ", "<", "_a_b ~"}) {
    // Each mark is repeated until the line reaches 2 MiB, so its length is the first multiple of
    // the mark's size at or above 2097152. None of these lines begins with a block marker: `*a`
    // has no space after the star.
    std::string line;
    while (line.size() < (2u << 20)) line += mark;
    ASSERT_TRUE(corva_md_parse(&doc, line.data(), line.size())) << mark;
    ASSERT_EQ(doc.block_count, 1u) << mark;
    uint32_t covered = 0;
    for (uint32_t i = 0; i < doc.span_count; i++) covered += doc.spans[i].length;
    // If a mark had been taken as styling, its bytes would be missing from the sum. The one byte
    // that may go is a trailing space: `*a ` repeated 699051 times is 2097153 bytes long and the
    // spans cover 2097152.
    EXPECT_EQ(covered, line.size() - (line.back() == ' ' ? 1 : 0)) << mark;
    corva_md_free(&doc);
  }
}

// The extension is matched without regard to case and must belong to the last part of the path,
// where both slash and backslash separate parts. That is why `a.md/b` and `a.md\b` fail. A bare
// `.md` counts, and a bare `md` without the dot does not.
TEST(DocsMarkdown, TellsMarkdownPaths) {
  const struct {
    const char* path;
    bool md;
  } cases[] = {{"a.md", true},        {"/x/B.MarkDown", true}, {"c.mdown", true}, {"d.mkd", true},
               {"e.txt", false},      {"md", false},           {"a.md/b", false}, {"a.md\\b", false},
               {"/x.y/readme", false}, {".md", true}};
  for (const auto& c : cases) EXPECT_EQ(corva_md_is_markdown(c.path), c.md) << c.path;
  EXPECT_FALSE(corva_md_is_markdown(nullptr));
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Collections
// ---------------------------------------------------------------------------------------------
class DocsCollections : public ::testing::Test {
 protected:
  // Points the shared store at a fresh folder for each test, so collections from one test cannot
  // show up in another.
  void SetUp() override { corva_shared_set_dir(dir_.path().c_str()); }
  // Runs before dir_ is destroyed, since members go after TearDown. The store is therefore off
  // this folder by the time the TempDir object ends.
  void TearDown() override { corva_shared_set_dir(nullptr); }
  // This folder does not exist after SetUp; the tests that write playlists by hand first must
  // create it themselves, and they assert that mkdir succeeds.
  std::string folder() const { return dir_.path() + "/collections"; }
  // Gives the whole list in its shown order, so that one comparison covers the count, the names
  // and their positions.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (int i = 0; i < corva_collections_count(); i++) out.push_back(corva_collections_name(i));
    return out;
  }
  TempDir dir_;
};

TEST_F(DocsCollections, CleansNames) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"  Road/Trip: *Mix*?", "RoadTrip Mix"}, {"a. . ", "a"},  {". . .", ""},
               {"tab\there", "tabhere"},             {"x<>|\"y", "xy"}, {"", ""}};
  char out[96];
  // The return value says whether anything is left after cleaning, and `out` is filled in either
  // case. For `  Road/Trip: *Mix*?` the leading spaces and the characters / : * ? go, which leaves
  // `RoadTrip Mix`. For `. . .` nothing is left, so the call returns false with an empty string.
  for (const auto& c : cases) {
    EXPECT_EQ(corva_collections_name_ok(c.in, out, sizeof out), c.out[0] != 0) << c.in;
    EXPECT_STREQ(out, c.out) << c.in;
  }
  // A name longer than the buffer is cut and still accepted: 200 letters become 95, which with the
  // terminator fill the 96 bytes.
  const std::string long_name(200, 'n');
  ASSERT_TRUE(corva_collections_name_ok(long_name.c_str(), out, sizeof out));
  EXPECT_EQ(strlen(out), 95u);
  // A cut never leaves half a character.
  std::string accents;
  // Each accented letter takes two bytes, 120 in all. A cut at 95 would split the 48th letter, so
  // the result stops at 94 bytes, which is 47 whole letters.
  for (int i = 0; i < 60; i++) accents += "\xC3\xA9";
  ASSERT_TRUE(corva_collections_name_ok(accents.c_str(), out, sizeof out));
  EXPECT_EQ(strlen(out), 94u);
  // A buffer of one byte has room for the terminator alone, so no name can fit and the call fails.
  EXPECT_FALSE(corva_collections_name_ok("x", out, 1));
}

TEST_F(DocsCollections, MakesNamesFilesAndOrder) {
  // A null name asks for a numbered one. The return value is the position in the list, not the
  // number in the name: the first call makes COLLECTION 1 at index 0.
  EXPECT_EQ(corva_collections_new(nullptr), 0);
  EXPECT_EQ(corva_collections_new(nullptr), 1);
  // A file not listed still takes its number.
  ASSERT_TRUE(hask_test::write_file(folder() + "/COLLECTION 3.m3u8.off", ""));
  ASSERT_TRUE(hask_test::write_file(folder() + "/other.txt", ""));
  EXPECT_EQ(corva_collections_new("Zed"), 2);
  // Names must differ by more than capitals, and a name that cleans to nothing is refused as well.
  // Both give -1 and leave the list as it was, which the comparison of names below confirms.
  EXPECT_EQ(corva_collections_new("zed"), -1) << "taken in other capitals";
  EXPECT_EQ(corva_collections_new(". ."), -1);
  EXPECT_EQ(names(), (std::vector<std::string>{"COLLECTION 1", "COLLECTION 2", "Zed"}));
  EXPECT_EQ(hask_test::read(folder() + "/Zed.m3u8"), "#EXTM3U\n#PLAYLIST:Zed\n");
  EXPECT_EQ(hask_test::read(folder() + "/order.ini"), "COLLECTION 1\nCOLLECTION 2\nZed\n");

  // Takes the entry out at 2 and puts it in at 0, so the others slide down by one. From here index
  // 1 means COLLECTION 1, which is the one the next call deletes.
  corva_collections_move(2, 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"Zed", "COLLECTION 1", "COLLECTION 2"}));
  corva_collections_delete(1);
  EXPECT_FALSE(hask_test::exists(folder() + "/COLLECTION 1.m3u8"));
  // The new collection takes the free number 1 but goes to the end of the list, so its index is 2
  // while its name is COLLECTION 1.
  EXPECT_EQ(corva_collections_new(nullptr), 2) << "the freed number comes back";
  EXPECT_STREQ(corva_collections_name(2), "COLLECTION 1");
}

TEST_F(DocsCollections, ReadsOrderAndPlaylistsWrittenByOthers) {
  ASSERT_EQ(mkdir(folder().c_str(), 0755), 0);
  // Holds two entries among things to be skipped: a byte order mark, # lines, a blank line and a
  // line of spaces. The first entry ends in a carriage return and the second in two spaces, and
  // neither may stay in the path.
  hask_test::write_file(folder() + "/b.m3u8", "\xEF\xBB\xBF#EXTM3U\n/abs/one.wav\r\n\n  \nrel/two.wav  \n#x\n");
  hask_test::write_file(folder() + "/a.m3u8", "");
  hask_test::write_file(folder() + "/C.M3U8", "");
  // The names match files without regard to case: c finds C.M3U8 and B finds b.m3u8. The second b
  // is already placed, and `none` has no file, so both are passed over. The file a is not named
  // here and follows last.
  hask_test::write_file(folder() + "/order.ini", "c\r\nB\nb\nnone\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"C", "b", "a"})) << "named twice placed once; unnamed after";
  const int b = corva_collections_find("B");
  ASSERT_EQ(b, 1);
  ASSERT_EQ(corva_collections_items(b), 2);
  EXPECT_STREQ(corva_collections_item(b, 0), "/abs/one.wav");
  // A relative entry is resolved against the collections folder, where the playlist lies, and not
  // against the working directory. The absolute entry above comes back unchanged.
  EXPECT_EQ(std::string(corva_collections_item(b, 1)), folder() + "/rel/two.wav");
}

TEST_F(DocsCollections, ListsAtMostSixtyFour) {
  ASSERT_EQ(mkdir(folder().c_str(), 0755), 0);
  // Six files more than the limit. The list stops at 64, and at that size a new collection is
  // refused even though its name is free.
  for (int i = 0; i < 70; i++) hask_test::write_file(folder() + "/c" + std::to_string(i) + ".m3u8", "");
  EXPECT_EQ(corva_collections_count(), 64);
  EXPECT_EQ(corva_collections_new("more"), -1);
}

TEST_F(DocsCollections, RenamesAndItems) {
  const int a = corva_collections_new("Alpha");
  const int b = corva_collections_new("Beta");
  // Three cases look alike here. The identical name returns false because there is nothing to
  // change, `beta` is refused because Beta has it, and `ALPHA` is accepted because the only clash
  // is with the collection itself.
  EXPECT_FALSE(corva_collections_rename(a, "Alpha")) << "its own name, byte for byte";
  EXPECT_FALSE(corva_collections_rename(a, "beta"));
  EXPECT_TRUE(corva_collections_rename(a, "ALPHA"));
  EXPECT_TRUE(hask_test::exists(folder() + "/ALPHA.m3u8"));
  // The new name is cleaned first, so the slash is dropped before the file is renamed. The
  // collection keeps its index, which is why `a` still finds it afterwards.
  EXPECT_TRUE(corva_collections_rename(a, "Gamma/"));
  EXPECT_STREQ(corva_collections_name(a), "Gamma");
  EXPECT_FALSE(hask_test::exists(folder() + "/ALPHA.m3u8"));

  // Returns the position the item got; -1 as the position argument means the end. A path already
  // in the collection, or an empty one, gives -1 and is not added.
  EXPECT_EQ(corva_collections_add(b, "/m/x.wav", -1), 0);
  EXPECT_EQ(corva_collections_add(b, "/M/X.WAV", -1), -1) << "the same path in other capitals";
  EXPECT_EQ(corva_collections_add(b, "", -1), -1);
  const char* more[] = {"/m/a.wav", "/m/x.wav", "/m/b.wav"};
  // The count covers only paths really added: x.wav is already there, so the result is 2. The
  // other two go in from position 0 in their given order, and the old x.wav moves behind them.
  EXPECT_EQ(corva_collections_add_many(b, more, 3, 0), 2);
  EXPECT_EQ(hask_test::read(folder() + "/Beta.m3u8"), "#EXTM3U\n#PLAYLIST:Beta\n/m/a.wav\n/m/b.wav\n/m/x.wav\n");
  // Brings x.wav to the front, giving x, a, b. Removing item 1 then takes out a.wav, so x.wav and
  // b.wav remain for the checks below.
  corva_collections_move_item(b, 2, 0);
  EXPECT_STREQ(corva_collections_item(b, 0), "/m/x.wav");
  corva_collections_remove_item(b, 1);
  EXPECT_EQ(corva_collections_items(b), 2);
  int held[4];
  // Fills `held` with the indexes of collections that contain the path, at most as many as the
  // last argument says, and returns how many. The match ignores capitals here too.
  EXPECT_EQ(corva_collections_holding("/M/B.wav", held, 4), 1);
  EXPECT_EQ(held[0], b);
  // Changes the leading folder of the entries and returns how many were changed, so /m/x.wav
  // becomes /n/x.wav and keeps its position.
  EXPECT_EQ(corva_collections_relocate("/m", "/n"), 2);
  EXPECT_STREQ(corva_collections_item(b, 0), "/n/x.wav");
}

TEST_F(DocsCollections, PollsOthersButNotItsOwnSaves) {
  const int a = corva_collections_new("Own");
  corva_collections_add(a, "/x.wav", -1);
  // Lets just over half a second pass before each poll, so that a poll is not made right on top of
  // the save it has to judge.
  usleep(520 * 1000);
  EXPECT_FALSE(corva_collections_poll()) << "its own save is no change";
  // Written past the store's own functions, as another program would do it. The poll must report
  // this change, and the item count after it must come from the new contents.
  hask_test::write_file(folder() + "/Own.m3u8", "/y.wav\n/z.wav\n");
  usleep(520 * 1000);
  EXPECT_TRUE(corva_collections_poll());
  EXPECT_EQ(corva_collections_items(a), 2);
}

// Two processes change one collection (and one each of their own) for a minute: each adds its
// next item and removes the one it added kKeep items before. A lost update shows as an item missing
// or one that should have gone.
TEST_F(DocsCollections, TwoProcessesSavingForAMinuteLoseNothing) {
  // Size of the sliding window: a writer's lists hold its latest 200 items. Round 200 adds item
  // 200 and drops item 0, leaving 1 to 200.
  constexpr int kKeep = 200;
  // Made before the children start, so both find the same collection and neither has to create it.
  ASSERT_EQ(corva_collections_new("Shared"), 0);
  // Fixed before the children start, so that both writers stop at about the same moment and
  // overlap for the whole minute.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The tag keeps the writers' paths apart, such as /a/12 and /b/12. Equal paths would be refused
  // as duplicates in the shared collection, and the writer would stop with an error.
  auto path_of = [](const char* tag, int n) { return "/" + std::string(tag) + "/" + std::to_string(n); };
  // One round on one collection. The index is looked up by name on every call, because the other
  // process changes the same store. It returns false when the add fails, when the item to drop has
  // already vanished, or when it is still there after its removal. The last two are how a lost
  // update shows while the writers are still running.
  auto change = [&](const char* name, const std::string& add, const std::string& drop) {
    int index = corva_collections_find(name);
    if (index < 0) index = corva_collections_new(name);
    if (index < 0 || corva_collections_add(index, add.c_str(), -1) < 0) return false;
    if (drop.empty()) return true;
    const int item = corva_collections_item_find(index, drop.c_str());
    if (item < 0) return false;
    corva_collections_remove_item(index, item);
    return corva_collections_item_find(corva_collections_find(name), drop.c_str()) < 0;
  };
  std::vector<int> pids;
  for (const char* tag : {"a", "b"}) {
    // The exit code tells the parent what went wrong: 100 for the shared collection, 101 for the
    // writer's own, 102 for the count file. The check on the child prints it.
    pids.push_back(hask_test::start_child([&, tag]() {
      const std::string own = std::string("Own ") + tag;
      int n = 0;
      for (; std::chrono::steady_clock::now() < until; n++) {
        // Empty during the first 200 rounds, when `change` only adds. In round 250 it names item
        // 50.
        const std::string drop = n >= kKeep ? path_of(tag, n - kKeep) : std::string();
        if (!change("Shared", path_of(tag, n), drop)) return 100;
        if (!change(own.c_str(), path_of(tag, n), drop)) return 101;
      }
      // The count goes out through the folder: one file per writer.
      return hask_test::write_file(dir_.path() + "/count-" + tag, std::to_string(n)) ? 0 : 102;
    }));
  }
  // The limit is in milliseconds and leaves 30 seconds beyond the minute of work for the last
  // round and the count file.
  for (int pid : pids) EXPECT_EQ(hask_test::wait_child(pid, 90000), 0);
  corva_shared_set_dir(dir_.path().c_str());  // read everything afresh
  const int shared = corva_collections_find("Shared");
  ASSERT_GE(shared, 0);
  // Sets, because the order in which the two writers' items land in the shared collection depends
  // on timing. Their own collections have one writer each and are compared item by item.
  std::set<std::string> in_shared;
  for (int k = 0; k < corva_collections_items(shared); k++) in_shared.insert(corva_collections_item(shared, k));
  std::set<std::string> want_shared;
  for (const char* tag : {"a", "b"}) {
    const int n = std::stoi(hask_test::read(dir_.path() + "/count-" + tag));
    // Guards against a pass that proves little: with more than 400 rounds the window has moved on
    // by more than its full length, so none of the first 200 items may remain.
    EXPECT_GT(n, 2 * kKeep) << tag << " saved too little in a minute";
    const int own = corva_collections_find((std::string("Own ") + tag).c_str());
    ASSERT_GE(own, 0) << tag;
    ASSERT_EQ(corva_collections_items(own), std::min(n, kKeep)) << tag;
    for (int k = 0; k < corva_collections_items(own); k++) {
      // The k-th oldest item still kept. With n = 1000 the window starts at 800, so k = 0 expects
      // /a/800 and k = 199 expects /a/999.
      const std::string want = path_of(tag, n - std::min(n, kKeep) + k);
      EXPECT_STREQ(corva_collections_item(own, k), want.c_str());
      want_shared.insert(want);
    }
  }
  // Both windows together and nothing else. A missing path means an add was overwritten, and an
  // extra one means a removal was.
  EXPECT_EQ(in_shared, want_shared);
  EXPECT_EQ(hask_test::leftover_temps(folder()).size(), 0u);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Text viewer
// ---------------------------------------------------------------------------------------------
// Loads a file and waits for the reader to hand it over.
bool load(CorvaText* view, const std::string& path) {
  // False means that the file was refused before any reading began. A true result from load says
  // the reader has finished, not that it succeeded: a missing .txt file passes here and then
  // reports corva_text_failed.
  if (!corva_text_load_file(view, path.c_str())) return false;
  return hask_test::wait_until(
      [&] {
        // The tick has to run inside the wait, as it is what takes over the reader's result on
        // this thread. Without it the view would go on reporting that it is working.
        corva_text_tick(view);
        return !corva_text_working(view, nullptr, 0);
      },
      5000);
}

TEST(DocsTextView, TellsReadableFiles) {
  TempDir dir;
  // A known extension decides by itself, in any capitals, so a.JSON passes although it holds zero
  // bytes. For other names the content counts: a zero byte means not readable unless a UTF-16 byte
  // order mark comes first, and an empty file is readable. The strings are built with a length
  // because a zero byte would otherwise end them.
  const struct {
    const char* name;
    std::string bytes;
    bool readable;
  } cases[] = {{"a.JSON", std::string("\0\0", 2), true}, {"b.log", std::string("\0", 1), true},
               {"c.weird", "plain words", true},       {"d.weird", std::string("a\0b", 3), false},
               {"e.weird", "", true},                  {"f.weird", std::string("\xFF\xFEh\0", 4), true},
               {"g", std::string("\xFE\xFF\0h", 4), true}};
  for (const auto& c : cases) {
    const std::string path = dir.path() + "/" + c.name;
    ASSERT_TRUE(hask_test::write_file(path, c.bytes));
    EXPECT_EQ(corva_text_can_read(path.c_str()), c.readable) << c.name;
  }
  EXPECT_FALSE(corva_text_can_read((dir.path() + "/missing.bin").c_str()));
  EXPECT_TRUE(corva_text_can_read((dir.path() + "/missing.md").c_str())) << "known extensions are not looked at";
  EXPECT_FALSE(corva_text_can_read(""));
  EXPECT_FALSE(corva_text_can_read(dir.path().c_str()));
}

TEST(DocsTextView, DecodesEncodings) {
  TempDir dir;
  // The result is UTF-8 with plain line feeds and four spaces for the tab. Text that is not valid
  // UTF-8 is read as Latin-1 throughout, so the cut sequence E2 82 becomes two characters of two
  // bytes each. In le.txt the pair D83D DE00 joins into one four-byte character, and the odd last
  // byte is dropped, as in be.txt. Zero bytes vanish. A final line end starts no further line, so
  // `a\n\nb\n` has three, while an empty file still has one.
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
    int lines;
  } cases[] = {
      {"utf8.txt", "caf\xC3\xA9\r\nx\ty\n", "caf\xC3\xA9\nx    y\n", 2},
      {"bom.txt", "\xEF\xBB\xBFhi", "hi", 1},
      {"latin1.txt", "caf\xE9 \xFF", "caf\xC3\xA9 \xC3\xBF", 1},
      {"cut-seq.txt", "ok \xE2\x82", "ok \xC3\xA2\xC2\x82", 1},
      {"le.txt", std::string("\xFF\xFEh\0\xE9\0\n\0\x3D\xD8\x00\xDEz", 13), "h\xC3\xA9\n\xF0\x9F\x98\x80", 2},
      {"be.txt", std::string("\xFE\xFF\0a\0\rb", 7), "a", 1},
      {"zero.txt", std::string("a\0b", 3), "ab", 1},
      {"empty.txt", "", "", 1},
      {"two.txt", "a\n\nb\n", "a\n\nb\n", 3},
  };
  // One view serves all the cases, so each load must also replace the text, line count and state
  // left by the one before.
  CorvaText* view = corva_text_create();
  for (const auto& c : cases) {
    const std::string path = dir.path() + "/" + c.name;
    ASSERT_TRUE(hask_test::write_file(path, c.bytes));
    ASSERT_TRUE(load(view, path)) << c.name;
    uint64_t n = 0;
    const char* text = corva_text_text(view, &n);
    EXPECT_EQ(std::string(text, n), c.text) << c.name;
    EXPECT_EQ(corva_text_lines(view), c.lines) << c.name;
    EXPECT_FALSE(corva_text_truncated(view));
    EXPECT_TRUE(corva_text_is_code(view) == false) << c.name;
  }
  // Two ways to fail. An unknown extension needs a look at the content, so a missing .bin is
  // refused at once. A .txt is accepted by its name, and the missing file shows up once the reader
  // has run.
  EXPECT_FALSE(load(view, dir.path() + "/nothing.bin"));
  ASSERT_TRUE(load(view, dir.path() + "/gone.txt"));
  EXPECT_TRUE(corva_text_failed(view));
  corva_text_destroy(view);
}

TEST(DocsTextView, CutsAtTwoMiBOnACharacter) {
  TempDir dir;
  const std::string path = dir.path() + "/big.log";
  std::string bytes;
  bytes.reserve(3u << 20);
  while (bytes.size() < (3u << 20)) bytes += "a\xE2\x82\xAC\n";  // the bound falls just after a euro sign's lead byte
  ASSERT_TRUE(hask_test::write_file(path, bytes));
  CorvaText* view = corva_text_create();
  ASSERT_TRUE(load(view, path));
  EXPECT_TRUE(corva_text_truncated(view));
  uint64_t n = 0;
  // The text comes with its length in `n`; the checks below use that and do not rely on a
  // terminator.
  const char* text = corva_text_text(view, &n);
  EXPECT_LE(n, kCorvaTextMaxBytes);
  // The cut may cost the few bytes of a split character but no more. A line here is 5 bytes long
  // and 2 MiB is 419430 lines plus 2 bytes, so the last line keeps its `a` and loses the lone lead
  // byte E2.
  EXPECT_GT(n, kCorvaTextMaxBytes - 16);
  const std::string tail(text + n - 8, 8);
  // Had the lone E2 been kept, the text would no longer be valid UTF-8 and would be read as
  // Latin-1, which turns each E2 into C3 A2. Eight bytes are enough to look at, since any run of
  // that length would then contain a C3.
  EXPECT_EQ(tail.find("\xC3"), std::string::npos) << "still UTF-8, not Latin-1";
  EXPECT_NE(std::string(text, n).rfind("\xE2\x82\xAC"), std::string::npos);
  const unsigned char last = static_cast<unsigned char>(text[n - 1]);
  EXPECT_EQ(last, 'a');
  corva_text_destroy(view);
}

class DocsTextDraw : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it has to be
    // checked here before the drawing objects are used.
    if (IsSkipped() || HasFatalFailure()) return;
    glyphs_ = CarriedGlyphs();
    ASSERT_NE(glyphs_, nullptr);
    view_ = corva_text_create();
    // The tests read the scroll position straight after an event, without drawing frames in
    // between, so a jump must land at once.
    corva_text_set_reduce_motion(view_, true);
  }
  void TearDown() override {
    corva_text_destroy(view_);
    // TearDown also runs when SetUp was skipped or stopped early, and glyphs_ can still be null
    // then. The base class goes last because the glyphs were made while its drawing state was up.
    if (glyphs_) corva_glyphs_destroy(glyphs_);
    DrawFixture::TearDown();
  }
  // Draws one frame at the origin of an off-screen target. Drawing is what fills in the layout,
  // the runs, the anchors and the button rectangle, so the tests call this after a load and before
  // they look at those or send a press.
  void Frame(float w, float h) {
    const CorvaGpuFbo& fbo = MakeFbo(static_cast<int>(w), static_cast<int>(h));
    const float bg[4] = {0, 0, 0, 1};
    corva_draw_frame(draw_, fbo.fbo, fbo.w, fbo.h, true, bg);
    corva_draw_begin(draw_, 0, 0, 1);
    corva_text_draw(draw_, glyphs_, view_, nullptr, 0, 0, w, h, 0, 1.0f / 60);
    corva_draw_end(draw_);
  }
  // Finds the first run whose text equals `text` exactly. A run refers to its text by offset and
  // length in a common store, without a terminator, so a string is built for the comparison.
  // Returns -1 when there is none, and callers must check that before passing the index to Press.
  int RunWith(const char* text) const {
    for (int i = 0; i < view_->runs.count; i++)
      if (std::string(view_->store.items + view_->runs.items[i].text_off, view_->runs.items[i].text_len) == text)
        return i;
    return -1;
  }
  // Presses just inside the run's top left corner. Runs are placed relative to the page, and the
  // view's origin turns that into the coordinates of the event. The result says that the viewer
  // took the press, not that a link was followed: refused links return true as well.
  bool Press(int run) {
    const CorvaTextRun& r = view_->runs.items[run];
    CorvaEvent e{};
    e.type = CORVA_EV_DOWN;
    e.button = 1;
    e.clicks = 1;
    return corva_text_event(view_, &e, r.x + view_->origin_x + 2, r.y + view_->origin_y + 4);
  }
  TempDir dir_;
  CorvaGlyphs* glyphs_ = nullptr;
  CorvaText* view_ = nullptr;
};

TEST_F(DocsTextDraw, AnchorLinksAreLoweredOnly) {
  std::string md = "[down](#part-two) [DOWN](#Part Two)\n\n";
  // Puts the heading far below the 400-point view, so reaching it needs a scroll. The filler after
  // the heading leaves enough page below for it to come up to the top edge.
  for (int i = 0; i < 80; i++) md += "filler paragraph " + std::to_string(i) + "\n\n";
  md += "## Part Two\n\ntext\n";
  for (int i = 0; i < 80; i++) md += "more " + std::to_string(i) + "\n\n";
  hask_test::write_file(dir_.path() + "/a.md", md);
  ASSERT_TRUE(load(view_, dir_.path() + "/a.md"));
  Frame(600, 400);
  ASSERT_GT(view_->anchors.count, 0);
  EXPECT_STREQ(view_->anchors.items[0].name, "part-two");
  const int wrong = RunWith("DOWN");
  ASSERT_GE(wrong, 0);
  EXPECT_TRUE(Press(wrong));
  EXPECT_EQ(corva_text_scroll(view_), 0) << "capitals and spaces find no heading";
  const int right = RunWith("down");
  ASSERT_GE(right, 0);
  EXPECT_TRUE(Press(right));
  // Scroll counts in steps of 16 points, and the jump leaves 8 points above the heading. A heading
  // at y = 1608 would give (1608 - 8) / 16 = 100.
  EXPECT_FLOAT_EQ(corva_text_scroll(view_), (view_->anchors.items[0].y - 8) / 16);
}

TEST_F(DocsTextDraw, RelativeLinksOpenReadableFiles) {
  hask_test::write_file(dir_.path() + "/a.md", "[next](sub/b.txt#top) [binary](c.bin) [far](ftp://x/y)\n");
  mkdir((dir_.path() + "/sub").c_str(), 0755);
  hask_test::write_file(dir_.path() + "/sub/b.txt", "plain\n");
  hask_test::write_file(dir_.path() + "/c.bin", std::string("\0\1", 2));
  ASSERT_TRUE(load(view_, dir_.path() + "/a.md"));
  Frame(600, 300);
  // One target exists but holds a zero byte under an unknown extension, the other has a scheme
  // that is not a file. Both presses are taken and the open document stays.
  for (const char* refused : {"binary", "far"}) {
    const int run = RunWith(refused);
    ASSERT_GE(run, 0) << refused;
    EXPECT_TRUE(Press(run));
    EXPECT_EQ(std::string(corva_text_path(view_)), dir_.path() + "/a.md") << refused;
  }
  const int next = RunWith("next");
  ASSERT_GE(next, 0);
  EXPECT_TRUE(Press(next));
  // Following the link starts a load like any other, so the new text is there only after the
  // reader is done. The part after # is not treated as part of the file name.
  ASSERT_TRUE(hask_test::wait_until(
      [&] {
        corva_text_tick(view_);
        return !corva_text_working(view_, nullptr, 0);
      },
      5000));
  char real[4096];
  // The viewer reports the resolved path, which can differ from the one built here when the
  // temporary folder lies behind a symbolic link. So the expected path is resolved as well.
  ASSERT_NE(realpath((dir_.path() + "/sub/b.txt").c_str(), real), nullptr);
  EXPECT_STREQ(corva_text_path(view_), real);
  EXPECT_EQ(corva_text_lines(view_), 1);
}

TEST_F(DocsTextDraw, LaysThePageOut) {
  std::string md = "# Title\n\n";
  for (int i = 0; i < 40; i++) md += "word" + std::to_string(i) + " ";
  md += "\n\n| a | b | c |\n|---|:-:|--:|\n| x | y | z |\n\n| ";
  // Six columns of 60 letters each are far wider than the content, which forces the table to
  // shrink. The code line of 400 letters is likewise too long for its box.
  for (int i = 0; i < 6; i++) md += std::string(60, static_cast<char>('a' + i)) + " | ";
  md += "\n|-|-|-|-|-|-|\n\n```\n" + std::string(400, 'w') + "\n```\n";
  hask_test::write_file(dir_.path() + "/p.md", md);
  ASSERT_TRUE(load(view_, dir_.path() + "/p.md"));
  Frame(1200, 600);
  ASSERT_TRUE(view_->layout_valid);
  int words = 0;
  for (int i = 0; i < view_->runs.count; i++) {
    const CorvaTextRun& r = view_->runs.items[i];
    if (strncmp(view_->store.items + r.text_off, "word", 4) != 0) continue;
    words++;
    // The text starts 22 points in and is 720 wide, so runs must end by 742 although the view is
    // 1200 wide. The half point allows for rounding.
    EXPECT_LE(r.x + r.w, 22 + 720 + 0.5f) << "content stays 720 points wide";
  }
  EXPECT_GE(words, 2) << "the paragraph wrapped";
  // The second table's columns are scaled down to the content width exactly.
  float widest = 0;
  // Row lines span their table, so the widest one gives the width of the larger table. The small
  // table above is narrower and does not affect the maximum.
  for (int i = 0; i < view_->decos.count; i++)
    if (view_->decos.items[i].kind == kDecoRowLine) widest = std::max(widest, view_->decos.items[i].w);
  EXPECT_NEAR(widest, 720, 0.01);
  // The centred cell moved right of its column's start; the right-aligned one further.
  const int y = RunWith("y"), z = RunWith("z");
  ASSERT_GE(y, 0);
  ASSERT_GE(z, 0);
  EXPECT_GT(view_->runs.items[y].x, 22 + 48 + 10 + 5);
  // The long code line stays one run, clipped to its box.
  int code = -1;
  for (int i = 0; i < view_->runs.count; i++)
    if (view_->runs.items[i].clip_box >= 0) code = i;
  ASSERT_GE(code, 0);
  EXPECT_EQ(view_->runs.items[code].text_len, 400);
  // A resize under half a point keeps the layout; a larger one rebuilds it.
  const float height = view_->layout_h;
  // Only the view's width gets the fraction, since the target's size is cut to whole pixels. The
  // change is 0.4 points, so layout_w must still read 1200.
  Frame(1200.4f, 600);
  EXPECT_FLOAT_EQ(view_->layout_w, 1200);
  Frame(500, 600);
  EXPECT_FLOAT_EQ(view_->layout_w, 500);
  // At 500 points the paragraph needs more lines than at 720, so a page that was laid out again is
  // taller.
  EXPECT_GT(view_->layout_h, height);
}

TEST_F(DocsTextDraw, RawViewKeysAndSwitch) {
  std::string text;
  for (int i = 0; i < 100; i++) text += "line " + std::to_string(i) + "\n";
  hask_test::write_file(dir_.path() + "/r.md", text);
  ASSERT_TRUE(load(view_, dir_.path() + "/r.md"));
  // A raw row is 16 points high, and 160 / 16 gives the ten rows.
  Frame(400, 160);  // ten rows
  CorvaEvent key{};
  key.type = CORVA_EV_KEY_DOWN;
  key.key = CORVA_KEY_END;
  // The pretty page scrolls by its height; the raw view by its lines.
  EXPECT_TRUE(corva_text_event(view_, &key, 10, 10));
  // The furthest scroll puts the end of the page at the bottom edge: the layout height less the
  // 160 points in view, in steps of 16.
  EXPECT_FLOAT_EQ(corva_text_scroll(view_), (view_->layout_h - 160) / 16);
  CorvaEvent press{};
  press.type = CORVA_EV_DOWN;
  press.button = 1;
  // The button's rectangle comes from the last draw, so this press needs the frame above.
  // Switching the view sets the scroll back to 0, as the two views measure it differently.
  EXPECT_TRUE(corva_text_event(view_, &press, view_->raw_btn[0] + 2, view_->raw_btn[1] + 2));
  EXPECT_TRUE(corva_text_raw(view_));
  EXPECT_EQ(corva_text_scroll(view_), 0);
  Frame(400, 160);
  EXPECT_TRUE(corva_text_event(view_, &key, 10, 10));
  // 100 lines less the 10 in view would be 90; the raw view goes one row further, to 91.
  EXPECT_EQ(corva_text_scroll(view_), 100 - 10 + 1);
  key.key = CORVA_KEY_PAGE_UP;
  EXPECT_TRUE(corva_text_event(view_, &key, 10, 10));
  // A page moves by 9 of the 10 rows, so one row stays in sight: 91 - 9 = 82.
  EXPECT_EQ(corva_text_scroll(view_), 91 - 9);
  key.key = CORVA_KEY_F5;
  // A key the viewer has no use for returns false, which lets the caller handle it.
  EXPECT_FALSE(corva_text_event(view_, &key, 10, 10));
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Collections rail
// ---------------------------------------------------------------------------------------------
class DocsCollrail : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Comes before the rail is made, so the rail works on the empty test folder from the start.
    // TearDown goes the other way: the rail ends before the folder is given up.
    corva_shared_set_dir(dir_.path().c_str());
    rail_ = corva_collrail_create();
    // The callback is a plain function pointer, so its lambda cannot capture; the fixture travels
    // through the user pointer and receives the index in picked_.
    corva_collrail_set_on_pick(
        rail_, [](int index, void* user) { static_cast<DocsCollrail*>(user)->picked_ = index; }, this);
  }
  void TearDown() override {
    corva_collrail_destroy(rail_);
    corva_shared_set_dir(nullptr);
    DrawFixture::TearDown();
  }
  void Frame() {
    const CorvaGpuFbo& fbo = MakeFbo(240, 400);
    const float bg[4] = {0, 0, 0, 1};
    corva_draw_frame(draw_, fbo.fbo, fbo.w, fbo.h, true, bg);
    corva_draw_begin(draw_, 0, 0, 1);
    corva_collrail_draw(draw_, nullptr, rail_, nullptr, 0, 0, 240, 400, 0);
    corva_draw_end(draw_);
  }
  // Sends one event at x = 50, which lies inside the rows. Button 1 is set for presses and
  // releases only; moves, keys and text carry 0. The text is copied into the event's fixed array
  // and cut if it is too long.
  bool Send(int type, float y, int clicks = 1, int key = 0, const char* text = nullptr) {
    CorvaEvent e{};
    e.type = type;
    e.button = type == CORVA_EV_DOWN || type == CORVA_EV_UP ? 1 : 0;
    e.clicks = clicks;
    e.key = key;
    if (text) snprintf(e.text, sizeof e.text, "%s", text);
    return corva_collrail_event(rail_, &e, 50, y, 0);
  }
  // The middle of a row: rows are 26 points high and start 8 points down, so row 0 gives 21 and
  // row 2 gives 73.
  static float RowY(int row) { return 8 + 26.0f * static_cast<float>(row) + 13; }
  TempDir dir_;
  CorvaCollrail* rail_ = nullptr;
  int picked_ = -1;
};

TEST_F(DocsCollrail, NewRowNamesAndCancels) {
  Frame();
  // -2 stands for the row that makes a new collection. It follows the existing ones, so with an
  // empty store it is row 0.
  EXPECT_EQ(corva_collrail_at(rail_, 50, RowY(0)), -2);
  // The press creates the collection at once and opens its name for editing, which is why the
  // count is already 1 before any name is confirmed. Escape therefore has to delete it again, and
  // not just close the field.
  EXPECT_TRUE(Send(CORVA_EV_DOWN, RowY(0)));
  ASSERT_TRUE(corva_collrail_renaming(rail_));
  EXPECT_EQ(corva_collections_count(), 1);
  EXPECT_TRUE(Send(CORVA_EV_KEY_DOWN, 0, 0, CORVA_KEY_ESCAPE));
  EXPECT_EQ(corva_collections_count(), 0) << "cancelling a fresh collection removes it";

  Send(CORVA_EV_DOWN, RowY(0));
  // The cancelled collection left its number free, so the second try proposes COLLECTION 1 again.
  // Return then keeps the proposed name.
  EXPECT_STREQ(corva_collrail_edit_text(rail_), "COLLECTION 1");
  Send(CORVA_EV_KEY_DOWN, 0, 0, CORVA_KEY_RETURN);
  EXPECT_FALSE(corva_collrail_renaming(rail_));
  ASSERT_EQ(corva_collections_count(), 1);
  EXPECT_STREQ(corva_collections_name(0), "COLLECTION 1");
}

TEST_F(DocsCollrail, RenamesInPlace) {
  corva_collections_new("Alpha");
  corva_collections_new("Beta");
  Frame();
  EXPECT_TRUE(Send(CORVA_EV_DOWN, RowY(0), 2));
  ASSERT_TRUE(corva_collrail_renaming(rail_));
  // The field opens with the current name and the cursor behind it, so five backspaces clear
  // `Alpha`. Typed text is cleaned as it arrives, and the slash of `be/ta` does not get in.
  for (int i = 0; i < 5; i++) Send(CORVA_EV_KEY_DOWN, 0, 0, CORVA_KEY_BACKSPACE);
  Send(CORVA_EV_TEXT, 0, 0, 0, "be/ta");
  EXPECT_STREQ(corva_collrail_edit_text(rail_), "beta");
  Send(CORVA_EV_KEY_DOWN, 0, 0, CORVA_KEY_RETURN);
  EXPECT_TRUE(corva_collrail_renaming(rail_)) << "another collection's name keeps the field open";
  // The refused text stays in the field, so a single typed character turns it into a free name.
  Send(CORVA_EV_TEXT, 0, 0, 0, "2");
  Send(CORVA_EV_KEY_DOWN, 0, 0, CORVA_KEY_RETURN);
  EXPECT_FALSE(corva_collrail_renaming(rail_));
  EXPECT_STREQ(corva_collections_name(0), "beta2");
  // The same name in other capitals changes nothing.
  corva_collrail_rename(rail_, 1, 0);
  for (int i = 0; i < 4; i++) Send(CORVA_EV_KEY_DOWN, 0, 0, CORVA_KEY_BACKSPACE);
  Send(CORVA_EV_TEXT, 0, 0, 0, "BETA");
  Send(CORVA_EV_KEY_DOWN, 0, 0, CORVA_KEY_TAB);
  EXPECT_STREQ(corva_collections_name(1), "Beta");
  // A collection removed elsewhere while its name is edited ends the edit at the next draw.
  corva_collrail_rename(rail_, 1, 0);
  // Deleted through the store, with no event to the rail. The rail has to notice it while drawing,
  // or the edit would go on for an index that no longer exists.
  corva_collections_delete(1);
  Frame();
  EXPECT_FALSE(corva_collrail_renaming(rail_));
}

TEST_F(DocsCollrail, PicksDragsAndTakesDrops) {
  for (const char* n : {"A", "B", "C"}) corva_collections_new(n);
  Frame();
  Send(CORVA_EV_DOWN, RowY(0));
  Send(CORVA_EV_MOVE, RowY(0) + 4);
  Frame();
  Send(CORVA_EV_UP, RowY(0) + 4);
  EXPECT_EQ(picked_, 0) << "four points is still a click";
  EXPECT_STREQ(corva_collrail_open_name(rail_), "A");
  Send(CORVA_EV_DOWN, RowY(0));
  // Two rows are 52 points, well past the four that still counted as a click above. From here the
  // release moves the row and does not pick it.
  Send(CORVA_EV_MOVE, RowY(2));
  Frame();
  EXPECT_TRUE(corva_collrail_dragging(rail_));
  Send(CORVA_EV_UP, RowY(2));
  EXPECT_STREQ(corva_collections_name(2), "A");
  // The open collection is followed through the move: A was opened at index 0 and is still the
  // open one at index 2.
  EXPECT_EQ(corva_collrail_open(rail_), 2);

  const char* files[] = {"/m/1.wav", "/m/2.wav"};
  // Names the row under files held over the rail, and the drop that follows uses that target. So
  // corva_collrail_hand has to be called with the right position before each corva_collrail_drop.
  EXPECT_EQ(corva_collrail_hand(rail_, 50, RowY(1)), 1);
  EXPECT_EQ(corva_collrail_drop(rail_, files, 2, 0), 1);
  EXPECT_EQ(corva_collections_items(1), 2);
  // With three collections, row 3 is the one for a new collection. A drop there makes it at index
  // 3, adds the files and opens its name, so Escape takes back all of that together.
  EXPECT_EQ(corva_collrail_hand(rail_, 50, RowY(3)), -2);
  const int made = corva_collrail_drop(rail_, files, 2, 0);
  ASSERT_EQ(made, 3);
  EXPECT_EQ(corva_collections_items(made), 2);
  EXPECT_TRUE(corva_collrail_renaming(rail_));
  Send(CORVA_EV_KEY_DOWN, 0, 0, CORVA_KEY_ESCAPE);
  EXPECT_EQ(corva_collections_count(), 3) << "the new collection goes with its entries";
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Gallery
// ---------------------------------------------------------------------------------------------
TEST(DocsGallery, SnapshotsTheViewerAndTheRail) {
  TempDir dir;
  const std::string md = dir.path() + "/show.md";
  hask_test::write_file(md, "# Notes\n\nSome **bold** text and a [link](https://example.org).\n\n- [x] done\n");
  const std::string shot = dir.path() + "/text.png";
  // Starts the real program in a child process, so its argument handling, drawing and saving of
  // the picture are covered. The check is that it exits with 0 and leaves a file; the pixels are
  // not compared.
  auto viewer = hask_test::run({CORVAKIT_BINARY, "gallery", "--snapshot", shot, "--show", "TEXT VIEWER", "--frames",
                                "8", "--size", "800x500", md});
  EXPECT_EQ(viewer.exit_code, 0) << viewer.err;
  EXPECT_TRUE(hask_test::exists(shot));
  // Sends the program's settings into the temporary folder. The three commands that get this
  // environment share one store, so the list and the picture see the collection added first.
  const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + dir.path() + "/config", "HOME=" + dir.path()};
  EXPECT_EQ(hask_test::run({CORVAKIT_BINARY, "collections", "add", "Road Trip", "/m/a.wav", "/m/b.wav"}, env).exit_code, 0);
  const auto list = hask_test::run({CORVAKIT_BINARY, "collections", "list"}, env);
  // A line of the list is the name, a tab and the number of items.
  EXPECT_NE(list.out.find("Road Trip\t2\n"), std::string::npos) << list.out;
  const std::string rail = dir.path() + "/rail.png";
  auto shown = hask_test::run({CORVAKIT_BINARY, "gallery", "--snapshot", rail, "--show", "COLLECTIONS", "--frames", "4",
                               "--size", "800x500"},
                              env);
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_TRUE(hask_test::exists(rail));
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Mastering
// ---------------------------------------------------------------------------------------------
TEST(DocsMaster, NamesItsOutput) {
  const struct {
    const char* source;
    const char* folder;
    const char* want;
  } cases[] = {{"/a/song.flac", nullptr, "/a/song - master.wav"},
               {"/a/song", nullptr, "/a/song - master.wav"},
               {"/a/.hidden", nullptr, "/a/.hidden - master.wav"},
               {"/a/b.c/song.x.wav", "/out", "/out/song.x - master.wav"},
               {"C:\\x\\t.wav", "/o/", "/o/t - master.wav"},
               {"/a/x - MASTER.wav", nullptr, ""},
               {"/a/x - master", "/o", ""}};
  char out[256];
  // The last extension is replaced, and a dot that begins the name does not start one, so
  // `.hidden` stays whole. A null folder means next to the source, and a slash at the end of a
  // given folder is not doubled. A source already ending in ` - master`, in any capitals, gets no
  // name: the call returns false and leaves `out` empty.
  for (const auto& c : cases) {
    EXPECT_EQ(corva_master_out_name(c.source, c.folder, out, sizeof out), c.want[0] != 0) << c.source;
    EXPECT_STREQ(out, c.want) << c.source;
  }
  // Ten bytes cannot hold the result. The call fails with an empty string and does not hand back a
  // path that was cut short.
  EXPECT_FALSE(corva_master_out_name("/a/long-name.wav", nullptr, out, 10));
  EXPECT_STREQ(out, "");
}

TEST(DocsMaster, WritesItsChain) {
  // The limiter gets the peak target less 0.2 dB, after the target is held between -12 and 0: -1
  // gives -1.20, 3 gives -0.20 and -20 gives -12.20. It works at four times the output rate,
  // 192000 for 48000, and a rate of 0 counts as 44100. A low cut of 0 or below leaves out the
  // highpass, and a gain as small as 0.001 leaves out the volume step. The loudness target does
  // not appear itself; the gain carries it.
  const struct {
    CorvaMasterTargets t;
    int rate;
    bool soxr;
    double gain;
    const char* want;
  } cases[] = {
      {{-1, -14, 18}, 48000, false, 6.0,
       "aformat=sample_fmts=dblp,aresample=192000,highpass=f=18:poles=2,volume=6.00dB,"
       "alimiter=limit=-1.20dB:attack=4:release=60:level=false:asc=true:asc_level=0.5,aresample=48000"},
      {{3, 0, 0}, 0, false, 0.001,
       "aformat=sample_fmts=dblp,aresample=176400,"
       "alimiter=limit=-0.20dB:attack=4:release=60:level=false:asc=true:asc_level=0.5,aresample=44100"},
      {{-20, 0, -5}, 44100, true, 0,
       "aformat=sample_fmts=dblp,aresample=176400:resampler=soxr:precision=28,"
       "alimiter=limit=-12.20dB:attack=4:release=60:level=false:asc=true:asc_level=0.5,"
       "aresample=44100:resampler=soxr:precision=28"},
  };
  char out[512];
  for (const auto& c : cases) {
    corva_master_chain(&c.t, c.rate, c.soxr, out, sizeof out, c.gain);
    EXPECT_STREQ(out, c.want);
  }
}

TEST(DocsMaster, ReadsMeasurements) {
  // Holds values that must not be picked: a progress line with -40.0 ahead of the summary, and a
  // sample peak of -9.0 ahead of the true peak of -8.5.
  const char* log =
      "  Stream #0:0: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 48000 Hz, 2 channels\n"
      "[Parsed_ebur128_1 @ 0x1] t: 1 I: -40.0 LUFS\n"
      "  Integrated loudness:\n    I:         -20.5 LUFS\n  Loudness range:\n    LRA:         3.2 LU\n"
      "  Sample peak:\n    Peak:       -9.0 dBFS\n  True peak:\n    Peak:      -8.5 dBFS\n";
  CorvaMasterSummary s;
  ASSERT_TRUE(corva_master_parse_summary(log, &s));
  EXPECT_DOUBLE_EQ(s.integrated, -20.5);
  EXPECT_DOUBLE_EQ(s.range, 3.2);
  EXPECT_DOUBLE_EQ(s.peak, -8.5);
  // A loudness line without the summary around it is not enough, so a log that broke off early
  // counts as no measurement.
  EXPECT_FALSE(corva_master_parse_summary("  I: -3 LUFS\n", &s));
  // A number counts as a rate when ` Hz` follows it with the space and its size is plausible. 5
  // and 1000000 are passed over for the next one in the text, and `44100Hz` gives 0, meaning none
  // was found.
  const struct {
    const char* text;
    int rate;
  } rates[] = {{log, 48000}, {"x 5 Hz, 22050 Hz", 22050}, {"a1000000 Hz 8000 Hz", 8000}, {"44100Hz", 0}};
  for (const auto& r : rates) EXPECT_EQ(corva_master_rate_of(r.text), r.rate) << r.text;
}

// A sox tone mastered by the program: 24-bit 44.1 kHz stereo at -14 LUFS, its true peak under the
// ceiling; a master mastered onto itself is refused and left as it was.
TEST(DocsMaster, MastersAToneToTheTarget) {
  if (!hask_test::have_program("sox") || !hask_test::have_program("ffprobe") || !corva_master_can())
    GTEST_SKIP() << "sox, ffmpeg and ffprobe are needed";
  TempDir dir;
  const std::string tone = dir.path() + "/x.wav";
  // A volume of 0.05 puts the tone's peak at about -26 dBFS, since 20 * log10(0.05) is -26.02.
  // Reaching -14 LUFS thus takes a real gain, and a plain copy would fail.
  ASSERT_EQ(hask_test::run({"sox", "-n", "-r", "44100", "-c", "2", tone, "synth", "5", "sine", "440", "vol", "0.05"})
                .exit_code,
            0);
  const auto made = hask_test::run({CORVAKIT_BINARY, "master", tone, "--target", "-14"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_NE(made.out.find("MEASURING\n"), std::string::npos);
  EXPECT_NE(made.out.find("MASTER SAVED\n"), std::string::npos);
  const std::string master = dir.path() + "/x - master.wav";
  const auto probe = hask_test::run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels",
                                     "-of", "compact=p=0", master});
  EXPECT_EQ(probe.out, "codec_name=pcm_s24le|sample_rate=44100|channels=2\n");
  // ffmpeg writes its measurements to standard error, so the summary is parsed from meter.err.
  // This measures the finished file afresh and does not rely on what the program reported.
  const auto meter = hask_test::run({"ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-i", master, "-af",
                                     "ebur128=peak=true", "-f", "null", "-"});
  CorvaMasterSummary s;
  ASSERT_TRUE(corva_master_parse_summary(meter.err.c_str(), &s)) << meter.err;
  EXPECT_NEAR(s.integrated, -14, 1);
  EXPECT_LE(s.peak, -0.7);
  EXPECT_EQ(hask_test::entries(dir.path()).size(), 2u) << "no log or partial file left";

  const std::string before = hask_test::read(master);
  // Refused through the name, since the source already ends in ` - master`. The next call gives an
  // output path outright, so there the refusal comes from the output being the source itself.
  const auto again = hask_test::run({CORVAKIT_BINARY, "master", master});
  EXPECT_EQ(again.exit_code, 1);
  const auto onto = hask_test::run({CORVAKIT_BINARY, "master", master, "--out", master});
  EXPECT_EQ(onto.exit_code, 1);
  EXPECT_EQ(hask_test::read(master), before);
}

TEST(DocsMaster, EndingARenderRemovesOnlyItsOwnFile) {
  if (!hask_test::have_program("sox") || !corva_master_can()) GTEST_SKIP() << "sox and ffmpeg are needed";
  TempDir dir;
  const std::string src = dir.path() + "/long.wav";
  // Two minutes of sound keep the render busy long enough to be ended in the middle.
  ASSERT_EQ(hask_test::run({"sox", "-n", "-r", "48000", "-c", "2", src, "synth", "120", "sine", "300"}).exit_code, 0);
  const std::string out = dir.path() + "/long - master.wav";
  // Stands at the path the render is headed for. It must survive, so the unfinished result has to
  // be kept elsewhere until it is complete.
  ASSERT_TRUE(hask_test::write_file(out, "an earlier master"));
  CorvaMaster* job = corva_master_begin(src.c_str(), nullptr, nullptr);
  ASSERT_NE(job, nullptr);
  // Giving the source as its own output starts no job, even while another job is reading that
  // source.
  EXPECT_EQ(corva_master_begin(src.c_str(), src.c_str(), nullptr), nullptr);
  // Steps the job until it reports rendering, for at most 2000 * 5 ms, about ten seconds. The loop
  // also ends when the step returns false, so the assertion after it checks that rendering was
  // really reached.
  for (int i = 0; i < 2000 && corva_master_step(job) && strncmp(corva_master_what(job, nullptr), "RENDERING", 9); i++)
    usleep(5000);
  ASSERT_EQ(std::string(corva_master_what(job, nullptr)).substr(0, 9), "RENDERING");
  // Gives the render time to begin writing, so that ending the job has something to clean up.
  usleep(100 * 1000);
  corva_master_step(job);
  corva_master_end(job);
  EXPECT_EQ(hask_test::read(out), "an earlier master");
  // The source and the earlier master. A third entry would be a partial file or log left by the
  // ended job.
  EXPECT_EQ(hask_test::entries(dir.path()).size(), 2u);
}

}  // namespace
