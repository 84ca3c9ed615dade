// Binary extensions loaded from the bytes of their shared objects.

#include "startup/embedded_extension.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dovran {

namespace {

bool WriteAll(int fd, const char* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string LoaderError() {
  const char* message = dlerror();
  return message != nullptr ? message : "unknown error";
}

// The descriptor stays open for the life of the process: the dynamic
// loader knows the object by its /proc name, and a later object opened
// under a reused descriptor number would otherwise be taken for this one.
// The name holds the process id rather than "self", so that a debugger
// reading the list of loaded objects finds this file, not one of its own.
void* LoadFromMemoryFile(const char* bytes, size_t size, const char* name, std::string* error) {
  int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  char path[64];
  snprintf(path, sizeof path, "/proc/%ld/fd/%d", static_cast<long>(getpid()), fd);
  if (!WriteAll(fd, bytes, size) || access(path, R_OK) != 0) {
    close(fd);
    return nullptr;
  }
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    *error = LoaderError();
    close(fd);
  }
  return handle;
}

void* LoadFromTemporaryFile(const char* bytes, size_t size, std::string* error) {
  const char* dir = getenv("TMPDIR");
  std::string pattern = std::string(dir != nullptr && *dir ? dir : "/tmp") + "/dovran-extXXXXXX";
  int fd = mkstemp(&pattern[0]);
  if (fd < 0) {
    *error = std::string("cannot create a temporary file: ") + strerror(errno);
    return nullptr;
  }
  const bool written = WriteAll(fd, bytes, size);
  close(fd);
  void* handle = nullptr;
  if (!written) {
    *error = std::string("cannot write a temporary file: ") + strerror(errno);
  } else {
    handle = dlopen(pattern.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) *error = LoaderError();
  }
  unlink(pattern.c_str());
  return handle;
}

}  // namespace

void* LoadSharedObjectBytes(const char* bytes, size_t size, const char* name, std::string* error) {
  error->clear();
  void* handle = LoadFromMemoryFile(bytes, size, name, error);
  if (handle == nullptr && error->empty()) {
    handle = LoadFromTemporaryFile(bytes, size, error);
  }
  return handle;
}

EmbeddedExtension::EmbeddedExtension(const char* package, const char* name, const char* bytes,
                                     size_t size, const char* symbol)
    : _package(package), _name(name), _bytes(bytes), _size(size), _symbol(symbol), _init(nullptr) {}

bool EmbeddedExtension::Load(std::string* error) {
  std::lock_guard<std::mutex> hold(_lock);
  if (_init != nullptr) return true;

  std::string why;
  void* handle = LoadSharedObjectBytes(_bytes, _size, _name, &why);
  if (handle == nullptr) {
    *error = std::string(_name) + ": " + why;
    return false;
  }
  void* routine = dlsym(handle, _symbol);
  if (routine == nullptr) {
    *error = std::string(_name) + " has no " + _symbol;
    dlclose(handle);
    return false;
  }
  _init = reinterpret_cast<InitRoutine*>(routine);
  return true;
}

int EmbeddedExtension::Init(Tcl_Interp* interp) {
  std::string error;
  if (!Load(&error)) {
    Tcl_SetObjResult(interp,
                     Tcl_ObjPrintf("cannot load the %s extension: %s", _package, error.c_str()));
    Tcl_SetErrorCode(interp, "DOVRAN", "EXTENSION", _package, nullptr);
    return TCL_ERROR;
  }
  InitRoutine* init;
  {
    std::lock_guard<std::mutex> hold(_lock);
    init = _init;
  }
  return init(interp);
}

}  // namespace dovran
