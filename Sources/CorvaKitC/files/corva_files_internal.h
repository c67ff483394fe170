// corva_files_internal: the file browser's record, shared by its listing (corva_files.cpp), its
// state line and its drawing and events. Main thread only.
//
// The rows are kept lean, since a folder may hold hundreds of thousands of entries: 32 bytes a
// row, with the name and path in one text store the browser owns (a listed row's name is the
// tail of its path). The full `CorvaFilesRow` is made only where a caller sees a row: the entry
// accessor, the callbacks and the rows drawn.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corva_chain.h"
#include "corva_files.h"
#include "corva_scroll.h"

struct CorvaFileWave;
struct CorvaFlat;
struct CorvaFilesDateJob;

// A row as the browser keeps it; its texts are offsets into the browser's text store.
struct CorvaFilesKept {
  uint32_t path;  // the full path
  uint32_t name;  // the name: inside the path for listed rows
  uint64_t size;
  double date;
  int32_t depth;
  bool folder, expanded, extra;
};

// One block of text for every row's name and path, each ending in a zero byte. Offset 0 is the
// empty text. Rows dropped by a collapse or renamed leave their old texts behind until the store
// is tidied; a rebuild starts it afresh.
struct CorvaFilesText {
  char* data;
  size_t used, capacity;
  size_t tidy_at;  // used bytes past which the next check tidies the store
};

// How many rows `corva_files_entry` hands out before it reuses the first one.
constexpr int kCorvaFilesShown = 16;

struct CorvaFiles {
  uint32_t sort;                            // 0..5
  uint32_t columns;                         // user's column bits, 19 at creation
  char prefetch_path[kCorvaFilesPathBytes];  // file whose overview is fetched ahead
  char root[kCorvaFilesPathBytes];
  CorvaFilesKept* rows;
  int32_t count, capacity;
  CorvaFilesText text;                       // the rows' names and paths
  int32_t selected;                          // -1 none
  char remembered[kCorvaFilesPathBytes];     // selected again after a rebuild
  char** open;                               // folders re-opened on a rebuild (owned strings)
  int32_t open_count, open_capacity;
  bool show_hidden;
  bool age_column;
  float scroll_shown, scroll_target, indent_shift;
  float area[4];
  CorvaScrollbar scrollbar;
  float pointer_x, pointer_y;
  bool pointer_inside, reduce_motion;
  char mark_path[kCorvaFilesPathBytes];
  char chain_path[kCorvaFilesPathBytes];
  CorvaChain chain;                          // the chain file named by chain_path, loaded
  CorvaFilesRowFn on_open;
  void* on_open_user;
  CorvaFilesRowFn on_select;
  void* on_select_user;
  CorvaFilesFilterFn filter;
  void* filter_user;
  CorvaFilesExtraFn extra;
  void* extra_user;
  CorvaFilesArtFn art;
  void* art_user;
  float art_width;
  CorvaFilesCardFn card_is;
  CorvaFilesCardHeightFn card_height;
  CorvaFilesCardDrawFn card_draw;
  void* card_user;
  float card_child_height;
  // Layout (the drawing's): row tops (count + 1), card flags, capacity, laid-out count (-1 after
  // a failed allocation), and the two flags the listing raises.
  float* row_top;
  uint8_t* row_card;
  int32_t layout_capacity, laid_out;
  bool relayout;
  bool scroll_jump;                          // the shown scroll jumps to the target once
  int32_t laid_count;                        // row count of the last layout
  float content_h;                           // end of the last row plus 12
  bool scroll_wanted;                        // a scroll to the selection waits for an area
  CorvaFilesStyle style;
  bool wave_off;                             // waveform strip off
  CorvaFileWave* wave;                       // owned
  uint32_t kinds;                            // 0 = all
  CorvaKindChips chips;
  bool flat_mode;
  CorvaFlat* flat;                           // owned, made on first use of flat mode
  bool flat_scroll_pending;
  CorvaFilesDateJob* date_job;               // shared with its thread
  int32_t dates_pending;
  bool resort_wanted;
  double last_resort;                        // ms
  // The rows `corva_files_entry` handed out, made from the kept rows, reused in turn.
  mutable CorvaFilesRow shown[kCorvaFilesShown];
  mutable int32_t shown_next;
};

inline const char* corva__files_text(const CorvaFiles* f, uint32_t at) { return f->text.data ? f->text.data + at : ""; }
inline const char* corva__files_path(const CorvaFiles* f, const CorvaFilesKept& r) { return corva__files_text(f, r.path); }
inline const char* corva__files_name(const CorvaFiles* f, const CorvaFilesKept& r) { return corva__files_text(f, r.name); }

// A kept row made whole into out, as callers and callbacks see it.
void corva__files_row(const CorvaFiles* files, const CorvaFilesKept& kept, CorvaFilesRow* out);
// Adds n bytes of text and a zero byte to the store; its offset, or false when there was no room.
bool corva__files_text_add(CorvaFiles* files, const char* text, size_t n, uint32_t* at);
// Tidies the store when texts no row uses have piled up.
void corva__files_text_check(CorvaFiles* files);

// Runs the flat walker's tick (the drawing and the flat status call it each frame).
void corva__files_flat_tick(CorvaFiles* files);
// Sets the target scroll so the selected row is in view (or remembers to once there is an area).
void corva__files_scroll_to_selection(CorvaFiles* files);

// The browser's comparison of two rows (folders first, then by the sort mode).
int corva__files_compare(const CorvaFiles* files, const CorvaFilesKept& a, const CorvaFilesKept& b);
