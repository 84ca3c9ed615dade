// Keys of the keyed viewers (hashed, ordered and indexed views): the key
// properties of a data view, the key values taken from a row, and their
// comparison with the cells of the data view.
//
// A key row may be a row of any view, also of the data view or of the keyed
// view itself, which the change being made may shift or overwrite; its key
// values are therefore always copied out first. A key row that lacks a key
// property, or holds one with another type, cannot be used for a look-up
// (the search falls back to scanning); a row being inserted is first made
// into a row of the data view's own properties and types, so that its key
// is the one the data view will hold.

#ifndef VARNEL_ENGINE_DERIVED_KEYS_H
#define VARNEL_ENGINE_DERIVED_KEYS_H

#include <vector>

#include "engine/values.h"
#include "engine/view.h"

class c4_KeyProps {
 public:
  // The first count properties of data (all of them when it has fewer).
  c4_KeyProps(const c4_View& data, int count);
  // The properties of keys, each as data has it when data has a property
  // of that id (so values compare by data's types), else as keys has it.
  c4_KeyProps(const c4_View& data, const c4_View& keys);

  int Count() const { return _props.NumProperties(); }
  const c4_Property& At(int i) const { return _props.PropertyAt(i); }
  // The key position of a property id, or -1.
  int PositionOf(int propId) const { return _props.FindProperty(propId); }

 private:
  c4_View _props;
};

// The key values of one row, copied.
class c4_KeyValues {
 public:
  c4_KeyValues() {}

  // Takes row's values for the key properties. False when row's view lacks
  // one of them or holds it with another type; with useDefaults such a
  // property takes its default value instead and the answer is true.
  bool Take(const c4_KeyProps& keys, c4_Cursor row, bool useDefaults = false);

  int Count() const { return (int)_values.size(); }
  const c4_Bytes& At(int i) const { return _values[(size_t)i]; }
  // Key position i takes a copy of value.
  void Set(int i, const c4_Bytes& value) {
    _values[(size_t)i] = c4_Bytes(value.Contents(), value.Size(), true);
  }

 private:
  std::vector<c4_Bytes> _values;
};

// The cell that row of seq holds for prop: the default value when seq
// lacks prop or holds it in a column of another type (as c4_KeyValues::Take
// does), or the row lies outside seq.
void ReadKeyCell(c4_Sequence& seq, int row, const c4_Property& prop, c4_Bytes& out);

// Three-way comparison of key against data row row, key position by key
// position: negative when key sorts before the row.
int CompareKey(const c4_KeyProps& keys, const c4_KeyValues& key, c4_Sequence& data, int row);

// Whether the key cells of data row row hold exactly these bytes.
bool SameKeyBytes(const c4_KeyProps& keys, const c4_KeyValues& key, c4_Sequence& data, int row);

// The plain (not subview) cells of row row of view, copied; with
// HoldsCells, whether a row still holds them after a change: a data view
// that keeps an order of its own moves rows when they are inserted or
// changed.
std::vector<c4_Bytes> PlainCells(const c4_View& view, int row);
bool HoldsCells(const c4_View& view, int row, const std::vector<c4_Bytes>& cells);

// The data column that shows presented column column of structure, or -1:
// found by property, since the data view's columns may have been reordered
// or removed since the viewer was made, and only when it holds values of
// the presented kind (subview or plain value).
int DataColumn(const c4_View& structure, const c4_View& data, int column);

// Reads presented cell (row, column) from the data view; false when it has
// no value there.
bool ReadDataCell(const c4_View& structure, const c4_View& data, int row, int column,
                  c4_Bytes& out);

// What a keyed view takes (c4_Sequence::Takes): every change when the data
// view and the map (if any) take every change, since a key change may
// remove another row and moves map entries; nothing otherwise.
int KeyedTakes(const c4_View& data, const c4_View* map);

// Whether a write of presented cell (row, column) would reach the data
// view, for a keyed view that takes changes.
bool KeyedTakesCell(const c4_View& structure, const c4_View& data, int row, int column);

// A one-row stored view holding row in the properties and types of data
// (defaults where row lacks them; properties only row has follow). What a
// row inserted into data will hold.
c4_View RowLike(const c4_View& data, c4_Cursor row);

// How a map view keeps its rows. The keyed viewers empty and refill their
// maps, so a map must keep rows of its own: a view computed from others
// passes row changes on to its sources (the data view itself, when the map
// is a projection or a range of it) or drops them.
enum class c4_MapRows {
  kOwn,       // a stored or standalone view
  kDerived,   // a projection, sort or filter of another view
  kComputed,  // a custom viewer's view
};
c4_MapRows MapRowsOf(const c4_View& map);

// Whether data shows rows of map (it is the map seen through a read-only
// view, a range, a sort...): making the map would then rewrite the data.
// Found by adding a row at the front of the map and taking it away again,
// so it is asked only when the map is about to be made anyway.
bool DataShowsMapRows(const c4_View& data, c4_View& map);

// Why a hashed or indexed view made by c4_View::Hash or c4_View::Indexed was
// refused (it then takes no changes), or null for every other view. Callers
// that make such a view for a user report this as their error.
const char* KeyedViewRefusal(const c4_View& view);

#endif  // VARNEL_ENGINE_DERIVED_KEYS_H
