// The script binding of the Varnel engine: the package Varnelbind and its
// vn:: commands.
#ifndef DOVRAN_BINDING_VARNELBIND_H
#define DOVRAN_BINDING_VARNELBIND_H

#include <tcl.h>

extern "C" {
// Package initialisation, registered as the static package Varnelbind.
int Varnelbind_Init(Tcl_Interp* interp);
}

#endif  // DOVRAN_BINDING_VARNELBIND_H
