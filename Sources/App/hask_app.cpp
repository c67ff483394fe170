// hask_app: the process entry point. Reads the command line and chooses the process mode
// (window, headless or snapshot). Main thread only.
#include <cstdio>

#include "hask_main.h"

int main(int argc, char** argv) {
  const char* snapshot = nullptr;
  HaskMode mode = hask_main_mode(argc, argv, &snapshot);
  switch (mode) {
    case HASK_MODE_SNAPSHOT:
      printf("hask: snapshot mode, image to %s\n", snapshot);
      break;
    case HASK_MODE_HEADLESS:
      printf("hask: headless mode\n");
      break;
    case HASK_MODE_WINDOW:
      printf("hask: window mode\n");
      break;
  }
  for (int i = 0; i < hask_main_open_count(); ++i) printf("hask: open %s\n", hask_main_open_path(i));
  return 0;
}
