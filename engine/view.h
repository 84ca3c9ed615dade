// Properties, rows, references, sequences, change notification and views of
// the Varnel engine.
//
// A view (c4_View) is a counted handle on a sequence (c4_Sequence): an
// abstract row store whose columns are handlers (c4_Handler, handler.h), one
// per property. Properties (c4_Property) identify columns by name, without
// regard to ASCII letter case, through one process-wide registry. Rows are
// reached through cursors (c4_Cursor: sequence plus row number) and row
// references (c4_RowRef); cells through references (c4_Reference and its
// typed forms).
//
// Derived sequences (c4_DerivedSeq) sit on a base sequence, hold a count on
// it and are told of every change of it through c4_Notifier; the base never
// holds a count on its dependents.
//
// Values travel as c4_Bytes, by type letter:
//   I  4 bytes, machine order        L  8 bytes, machine order
//   F  4-byte float                  D  8-byte double
//   S  the characters and their NUL  B  raw bytes, any length
//   V  one pointer to the subview's c4_Sequence (null reads as empty view)
// Any other letter has a 0-byte default and compares all values as equal.
//
// Nothing here locks except the property registry; a sequence and all that
// is built on it are used from one thread at a time.

#ifndef VARNEL_ENGINE_VIEW_H
#define VARNEL_ENGINE_VIEW_H

#include <cstdint>

#include "engine/values.h"

class c4_Column;
class c4_CustomViewer;
class c4_DerivedSeq;
class c4_Handler;
class c4_Notifier;
class c4_Persistence;
class c4_Reference;
class c4_RowRef;
class c4_Sequence;
class c4_StandaloneRow;
struct c4_TypedCell;
class c4_View;

class c4_IntRef;
class c4_LongRef;
class c4_FloatRef;
class c4_DoubleRef;
class c4_StringRef;
class c4_BytesRef;
class c4_ViewRef;

// The one lock of the engine: a process-wide mutex around the property
// registry. Its creation is race-free (made on first use under the
// language's guarantee for function-local statics).
class c4_ThreadLock {
 public:
  // Holds the lock for the lifetime of the object.
  class Hold {
   public:
    Hold();
    ~Hold();

   private:
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
  };
};

// c4_Property: a name plus a type letter. The id is the registry slot of the
// name; the type is not part of the identity, so 'x' of type I and 'x' of
// type S have the same id. Every live property object holds one count on
// its registry slot; a slot whose count drops to 0 may be reused by a new
// name.
class c4_Property {
 public:
  c4_Property(char type, const char* name);
  c4_Property(const c4_Property& prop);
  ~c4_Property();

  c4_Property& operator=(const c4_Property& prop);

  int GetId() const { return _id; }
  char Type() const { return _type; }
  // The name as first registered for this id; valid while any property
  // with this id lives.
  const char* Name() const;

  c4_Reference operator()(const c4_RowRef& row) const;

  // The most names that can be live at once (ids are signed 16-bit).
  static const int kMaxIds = 32767;

 private:
  short _id;
  char _type;
};

class c4_IntProp : public c4_Property {
 public:
  explicit c4_IntProp(const char* name) : c4_Property('I', name) {}
  c4_IntRef operator()(const c4_RowRef& row) const;
  // A new standalone row whose only property is this one, set to v.
  c4_StandaloneRow AsRow(long v) const;
  c4_StandaloneRow operator[](long v) const;
};

class c4_LongProp : public c4_Property {
 public:
  explicit c4_LongProp(const char* name) : c4_Property('L', name) {}
  c4_LongRef operator()(const c4_RowRef& row) const;
};

class c4_FloatProp : public c4_Property {
 public:
  explicit c4_FloatProp(const char* name) : c4_Property('F', name) {}
  c4_FloatRef operator()(const c4_RowRef& row) const;
};

