// Binary extensions carried inside the runtime's executable as the bytes
// of their shared objects: the runtime loads them from its own memory, so
// it needs no Tcl package installed on the machine and no attached
// database to find them in.
#ifndef DOVRAN_STARTUP_EMBEDDED_EXTENSION_H
#define DOVRAN_STARTUP_EMBEDDED_EXTENSION_H

#include <tcl.h>

#include <cstddef>
#include <mutex>
#include <string>

namespace dovran {

// One carried extension. The first Init in the process hands the shared
// object's bytes to the dynamic loader through an anonymous memory file and
// keeps the extension's init routine; every Init then runs that routine for
// its interpreter. Safe to use from the interpreters of several threads.
class EmbeddedExtension {
 public:
  typedef int InitRoutine(Tcl_Interp* interp);

  // name: the shared object's file name, shown by the loader and in
  // messages; bytes and size: its contents, which must outlive this;
  // symbol: its init routine, such as "Vfs_Init".
  EmbeddedExtension(const char* package, const char* name, const char* bytes, size_t size,
                    const char* symbol);

  EmbeddedExtension(const EmbeddedExtension&) = delete;
  EmbeddedExtension& operator=(const EmbeddedExtension&) = delete;

  // Loads when needed, then initialises the extension in interp. On failure
  // the interpreter result says what is broken.
  int Init(Tcl_Interp* interp);

  // Loads the shared object. False with a message when that fails; a loaded
  // routine stays loaded for the life of the process.
  bool Load(std::string* error);

 private:
  const char* _package;
  const char* _name;
  const char* _bytes;
  size_t _size;
  const char* _symbol;
  std::mutex _lock;
  InitRoutine* _init;
};

// Hands the bytes of a shared object to the dynamic loader and returns its
// handle, or null with a message. The bytes go to an anonymous memory file
// opened through /proc; where that is unavailable, to a private temporary
// file that is removed again once loaded.
void* LoadSharedObjectBytes(const char* bytes, size_t size, const char* name, std::string* error);

}  // namespace dovran

#endif  // DOVRAN_STARTUP_EMBEDDED_EXTENSION_H
