// corva_state: a registry of up to 128 named values an application exposes to agents and to its
// STATE page — display texts, JSON values and descriptions, parsing of values given as text, the
// record of who changed a row last, and the remote functions "state.list", "state.get" and
// "state.set". Main thread only. It owns its rows; the values stay the application's own and are
// read and written through the bound pointers.
#pragma once

#include <cstdint>

#include "corva_ctl.h"

constexpr int32_t CORVA_STATE_ROWS = 128;
constexpr double CORVA_STATE_LIT_SECONDS = 1.6;

// Row kinds.
enum : int32_t {
  CORVA_STATE_BOOL = 0,
  CORVA_STATE_NUMBER = 1,
  CORVA_STATE_CHOICE = 2,
  CORVA_STATE_TEXT = 3,
};

// Writers of a change.
enum : int32_t {
  CORVA_WRITER_APP = 0,    // the application itself, seen by corva_state_watch
  CORVA_WRITER_PAGE = 1,   // the STATE page
  CORVA_WRITER_AGENT = 2,  // a remote agent, through corva_state_call
};

struct CorvaStateRow {
  char key[40];
  char label[48];
  char section[32];
  int32_t kind;
  uint8_t* flag;  // bool
  float* num;     // number
  float min;
  float max;
  float step;  // 0 for none
  const char* unit;
  int32_t* index;  // choice
  const char* const* words;
  int32_t count;
  char* text;  // text
  int32_t cap;
  const char* shown_empty;  // what a text row shows while its text is empty (the application's), or null
  uint8_t read_only;
  uint8_t destructive;
  double changed_at;  // -1 before any recorded change
  int32_t writer;
  char seen[64];  // display text as of the last recorded change
  // The whole display text as of the last recorded change, hashed: seen holds only its first 63
  // bytes, and a long text (a folder) may change only after them.
  uint64_t seen_hash;
};

typedef void (*CorvaStateChanged)(int32_t row, int32_t writer, void* user, double t);

struct CorvaState {
  CorvaStateRow rows[CORVA_STATE_ROWS];
  int32_t count;
  CorvaStateChanged changed;
  void* user;
  int32_t changes;  // every recorded change
};

void corva_state_init(CorvaState* s, CorvaStateChanged changed, void* user);

// Registration: the row index, or -1 on refusal (missing pieces, a full registry, a key taken).
int32_t corva_state_bool(CorvaState* s, const char* section, const char* key, const char* label,
                         uint8_t* value);
int32_t corva_state_num(CorvaState* s, const char* section, const char* key, const char* label,
                        float* value, const char* unit, float min, float max, float step);
int32_t corva_state_choice(CorvaState* s, const char* section, const char* key, const char* label,
                           int32_t* value, const char* const* words, int32_t count);
int32_t corva_state_text(CorvaState* s, const char* section, const char* key, const char* label,
                         char* buf, int32_t cap);
void corva_state_flags(CorvaState* s, int32_t row, bool read_only, bool destructive);
// What a text row shows while its text is empty: a text the application keeps up to date (an empty
// output setting means "the default one", which the row can then name). Its value stays empty.
void corva_state_text_shown_empty(CorvaState* s, int32_t row, const char* shown);
int32_t corva_state_find(const CorvaState* s, const char* key);

// The row's display text ("ON", "-30.0 dB", a choice's word, the text); its length.
int32_t corva_state_value_text(const CorvaState* s, int32_t row, char* buf, int32_t size);
// Parses and stores a value given as text; true when it was a valid value for the row.
bool corva_state_set(CorvaState* s, int32_t row, const char* text, int32_t writer, double t);
// Records, with writer 0, every change the application made since the last look.
void corva_state_watch(CorvaState* s, double t);
// 1 at a recorded change, fading to 0 over 1.6 s.
float corva_state_lit(const CorvaState* s, int32_t row, double t);

// {"key":value,...}; the length, 0 (and an empty buffer) when it does not fit.
int32_t corva_state_json(const CorvaState* s, char* buf, int32_t cap);
// [{"key":..,"label":..,"group":..,"kind":..,"value":..,...},...]; 0 when it does not fit.
int32_t corva_state_describe(const CorvaState* s, char* buf, int32_t cap);
// Serves "state.list", "state.get" and "state.set"; true when the call was one of them (its reply
// or error is then in buf).
bool corva_state_call(CorvaState* s, const CorvaCtlCall* call, char* buf, int32_t cap, double t);