class c4_DoubleProp : public c4_Property {
 public:
  explicit c4_DoubleProp(const char* name) : c4_Property('D', name) {}
  c4_DoubleRef operator()(const c4_RowRef& row) const;
};

class c4_StringProp : public c4_Property {
 public:
  explicit c4_StringProp(const char* name) : c4_Property('S', name) {}
  c4_StringRef operator()(const c4_RowRef& row) const;
  c4_StandaloneRow AsRow(const char* s) const;
  c4_StandaloneRow operator[](const char* s) const;
};

class c4_BytesProp : public c4_Property {
 public:
  explicit c4_BytesProp(const char* name) : c4_Property('B', name) {}
  c4_BytesRef operator()(const c4_RowRef& row) const;
};

class c4_ViewProp : public c4_Property {
 public:
  explicit c4_ViewProp(const char* name) : c4_Property('V', name) {}
  c4_ViewRef operator()(const c4_RowRef& row) const;
};

// c4_Cursor: a row position. Holds no count on its sequence.
class c4_Cursor {
 public:
  c4_Cursor(c4_Sequence& seq, int index) : _seq(&seq), _index(index) {}

  c4_RowRef operator*() const;

  friend bool operator==(const c4_Cursor& a, const c4_Cursor& b) {
    return a._seq == b._seq && a._index == b._index;
  }
  friend bool operator!=(const c4_Cursor& a, const c4_Cursor& b) { return !(a == b); }

  c4_Sequence* _seq;
  int _index;
};

// c4_RowRef: a handle on one row; valid only while its sequence lives.
// Assignment between row references copies the row's values, it does not
// re-aim the handle. Comparisons use the left row's sequence and only the
// left row's properties (a property only the right row has is ignored; one
// it lacks compares as its default).
class c4_RowRef {
 public:
  explicit c4_RowRef(c4_Cursor cursor) : _cursor(cursor) {}
  c4_RowRef(const c4_RowRef& row) = default;

  c4_RowRef& operator=(const c4_RowRef& src);

  c4_Cursor operator&() const { return _cursor; }
  c4_View Container() const;

  friend bool operator==(const c4_RowRef& a, const c4_RowRef& b);
  friend bool operator!=(const c4_RowRef& a, const c4_RowRef& b);
  friend bool operator<(const c4_RowRef& a, const c4_RowRef& b);
  friend bool operator>(const c4_RowRef& a, const c4_RowRef& b);
  friend bool operator<=(const c4_RowRef& a, const c4_RowRef& b);
  friend bool operator>=(const c4_RowRef& a, const c4_RowRef& b);

 protected:
  c4_Cursor _cursor;
};

// c4_StandaloneRow: a row of its own, row 0 of a private one-row stored
// sequence on which it holds one count. Properties appear as values are set.
class c4_StandaloneRow : public c4_RowRef {
 public:
  c4_StandaloneRow();
  c4_StandaloneRow(const c4_RowRef& row);
  c4_StandaloneRow(const c4_StandaloneRow& row);
  ~c4_StandaloneRow();

  c4_StandaloneRow& operator=(const c4_RowRef& row);
  c4_StandaloneRow& operator=(const c4_StandaloneRow& row);

  // Sets every property of other's row into this row, in other's column
  // order, adding the properties this row lacks.
  void Concat(const c4_RowRef& other);

 private:
  static c4_Cursor Allocate();
};

// A new standalone row copied from a, then concatenated with b.
c4_StandaloneRow operator+(const c4_RowRef& a, const c4_RowRef& b);

// c4_Reference: one cell, a row plus the property object it was made from
// (which must outlive the reference). Assigning one reference to another
// copies the value.
class c4_Reference {
 public:
  c4_Reference(const c4_RowRef& row, const c4_Property& prop);
  c4_Reference(const c4_Reference& ref) = default;

  c4_Reference& operator=(const c4_Reference& value);

