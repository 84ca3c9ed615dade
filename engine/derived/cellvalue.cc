// Reading the cells of one view for comparison with the handlers of another.

#include "engine/derived/cellvalue.h"

bool ColumnKindMatches(const c4_Sequence& seq, int col, char t) {
  if (col < 0 || col >= seq.NumHandlers()) return false;
  return SameCellKind(seq.NthHandler(col).Property().Type(), t);
}

void FetchComparable(c4_Sequence& seq, int index, const c4_Handler& h, c4_Bytes& out) {
  int col = seq.FindProperty(h.PropId());
  if (ColumnKindMatches(seq, col, h.Property().Type()) && seq.GetCell(index, h.PropId(), out))
    return;
  h.DefaultValue(out);
}

void DefaultCell(char type, c4_Bytes& out) {
  static const uint8_t zeros[16] = {0};
  out = c4_Bytes(zeros, c4_Handler::DefaultSize(type));
}

bool ReadCell(c4_Sequence& seq, int row, int col, char t, c4_Bytes& out) {
  if (row < 0 || row >= seq.RowCount() || !ColumnKindMatches(seq, col, t)) return false;
  return seq.GetCell(row, seq.PropIdAt(col), out);
}

void FillRowMap(c4_DWordArray& map, const std::vector<int32_t>& rows) {
  map.SetSize((int)rows.size());
  for (size_t i = 0; i < rows.size(); ++i) map.SetAt((int)i, rows[i]);
}
