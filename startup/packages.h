// The built-in packages of the runtime, registered as static packages so
// that scripts load them with `load {} <name>`.
#ifndef DOVRAN_STARTUP_PACKAGES_H
#define DOVRAN_STARTUP_PACKAGES_H

#include <tcl.h>

namespace dovran {

struct StaticPackage {
  const char* name;
  Tcl_PackageInitProc* init;
};

// The packages in registration order, and how many there are.
const StaticPackage* StaticPackages(int* count);

// Records every package with the interpreter library, none of them with a
// routine for safe interpreters, so safe interpreters cannot load them.
void RegisterStaticPackages();

}  // namespace dovran

#endif  // DOVRAN_STARTUP_PACKAGES_H