  // -1 when the row's view lacks the property, else the value's size.
  int GetSize() const;
  // Whether the view has the property; out is left alone when it has not.
  bool GetData(c4_Bytes& out) const;
  // Adds the property when missing; a 0-byte value stores the default.
  void SetData(const c4_Bytes& value) const;

  const c4_Property& Property() const { return *_property; }
  const c4_Cursor& Cursor() const { return _cursor; }

 protected:
  c4_Cursor _cursor;
  const c4_Property* _property;
};

class c4_IntRef : public c4_Reference {
 public:
  explicit c4_IntRef(const c4_Reference& ref) : c4_Reference(ref) {}
  operator int32_t() const;
  c4_IntRef& operator=(int32_t v);
};

class c4_LongRef : public c4_Reference {
 public:
  explicit c4_LongRef(const c4_Reference& ref) : c4_Reference(ref) {}
  operator int64_t() const;
  c4_LongRef& operator=(int64_t v);
};

class c4_FloatRef : public c4_Reference {
 public:
  explicit c4_FloatRef(const c4_Reference& ref) : c4_Reference(ref) {}
  operator double() const;
  c4_FloatRef& operator=(double v);
};

class c4_DoubleRef : public c4_Reference {
 public:
  explicit c4_DoubleRef(const c4_Reference& ref) : c4_Reference(ref) {}
  operator double() const;
  c4_DoubleRef& operator=(double v);
};

// Reading gives a NUL-terminated text valid until the view next changes or
// is next read through the same sequence.
class c4_StringRef : public c4_Reference {
 public:
  explicit c4_StringRef(const c4_Reference& ref) : c4_Reference(ref) {}
  operator const char*() const;
  c4_StringRef& operator=(const char* s);
};

class c4_BytesRef : public c4_Reference {
 public:
  explicit c4_BytesRef(const c4_Reference& ref) : c4_Reference(ref) {}
  operator c4_Bytes() const;
  c4_BytesRef& operator=(const c4_Bytes& value);

  // Part of the value, [offset, offset + length); a length of 0 or one
  // passing the end means up to the end. With noCopy only the first
  // contiguous stretch is returned (callers loop for the rest).
  c4_Bytes Access(int offset, int length = 0, bool noCopy = false) const;
  // Replaces the bytes at offset by buffer, growing the value by diff bytes
  // (and further when the write passes its end). False when the view lacks
  // the property.
  bool Modify(const c4_Bytes& buffer, int offset, int diff = 0) const;
};

class c4_ViewRef : public c4_Reference {
 public:
  explicit c4_ViewRef(const c4_Reference& ref) : c4_Reference(ref) {}
  operator c4_View() const;
  c4_ViewRef& operator=(const c4_View& view);
};

// c4_Sequence: the abstract row store. The virtual operations are in their
// fixed slot order; the destructor takes slots 18 and 19.
class c4_Sequence {
 public:
  c4_Sequence();

