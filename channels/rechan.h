// The "rechan" package: channels whose reads, writes, seeks and closes are
// carried out by a script command prefix.
#ifndef DOVRAN_CHANNELS_RECHAN_H
#define DOVRAN_CHANNELS_RECHAN_H

#include <tcl.h>

extern "C" {

// Package initialisation for "load {} rechan": creates the "rechan" command
// and provides rechan 1.0.
int Rechan_Init(Tcl_Interp* interp);
}

#endif
