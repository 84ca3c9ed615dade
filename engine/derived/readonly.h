// Read-only views: a view presented unchanged that refuses every change.
// Searches are narrowed by the view underneath, so a read-only view of a
// hashed or ordered view still finds rows through its keys.

#ifndef VARNEL_ENGINE_DERIVED_READONLY_H
#define VARNEL_ENGINE_DERIVED_READONLY_H

#include "engine/derived/custom.h"

class c4_ReadOnlyViewer : public c4_CustomViewer {
 public:
  explicit c4_ReadOnlyViewer(const c4_View& data);
  ~c4_ReadOnlyViewer() override;

  c4_View GetStructure() override;
  int RowCount() override;
  int LookupKey(c4_Cursor key, int& count) override;
  bool GetCellAt(int row, int column, c4_Bytes& out) override;

 private:
  c4_View _data;
  c4_View _structure;
};

#endif  // VARNEL_ENGINE_DERIVED_READONLY_H
