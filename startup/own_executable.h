// The executable's own file, for a process started with an argv[0] that
// does not lead to it.
#ifndef DOVRAN_STARTUP_OWN_EXECUTABLE_H
#define DOVRAN_STARTUP_OWN_EXECUTABLE_H

namespace dovran {

// The interpreter records the executable's name from argv[0], searching
// PATH for a bare name. A process may be started with any argv[0] (exec
// -a, some supervisors), which then names another file or none, and the
// runtime would look for its attached database there. When the recorded
// name does not lead to the running file, the name the system gives for
// it (/proc/self/exe) is recorded instead.
void RecordOwnExecutable();

}  // namespace dovran

#endif  // DOVRAN_STARTUP_OWN_EXECUTABLE_H
