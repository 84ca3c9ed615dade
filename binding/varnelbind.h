// The script binding of the Varnel engine: the package Varnelbind and its
// vn:: commands.
#pragma once

#include <tcl.h>

extern "C" {
// Package initialisation, registered as the static package Varnelbind.
int Varnelbind_Init(Tcl_Interp* interp);
}
