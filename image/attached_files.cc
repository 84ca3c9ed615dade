// The start-up's reader of the files in the database attached to a runtime.

#include "image/attached_files.h"

#include "engine/strategy.h"
#include "image/layout.h"
#include "image/tree_index.h"

namespace dovran {

namespace {

// References keep a pointer to the property object they were made from, so these properties must
// outlive every reference used below.
const c4_StringProp kDirName(DOVRAN_LAYOUT_DIRS_NAME);
const c4_StringProp kFileName(DOVRAN_LAYOUT_FILES_NAME);
const c4_IntProp kParent(DOVRAN_LAYOUT_DIRS_PARENT);
const c4_ViewProp kFiles(DOVRAN_LAYOUT_DIRS_FILES);

// Row of a files view whose name equals text exactly, or -1.
int FindByName(const c4_View& view, const std::string& text) {
  const int rows = view.GetSize();
  for (int row = 0; row < rows; ++row) {
    // The text is only good until the next read through the same sequence, so it is compared at
    // once and not kept.
    const char* name = kFileName(view[row]);
    if (name != nullptr && text == name) return row;
  }
  return -1;
}

// The names array must end in a null pointer. Names match without regard to ASCII case, and column
// types are not checked.
bool HasProperties(const c4_View& view, const char* const* names) {
  for (; *names != nullptr; ++names) {
    if (view.FindPropertyByName(*names) < 0) return false;
  }
  return true;
}

}  // namespace

// The storage is opened from _fileName's buffer, so _fileName must be declared before _storage in
// the class. Failures are kept in _problem, which the lookups test before touching _dirs.
AttachedFiles::AttachedFiles(const char* fileName)
    : _fileName(fileName != nullptr ? fileName : ""), _storage(_fileName.c_str(), 0) {
  if (_fileName.empty() || !_storage.Strategy().IsBacked()) {
    _problem = "cannot open '" + _fileName + "'";
    return;
  }
  if (_storage.IsDamaged()) {
    _problem = "the database attached to '" + _fileName + "' is damaged";
    return;
  }
  static const char* const kDirProps[] = {DOVRAN_LAYOUT_DIRS_NAME, DOVRAN_LAYOUT_DIRS_PARENT,
                                          DOVRAN_LAYOUT_DIRS_FILES, nullptr};
  _dirs = _storage.View(DOVRAN_LAYOUT_DIRS);
  // Row 0 stands for the root directory, so a tree without rows cannot be searched.
  if (_dirs.GetSize() == 0 || !HasProperties(_dirs, kDirProps)) {
    _problem = "'" + _fileName + "' has no attached directory tree";
  }
}

// Walks down from row 0 one path part at a time and returns the row reached, or -1. Empty parts
// are skipped: "a//b" looks up "a", then "b" under it, and an empty path gives row 0.
int AttachedFiles::FindDirectory(const std::string& directory) const {
  int current = 0;
  size_t start = 0;
  while (start < directory.size()) {
    size_t end = directory.find('/', start);
    if (end == std::string::npos) end = directory.size();
    const std::string part = directory.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    int found = -1;
    const int rows = _dirs.GetSize();
    // Starts at 1 because the root is nobody's child; the first matching row wins.
    for (int row = 1; row < rows && found < 0; ++row) {
      const char* name = kDirName(_dirs[row]);
      if ((int32_t)kParent(_dirs[row]) == current && name != nullptr && part == name) {
        found = row;
      }
    }
    if (found < 0) return -1;
    current = found;
  }
  return current;
}

// Splits at the last slash: "a/b/c.txt" looks for "c.txt" in "a/b", and a path without a slash is
// sought in the root. *files may be overwritten even when the result is false.
bool AttachedFiles::FindFile(const std::string& path, c4_View* files, int* row) const {
  if (!_problem.empty()) return false;
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash);
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  const int dir = FindDirectory(directory);
  if (dir < 0) return false;
  *files = kFiles(_dirs[dir]);
  static const char* const kFileProps[] = {DOVRAN_LAYOUT_FILES_NAME, DOVRAN_LAYOUT_FILES_SIZE,
                                           DOVRAN_LAYOUT_FILES_CONTENTS, nullptr};
  *row = HasProperties(*files, kFileProps) ? FindByName(*files, leaf) : -1;
  return *row >= 0;
}

// Contents are not read here, so Read can still fail on a path this accepts.
bool AttachedFiles::Contains(const std::string& path) const {
  c4_View files;
  int row = -1;
  return FindFile(path, &files, &row);
}

bool AttachedFiles::Read(const std::string& path, std::string* bytes, std::string* error) {
  // Tested first because FindFile also returns false for a problem, which would then be reported
  // as a missing file.
  if (!_problem.empty()) {
    *error = _problem;
    return false;
  }
  c4_View files;
  int row = -1;
  if (!FindFile(path, &files, &row)) {
    *error = path + " is missing from the database attached to '" + _fileName + "'";
    return false;
  }

  if (!FileContents(files, row, bytes)) {
    *error = path + " in the database attached to '" + _fileName + "' is damaged";
    return false;
  }
  return true;
}

}  // namespace dovran
