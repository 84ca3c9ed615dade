// Process entry: hands the runtime's initialisation routine to Tcl_Main.

#include <tcl.h>

#include "startup/app_init.h"

int main(int argc, char** argv) {
  // Tcl_Main ends the process itself once the script or the shell is done.
  Tcl_Main(argc, argv, DovranAppInit);
  return 0;
}
