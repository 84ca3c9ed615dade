// Reading files from the directory tree of an attached database, without
// an interpreter: plain and compressed contents, nested directories, and
// the refusals for missing, damaged and foreign data.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "engine/storage.h"
#include "image/attached_files.h"
#include "image/layout.h"

namespace {

// kName fills both directory rows and file rows, which relies on the two levels naming that column
// alike.
const c4_StringProp kName(DOVRAN_LAYOUT_FILES_NAME);
const c4_IntProp kParent(DOVRAN_LAYOUT_DIRS_PARENT);
const c4_ViewProp kFiles(DOVRAN_LAYOUT_DIRS_FILES);
const c4_IntProp kSize(DOVRAN_LAYOUT_FILES_SIZE);
const c4_BytesProp kContents(DOVRAN_LAYOUT_FILES_CONTENTS);

// compressBound gives the worst-case length for the buffer; compress then overwrites size with the
// length really written, and the resize trims the string to it.
std::string Compress(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(data.data()),
           data.size());
  out.resize(size);
  return out;
}

// Gives each test its own temporary file. A test calls WriteTree first and then constructs the
// reader on path_.
class AttachedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp replaces the X characters in place, so the name has to be a writable array.
    char name[] = "/tmp/dovran-attached-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = name;
    // Some bytes in front, as in an executable carrying the datafile.
    std::ofstream(path_, std::ios::binary) << std::string(5000, 'x');
  }
  void TearDown() override { unlink(path_.c_str()); }

  // Appends the tree: the root with a.txt, lib/ and lib/deep/ with files.
  void WriteTree(const std::string& stored, int size) {
    c4_Storage st(path_.c_str(), 1);
    c4_View dirs = st.ViewByDescription(DOVRAN_LAYOUT_STRUCTURE);
    // A directory's parent is the row index of another directory, so the order of these appends
    // matters: the root is row 0 with parent -1, lib is row 1 under 0, deep is row 2 under 1. The
    // AddFile calls below use the same indexes.
    dirs.Append(kName[""] + kParent[-1]);
    dirs.Append(kName["lib"] + kParent[0]);
    dirs.Append(kName["deep"] + kParent[1]);
    AddFile(dirs, 0, "a.txt", "top", 3);
    AddFile(dirs, 1, "Lib.txt", "other case", 10);
    AddFile(dirs, 2, "x.so", stored, size);
    ASSERT_TRUE(st.Commit());
  }

  static void AddFile(c4_View& dirs, int dir, const char* name, const std::string& stored,
                      int size) {
    // The nested view refers to the directory row's own files, so appending to it changes the tree
    // without assigning it back.
    c4_View files = kFiles(dirs[dir]);
    c4_StandaloneRow row;
    kName(row) = name;
    // The size is stored apart from the contents: 3 for the three plain bytes of "top", but 20000
    // for a compressed stream that is far shorter.
    kSize(row) = size;
    kContents(row) = c4_Bytes(stored.data(), static_cast<int>(stored.size()));
    files.Append(row);
  }

  std::string path_;
};

TEST_F(AttachedFilesTest, ReadsPlainAndCompressedFiles) {
  const std::string data(20000, 'q');
  WriteTree(Compress(data), static_cast<int>(data.size()));
  dovran::AttachedFiles files(path_.c_str());
  std::string bytes, error;
  ASSERT_TRUE(files.Read("lib/deep/x.so", &bytes, &error)) << error;
  EXPECT_EQ(bytes, data);
  // bytes still holds the 20000 characters of the first read, so this also checks that Read
  // replaces the old contents.
  ASSERT_TRUE(files.Read("a.txt", &bytes, &error)) << error;
  EXPECT_EQ(bytes, "top");
}

TEST_F(AttachedFilesTest, NamesAreExactAndMissingOnesAreReported) {
  WriteTree("so", 2);
  dovran::AttachedFiles files(path_.c_str());
  std::string bytes, error;
  // In turn: wrong case in the file name, wrong case in a directory, an unknown directory, a file
  // that exists only deeper down, and a directory instead of a file.
  const char* missing[] = {"lib/lib.txt", "LIB/Lib.txt", "lib/none/x.so", "x.so", "lib/deep"};
  EXPECT_TRUE(files.Contains("a.txt"));
  EXPECT_TRUE(files.Contains("lib/deep/x.so"));
  for (const char* path : missing) {
    EXPECT_FALSE(files.Contains(path)) << path;
    EXPECT_FALSE(files.Read(path, &bytes, &error)) << path;
    EXPECT_EQ(error,
              std::string(path) + " is missing from the database attached to '" + path_ + "'");
  }
}

TEST_F(AttachedFilesTest, DamagedContentsAreRefused) {
  // The stream expands to exactly 100 bytes, so the sizes 50 and 200 below miss it on either side.
  const std::string good = Compress(std::string(100, 'z'));
  const struct {
    std::string stored;
    int size;
  } cases[] = {
      {"not a zlib stream", 100},  // does not decompress
      {good, 50},                  // decompresses to more than size
      {good, 200},                 // decompresses to less than size
      {good.substr(0, 5), 100},    // cut short
      {"xyz", -4},                 // impossible size
      {good, 2000000000},          // more than deflate can give
  };
  for (const auto& c : cases) {
    // Each case needs a fresh file, since WriteTree on the same one would add a second x.so to row
    // 2. TearDown comes first because SetUp overwrites path_.
    TearDown();
    SetUp();
    WriteTree(c.stored, c.size);
    dovran::AttachedFiles files(path_.c_str());
    std::string bytes, error;
    EXPECT_FALSE(files.Read("lib/deep/x.so", &bytes, &error)) << c.size;
    EXPECT_EQ(error, "lib/deep/x.so in the database attached to '" + path_ + "' is damaged");
    EXPECT_TRUE(bytes.empty());
  }
}

TEST_F(AttachedFilesTest, FilesWithoutATreeAreRefused) {
  std::string bytes, error;
  {
    // The file holds only the filler bytes from SetUp here, with no database at all.
    dovran::AttachedFiles files(path_.c_str());
    EXPECT_FALSE(files.Read("a.txt", &bytes, &error));
    EXPECT_EQ(error, "'" + path_ + "' has no attached directory tree");
  }
  {
    // Now there is a valid database, but with a different view. The block closes the storage
    // before the reader opens the file.
    c4_Storage st(path_.c_str(), 1);
    st.ViewByDescription("other[x:I]").Append(c4_IntProp("x")[1]);
    ASSERT_TRUE(st.Commit());
  }
  {
    dovran::AttachedFiles files(path_.c_str());
    EXPECT_FALSE(files.Read("a.txt", &bytes, &error));
    EXPECT_EQ(error, "'" + path_ + "' has no attached directory tree");
  }
  // A failed open shows only on use: Contains answers false and Read gives the reason.
  dovran::AttachedFiles none("/nonexistent/dovran");
  EXPECT_FALSE(none.Contains("a.txt"));
  EXPECT_FALSE(none.Read("a.txt", &bytes, &error));
  EXPECT_EQ(error, "cannot open '/nonexistent/dovran'");
  // A null path is reported as an empty name.
  dovran::AttachedFiles unnamed(nullptr);
  EXPECT_FALSE(unnamed.Read("a.txt", &bytes, &error));
  EXPECT_EQ(error, "cannot open ''");
}

}  // namespace
