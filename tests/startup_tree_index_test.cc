// Finding paths in an attached directory tree through its index: the
// answers must be those of exact selections over the views (the lowest
// row of a name wins, letter case counts, a directory before a file of the
// same name), also after rows come and go, and contents read as stored or
// inflated.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "engine/storage.h"
#include "image/layout.h"
#include "image/tree_index.h"

namespace {

using dovran::TreeIndex;

// Builds a small tree of rows in memory and checks what TreeIndex answers for it. A directory row
// holds a name, the row number of its parent and a nested view of files, so Locate turns a path
// into a kind, a directory row and, for files, a row in that nested view. The fixture keeps one
// index_ while tests change the views, so the index has to notice changes instead of answering
// from old rows. FileContents is checked apart from the index: a size property that differs from
// the stored length marks the contents as compressed.
const c4_StringProp kName(DOVRAN_LAYOUT_DIRS_NAME);
const c4_IntProp kParent(DOVRAN_LAYOUT_DIRS_PARENT);
const c4_ViewProp kFiles(DOVRAN_LAYOUT_DIRS_FILES);
const c4_IntProp kSize(DOVRAN_LAYOUT_FILES_SIZE);
const c4_BytesProp kContents(DOVRAN_LAYOUT_FILES_CONTENTS);

class TreeIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dirs_ = storage_.ViewByDescription(DOVRAN_LAYOUT_STRUCTURE);
    // Parents are row numbers, so the order of these calls fixes them; the root has parent -1.
    AddDir("", -1);     // 0: the root
    AddDir("lib", 0);   // 1
    AddDir("deep", 1);  // 2
    AddDir("lib", 0);   // 3: a second lib, never found
    AddDir("Lib", 0);   // 4: another name
    AddDir("both", 0);  // 5: a directory and a file of one name
    AddFile(0, "a.txt", "top");
    AddFile(0, "both", "file");
    AddFile(1, "x.tcl", "first");
    AddFile(1, "x.tcl", "second");
    AddFile(2, "y", "deep");
  }

  void AddDir(const char* name, int parent) { dirs_.Append(kName[name] + kParent[parent]); }

  void AddFile(int dir, const char* name, const std::string& data) {
    c4_View files = kFiles(dirs_[dir]);
    c4_StandaloneRow row;
    kName(row) = name;
    kSize(row) = static_cast<int>(data.size());
    kContents(row) = c4_Bytes(data.data(), static_cast<int>(data.size()));
    files.Append(row);
  }

  TreeIndex::Entry Locate(const std::string& path) {
    return index_.Locate(dirs_, path.data(), path.size());
  }

  c4_Storage storage_;
  c4_View dirs_;
  TreeIndex index_;
};

TEST_F(TreeIndexTest, PathsLeadToTheRowsAnExactSelectionFinds) {
  // Paths are relative to the root, which is the empty path. Empty parts are not skipped, so
  // lib//x.tcl and lib/ find nothing, and deep/y fails because deep has row 1 as its parent, not
  // 0. The -1 rows of directories are placeholders that are not compared.
  struct Case {
    const char* path;
    TreeIndex::Kind kind;
    int dir;
    int row;
  } cases[] = {
      {"", TreeIndex::kDirectory, 0, -1},         {"lib", TreeIndex::kDirectory, 1, -1},
      {"Lib", TreeIndex::kDirectory, 4, -1},      {"LIB", TreeIndex::kNone, -1, -1},
      {"lib/deep", TreeIndex::kDirectory, 2, -1}, {"lib/deep/y", TreeIndex::kFile, 2, 0},
      {"a.txt", TreeIndex::kFile, 0, 0},          {"A.txt", TreeIndex::kNone, -1, -1},
      {"lib/x.tcl", TreeIndex::kFile, 1, 0},      {"both", TreeIndex::kDirectory, 5, -1},
      {"a.txt/more", TreeIndex::kNone, -1, -1},   {"lib//x.tcl", TreeIndex::kNone, -1, -1},
      {"lib/", TreeIndex::kNone, -1, -1},         {"nothing/x.tcl", TreeIndex::kNone, -1, -1},
      {"deep/y", TreeIndex::kNone, -1, -1},
  };
  for (const Case& c : cases) {
    const TreeIndex::Entry entry = Locate(c.path);
    EXPECT_EQ(c.kind, entry.kind) << c.path;
    if (c.kind == TreeIndex::kNone) continue;
    EXPECT_EQ(c.dir, entry.dir) << c.path;
    if (c.kind == TreeIndex::kFile) {
      EXPECT_EQ(c.row, entry.row) << c.path;
    }
  }
}

