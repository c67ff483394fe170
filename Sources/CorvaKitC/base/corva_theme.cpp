// corva_theme: the silver palette and the kit's one current palette. Main thread only, no lock
// (styles copy their colours when they are made, on the main thread). Owns the static palette
// and its "set" flag.
#include "corva_theme.h"

namespace {

// Slot: red, green, blue as bytes (alpha 255), and what the kit's styles use it for.
constexpr unsigned char kSilver[kCorvaThemeColors][3] = {
    {12, 12, 13},     // 0 deepest ground, the guide's veil; window and chrome take it 30 % darker
    {24, 24, 26},     // 1 panel ground: panes, buttons, prompt box, guide panel
    {190, 193, 198},  // 2 silver accent: titles, headings, selected buttons, lit markers
    {226, 229, 233},  // 3 light silver
    {246, 247, 249},  // 4 near white
    {62, 63, 66},     // 5 dark grey: scroll bars, unlit markers
    {152, 154, 158},  // 6 grey: secondary text and hints
    {242, 242, 242},  // 7 ink: main text and outlines, also at lower alphas
    {235, 235, 235},  // 8 pale grey
    {235, 66, 77},    // 9 red: alerts, error text, the confirm prompt's frame
    {242, 122, 31},   // 10 orange
    {92, 158, 235},   // 11 blue
};

CorvaTheme g_theme;
bool g_set = false;

}  // namespace

void corva_theme_silver(CorvaTheme* theme) {
  if (!theme) return;
  for (int i = 0; i < kCorvaThemeColors; i++) {
    for (int k = 0; k < 3; k++) theme->c[i][k] = (float)kSilver[i][k] / 255.0f;
    theme->c[i][3] = 1.0f;
  }
}

void corva_theme_set(const CorvaTheme* theme) {
  if (!theme) {
    g_set = false;
    return;
  }
  g_theme = *theme;
  g_set = true;
}

const CorvaTheme* corva_theme() {
  if (!g_set) {
    corva_theme_silver(&g_theme);
    g_set = true;
  }
  return &g_theme;
}
