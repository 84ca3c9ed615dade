// Carried extensions: shared-object bytes handed to the dynamic loader
// through an anonymous memory file, and an extension loaded once from an
// attached database and initialised in interpreters. The shared object is
// the system's vfs core, which the build carries too.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <tcl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/storage.h"
#include "startup/embedded_extension.h"

namespace {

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
  void* handle = dovran::LoadSharedObjectBytes(bytes, "vfs", &error);
  ASSERT_NE(handle, nullptr) << error;
  EXPECT_NE(dlsym(handle, "Vfs_Init"), nullptr);
  // The same bytes once more: a second, separate memory file.
  void* again = dovran::LoadSharedObjectBytes(bytes, "vfs", &error);
  ASSERT_NE(again, nullptr) << error;
}

TEST(SharedObjectBytes, BytesThatAreNoSharedObjectAreRefused) {
  std::string error;
  EXPECT_EQ(dovran::LoadSharedObjectBytes(std::string(200, 'j'), "junk",
                                          &error),
            nullptr);
  EXPECT_NE(error.find("invalid ELF header"), std::string::npos) << error;
  EXPECT_EQ(dovran::LoadSharedObjectBytes("short", "short", &error), nullptr);
  EXPECT_NE(error.find("file too short"), std::string::npos) << error;
}

class CarriedExtension : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/dovran-carried-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = name;
  }
  void TearDown() override { unlink(path_.c_str()); }

  void WriteImage(const std::string& member, const std::string& bytes) {
    c4_Storage st(path_.c_str(), 1);
    c4_View dirs = st.ViewByDescription(
        "dirs[name:S,parent:I,files[name:S,size:I,contents:B]]");
    c4_StringProp name("name");
    c4_IntProp parent("parent");
    c4_ViewProp files("files");
    c4_IntProp size("size");
    c4_BytesProp contents("contents");
    dirs.Append(name[""] + parent[-1]);
    dirs.Append(name["lib"] + parent[0]);
    c4_View sub = files(dirs[1]);
    c4_StandaloneRow row;
    name(row) = member.c_str();
    size(row) = static_cast<int>(bytes.size());
    contents(row) = c4_Bytes(bytes.data(), static_cast<int>(bytes.size()));
    sub.Append(row);
    ASSERT_TRUE(st.Commit());
  }

  std::string path_;
};

TEST_F(CarriedExtension, LoadsOnceAndInitialisesEveryInterpreter) {
  const std::string bytes = VfsBytes();
  if (bytes.empty()) GTEST_SKIP() << "no vfs core installed";
  WriteImage("libvfs.so", bytes);
  dovran::EmbeddedExtension vfs("vfs", "lib/libvfs.so", "Vfs_Init");
  std::string error;
  ASSERT_TRUE(vfs.Load(path_.c_str(), &error)) << error;
  // Loaded now: the file is not needed any more.
  ASSERT_TRUE(vfs.Load("/nonexistent", &error)) << error;

  Tcl_FindExecutable(nullptr);
  for (int i = 0; i < 2; ++i) {
    Tcl_Interp* interp = Tcl_CreateInterp();
    ASSERT_EQ(vfs.Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
    EXPECT_EQ(Tcl_Eval(interp, "vfs::filesystem info"), TCL_OK)
        << Tcl_GetStringResult(interp);
    Tcl_DeleteInterp(interp);
  }
}

TEST_F(CarriedExtension, MissingBytesAndSymbolsAreReported) {
  const std::string bytes = VfsBytes();
  if (bytes.empty()) GTEST_SKIP() << "no vfs core installed";
  WriteImage("libvfs.so", bytes);
  std::string error;
  dovran::EmbeddedExtension absent("other", "lib/other.so", "Other_Init");
  EXPECT_FALSE(absent.Load(path_.c_str(), &error));
  EXPECT_EQ(error, "lib/other.so is missing from the database attached to '" +
                       path_ + "'");
  dovran::EmbeddedExtension wrong("vfs", "lib/libvfs.so", "Wrong_Init");
  EXPECT_FALSE(wrong.Load(path_.c_str(), &error));
  EXPECT_EQ(error, "lib/libvfs.so has no Wrong_Init");

  // Init reads the executable's database: this test binary has none.
  Tcl_FindExecutable(nullptr);
  Tcl_Interp* interp = Tcl_CreateInterp();
  EXPECT_EQ(absent.Init(interp), TCL_ERROR);
  EXPECT_EQ(std::string(Tcl_GetStringResult(interp)).rfind(
                "cannot load the other extension: ", 0),
            0u)
      << Tcl_GetStringResult(interp);
  Tcl_Obj* options = Tcl_GetReturnOptions(interp, TCL_ERROR);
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
