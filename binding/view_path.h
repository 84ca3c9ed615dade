// ViewPath: a path text resolved to a view, shared by all cursor objects
// that spell the same view.
//
// A path is registered with the storage named by the first word of its text
// from its creation until it is destroyed or that storage is closed. Its
// resolution holds while the process-wide path generation is unchanged and
// the path was not marked stale; cursor objects check that on every use and
// resolve their text again otherwise.
#ifndef DOVRAN_BINDING_VIEW_PATH_H
#define DOVRAN_BINDING_VIEW_PATH_H

#include <string>

#include "binding/binding_lock.h"
#include "binding/state.h"
#include "engine/view.h"

namespace vnbind {

class BindingState;
struct OpenStorage;

class ViewPath {
 public:
  // Finds or makes the path for text (a cursor text, possibly ending in a
  // row number) and returns it with one more reference. *used tells how
  // many characters of text the path took; the row number, if any, follows
  // them.
  static ViewPath* Lookup(BindingState& state, const char* text, int* used);

  void Retain() {
    VNBIND_ASSERT_LOCKED();
    ++_refs;
  }
  // Drops one reference; the last one destroys the path.
  void Release();

  const c4_View& View() const { return _view; }
  const std::string& Text() const { return _text; }
  // The view this path reached, spelled one way only: ".name" for a
  // top-level view, then "!row.sub" for each subview step, names in lower
  // case. Paths below a view are those whose form extends its form with
  // "!", whatever separators and letter case their texts used.
  const std::string& Canonical() const { return _canonical; }
  long Generation() const { return _generation; }
  BindingState* State() const { return _state; }
  OpenStorage* Storage() const { return _storage; }
  // The storage itself seen as a view (its one-row root): scripts may read
  // it but never change its row count.
  bool IsRoot() const { return _root; }
  bool IsExact() const { return _exact; }
  // Whether the resolution is still current for state.
  bool IsCurrentFor(const BindingState* state) const {
    return _generation == PathGeneration() && _state == state;
  }

  // Used by OpenStorage when its shape changes or it goes away.
  void ForgetView();
  void MarkStale() { _generation = -1; }
  void MarkGone();

 private:
  ViewPath(BindingState& state, OpenStorage& storage);
  ~ViewPath();
  ViewPath(const ViewPath&) = delete;
  ViewPath& operator=(const ViewPath&) = delete;

  // Resolves text against the storages of the state; returns how many
  // characters were used.
  int Resolve(const char* text);
  void AppendCanonical(const char* separator, const std::string& word);

  int _refs;
  BindingState* _state;
  // Null once the storage was closed.
  OpenStorage* _storage;
  c4_View _view;
  std::string _text;
  std::string _canonical;
  long _generation;
  // The temporary slot this path names, or 0.
  int _slot;
  // The text resolves to exactly this view again, so later look-ups of the
  // same text may share the path. A resolution cut short by a malformed
  // text or a missing row yields an empty view that its text does not name.
  bool _exact;
  bool _root;
};

// A counted hold on a path for the length of a command, so that an argument
// object changing its type cannot take the view away underneath.
class PathRef {
 public:
  PathRef() : _path(nullptr) {}
  explicit PathRef(ViewPath* path) : _path(path) {
    if (_path) _path->Retain();
  }
  PathRef(const PathRef& other) : PathRef(other._path) {}
  PathRef(PathRef&& other) noexcept : _path(other._path) { other._path = nullptr; }
  ~PathRef() {
    if (_path) _path->Release();
  }
  PathRef& operator=(const PathRef& other) {
    if (other._path) other._path->Retain();
    if (_path) _path->Release();
    _path = other._path;
    return *this;
  }
  PathRef& operator=(PathRef&& other) noexcept {
    if (this != &other) {
      if (_path) _path->Release();
      _path = other._path;
      other._path = nullptr;
    }
    return *this;
  }

  ViewPath* operator->() const { return _path; }
  ViewPath* Get() const { return _path; }
  explicit operator bool() const { return _path != nullptr; }

 private:
  ViewPath* _path;
};

}  // namespace vnbind

#endif  // DOVRAN_BINDING_VIEW_PATH_H
