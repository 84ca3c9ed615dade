// The "zlib" package: one script command that compresses, decompresses and
// checksums whole byte strings in memory.
#ifndef DOVRAN_CHANNELS_ZLIB_CMD_H
#define DOVRAN_CHANNELS_ZLIB_CMD_H

#include <tcl.h>

extern "C" {

// Package initialisation for "load {} zlib": replaces the interpreter's
// "zlib" command with this package's command and provides zlib 1.0.
int Zlib_Init(Tcl_Interp* interp);
}

#endif
