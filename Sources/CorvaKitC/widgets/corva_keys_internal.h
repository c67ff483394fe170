// corva_keys_internal: what the key strings (corva_keys.cpp) and the key sheet
// (corva_keys_sheet.cpp) share — tokens, legends, the current cap's press and hover, the held
// modifier bits — and the hooks the kit's tests use. Main thread only. Owns nothing.
#pragma once

#include <cstdint>

#include "corva_keys.h"

// One token of a key string, cut to kCorvaKeyTokenMax bytes at a character boundary.
typedef char CorvaKeyToken[kCorvaKeyTokenMax + 1];

// The next non-empty token from *cursor, which moves past it; false at the end of the string.
bool corva__keys_next(const char** cursor, CorvaKeyToken out);

// The modifier bit a legend names (CORVA_MOD_*), 0 for none.
uint32_t corva__keys_legend_mod(const char* legend);
// Whether two legends name the same key.
bool corva__keys_legend_same(const char* a, const char* b);
// The legend of a key code with the event's text; empty when it has none.
void corva__keys_legend_of_key(int32_t key, const char* text, char out[kCorvaKeyLegend]);
// The character a key code types (the event's text for a one-byte code-71 key); 0 for none.
char corva__keys_key_char(int32_t key, const char* text);
// The base-row character under a shifted one ("!" gives "1"); the character itself otherwise.
char corva__keys_unshift(char c);

// Press depth (0..1) and hover amount (0..1) of the cap drawn next; the key sheet sets them
// around each cap and puts back 0.
void corva__keys_cap_state(float press, float hover);

// The modifier bits the key sheet last saw held (corva_keys_sheet.cpp).
uint32_t corva__keys_held_mods();
// True while corva_keys_send is delivering its events.
bool corva__keys_sending();

// For tests: forgets the sink, the keyboard owner and the held keys.
void corva__keys_reset();
void corva__keysheet_reset_held();
// For tests: the legends held now.
int corva__keysheet_held(const char** out, int capacity);
// For tests: how lit a legend is on a sheet at a time (1 held, fading over 0.35 s after a light).
float corva__keysheet_lit(const CorvaKeySheet* sheet, const char* legend, double now);
