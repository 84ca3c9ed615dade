// Test support for sequences and views: a vector-backed in-memory handler
// (and, on request, a factory that makes every stored column one), and a
// dependent sequence that records every notification it receives.

#ifndef DOVRAN_TESTS_SEQ_SUPPORT_H
#define DOVRAN_TESTS_SEQ_SUPPORT_H

#include <cstring>
#include <string>
#include <vector>

#include "engine/handler.h"
#include "engine/view.h"

// Keeps every value as its bytes. Subview cells hold a counted sequence
// pointer; setting one to another sequence stores a deep copy of it, as the
// stored subview handler does.
class VecHandler : public c4_Handler {
 public:
  explicit VecHandler(const c4_Property& prop) : c4_Handler(prop) {}

  ~VecHandler() override {
    for (size_t i = 0; i < _values.size(); ++i) Release(i);
  }

  int ValueSize(int index) override {
    if (IsView()) return Sub(index) != nullptr ? Sub(index)->RowCount() : 0;
    return (int)_values[(size_t)index].size();
  }

  const void* GetValue(int index, int* length) override {
    std::vector<uint8_t>& v = _values[(size_t)index];
    if (IsView()) {
      if (Sub(index) == nullptr) {
        c4_Sequence* seq = new c4_HandlerSeq(nullptr);
        seq->IncRef();
        memcpy(v.data(), &seq, sizeof seq);
      }
      *length = (int)sizeof(c4_Sequence*);
      return v.data();
    }
    *length = (int)v.size();
    return v.empty() ? (const void*)"" : (const void*)v.data();
  }

  void SetValue(int index, const c4_Bytes& value) override {
    if (IsView()) {
      c4_Sequence* src = nullptr;
      if (value.Size() == (int)sizeof src) memcpy(&src, value.Contents(), sizeof src);
      if (src == Sub(index)) return;
      c4_Sequence* copy = nullptr;
      if (src != nullptr) {
        c4_View held = c4_View(src).DeepCopy();
        copy = held.Sequence();
        copy->IncRef();
      }
      Release((size_t)index);
      memcpy(_values[(size_t)index].data(), &copy, sizeof copy);
      return;
    }
    std::vector<uint8_t> v(value.Contents(), value.Contents() + value.Size());
    _values[(size_t)index].swap(v);
  }

  void InsertValues(int index, const c4_Bytes& value, int count) override {
    std::vector<uint8_t> v;
    if (IsView())
      v.assign(sizeof(c4_Sequence*), 0);
    else
      v.assign(value.Contents(), value.Contents() + value.Size());
    _values.insert(_values.begin() + index, (size_t)count, v);
  }

  void RemoveValues(int index, int count) override {
    for (int i = 0; i < count; ++i) Release((size_t)(index + i));
    _values.erase(_values.begin() + index, _values.begin() + index + count);
  }

  bool SubviewExists(int index) const override { return IsView() && Sub(index) != nullptr; }

  // The number of values held, to check that columns stay as long as the
  // sequence.
  int Length() const { return (int)_values.size(); }

 private:
  bool IsView() const { return Property().Type() == 'V'; }

  c4_Sequence* Sub(int index) const {
    c4_Sequence* seq = nullptr;
    const std::vector<uint8_t>& v = _values[(size_t)index];
    if (v.size() == sizeof seq) memcpy(&seq, v.data(), sizeof seq);
    return seq;
  }

  void Release(size_t index) {
    if (!IsView()) return;
    c4_Sequence* seq = Sub((int)index);
    if (seq != nullptr) seq->DecRef();
    memset(_values[index].data(), 0, sizeof seq);
  }

  std::vector<std::vector<uint8_t>> _values;
};

#ifdef DOVRAN_TEST_VEC_FACTORY
// A test binary that defines this before including the header gets stored
// sequences whose columns are all vector handlers (a weak definition: the
// library's factory is then not linked in).
__attribute__((weak)) c4_Handler* CreateFormatHandler(const c4_Property& prop, c4_HandlerSeq&) {
  return new VecHandler(prop);
}
#endif

// A plain dependent that logs every notification: "B" before and "A" after,
// its own name, the kind and the arguments.
class RecordingSeq : public c4_DerivedSeq {
 public:
  RecordingSeq(c4_Sequence& base, const char* name, std::vector<std::string>& log)
      : c4_DerivedSeq(base), _name(name), _log(log) {}

  c4_Notifier* BeforeChange(c4_Notifier& change) override {
    _log.push_back("B " + Describe(change));
    return c4_DerivedSeq::BeforeChange(change);
  }

  void AfterChange(c4_Notifier& change) override { _log.push_back("A " + Describe(change)); }

 private:
  std::string Describe(const c4_Notifier& n) const {
    static const char* const kinds[] = {"none", "setrow", "insert", "remove", "move", "setcell"};
    std::string s = _name + " " + kinds[n._kind] + " " + std::to_string(n._index);
    switch (n._kind) {
      case c4_Notifier::NotifyInsertRows:
      case c4_Notifier::NotifyRemoveRows:
      case c4_Notifier::NotifyMoveRow:
        s += " " + std::to_string(n._count);
        break;
      case c4_Notifier::NotifySetCell:
        s += " p" + std::to_string(n._propId) + " " + std::to_string(n._value->Size());
        break;
      default:
        break;
    }
    return s;
  }

  std::string _name;
  std::vector<std::string>& _log;
};

#endif  // DOVRAN_TESTS_SEQ_SUPPORT_H
