#include <tcl.h>

static int dovranAppInit(Tcl_Interp*) { return TCL_OK; }

int main(int argc, char** argv) {
  Tcl_Main(argc, argv, dovranAppInit);
  return 0;
}
