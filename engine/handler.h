// Handlers and stored sequences of the Varnel engine.
//
// A stored table is a c4_HandlerSeq: a sequence whose columns are c4_Handler
// objects, one per property, each owning that column's values for every
// row. Tables with subviews form a tree: a subview cell holds a nested
// c4_HandlerSeq whose columns follow the nested part of the structure
// definition (c4_Field). The root of a storage's tree owns the whole
// definition tree and the persistence manager; nested sequences point into
// the tree and share the manager.

#ifndef VARNEL_ENGINE_HANDLER_H
#define VARNEL_ENGINE_HANDLER_H

#include "engine/values.h"
#include "engine/view.h"

class c4_Column;
class c4_CommitContext;
class c4_Field;
class c4_HandlerSeq;
class c4_Persistence;
struct c4_TypedCell;
struct c4_WalkCursor;

// c4_Handler: the values of one property in one sequence. The virtual
// operations are in their fixed slot order; the destructor takes slots 0
// and 1.
class c4_Handler {
 public:
  explicit c4_Handler(const c4_Property& prop);

  virtual ~c4_Handler();  // 0, 1
  // Sets the row count and, with a walk, reads the column layout from it.
  // Every read goes through the cursor; a damaged cursor must not be read
  // further.
  virtual void DefineLayout(int rows, c4_WalkCursor* walk);                    // 2
  virtual void SwapByteOrder();                                                // 3
  virtual void SaveTo(c4_CommitContext& context);                              // 4
  virtual void DefineOldLayout(char type, c4_Persistence* persist);            // 5
  virtual int ValueSize(int index) = 0;                                        // 6
  virtual const void* GetValue(int index, int* length) = 0;                    // 7
  virtual void SetValue(int index, const c4_Bytes& value) = 0;                 // 8
  virtual void InsertValues(int index, const c4_Bytes& value, int count) = 0;  // 9
  virtual void RemoveValues(int index, int count) = 0;                         // 10
  virtual c4_Column* MemoColumn(int index, bool create);                       // 11
  virtual bool IsStored() const;                                               // 12
  virtual void ReleaseColumns();                                               // 13
  virtual bool SubviewExists(int index) const;                                 // 14
  // The value at index read by type (c4_TypedCell): what FromBytes makes
  // of GetValue's bytes. Handlers that hold their values in another form
  // give it without making the bytes.
  virtual void ReadTyped(int index, char type, c4_TypedCell& out);  // 15

  const c4_Property& Property() const { return _property; }
  int PropId() const { return _property.GetId(); }

  // A borrowed view of static zero bytes of the type's default size.
  void DefaultValue(c4_Bytes& out) const;
  // The value at index; an own copy when copySmall is set and the value is
  // at most 8 bytes long, else borrowed from the handler.
  void GetValueBytes(int index, c4_Bytes& out, bool copySmall = false);
  // Three-way comparison of the value at index with value, by the type rule
  // of this handler's property.
  int Compare(int index, const c4_Bytes& value);
  // Moves the value at from to to (to counts before the removal).
  void MoveValue(int from, int to);

  // The default size of a type's value: 8 for D and L, 4 for F and I, a
  // pointer for V, 1 for S, 0 otherwise.
  static int DefaultSize(char type);
  // Three-way comparison of two values of one type.
  static int CompareValues(char type, const c4_Bytes& a, const c4_Bytes& b);

 private:
  c4_Handler(const c4_Handler&) = delete;
  c4_Handler& operator=(const c4_Handler&) = delete;

  c4_Property _property;
};

// Creates the format handler for a property of a stored sequence, by the
// property's type letter (defined with the format handlers).
c4_Handler* CreateFormatHandler(const c4_Property& prop, c4_HandlerSeq& seq);

// c4_HandlerSeq: a stored sequence. Columns 0 .. NumFields() - 1 follow the
// definition's fields in order; columns beyond them hold properties that a
// program added without declaring them and live in memory only.
class c4_HandlerSeq : public c4_Sequence {
 public:
  // A free sequence: no handlers, no definition, no parent, 0 rows.
  explicit c4_HandlerSeq(c4_Persistence* persist);
  // A nested sequence for a subview cell of owner's column handled by
  // handler: its definition is owner's field for that column, and it gets
  // one column per subfield.
  c4_HandlerSeq(c4_HandlerSeq& owner, c4_Handler* handler);

  int RowCount() const override;
  int NumHandlers() const override;
  c4_Handler& NthHandler(int column) const override;
  const c4_Sequence* HandlerOwner(int column) const override;
  int AppendHandler(c4_Handler* handler) override;
  c4_Handler* MakeHandler(const c4_Property& prop) override;
  // The definition's field list text (in the scratch buffer), or null.
  const char* Description() override;
  ~c4_HandlerSeq() override;
  void SetRowCount(int rows) override;
  c4_Persistence* Persist() const override;

  int NumFields() const;
  c4_Field& FieldAt(int index) const;
  // The definition field of handler's column, or null when the handler is
  // not among the field columns.
  c4_Field* FieldOfHandler(const c4_Handler* handler) const;
  c4_Field* Definition() const { return _field; }
  c4_HandlerSeq* Parent() const { return _parent; }
  bool IsRoot() const { return _parent == this; }
  char ColumnType(int column) const;
  bool IsSubviewColumn(int column) const;
  // The nested sequence held in a subview cell (made when missing).
  c4_HandlerSeq& SubviewAt(int column, int row) const;

  // One row, an empty definition, and itself as parent.
  void MakeRoot();
  // Brings columns and loaded nested sequences in line with field. With
  // remove the definition becomes null (the nested sequences let go of the
  // definition tree). A root takes ownership of field and deletes its old
  // definition tree.
  void Reshape(c4_Field& field, bool remove);
  // Lets go of the definition tree (handlers and data stay) and the parent.
  void CutFromParent();
  // Drops the stored columns beyond the definition (all: every stored
  // column, and the whole subtree lets go of the storage).
  void CutFromStorage(bool all);
  // Reads this sequence's part of a structure walk. A walk that turns out
  // damaged stops the load and leaves the sequence empty; the cursor says
  // so to the caller.
  void LoadStructure(c4_WalkCursor* walk, bool selfDescribing);
  void LoadOldStructure();
  // Whether a load may give this sequence rows rows: the rows and the
  // subview cells they make (one per row and field column of subviews)
  // stay within what the storage's datafile can back. A refusal marks the
  // datafile damaged. Always true without a persistence manager.
  bool AdmitLoadedRows(int32_t rows) const;
  void SwapAllByteOrders();
  void ReleaseAllColumns();
  // Exchanges row pos of this sequence with row position of other; subview
  // cells swap their nested sequences without copying.
  void ExchangeRows(int pos, c4_HandlerSeq& other, int position);

  // Nested sequences below this depth are not loaded from a walk (a deeply
  // recursive datafile must not exhaust the stack).
  static const int kMaxNesting = 1000;

 private:
  void InsertHandler(int column, c4_Handler* handler);
  void RemoveHandler(int column);
  void ReshapeToEmpty(bool remove);
  int Depth() const;

  c4_PtrArray _handlers;
  c4_Persistence* _persist;
  c4_Field* _field;
  c4_HandlerSeq* _parent;
  int _rowCount;
};

#endif  // VARNEL_ENGINE_HANDLER_H