  virtual int Compare(int index, c4_Cursor other) const;                            // 0
  virtual bool NarrowSearch(c4_Cursor key, int& pos, int& count);                   // 1
  virtual int IndexIn(int index, const c4_Sequence* owner) const;                   // 2
  virtual int RowCount() const = 0;                                                 // 3
  virtual void InsertAt(int index, c4_Cursor row, int count = 1);                   // 4
  virtual void RemoveAt(int index, int count = 1);                                  // 5
  virtual void MoveRow(int from, int to);                                           // 6
  virtual int NumHandlers() const = 0;                                              // 7
  virtual c4_Handler& NthHandler(int column) const = 0;                             // 8
  virtual const c4_Sequence* HandlerOwner(int column) const = 0;                    // 9
  virtual int AppendHandler(c4_Handler* handler) = 0;                               // 10
  virtual c4_Handler* MakeHandler(const c4_Property& prop) = 0;                     // 11
  virtual const char* Description();                                                // 12
  virtual int CellSize(int index, int propId);                                      // 13
  virtual bool GetCell(int index, int propId, c4_Bytes& out);                       // 14
  virtual void SetCell(int index, const c4_Property& prop, const c4_Bytes& value);  // 15
  virtual c4_Notifier* BeforeChange(c4_Notifier& change);                           // 16
  virtual void AfterChange(c4_Notifier& change);                                    // 17
  virtual ~c4_Sequence();                                                           // 18, 19
  virtual void SetRowCount(int rows) = 0;                                           // 20
  virtual c4_Persistence* Persist() const;                                          // 21
  // Whole-row assignment. It follows the fixed slots so that sequences
  // whose rows are not their handlers' rows (filters, sorts) can refuse or
  // translate it instead of writing the wrong row.
  virtual void SetAt(int index, c4_Cursor src);  // 22
  // Which changes made through this sequence reach rows that hold data, as
  // flags: cell writes, and insertions and removals of rows. A sequence
  // that ignores a kind of change leaves its flag clear, so that callers can
  // refuse the change instead. kTakesCells says that cell writes may reach;
  // TakesCell says whether a write of prop in row index would. Stored
  // sequences take every change.
  enum { kTakesCells = 1, kTakesRows = 2 };
  virtual int Takes();                                         // 23
  virtual bool TakesCell(int index, const c4_Property& prop);  // 24

  void IncRef() { ++_refCount; }
  // Deletes the sequence when the last count goes.
  void DecRef();
  int RefCount() const { return _refCount; }
  // Whether seq is a sequence that exists; known only in builds with
  // checks (engine/check.h), always true otherwise.
  static bool IsLive(const c4_Sequence* seq);

  // The derived sequences built on this one, or null while there are none.
  c4_PtrArray* GetDependencies() const { return _dependents; }
  void AddDependent(c4_DerivedSeq* dep);
  void RemoveDependent(c4_DerivedSeq* dep);

  // The cell of row index in column column (which must exist), as GetCell
  // hands it out, read by the column's type (c4_TypedCell): through the
  // handler that holds the column, at the row of the handler's owner
  // behind index; a row with none behind it reads as no bytes.
  void ReadTyped(int index, int column, c4_TypedCell& out);
  // The column of a property id, or -1.
  int FindProperty(int propId);
  // The column of a property, adding one (filled with defaults) when missing.
  int EnsureColumn(const c4_Property& prop);
  int PropIdAt(int column) const;
  // Must be called whenever columns are inserted, moved or removed other
  // than by appending. Positions of columns are cached beyond this
  // sequence too (the column maps of sequences derived from it, directly or
  // through others): a live sequence's call advances the process-wide
  // column layout stamp, and every such cache is checked again on its next
  // use once the stamp has moved.
  void ForgetColumnMap();
  // Advanced by every ForgetColumnMap of a live sequence.
  static unsigned ColumnLayoutStamp();
  // Work buffer for values this sequence hands out; valid until the next
  // read through the same sequence.
  c4_Bytes& ScratchBuffer();

  // The row count change behind c4_View::SetSize.
  void Resize(int rows);

  // Inserts one row at index holding values[k] in column cols[k] (k <
  // count; a later entry for a column wins) and defaults elsewhere: what
  // inserting an empty row and then setting those cells would leave.
  // Columns must exist. A stored sequence that no derived view follows
  // fills each column once, without building a row first.
  void InsertRowValues(int index, const int* cols, const c4_Bytes* values, int count);

 private:
  c4_Sequence(const c4_Sequence&) = delete;
  c4_Sequence& operator=(const c4_Sequence&) = delete;

  void ClearColumnMap();

  int _refCount;
  c4_PtrArray* _dependents;
  int _columnMapSize;
  short* _columnMap;
  // The column layout stamp the column map was made under.
  unsigned _columnMapStamp;
  c4_Bytes* _scratch;
};

