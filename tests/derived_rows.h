// Small helpers shared by the derived-view tests: their common properties,
// building views from rows and printing views as text, so that expectations
// read as tables.

#ifndef DOVRAN_TESTS_DERIVED_ROWS_H
#define DOVRAN_TESTS_DERIVED_ROWS_H

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/view.h"

namespace derived_rows {

// The properties of the derived-view tests' tables: a and c integers, b a
// text (the one that compares without regard to case).
inline const c4_IntProp pA("a");
inline const c4_StringProp pB("b");
inline const c4_IntProp pC("c");

// One cell as text: integers and floats in decimal, texts as they are,
// bytes in hex, subviews as their row count in brackets.
inline std::string Cell(const c4_View& v, int row, int col) {
  const c4_Property& p = v.PropertyAt(col);
  c4_RowRef r = v[row];
  char buf[64];
  switch (p.Type()) {
    case 'I':
      snprintf(buf, sizeof buf, "%d", (int)(int32_t)c4_IntRef(p(r)));
      return buf;
    case 'L':
      snprintf(buf, sizeof buf, "%lld", (long long)(int64_t)c4_LongRef(p(r)));
      return buf;
    case 'F':
      snprintf(buf, sizeof buf, "%g", (double)c4_FloatRef(p(r)));
      return buf;
    case 'D':
      snprintf(buf, sizeof buf, "%g", (double)c4_DoubleRef(p(r)));
      return buf;
    case 'S':
      return (const char*)c4_StringRef(p(r));
    case 'V': {
      c4_View sub = c4_ViewRef(p(r));
      return "[" + std::to_string(sub.GetSize()) + "]";
    }
    default: {
      c4_Bytes b = c4_BytesRef(p(r));
      std::string s;
      for (int i = 0; i < b.Size(); ++i) {
        snprintf(buf, sizeof buf, "%02x", b.Contents()[i]);
        s += buf;
      }
      return s;
    }
  }
}

// The rows of a view, cells joined by ",", rows by " ".
inline std::string Dump(const c4_View& v) {
  std::string out;
  for (int r = 0; r < v.GetSize(); ++r) {
    if (r > 0) out += " ";
    for (int c = 0; c < v.NumProperties(); ++c) {
      if (c > 0) out += ",";
      out += Cell(v, r, c);
    }
  }
  return out;
}

// The property names of a view, joined by ",".
inline std::string Names(const c4_View& v) {
  std::string out;
  for (int c = 0; c < v.NumProperties(); ++c) {
    if (c > 0) out += ",";
    out += v.PropertyAt(c).Name();
  }
  return out;
}

// A view with the given properties and no rows.
inline c4_View Props(std::initializer_list<const c4_Property*> props) {
  c4_View v;
  for (const c4_Property* p : props) v.AddColumn(*p);
  return v;
}

// A row with an integer and a text.
inline c4_StandaloneRow Row(const c4_IntProp& a, int x, const c4_StringProp& b, const char* y) {
  c4_StandaloneRow row;
  a(row) = x;
  b(row) = y;
  return row;
}

// A view of rows (a, b).
inline c4_View View(const c4_IntProp& a, const c4_StringProp& b,
                    const std::vector<std::pair<int, const char*>>& rows) {
  c4_View v;
  v.AddColumn(a);
  v.AddColumn(b);
  for (const auto& r : rows) v.Append(Row(a, r.first, b, r.second));
  return v;
}

// A view of integer rows of one property.
inline c4_View Ints(const c4_IntProp& a, const std::vector<int>& rows) {
  c4_View v;
  v.AddColumn(a);
  for (int x : rows) v.Append(a[x]);
  return v;
}

}  // namespace derived_rows

#endif  // DOVRAN_TESTS_DERIVED_ROWS_H
