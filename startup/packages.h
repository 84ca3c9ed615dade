// The built-in packages of the runtime, registered as static packages so
// that scripts load them with `load {} <name>`.
#pragma once

#include <tcl.h>

namespace dovran {

struct StaticPackage {
  const char* name;
  Tcl_PackageInitProc* init;
};

// The packages in registration order, and how many there are.
const StaticPackage* staticPackages(int* count);

// Records every package with the interpreter library, none of them with a
// routine for safe interpreters, so safe interpreters cannot load them.
void registerStaticPackages();

}  // namespace dovran
