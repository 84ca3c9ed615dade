// The standard channels of the main interpreter, made as tclsh makes them.
#ifndef DOVRAN_STARTUP_STANDARD_CHANNELS_H
#define DOVRAN_STARTUP_STANDARD_CHANNELS_H

#include <tcl.h>

namespace dovran {

// Gives each standard descriptor that is closed a channel on /dev/null, so
// that reads see end of file and writes are discarded. Open descriptors are
// left alone: their channels come into being at first use.
void ReplaceClosedStandardChannels();

// Replaces `encoding system` in interp with a form that also passes a new
// system encoding on to the standard channels that still have the one it
// replaces.
//
// A standard channel takes the system encoding of the moment it is made.
// Under tclsh that moment is the script's first use of a channel; here the
// runtime's own reads through the mounted database (an encoding, a package,
// main.tcl) open channels in the interpreter and make the standard channels
// earlier, often while `encoding system` is still on its way to change.
// Following the change gives them the encoding a script expects from tclsh.
void FollowSystemEncoding(Tcl_Interp* interp);

}  // namespace dovran

#endif  // DOVRAN_STARTUP_STANDARD_CHANNELS_H