// c4_DerivedSeq: a sequence on a base sequence, which it keeps alive and
// whose changes it follows. A plain derived sequence shows its base row for
// row; filtered, sorted and projected sequences build on it.
class c4_DerivedSeq : public c4_Sequence {
 public:
  int IndexIn(int index, const c4_Sequence* owner) const override;
  int RowCount() const override;
  int NumHandlers() const override;
  c4_Handler& NthHandler(int column) const override;
  const c4_Sequence* HandlerOwner(int column) const override;
  int AppendHandler(c4_Handler* handler) override;
  c4_Handler* MakeHandler(const c4_Property& prop) override;
  c4_Notifier* BeforeChange(c4_Notifier& change) override;
  ~c4_DerivedSeq() override;
  void SetRowCount(int rows) override;
  int Takes() override;
  bool TakesCell(int index, const c4_Property& prop) override;

  c4_Sequence& Base() const { return _seq; }

 protected:
  explicit c4_DerivedSeq(c4_Sequence& base);

  c4_Sequence& _seq;
};

// c4_Notifier: one change of one sequence, announced to its dependents
// before the change (Start...) and delivered after it (destructor). The
// notifiers that dependents return from BeforeChange form the next level
// (chain, linked through next); each is delivered after its origin has
// seen AfterChange, and deleted by its parent.
class c4_Notifier {
 public:
  enum {
    NotifyNone = 0,
    NotifySetRow = 1,
    NotifyInsertRows = 2,
    NotifyRemoveRows = 3,
    NotifyMoveRow = 4,
    NotifySetCell = 5
  };

  explicit c4_Notifier(c4_Sequence* origin);
  ~c4_Notifier();

  void StartSetRow(int index, const c4_Cursor& cursor);
  void StartInsertRows(int index, const c4_Cursor& cursor, int count);
  void StartRemoveRows(int index, int count);
  void StartMoveRow(int from, int to);
  void StartSetCell(int index, int propId, const c4_Bytes& value);

  c4_Sequence* _origin;
  c4_Notifier* _chain;
  c4_Notifier* _next;
  int _kind;
  int _index;                // the changed row (for a move: the source row)
  int _propId;               // NotifySetCell
  int _count;                // rows (insert, remove); the target row (move)
  const c4_Cursor* _cursor;  // the source row (set row, insert)
  const c4_Bytes* _value;    // the new value (set cell)

 private:
  c4_Notifier(const c4_Notifier&) = delete;
  c4_Notifier& operator=(const c4_Notifier&) = delete;

  void CollectDependents();
};

// c4_View: a counted handle on a sequence; the sequence pointer is never
// null. Copying a view shares the sequence.
class c4_View {
 public:
  // A null sequence gives a new empty stored sequence (no properties, no
  // rows, no persistence).
  c4_View(c4_Sequence* seq = nullptr);
  // Wraps the viewer (which the new sequence owns) in a custom sequence.
  explicit c4_View(c4_CustomViewer* viewer);
  // A new empty stored view with this one property.
  c4_View(const c4_Property& prop);
  c4_View(const c4_View& view);
  ~c4_View();

  c4_View& operator=(const c4_View& view);

  c4_Sequence* Sequence() const { return _seq; }

  int GetSize() const;
  void SetSize(int rows, int = -1);
  c4_RowRef GetAt(int index) const;
  c4_RowRef operator[](int index) const { return GetAt(index); }
  void SetAt(int index, const c4_RowRef& row);
  void InsertAt(int index, const c4_RowRef& row, int count = 1);
  void RemoveAt(int index, int count = 1);
  int Append(const c4_RowRef& row);
  // Inserts all rows of src at index.
  void InsertAt(int index, const c4_View& src);

  int NumProperties() const;
  const c4_Property& PropertyAt(int column) const;
  int FindProperty(int propId) const;
  // The first column whose property name matches, ignoring ASCII case.
  int FindPropertyByName(const char* name) const;
  int AddColumn(const c4_Property& prop);
  bool GetCellAt(int row, int column, c4_Bytes& out) const;
  void SetCellAt(int row, int column, const c4_Bytes& value);

