// Benchmark of the text viewer's Markdown page: laying out a 1 MiB document (headings, paragraphs
// with inline styles and links, lists, tables, code) in an offscreen frame. Main thread only.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "corva_draw.h"
#include "corva_glyph.h"
#include "corva_textview.h"
#include "corva_window.h"

namespace {

// Length is tested only between sections, so the text ends on a whole section, a little past 1
// MiB. The counter n makes each section's heading, link target and code body differ.
std::string megabyte_of_markdown() {
  std::string text;
  for (int n = 0; text.size() < (1u << 20); n++) {
    text += "## Section " + std::to_string(n) + "\n\n";
    text += "A paragraph with **bold words**, *some italics*, `inline code` and a [link](https://example.org/" +
            std::to_string(n) + ") that runs on long enough to wrap over several lines of the page, then a bare "
            "address https://example.org/x and ~~struck~~ text.\nIt goes on on a second source line.\n\n";
    text += "- first item\n- second item with **bold**\n  - nested [ ] no\n- [x] a finished task\n1. one\n2. two\n\n";
    text += "| name | value | note |\n|:--|--:|:-:|\n| alpha | 1 | `a` |\n| beta | 22 | longer note here |\n\n";
    text += "```cpp\nint main() {\n  return " + std::to_string(n) + ";\n}\n```\n\n> a quoted line\n> and another\n\n";
  }
  return text;
}

void BM_MarkdownLayout1MiB(benchmark::State& state) {
  CorvaWindow win{};
  char err[256] = "";
  if (!corva_window_create_offscreen(&win, 1000, 800, 1, err, sizeof err)) {
    state.SkipWithError(err);
    // Nothing else has been made yet, so this exit skips the teardown at the end.
    return;
  }
  CorvaDraw* draw = corva_draw_create(win.device, kCorvaPixelBGRA);
  corva_glyphs_font_dir(HASK_SOURCE_RESOURCES "/fonts");
  CorvaGlyphs* glyphs = corva_glyphs_create(draw);
  char path[] = "/tmp/bench-docs-XXXXXX.md";
  // The 3 is the length of ".md", which follows the six X's; mkstemps writes the chosen name back
  // into path, hence a writable array.
  const int fd = mkstemps(path, 3);
  const std::string text = megabyte_of_markdown();
  // A short write counts as failure, so a truncated document is never timed.
  const bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) close(fd);
  CorvaText* view = corva_text_create();
  if (!written || !corva_text_load_file(view, path)) {
    state.SkipWithError("could not write or load the document");
  } else {
    // Ticks the view until it reports no more work, which keeps what follows the load out of the
    // timing.
    while (corva_text_working(view, nullptr, 0)) {
      usleep(1000);
      corva_text_tick(view);
    }
    for (auto _ : state) {
      corva_text_layout_now(view, draw, glyphs, 900);
      benchmark::DoNotOptimize(corva_text_page_height(view));
    }
    // Gives throughput in bytes of Markdown source per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["page_height_pt"] = corva_text_page_height(view);
  }
  // Both branches end here. Users go before what they were made from: glyphs before the drawer,
  // the drawer before the window that owns its device.
  corva_text_destroy(view);
  unlink(path);
  corva_glyphs_destroy(glyphs);
  corva_draw_destroy(draw);
  corva_window_destroy(&win);
}
// A fixed count spares the library's trial runs, each of which would repeat the whole setup.
BENCHMARK(BM_MarkdownLayout1MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
