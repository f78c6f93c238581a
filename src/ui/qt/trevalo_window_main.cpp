// trevalo-window: the monitor with its window. trevalo starts it when a
// display is present.
#include "ui/qt/window.h"

int main(int argc, char** argv) { return ui_run_window(argc, argv, window_options{}); }
