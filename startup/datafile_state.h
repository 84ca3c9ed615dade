// The command ::dovran::datafilestate, with which the filesystem handler of
// a writable application notices the commits of other processes.
#ifndef DOVRAN_STARTUP_DATAFILE_STATE_H
#define DOVRAN_STARTUP_DATAFILE_STATE_H

#include <tcl.h>

namespace dovran {

// ::dovran::datafilestate file: the state of the datafile at the end of
// file as {end walkPosition walkLength}, read the way a load reads it
// (between the commits of others). Two states that a storage holding one
// of them can see have different values, also when a commit reused space
// inside the datafile and kept its end; the end alone shows only commits
// that extended it. Errors: "no such file", "not a Varnel datafile",
// "file open failed: locked by another writer".
void CreateDatafileStateCommand(Tcl_Interp* interp);

}  // namespace dovran

#endif  // DOVRAN_STARTUP_DATAFILE_STATE_H
