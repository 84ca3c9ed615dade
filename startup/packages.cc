// The built-in packages of the runtime and their registration.

#include "startup/packages.h"

#include "binding/varnelbind.h"
#include "channels/rechan.h"
#include "channels/zlib_cmd.h"
#include "startup/extensions.h"
#include "startup/library_path.h"
#include "startup/runtime_path.h"

namespace dovran {

namespace {

// In registration order. Entries whose code lives in another folder are
// added by that folder's owner at the marked place.
const StaticPackage kPackages[] = {
    {"Varnelbind", Varnelbind_Init},
    {"dovranpath", Dovranpath_Init},
    {"pwb", Pwb_Init},
    {"rechan", Rechan_Init},
    {"vfs", VfsInit},
    {"zlib", Zlib_Init},
    {"Thread", ThreadInit},
};

}  // namespace

const StaticPackage* StaticPackages(int* count) {
  *count = static_cast<int>(sizeof kPackages / sizeof kPackages[0]);
  return kPackages;
}

void RegisterStaticPackages() {
  int count = 0;
  const StaticPackage* packages = StaticPackages(&count);
  for (int i = 0; i < count; ++i) {
    Tcl_StaticPackage(nullptr, packages[i].name, packages[i].init, nullptr);
  }
}

}  // namespace dovran
