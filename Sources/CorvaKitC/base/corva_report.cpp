// corva_report: capacity messages to stderr and the system log. Any thread but an audio callback
// (stdio and syslog lock inside); owns nothing.
#include "corva_report.h"

#include <syslog.h>

#include <cstdio>

void corva_report_capacity(const char* msg) {
  if (!msg) return;
  fputs(msg, stderr);
  // setlogmask(0) only reads the mask: a host that silenced errors in its log keeps it quiet.
  // The message may carry a host's label, so it is passed as an argument, never as the format.
  if (setlogmask(0) & LOG_MASK(LOG_ERR)) syslog(LOG_ERR, "%s", msg);
}
