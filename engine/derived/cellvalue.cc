// Reading the cells of one view for comparison with the handlers of another.

#include "engine/derived/cellvalue.h"

// Reads cells of one sequence for a property that may be missing there or have another type. The
// read paths first ask ColumnKindMatches: a column out of range, or a subview column against a
// plain one, gives no value, and FetchComparable then uses the comparing handler's default.
// c4_SourceCells keeps one reader for each presented column it has found. A changed layout stamp
// makes Reader drop them all, so a reader must be fetched through it for each read and not kept
// across calls.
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
  // The length is not checked against the array, so no type's default size may exceed its 16
  // bytes.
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

c4_SourceCells::c4_SourceCells(c4_Sequence& source, const c4_View& structure)
    : _source(source), _structure(structure), _stamp(c4_Sequence::ColumnLayoutStamp()) {}

c4_SourceCells::~c4_SourceCells() {
  for (c4_CellReader* reader : _readers) delete reader;
}

c4_CellReader* c4_SourceCells::Reader(int column) {
  unsigned stamp = c4_Sequence::ColumnLayoutStamp();
  if (stamp != _stamp) {
    // Columns moved or went somewhere: every place is found again.
    for (c4_CellReader*& reader : _readers) {
      delete reader;
      reader = nullptr;
    }
    _stamp = stamp;
  }
  if (column < 0 || column >= _structure.NumProperties()) return nullptr;
  // Growing comes before the reference into _readers is taken, since a later resize would leave
  // that reference dangling.
  if (column >= (int)_readers.size()) _readers.resize((size_t)_structure.NumProperties(), nullptr);
  c4_CellReader*& reader = _readers[(size_t)column];
  if (reader == nullptr) {
    const c4_Property& prop = _structure.PropertyAt(column);
    int col = _source.FindProperty(prop.GetId());
    if (!ColumnKindMatches(_source, col, prop.Type())) return nullptr;
    reader = new c4_CellReader(_source, col);
  }
  return reader;
}

bool c4_SourceCells::Read(int row, int column, c4_Bytes& out) {
  c4_CellReader* reader = Reader(column);
  if (reader == nullptr || row < 0 || row >= _source.RowCount()) return false;
  return reader->Cell(row, out);
}

bool c4_SourceCells::ReadTyped(int row, int column, char type, c4_TypedCell& out) {
  c4_CellReader* reader = Reader(column);
  if (reader == nullptr || row < 0 || row >= _source.RowCount()) return false;
  reader->ReadTyped(row, type, out);
  return true;
}

void c4_SourceCells::Prefetch(int row, bool deep) {
  // With an old stamp the readers may describe columns that have moved, so the hint is dropped;
  // the next Read builds them again.
  if (_stamp != c4_Sequence::ColumnLayoutStamp() || row < 0 || row >= _source.RowCount()) return;
  for (const c4_CellReader* reader : _readers)
    if (reader != nullptr) reader->Prefetch(row, deep);
}
