// hask_link: the link input's interface without a link behind it (see hask_link.h). Any thread;
// touches only the record it is given. Owns nothing.
#include "hask_link.h"

#include <cstring>

#include "hask_log.h"

int hask_link_start(HaskLink* link, const char*, int) {
  if (link) memset(link, 0, sizeof *link);
  hask_logf("link: not built");
  return -1;
}

int hask_link_available(const HaskLink*) { return 0; }
int hask_link_input_tick(HaskLink*) { return 0; }
int hask_link_pull(HaskLink*, float*, float*, int, double) { return 0; }
void hask_link_input_step(HaskLink*, int) {}
void hask_link_input_want(HaskLink*, const char*) {}
void hask_link_publish(HaskLink*, const float*, int, unsigned) {}
void hask_link_set_enabled(HaskLink*, int) {}
void hask_link_stop(HaskLink*) {}