  c4_View EmptyCopy() const;
  c4_View DeepCopy() const;
  // Moves count rows at from to dest at pos (count < 0: up to the end;
  // pos < 0: the end of dest).
  void MoveRowsTo(int from, int count, c4_View& dest, int pos);

  const char* Description() const;
  c4_Persistence* Persist() const;
  // Which changes made through this view reach rows that hold data
  // (c4_Sequence::kTakesCells, kTakesRows), and whether a write of prop in
  // row would.
  int Takes() const;
  bool TakesCell(int row, const c4_Property& prop) const;

  // Row-by-row comparison: -1, 0 or 1; fewer rows sort first when all
  // common rows are equal.
  int Compare(const c4_View& view) const;
  friend bool operator==(const c4_View& a, const c4_View& b) { return a.Compare(b) == 0; }
  friend bool operator!=(const c4_View& a, const c4_View& b) { return a.Compare(b) != 0; }
  friend bool operator<(const c4_View& a, const c4_View& b) { return a.Compare(b) < 0; }
  friend bool operator>(const c4_View& a, const c4_View& b) { return a.Compare(b) > 0; }
  friend bool operator<=(const c4_View& a, const c4_View& b) { return a.Compare(b) <= 0; }
  friend bool operator>=(const c4_View& a, const c4_View& b) { return a.Compare(b) >= 0; }

  // Derived views (implemented with the derived sequences and viewers in
  // engine/derived/). Each returns a new view; this view is not changed.

  // Filtered, sorted and projected views.
  c4_View Select(const c4_RowRef& criteria) const;
  c4_View SelectBetween(const c4_RowRef& low, const c4_RowRef& high) const;
  c4_View Sort() const;
  c4_View SortByKeys(const c4_View& keys) const;
  c4_View SortByKeysReversing(const c4_View& keys, const c4_View& descending) const;
  c4_View Project(const c4_View& props) const;
  c4_View ProjectExcept(const c4_View& props) const;

  // Custom viewers.
  c4_View Slice(int first, int limit = -1, int step = 1) const;
  c4_View Product(const c4_View& other) const;
  c4_View RemapWith(const c4_View& map) const;
  c4_View Pair(const c4_View& other) const;
  c4_View Concat(const c4_View& other) const;
  c4_View Rename(const c4_Property& oldProp, const c4_Property& newProp) const;

  // Hashed, ordered, indexed, read-only and blocked views.
  c4_View Hash(const c4_View& map, int numKeys = 1) const;
  c4_View Ordered(int numKeys = 1) const;
  c4_View Indexed(const c4_View& map, const c4_View& props, bool unique = false) const;
  c4_View ReadOnly() const;
  c4_View Blocked() const;

  // Grouping and joins.
  c4_View GroupBy(const c4_View& keys, const c4_ViewProp& result) const;
  c4_View GroupCounts(const c4_View& keys, const c4_IntProp& result) const;
  c4_View JoinProp(const c4_ViewProp& sub, bool outer = false) const;
  c4_View Join(const c4_View& keys, const c4_View& other, bool outer = false) const;

  // Set operations and searching.
  c4_View Unique() const;
  c4_View Union(const c4_View& other) const;
  c4_View Intersect(const c4_View& other) const;
  c4_View Different(const c4_View& other) const;
  c4_View Minus(const c4_View& other) const;
  int Find(const c4_RowRef& criteria, int start = 0) const;
  int Search(const c4_RowRef& key) const;
  int Locate(const c4_RowRef& key, int* pos = nullptr) const;
  int IndexOfRow(const c4_RowRef& row) const;
  int NarrowSearch(const c4_RowRef& key, int& pos, int& count) const;

  void _IncSeqRef();
  void _DecSeqRef();

 protected:
  c4_Sequence* _seq;
};

#endif  // VARNEL_ENGINE_VIEW_H
