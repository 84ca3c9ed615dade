// A plain model of tables for the grouping, join and set-operation tests:
// rows of integer and text cells read out of stored views, compared by the
// engine's rules (texts ignore ASCII letter case), and printed as
// derived_rows::Dump prints views, so that a model result and a view can be
// compared as text.

#ifndef DOVRAN_TESTS_QUERY_MODEL_H
#define DOVRAN_TESTS_QUERY_MODEL_H

#include <strings.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/view.h"

namespace query_model {

struct Cell {
  char type = 'I';
  int64_t i = 0;
  std::string s;
};

inline Cell DefaultCell(char type) {
  Cell c;
  c.type = type;
  return c;
}

inline int CompareCells(const Cell& x, const Cell& y) {
  if (x.type == 'S') {
    int f = strcasecmp(x.s.c_str(), y.s.c_str());
    return f < 0 ? -1 : f > 0 ? 1 : 0;
  }
  return x.i < y.i ? -1 : x.i > y.i ? 1 : 0;
}

inline std::string CellText(const Cell& c) { return c.type == 'S' ? c.s : std::to_string(c.i); }

typedef std::vector<Cell> Row;

struct Table {
  std::vector<std::string> names;
  std::vector<char> types;
  std::vector<Row> rows;

  int Col(const std::string& name) const {
    for (size_t c = 0; c < names.size(); ++c)
      if (strcasecmp(names[c].c_str(), name.c_str()) == 0) return (int)c;
    return -1;
  }
  // The row's value of a property, or the default of type when the table
  // lacks it.
  Cell Value(const Row& row, const std::string& name, char type) const {
    int c = Col(name);
    return c < 0 ? DefaultCell(type) : row[(size_t)c];
  }
};

// The cells of a view of I, L and S properties.
inline Table Read(const c4_View& v) {
  Table t;
  for (int c = 0; c < v.NumProperties(); ++c) {
    t.names.push_back(v.PropertyAt(c).Name());
    t.types.push_back(v.PropertyAt(c).Type());
  }
  for (int r = 0; r < v.GetSize(); ++r) {
    Row row;
    for (int c = 0; c < v.NumProperties(); ++c) {
      const c4_Property& p = v.PropertyAt(c);
      Cell cell = DefaultCell(p.Type());
      if (p.Type() == 'S')
        cell.s = (const char*)c4_StringRef(p(v[r]));
      else if (p.Type() == 'L')
        cell.i = (int64_t)c4_LongRef(p(v[r]));
      else
        cell.i = (int32_t)c4_IntRef(p(v[r]));
      row.push_back(cell);
    }
    t.rows.push_back(row);
  }
  return t;
}

inline int CompareRows(const Row& x, const Row& y) {
  for (size_t c = 0; c < x.size() && c < y.size(); ++c) {
    int f = CompareCells(x[c], y[c]);
    if (f != 0) return f;
  }
  return 0;
}

// Rows as derived_rows::Dump prints a view.
inline std::string Dump(const std::vector<Row>& rows) {
  std::string out;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r > 0) out += " ";
    for (size_t c = 0; c < rows[r].size(); ++c) {
      if (c > 0) out += ",";
      out += CellText(rows[r][c]);
    }
  }
  return out;
}

// The row numbers of t in the order a SortByKeys(keys) view shows them:
// by the keys (defaults for those t lacks), then by t's other properties
// in t's order, then by row number.
inline std::vector<int> SortedOrder(const Table& t, const std::vector<std::string>& keys) {
  std::vector<int> order(t.rows.size());
  std::iota(order.begin(), order.end(), 0);
  std::vector<int> rest;
  for (size_t c = 0; c < t.names.size(); ++c) {
    bool key = false;
    for (const std::string& k : keys) key = key || strcasecmp(k.c_str(), t.names[c].c_str()) == 0;
    if (!key) rest.push_back((int)c);
  }
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
    for (const std::string& k : keys) {
      int c = t.Col(k);
      if (c < 0) continue;
      int f = CompareCells(t.rows[(size_t)x][(size_t)c], t.rows[(size_t)y][(size_t)c]);
      if (f != 0) return f < 0;
    }
    for (int c : rest) {
      int f = CompareCells(t.rows[(size_t)x][(size_t)c], t.rows[(size_t)y][(size_t)c]);
      if (f != 0) return f < 0;
    }
    return false;
  });
  return order;
}

// A text from a small alphabet that repeats in other letter cases.
inline std::string RandomText(std::mt19937& rng) {
  static const char* const texts[] = {"", "a", "A", "b", "ab", "AB", "c"};
  return texts[rng() % 7];
}

}  // namespace query_model

#endif  // DOVRAN_TESTS_QUERY_MODEL_H
