// Carried extensions: shared-object bytes handed to the dynamic loader
// through an anonymous memory file, and an extension loaded once from
// bytes in memory and initialised in interpreters. The shared object is the
// system's vfs core, which the build carries too.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <tcl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "startup/embedded_extension.h"

namespace {

// Takes the bytes of an installed vfs library and passes them to the two ways of loading from
// memory: LoadSharedObjectBytes, which returns a handle that dlsym accepts, and EmbeddedExtension,
// whose Load needs the named init symbol and whose Init sets up one interpreter. VfsBytes feeds
// the tests, and those that need a real library skip when it returns an empty string. Failures are
// read from the error string or, for Init, from the interpreter.
const char* const kVfsCandidates[] = {
    "/usr/lib/tcltk/x86_64-linux-gnu/vfs1.4.2/libvfs1.4.2.so",
    "/usr/lib/tcltk/vfs1.4.2/libvfs1.4.2.so",
};

std::string VfsBytes() {
  for (const char* path : kVfsCandidates) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream bytes;
      bytes << in.rdbuf();
      return bytes.str();
    }
  }
  return std::string();
}

TEST(SharedObjectBytes, LoadFromMemory) {
  const std::string bytes = VfsBytes();
  if (bytes.empty()) GTEST_SKIP() << "no vfs core installed";
  std::string error;
  void* handle = dovran::LoadSharedObjectBytes(bytes.data(), bytes.size(), "vfs", &error);
  ASSERT_NE(handle, nullptr) << error;
  EXPECT_NE(dlsym(handle, "Vfs_Init"), nullptr);
  // The same bytes once more: a second, separate memory file.
  void* again = dovran::LoadSharedObjectBytes(bytes.data(), bytes.size(), "vfs", &error);
  ASSERT_NE(again, nullptr) << error;
}

TEST(SharedObjectBytes, BytesThatAreNoSharedObjectAreRefused) {
  std::string error;
  // 200 bytes are enough for a whole ELF header, so the loader rejects the contents; the 5 bytes
  // below cannot hold one and fail on length.
  const std::string junk(200, 'j');
  EXPECT_EQ(dovran::LoadSharedObjectBytes(junk.data(), junk.size(), "junk", &error), nullptr);
  EXPECT_NE(error.find("invalid ELF header"), std::string::npos) << error;
  EXPECT_EQ(dovran::LoadSharedObjectBytes("short", 5, "short", &error), nullptr);
  EXPECT_NE(error.find("file too short"), std::string::npos) << error;
}

TEST(CarriedExtension, LoadsOnceAndInitialisesEveryInterpreter) {
  const std::string bytes = VfsBytes();
  if (bytes.empty()) GTEST_SKIP() << "no vfs core installed";
  dovran::EmbeddedExtension vfs("vfs", "libvfs.so", bytes.data(), bytes.size(), "Vfs_Init");
  std::string error;
  ASSERT_TRUE(vfs.Load(&error)) << error;
  ASSERT_TRUE(vfs.Load(&error)) << error;

  Tcl_FindExecutable(nullptr);
  // Commands belong to one interpreter, so each needs its own Init. The second is created after
  // the first is deleted and must find the loaded library still usable.
  for (int i = 0; i < 2; ++i) {
    Tcl_Interp* interp = Tcl_CreateInterp();
    ASSERT_EQ(vfs.Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
    EXPECT_EQ(Tcl_Eval(interp, "vfs::filesystem info"), TCL_OK) << Tcl_GetStringResult(interp);
    Tcl_DeleteInterp(interp);
  }
}

TEST(CarriedExtension, DamagedBytesAndMissingSymbolsAreReported) {
  const std::string bytes = VfsBytes();
  if (bytes.empty()) GTEST_SKIP() << "no vfs core installed";
  std::string error;
  // These bytes load; only the symbol lookup can fail.
  dovran::EmbeddedExtension wrong("vfs", "libvfs.so", bytes.data(), bytes.size(), "Wrong_Init");
  EXPECT_FALSE(wrong.Load(&error));
  EXPECT_EQ(error, "libvfs.so has no Wrong_Init");

  const std::string junk(300, 'j');
  dovran::EmbeddedExtension damaged("other", "libother.so", junk.data(), junk.size(), "Other_Init");
  Tcl_FindExecutable(nullptr);
  Tcl_Interp* interp = Tcl_CreateInterp();
  EXPECT_EQ(damaged.Init(interp), TCL_ERROR);
  // Searching back from position 0 makes this a starts-with test, leaving the loader's own wording
  // open.
  EXPECT_EQ(std::string(Tcl_GetStringResult(interp))
                .rfind("cannot load the other extension: libother.so: ", 0),
            0u)
      << Tcl_GetStringResult(interp);
  Tcl_Obj* options = Tcl_GetReturnOptions(interp, TCL_ERROR);
  // The dictionary and the key come with no references, so the test takes its own. The value found
  // belongs to the dictionary and must be read before options is released.
  Tcl_IncrRefCount(options);
  Tcl_Obj* key = Tcl_NewStringObj("-errorcode", -1);
  Tcl_IncrRefCount(key);
  Tcl_Obj* code = nullptr;
  Tcl_DictObjGet(nullptr, options, key, &code);
  ASSERT_NE(code, nullptr);
  EXPECT_STREQ(Tcl_GetString(code), "DOVRAN EXTENSION other");
  Tcl_DecrRefCount(key);
  Tcl_DecrRefCount(options);
  Tcl_DeleteInterp(interp);
}

}  // namespace
