// The executable's own file, when argv[0] does not lead to it.

#include "startup/own_executable.h"

#include <sys/stat.h>
#include <tcl.h>
#include <unistd.h>

#include <climits>

namespace dovran {

namespace {

bool SameFile(const char* a, const struct stat& b) {
  struct stat info;
  return a != nullptr && a[0] != '\0' && stat(a, &info) == 0 && info.st_dev == b.st_dev &&
         info.st_ino == b.st_ino;
}

}  // namespace

void RecordOwnExecutable() {
  struct stat self;
  if (stat("/proc/self/exe", &self) != 0) return;
  if (SameFile(Tcl_GetNameOfExecutable(), self)) return;
  char path[PATH_MAX + 1];
  const ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
  if (n <= 0) return;
  path[n] = '\0';
  // A file removed since it started is named with " (deleted)" after it.
  if (SameFile(path, self)) Tcl_FindExecutable(path);
}

}  // namespace dovran
