// corva_fmt: short texts for sizes, ages and durations, shared by the
// library drawer, its player strip and the file browser's columns. Any thread; no state. Every
// function writes a terminated text into buf (nothing for a null buf or a capacity below 1).
#pragma once

#include <cstddef>
#include <cstdint>

// "512 B", "4 KB", "1.5 MB", "2.00 GB"; empty for 0 or less.
void corva_fmt_size(int64_t bytes, char* buf, size_t capacity);
// "NOW", "5 M", "3 H", "6 D", else the local date "MAR 4"; empty for a time at or below 0.
void corva_fmt_age(char* buf, size_t capacity, double time_ms, double now_ms);
// The age text with " AGO" after a number ("5 M AGO") when there is room; its length.
int corva_fmt_ago(char* buf, size_t capacity, double time_ms, double now_ms);
// "m:ss" of the seconds rounded to whole seconds; empty for 0 or less.
void corva_fmt_mss(char* buf, size_t capacity, double seconds);
