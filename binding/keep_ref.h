// KeepRef: a counted reference to an interpreter value.
#ifndef DOVRAN_BINDING_KEEP_REF_H
#define DOVRAN_BINDING_KEEP_REF_H

#include <tcl.h>

namespace vnbind {

// Holds one reference count on a Tcl value for its own lifetime: construction and copying take a
// count, destruction drops it, and a move hands it over, leaving the source null.
class KeepRef {
 public:
  explicit KeepRef(Tcl_Obj* obj = nullptr) : _obj(obj) {
    if (_obj) Tcl_IncrRefCount(_obj);
  }
  KeepRef(const KeepRef& other) : KeepRef(other._obj) {}
  KeepRef(KeepRef&& other) noexcept : _obj(other._obj) { other._obj = nullptr; }
  ~KeepRef() {
    if (_obj) Tcl_DecrRefCount(_obj);
  }
  KeepRef& operator=(const KeepRef& other) {
    // Counting up before down keeps the value alive under self-assignment.
    if (other._obj) Tcl_IncrRefCount(other._obj);
    if (_obj) Tcl_DecrRefCount(_obj);
    _obj = other._obj;
    return *this;
  }

  Tcl_Obj* Get() const { return _obj; }
  operator Tcl_Obj*() const { return _obj; }

 private:
  Tcl_Obj* _obj;
};

}  // namespace vnbind

#endif  // DOVRAN_BINDING_KEEP_REF_H
