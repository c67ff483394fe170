// corva_stage: the stage's model.
#include "corva_stage.h"

#include <cstring>

// Zeroes a stage and gives each hist entry its non-zero defaults; freeing releases the sky target
// only.
void corva_stage_init(CorvaStage* stage) {
  if (!stage) return;
  memset(stage, 0, sizeof *stage);
  for (auto& h : stage->hist) {
    h.period = 0.033;
    h.map_count = -1;
  }
}

void corva_stage_free(CorvaStage* stage) {
  if (stage) corva_target_free(&stage->sky);
}
