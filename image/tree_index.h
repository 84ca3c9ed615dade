// Finding paths in the directory tree of an attached database (the layout
// of image/layout.tcl) without a selection per path component: what the
// read-only mount and the start-up's library reader look up on every file
// operation.
#ifndef DOVRAN_IMAGE_TREE_INDEX_H
#define DOVRAN_IMAGE_TREE_INDEX_H

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/view.h"

namespace dovran {

// The names and row numbers of one tree, gathered on first use: the dirs
// rows by parent and name, and each directory's files by name (a
// directory's files when it is first looked into). Lookups answer as exact
// selections would: names compare byte for byte, letter case counts, and
// of several rows with one name the lowest one wins.
//
// The index holds no engine handle; the caller hands in the tree's dirs
// view at every call. A change in the number of rows of dirs, or of a
// directory's files, gathers that part again; a change that keeps the
// number of rows (a renamed entry) is not seen.
class TreeIndex {
 public:
  enum Kind { kNone, kDirectory, kFile };
  struct Entry {
    Kind kind = kNone;
    // The dirs row of a directory, or of the directory holding a file.
    int dir = -1;
    // The file's row in its directory's files view.
    int row = -1;
  };

  // The dirs view of a storage's tree; false when the storage has no
  // top-level view of that name and type.
  static bool DirsOf(const c4_View& storage, c4_View* dirs);

  // The entry at path: components separated by "/", relative to the root
  // directory (the empty path is the root).
  Entry Locate(const c4_View& dirs, const char* path, size_t length);

  // The files view of directory dir (a dirs row).
  static c4_View FilesOf(const c4_View& dirs, int dir);

  // The names of directory dir's subdirectories, then of its files, each
  // part in row order; dir must be a dirs row.
  void Names(const c4_View& dirs, int dir, bool subdirectories, bool files,
             std::vector<std::string>* names);

  // Whether the tree's files have modification times (its files view has
  // the mtime property).
  bool HasMtime(const c4_View& dirs);

 private:
  struct Directory {
    // The files by name (lowest row of each name) and in row order;
    // gathered when first needed.
    bool gathered = false;
    int fileRows = 0;
    std::unordered_map<std::string, int> fileByName;
    std::vector<std::string> fileNames;
    // The subdirectories' rows in row order.
    std::vector<int> children;
  };

  void Gather(const c4_View& dirs);
  Directory& GatheredDirectory(const c4_View& dirs, int dir);
  int Subdirectory(int parent, const std::string& name) const;

  int _dirRows = -1;
  // Keyed by the parent's row, a NUL, and the name.
  std::unordered_map<std::string, int> _dirByName;
  std::vector<std::string> _dirNames;
  std::vector<Directory> _dirs;
  int _hasMtime = -1;
};

// The contents of row `row` of a files view as the file holds them: stored
// as is when their length is the file's size, otherwise a zlib stream that
// must inflate to exactly that size. False when they do not (damaged).
bool FileContents(const c4_View& files, int row, std::string* bytes);

}  // namespace dovran

#endif  // DOVRAN_IMAGE_TREE_INDEX_H
