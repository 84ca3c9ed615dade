// Files kept in the database attached to a runtime executable, read
// through the engine alone: no interpreter is needed, so the loaders of the
// carried extensions can use it before any script runs.
#ifndef DOVRAN_IMAGE_ATTACHED_FILES_H
#define DOVRAN_IMAGE_ATTACHED_FILES_H

#include <string>

#include "engine/storage.h"

namespace dovran {

// A read-only view of the directory tree of one attached database, in the
// layout of image/layout.tcl: the top-level view `dirs` holds one row per
// directory (`name`, `parent` row, row 0 the root) with the subview
// `files` (`name`, `size`, `contents`, where contents shorter or longer
// than size are a zlib stream).
class AttachedFiles {
 public:
  explicit AttachedFiles(const char* fileName);

  AttachedFiles(const AttachedFiles&) = delete;
  AttachedFiles& operator=(const AttachedFiles&) = delete;

  // Reads the file at path ("lib/x/y.so", relative to the root directory,
  // letter case significant), decompressed when stored compressed. On
  // failure returns false and says why in *error.
  bool Read(const std::string& path, std::string* bytes, std::string* error);

  // Whether the tree holds a file at path; false when there is no tree.
  bool Contains(const std::string& path) const;

 private:
  // The dirs row of the directory named by the components, or -1.
  int FindDirectory(const std::string& directory) const;
  // The files view and row of the file at path, or false.
  bool FindFile(const std::string& path, c4_View* files, int* row) const;

  std::string _fileName;
  c4_Storage _storage;
  c4_View _dirs;
  // Why the file holds no usable tree; empty when it does.
  std::string _problem;
};

}  // namespace dovran

#endif  // DOVRAN_IMAGE_ATTACHED_FILES_H
