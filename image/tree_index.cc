// The index of paths in an attached directory tree.

#include "image/tree_index.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>

#include "image/layout.h"

namespace dovran {

namespace {

// Turns slash-separated paths into row numbers of the dirs and files views through hash maps, and
// unpacks the contents of a file row. Locate, Names and HasMtime first call Gather, which rebuilds
// the directory maps when the row count of dirs has changed. GatheredDirectory then fills one
// directory's file map when a lookup reaches it. FileContents uses none of this state, only the
// files view and row it is given.
const c4_StringProp kDirName(DOVRAN_LAYOUT_DIRS_NAME);
const c4_IntProp kParent(DOVRAN_LAYOUT_DIRS_PARENT);
const c4_ViewProp kFiles(DOVRAN_LAYOUT_DIRS_FILES);
const c4_StringProp kFileName(DOVRAN_LAYOUT_FILES_NAME);
const c4_IntProp kSize(DOVRAN_LAYOUT_FILES_SIZE);
const c4_BytesProp kContents(DOVRAN_LAYOUT_FILES_CONTENTS);

// The NUL keeps row number and name apart: without it, parent 1 with name "2x" and parent 12 with
// name "x" would both give "12x".
std::string DirKey(int parent, const char* name, size_t length) {
  std::string key = std::to_string(parent);
  key.push_back('\0');
  key.append(name, length);
  return key;
}

std::string Text(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

bool TreeIndex::DirsOf(const c4_View& storage, c4_View* dirs) {
  const int column = storage.FindPropertyByName(DOVRAN_LAYOUT_DIRS);
  // The column test comes first, since PropertyAt needs a valid index. On failure *dirs is left as
  // it was.
  if (column < 0 || storage.GetSize() < 1 || storage.PropertyAt(column).Type() != 'V') return false;
  *dirs = c4_ViewProp(DOVRAN_LAYOUT_DIRS)(storage[0]);
  return true;
}

c4_View TreeIndex::FilesOf(const c4_View& dirs, int dir) { return kFiles(dirs[dir]); }

void TreeIndex::Gather(const c4_View& dirs) {
  const int rows = dirs.GetSize();
  // _dirRows starts at -1, so even a tree of no rows is gathered once.
  if (rows == _dirRows) return;
  _dirRows = rows;
  _dirByName.clear();
  _dirNames.assign(rows, std::string());
  // Fresh Directory objects also drop the gathered file maps, and references from
  // GatheredDirectory end here.
  _dirs.assign(rows, Directory());
  _hasMtime = -1;
  for (int row = 0; row < rows; ++row) {
    _dirNames[row] = Text(kDirName(dirs[row]));
    const int parent = (int32_t)kParent(dirs[row]);
    // emplace keeps an existing key, so with duplicates in rows 3 and 7 lookups find 3, while
    // children takes both.
    _dirByName.emplace(DirKey(parent, _dirNames[row].data(), _dirNames[row].size()), row);
    if (parent >= 0 && parent < rows) _dirs[parent].children.push_back(row);
  }
}

// Indexes _dirs unchecked, so callers run Gather and settle that dir is in range beforehand.
TreeIndex::Directory& TreeIndex::GatheredDirectory(const c4_View& dirs, int dir) {
  Directory& d = _dirs[dir];
  const c4_View files = FilesOf(dirs, dir);
  const int rows = files.GetSize();
  if (d.gathered && d.fileRows == rows) return d;
  d.gathered = true;
  d.fileRows = rows;
  d.fileByName.clear();
  d.fileNames.assign(rows, std::string());
  for (int row = 0; row < rows; ++row) {
    d.fileNames[row] = Text(kFileName(files[row]));
    d.fileByName.emplace(d.fileNames[row], row);
  }
  return d;
}

int TreeIndex::Subdirectory(int parent, const std::string& name) const {
  auto found = _dirByName.find(DirKey(parent, name.data(), name.size()));
  return found == _dirByName.end() ? -1 : found->second;
}

// For "lib/x/y.so" the loop looks up "lib" under row 0, then "x" under the row found, and tries
// "y.so" as a directory before trying it as a file. A directory therefore hides a file of the same
// name.
TreeIndex::Entry TreeIndex::Locate(const c4_View& dirs, const char* path, size_t length) {
  Gather(dirs);
  Entry entry;
  if (_dirRows <= 0) return entry;
  if (length == 0) {
    entry.kind = kDirectory;
    entry.dir = 0;
    return entry;
  }
  int dir = 0;
  size_t start = 0;
  for (;;) {
    const char* slash = static_cast<const char*>(memchr(path + start, '/', length - start));
    const size_t end = slash != nullptr ? static_cast<size_t>(slash - path) : length;
    const std::string part(path + start, end - start);
    const int sub = Subdirectory(dir, part);
    if (slash == nullptr) {
      if (sub >= 0) {
        entry.kind = kDirectory;
        entry.dir = sub;
        return entry;
      }
      Directory& d = GatheredDirectory(dirs, dir);
      auto found = d.fileByName.find(part);
      if (found != d.fileByName.end()) {
        entry.kind = kFile;
        entry.dir = dir;
        entry.row = found->second;
      }
      return entry;
    }
    // A missing directory, or a file in the middle of the path, ends the walk with kNone.
    if (sub < 0) return entry;
    dir = sub;
    start = end + 1;
  }
}

// Appends to *names without clearing it; duplicate names appear once per row.
void TreeIndex::Names(const c4_View& dirs, int dir, bool subdirectories, bool files,
                      std::vector<std::string>* names) {
  Gather(dirs);
  if (dir < 0 || dir >= _dirRows) return;
  if (subdirectories) {
    for (int child : _dirs[dir].children) names->push_back(_dirNames[child]);
  }
  if (files) {
    const Directory& d = GatheredDirectory(dirs, dir);
    names->insert(names->end(), d.fileNames.begin(), d.fileNames.end());
  }
}

bool TreeIndex::HasMtime(const c4_View& dirs) {
  Gather(dirs);
  // -1 means not yet asked. Only the root's files view is consulted, and the answer holds until
  // Gather rebuilds.
  if (_hasMtime < 0) {
    _hasMtime = _dirRows > 0 && FilesOf(dirs, 0).FindPropertyByName(DOVRAN_LAYOUT_FILES_MTIME) >= 0;
  }
  return _hasMtime == 1;
}

bool FileContents(const c4_View& files, int row, std::string* bytes) {
  const int32_t size = kSize(files[row]);
  const c4_Bytes stored = kContents(files[row]);
  const char* data = reinterpret_cast<const char*>(stored.Contents());
  if (size == stored.Size()) {
    bytes->assign(data, stored.Size());
    return true;
  }
  // Deflate cannot shrink data by more than about 1032 to 1, so a larger
  // size is damage, and must not become an allocation of that size.
  if (size < 0 || static_cast<int64_t>(size) > static_cast<int64_t>(stored.Size()) * 1032 + 64) {
    return false;
  }
  bytes->assign(static_cast<size_t>(size), '\0');
  uLongf produced = static_cast<uLongf>(size);
  const int code = uncompress(reinterpret_cast<Bytef*>(&(*bytes)[0]), &produced,
                              reinterpret_cast<const Bytef*>(data), stored.Size());
  // A stream that ends early still returns Z_OK, so the produced length is compared too.
  if (code != Z_OK || produced != static_cast<uLongf>(size)) {
    bytes->clear();
    return false;
  }
  return true;
}

}  // namespace dovran
