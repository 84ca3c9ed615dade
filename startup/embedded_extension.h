// Binary extensions that travel inside the attached database as shared
// objects: the runtime loads them from there, so it needs no Tcl package
// installed on the machine.
#pragma once

#include <tcl.h>

#include <mutex>
#include <string>

namespace dovran {

// One carried extension. The first Init in the process reads the shared
// object's bytes from the database attached to the executable, hands them
// to the dynamic loader through an anonymous memory file and keeps the
// extension's init routine; every Init then runs that routine for its
// interpreter. Safe to use from the interpreters of several threads.
class EmbeddedExtension {
 public:
  typedef int InitRoutine(Tcl_Interp* interp);

  // member: the shared object's path inside the attached database;
  // symbol: its init routine, such as "Vfs_Init".
  EmbeddedExtension(const char* package, const char* member,
                    const char* symbol);

  EmbeddedExtension(const EmbeddedExtension&) = delete;
  EmbeddedExtension& operator=(const EmbeddedExtension&) = delete;

  // Loads when needed, then initialises the extension in interp. On failure
  // the interpreter result says what is missing or broken.
  int Init(Tcl_Interp* interp);

  // Loads the shared object from the database attached to fileName (the
  // executable, for Init). False with a message when that fails; a loaded
  // routine stays loaded for the life of the process.
  bool Load(const char* fileName, std::string* error);

 private:
  const char* _package;
  const char* _member;
  const char* _symbol;
  std::mutex _lock;
  InitRoutine* _init;
};

// Hands the bytes of a shared object to the dynamic loader and returns its
// handle, or null with a message. The bytes go to an anonymous memory file
// opened through /proc; where that is unavailable, to a private temporary
// file that is removed again once loaded.
void* LoadSharedObjectBytes(const std::string& bytes, const char* name,
                            std::string* error);

}  // namespace dovran