TEST_F(TreeIndexTest, NamesComeInRowOrderSubdirectoriesFirst) {
  std::vector<std::string> names;
  // The flags ask for subdirectories and for files. Unlike Locate, Names keeps duplicates: both
  // lib rows appear, and "both" comes once as a directory and once as a file.
  index_.Names(dirs_, 0, true, true, &names);
  EXPECT_EQ((std::vector<std::string>{"lib", "lib", "Lib", "both", "a.txt", "both"}), names);
  names.clear();
  index_.Names(dirs_, 1, false, true, &names);
  EXPECT_EQ((std::vector<std::string>{"x.tcl", "x.tcl"}), names);
  names.clear();
  index_.Names(dirs_, 1, true, false, &names);
  EXPECT_EQ((std::vector<std::string>{"deep"}), names);
}

TEST_F(TreeIndexTest, RowsAddedOrRemovedAreSeen) {
  // This lookup makes the index answer once before the row exists, so the later hit proves it
  // follows the change.
  ASSERT_EQ(TreeIndex::kNone, Locate("lib/new").kind);
  AddFile(1, "new", "n");
  EXPECT_EQ(TreeIndex::kFile, Locate("lib/new").kind);
  AddDir("fresh", 2);
  EXPECT_EQ(TreeIndex::kDirectory, Locate("lib/deep/fresh").kind);
  c4_View files = kFiles(dirs_[1]);
  files.RemoveAt(0);
  const TreeIndex::Entry entry = Locate("lib/x.tcl");
  ASSERT_EQ(TreeIndex::kFile, entry.kind);
  EXPECT_EQ(0, entry.row);
  // Without the directory "both", the root's file of that name shows.
  dirs_.RemoveAt(3, 3);
  // Rows 3 to 5 are gone: the second lib, Lib and both. The parents still in use, 0, 1 and 2, keep
  // their numbers.
  EXPECT_EQ(TreeIndex::kFile, Locate("both").kind);
  EXPECT_EQ(TreeIndex::kNone, Locate("Lib").kind);
}

TEST_F(TreeIndexTest, ATreeWithoutDirectoriesHoldsNothing) {
  c4_Storage empty;
  c4_View dirs = empty.ViewByDescription(DOVRAN_LAYOUT_STRUCTURE);
  TreeIndex index;
  EXPECT_EQ(TreeIndex::kNone, index.Locate(dirs, "", 0).kind);
  EXPECT_FALSE(index.HasMtime(dirs));
  c4_View found;
  EXPECT_TRUE(TreeIndex::DirsOf(empty, &found));
  c4_Storage other;
  other.ViewByDescription("dirs[name:S]");
  // A view named dirs is enough, even without parent or files properties.
  EXPECT_TRUE(TreeIndex::DirsOf(other, &found));
  c4_Storage none;
  none.ViewByDescription("files[name:S]");
  EXPECT_FALSE(TreeIndex::DirsOf(none, &found));
}

std::string Compress(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  // compressBound gives the worst case; compress puts the real length into size, to which out is
  // then cut.
  compress(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(data.data()),
           data.size());
  out.resize(size);
  return out;
}

TEST_F(TreeIndexTest, ContentsAreReadAsStoredOrInflated) {
  const std::string data(5000, 'z');
  c4_View files = kFiles(dirs_[2]);
  c4_StandaloneRow row;
  kName(row) = "packed";
  kSize(row) = static_cast<int>(data.size());
  const std::string packed = Compress(data);
  kContents(row) = c4_Bytes(packed.data(), static_cast<int>(packed.size()));
  files.Append(row);
  std::string bytes;
  ASSERT_TRUE(dovran::FileContents(files, 0, &bytes));
  EXPECT_EQ("deep", bytes);
  ASSERT_TRUE(dovran::FileContents(files, 1, &bytes));
  EXPECT_EQ(data, bytes);
  // Sizes that do not match the stream, or no stream at all.
  for (int size : {4999, 5001, -1, 100000000}) {
    kSize(files[1]) = size;
    EXPECT_FALSE(dovran::FileContents(files, 1, &bytes)) << size;
  }
  // 3 against 4 stored bytes: "deep" is now taken for a compressed stream, which it is not.
  kSize(files[0]) = 3;
  EXPECT_FALSE(dovran::FileContents(files, 0, &bytes));
}

}  // namespace
