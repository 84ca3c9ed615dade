// ViewPath: path texts resolved to views, shared by the cursors that name them.

#include "binding/view_path.h"

#include <cstdio>
#include <cstring>

#include "binding/binding_lock.h"
#include "binding/cursor_ops.h"
#include "binding/path_words.h"
#include "binding/state.h"

namespace vnbind {

namespace {

bool SameCaseless(const std::string& a, const char* b, size_t n) {
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = (unsigned char)a[i];
    unsigned char y = (unsigned char)b[i];
    if (x >= 'A' && x <= 'Z') x = (unsigned char)(x + 32);
    if (y >= 'A' && y <= 'Z') y = (unsigned char)(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsRowNumber(const std::string& word) {
  if (word.empty()) return false;
  for (char c : word) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// The slot number of a text of the temporary form "._!N._", or 0.
int TemporarySlot(const std::string& text) {
  if (text.size() < 6 || text.compare(0, 3, "._!") != 0) return 0;
  if (text.compare(text.size() - 2, 2, "._") != 0) return 0;
  std::string digits = text.substr(3, text.size() - 5);
  if (digits.empty() || digits.size() > 9 || digits[0] == '0') return 0;
  for (char c : digits) {
    if (!IsDigit(c)) return 0;
  }
  return LeadingNumber(digits.c_str());
}

ViewPath* FindShared(OpenStorage& storage, const BindingState& state, const char* text, size_t n) {
  long generation = PathGeneration();
  for (ViewPath* path : storage.paths) {
    if (path->State() == &state && path->IsExact() && path->Generation() == generation &&
        SameCaseless(path->Text(), text, n)) {
      return path;
    }
  }
  return nullptr;
}

}  // namespace

ViewPath::ViewPath(BindingState& state, OpenStorage& storage)
    : _refs(1),
      _state(&state),
      _storage(&storage),
      _generation(PathGeneration()),
      _slot(0),
      _exact(true),
      _root(false) {
  storage.AddPath(this);
}

ViewPath::~ViewPath() {}

ViewPath* ViewPath::Lookup(BindingState& state, const char* text, int* used) {
  VNBIND_ASSERT_LOCKED();
  // A text starting with "?" names no storage, even though its first word
  // is empty.
  OpenStorage* storage = text[0] == '?' ? nullptr : state.Find(text);
  // A text that names no storage is used up whole: it names no row either,
  // even when it starts with a digit.
  *used = 0;
  if (!storage) {
    storage = &state.Temporary();
    *used = (int)strlen(text);
    text = "";
  }
  size_t length = strlen(text);
  if (length > 0) {
    // The whole text is the text of a path, which never ends in a row
    // number: nothing is left for one (a tag may start with a digit).
    if (ViewPath* path = FindShared(*storage, state, text, length)) {
      path->Retain();
      *used = (int)length;
      return path;
    }
    // A text that ends in a separator and a row number names a row of the
    // view its front part names: share that path when it is current.
    size_t digits = length;
    while (digits > 0 && IsDigit(text[digits - 1])) --digits;
    if (digits < length && digits >= 2 && !IsWordChar((unsigned char)text[digits - 1])) {
      ViewPath* path = FindShared(*storage, state, text, digits - 1);
      if (path && !path->IsRoot()) {
        path->Retain();
        *used = (int)digits;
        storage->KeepRecent(path);
        return path;
      }
    }
  }
  ViewPath* path = new ViewPath(state, *storage);
  if (length == 0) {
    int slot = state.AllocateSlot();
    char buffer[32];
    snprintf(buffer, sizeof buffer, "._!%d._", slot);
    path->Resolve(buffer);
    path->_text = buffer;
    path->_slot = slot;
    return path;
  }
  int n = path->Resolve(text);
  *used = n;
  while (n > 0 && (unsigned char)text[n - 1] < '0') --n;
  path->_text.assign(text, n);
  if (storage == &state.Temporary()) {
    int slot = TemporarySlot(path->_text);
    if (slot > 0 && slot < state.SlotCount()) {
      state.UseSlot(slot);
      path->_slot = slot;
    }
  }
  // A temporary path is not kept: its slot must become free with it.
  if (path->_exact && path->_slot == 0) storage->KeepRecent(path);
  return path;
}

int ViewPath::Resolve(const char* text) {
  c4_Storage& storage = _storage->storage;
  WordScanner scan(text);
  scan.Next();
  int whole = (int)strlen(text);
  if (scan.AtEnd()) {
    _view = storage;
    _root = true;
    return whole;
  }
  // A cursor on the storage's own row spells itself "db!0": a last word of
  // digits is that row, unless the storage has a view of that name.
  int rowStart = scan.Used();
  std::string name = scan.Next();
  if (scan.AtEnd() && IsRowNumber(name) && storage.FindPropertyByName(name.c_str()) < 0) {
    _view = storage;
    _root = true;
    return rowStart;
  }
  c4_View view = storage.View(name.c_str());
  AppendCanonical(".", name);
  while (!scan.AtEnd()) {
    if (!IsDigit(scan.Peek())) {
      _view = NoView();
      _exact = false;
      return scan.Used();
    }
    rowStart = scan.Used();
    int row = LeadingNumber(scan.Position());
    scan.Next();
    if (scan.AtEnd()) {
      _view = view;
      return rowStart;
    }
    std::string sub = scan.Next();
    int column = view.FindPropertyByName(sub.c_str());
    if (column < 0 || view.PropertyAt(column).Type() != 'V') {
      _view = view;
      return rowStart;
    }
    AppendCanonical("!", std::to_string(row));
    AppendCanonical(".", sub);
    if (row >= view.GetSize()) {
      _view = NoView();
      _exact = false;
      return rowStart;
    }
    c4_ViewRef cell(c4_Reference(view[row], view.PropertyAt(column)));
    view = cell;
  }
  _view = view;
  return whole;
}

void ViewPath::AppendCanonical(const char* separator, const std::string& word) {
  _canonical += separator;
  for (char c : word) _canonical += (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c;
}

void ViewPath::Release() {
  VNBIND_ASSERT_LOCKED();
  if (--_refs > 0) return;
  if (_storage) {
    _storage->RemovePath(this);
    if (_slot > 0 && _state) _state->ReleaseSlot(_slot);
  }
  delete this;
}

void ViewPath::ForgetView() {
  VNBIND_ASSERT_LOCKED();
  _view = NoView();
}

void ViewPath::MarkGone() {
  VNBIND_ASSERT_LOCKED();
  if (_storage && _storage->number != 0) _view = NoView();
  // A cursor value forms its text from its path when asked, which may be
  // after the close: the text stays what it was, so the value reads the
  // same whenever it is formed and resolves again from it.
  _generation = -1;
  _storage = nullptr;
  _state = nullptr;
  _slot = 0;
}

}  // namespace vnbind
