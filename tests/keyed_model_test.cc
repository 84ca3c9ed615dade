// Keyed views against models: random insertions at random positions,
// removals, key changes (often onto another row's key), other cell
// changes, whole-row assignments and copies of the view's own rows, made
// through hashed, ordered, indexed and read-only views. After every step
// the view and its data view must equal a std::vector model of the rows;
// a hashed view's map view must equal, slot by slot, an independent model
// of the probing, growth and shrinking; an indexed view's map must name
// every data row once, in key order; and look-ups must narrow to exactly
// the rows with the key.

#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/derived/hash.h"
#include "engine/view.h"

namespace {

// Columns k, s and v belong to the data; _H and _R are read from a hashed view's map, _I from an
// indexed view's map.
const c4_IntProp pK("k");
const c4_StringProp pS("s");
const c4_IntProp pV("v");
const c4_IntProp pH("_H");
const c4_IntProp pR("_R");
const c4_IntProp pI("_I");

struct Row {
  int k = 0;
  std::string s;
  int v = 0;
};

c4_StandaloneRow Make(const Row& r) {
  c4_StandaloneRow row;
  pK(row) = r.k;
  pS(row) = r.s.c_str();
  pV(row) = r.v;
  return row;
}

// Must print rows in exactly the format of the c4_View overload below, since RunModel compares the
// two strings.
std::string Text(const std::vector<Row>& rows) {
  std::string out;
  for (const Row& r : rows)
    out += " " + std::to_string(r.k) + "," + r.s + "," + std::to_string(r.v);
  return out;
}

std::string Text(const c4_View& v) {
  std::string out;
  for (int i = 0; i < v.GetSize(); ++i)
    out += " " + std::to_string((int)pK(v[i])) + "," + (const char*)pS(v[i]) + "," +
           std::to_string((int)pV(v[i]));
  return out;
}

// Keys compare as the engine compares them: numbers, then texts without
// regard to letter case.
int CompareKeys(const Row& a, const Row& b, int numKeys) {
  // With two keys, (1,"a") and (1,"A") compare equal here although their bytes differ.
  if (a.k != b.k) return a.k < b.k ? -1 : 1;
  if (numKeys < 2) return 0;
  int f = strcasecmp(a.s.c_str(), b.s.c_str());
  return f == 0 ? 0 : f < 0 ? -1 : 1;
}

// Stricter than CompareKeys: a change from "a" to "A" counts as a key change, so the models take
// the row out and enter it again instead of just storing it.
bool SameKeyBytes(const Row& a, const Row& b, int numKeys) {
  return a.k == b.k && (numKeys < 2 || a.s == b.s);
}

// The narrowed range of a view for a key row: "first+count" or "none".
std::string Narrow(const c4_View& v, const c4_RowRef& key) {
  // Both are in-out arguments: they go in as the whole view and come back as the narrowed range,
  // so an answer that narrows nothing reads "0+size".
  int pos = 0, n = v.GetSize();
  if (!v.Sequence()->NarrowSearch(&key, pos, n)) return "none";
  return std::to_string(pos) + "+" + std::to_string(n);
}

// ---------------------------------------------------------------------------
// Models. Each changes its rows as the view under test must, and checks
// whatever else the view keeps.

struct Model {
  // Harness deletes the derived models through a Model pointer.
  virtual ~Model() {}
  virtual void Insert(int pos, const Row& row) = 0;
  // Expects pos + count to lie within rows. HashModel wraps this to keep its map in step; the
  // read-only model overrides it to do nothing.
  virtual void Remove(int pos, int count) {
    rows.erase(rows.begin() + pos, rows.begin() + pos + count);
  }
  // col 0 and 1 set k and s, col 2 sets v.
  virtual void SetCell(int r, int col, const Row& value) = 0;
  virtual void SetRow(int r, const Row& row) = 0;
  // The narrowing the view must answer for key row key (of k, s).
  virtual std::string Lookup(const Row& key) const = 0;
  virtual void Check(const c4_View& view) const { (void)view; }

  // Takes just the one field that col names; the other fields of value are ignored.
  static void Assign(Row& r, int col, const Row& value) {
    if (col == 0) r.k = value.k;
    if (col == 1) r.s = value.s;
    if (col == 2) r.v = value.v;
  }

  // The expected contents, in the order the view must show them.
  std::vector<Row> rows;
};

// The hash map, probed, grown and shrunk as the viewer must.
struct HashMapModel {
  int numKeys = 1;
  // A slot is used when r >= 0, empty when r is -1 and h is 0, and deleted when both are -1. The
  // number of slots is a power of two, because Find masks with Slots() - 1.
  std::vector<int32_t> h, r;  // slots
  // poly keeps the probe step within the mask; deleted counts freed slots, which still weigh on
  // the load until they are reused or the map is rebuilt.
  int32_t poly = 0, deleted = 0;

  int Slots() const { return (int)h.size(); }

  // Low byte first, whatever the machine: 258 gives 2, 1, 0, 0.
  static void Bytes(std::vector<uint8_t>& out, uint32_t x) {
    for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(x >> (8 * i)));
  }

  // Hashes the key columns one by one and xors the results together with their column index. For k
  // = 0 and one key, the four zero bytes leave x at 0, the length makes it 4, and the hash is 4.
  int32_t HashOf(const Row& row) const {
    std::vector<std::vector<uint8_t>> values(1);
    Bytes(values[0], (uint32_t)row.k);
    if (numKeys > 1) {
      values.emplace_back(row.s.begin(), row.s.end());
      // The closing zero counts as part of the text, so an empty string still has a first byte for
      // b[0] below.
      values.back().push_back(0);
    }
    uint32_t hash = 0;
    for (size_t i = 0; i < values.size(); ++i) {
      const std::vector<uint8_t>& b = values[i];
      uint32_t x = (uint32_t)b[0] << 7;
      for (uint8_t c : b) x = x * 1000003u ^ c;  // all keys here are short
      x ^= (uint32_t)b.size();
      hash ^= x ^ (uint32_t)i;
    }
    // Zero is kept for slots that were never used, so a hash of 0 is stored as -1.
    return hash == 0 ? -1 : (int32_t)hash;
  }

  // Entry i serves 4 << i slots: 4 gives 7, 8 gives 11, 16 gives 19. Each entry contains the bit
  // of its slot count, which is what lets the xor in Find bring an overflowing step back under the
  // mask. The table ends at 8192 slots.
  static int32_t PolyFor(int slots) {
    const int32_t table[] = {7, 11, 19, 37, 67, 131, 285, 529, 1033, 2053, 4179, 8219};
    int i = 0;
    while ((4 << i) < slots) ++i;
    return table[i];
  }

  // Returns the slot that holds the key, or else the slot where it would be entered; callers tell
  // them apart by r. With matchRow >= 0 it looks for the slot naming that row instead of an equal
  // key. The loop ends only at a hit or an empty slot, so the map must never fill up; Grow sees to
  // that.
  int Find(const std::vector<Row>& rows, const Row& key, int32_t hash, int matchRow) const {
    uint32_t mask = (uint32_t)Slots() - 1;
    uint32_t i = ~(uint32_t)hash & mask;
    auto isEmpty = [&](uint32_t s) { return r[s] < 0 && h[s] == 0; };
    auto isDeleted = [&](uint32_t s) { return r[s] < 0 && h[s] != 0; };
    auto hit = [&](uint32_t s) {
      // The hash is compared before the key, and it depends on letter case, so texts differing
      // only in case stay separate keys in this map.
      if (r[s] < 0 || h[s] != hash) return false;
      if (matchRow >= 0) return r[s] == matchRow;
      return CompareKeys(rows[(size_t)r[s]], key, numKeys) == 0;
    };
    if (isEmpty(i) || hit(i)) return (int)i;
    // The first deleted slot is remembered for reuse, but probing goes on to an empty slot, since
    // the key may sit further along.
    int free = isDeleted(i) ? (int)i : -1;
    // A step of zero would never leave the first slot, so it becomes mask. For hash 4 in 4 slots
    // the probe starts at 3 and, with steps 3, 1, 2, 3, visits 2, 3, 1 and 0.
    uint32_t incr = ((uint32_t)hash ^ ((uint32_t)hash >> 3)) & mask;
    if (incr == 0) incr = mask;
    for (;;) {
      i = (i + incr) & mask;
      if (isEmpty(i)) return free >= 0 ? free : (int)i;
      if (hit(i)) return (int)i;
      if (free < 0 && isDeleted(i)) free = (int)i;
      // Doubles the step; once it passes mask, the xor folds it back. With 4 slots, 3 becomes 6,
      // and 6 ^ 7 is 1.
      incr <<= 1;
      if (incr > mask) incr ^= (uint32_t)poly;
    }
  }

  // The row must already be in rows, as its hash is taken from there. If its key already has a
  // slot, that slot is renumbered to this row.
  void Add(const std::vector<Row>& rows, int row) {
    int32_t hash = HashOf(rows[(size_t)row]);
    int s = Find(rows, rows[(size_t)row], hash, -1);
    // Must be tested before the slot is overwritten, which would hide that it was a deleted one.
    if (r[(size_t)s] < 0 && h[(size_t)s] != 0) --deleted;
    h[(size_t)s] = hash;
    r[(size_t)s] = row;
  }

  // Call this while rows still holds the old key, because the slot is found by hashing it.
  void Drop(const std::vector<Row>& rows, int row) {
    int s = Find(rows, rows[(size_t)row], HashOf(rows[(size_t)row]), row);
    // The row may have no slot: when a rebuild meets two rows with one key, as can happen inside
    // Reenter, the later row takes the slot.
    if (r[(size_t)s] != row) return;
    // Marked deleted rather than empty, so that probes for other keys that passed over this slot
    // still get through.
    h[(size_t)s] = -1;
    r[(size_t)s] = -1;
    ++deleted;
  }

  // Takes the smallest power of two above minimum, at least 4, and doubles it once if the rows
  // would fill two thirds. Six rows with minimum 6 give 8 slots, and as 18 >= 16, then 16.
  // Entering the rows in order makes the layout independent of earlier changes.
  void Rebuild(const std::vector<Row>& rows, int minimum) {
    int slots = 4;
    while (slots <= minimum) slots <<= 1;
    if (3 * (int)rows.size() >= 2 * slots) slots <<= 1;
    h.assign((size_t)slots, 0);
    r.assign((size_t)slots, -1);
    poly = PolyFor(slots);
    deleted = 0;
    for (int i = 0; i < (int)rows.size(); ++i) Add(rows, i);
  }

  void Grow(const std::vector<Row>& rows) {
    // Deleted slots count towards the two-thirds limit. With 4 slots and none deleted, 2 rows stay
    // (6 < 8) while a third triggers a rebuild to 8.
    if (3 * ((int)rows.size() + deleted) >= 2 * Slots()) Rebuild(rows, 2 * (int)rows.size());
  }

  // Used slots renumbered by delta from row from on; those naming rows in
  // [gone, from) freed.
  void Shift(int gone, int from, int delta) {
    // Insertion passes gone equal to from, so nothing is freed and number pos falls vacant for the
    // new row. Free slots hold -1 and match neither branch.
    for (int i = 0; i < Slots(); ++i) {
      if (r[(size_t)i] >= from) {
        r[(size_t)i] += delta;
      } else if (r[(size_t)i] >= gone) {
        r[(size_t)i] = -1;
        h[(size_t)i] = -1;
        ++deleted;
      }
    }
  }

  std::string Text() const {
    std::string out;
    for (int i = 0; i < Slots(); ++i)
      out += std::to_string(r[(size_t)i]) + ":" + std::to_string(h[(size_t)i]) + " ";
    return out + "[" + std::to_string(poly) + "/" + std::to_string(deleted) + "]";
  }

  // The map view has one row more than there are slots: its last row carries poly in _H and the
  // deleted count in _R.
  static std::string Text(const c4_View& map) {
    std::string out;
    int n = map.GetSize();
    for (int i = 0; i + 1 < n; ++i)
      out += std::to_string((int)pR(map[i])) + ":" + std::to_string((int)pH(map[i])) + " ";
    if (n > 0)
      out += "[" + std::to_string((int)pH(map[n - 1])) + "/" + std::to_string((int)pR(map[n - 1])) +
             "]";
    return out;
  }
};

struct HashModel : Model {
  explicit HashModel(int numKeys) {
    map.numKeys = numKeys;
    map.Rebuild(rows, 0);
  }

  // The row number with this key, or -1, which is what a free slot holds in r.
  int Existing(const Row& key) const {
    if (map.Slots() == 0) return -1;
    int s = map.Find(rows, key, map.HashOf(key), -1);
    return map.r[(size_t)s];
  }

  // A row whose key exists is overwritten where it stands and pos is ignored. Otherwise slot s is
  // found first and stays valid, since Shift renumbers rows without moving slots; Grow comes last
  // because it may rebuild the whole map.
  void Insert(int pos, const Row& row) override {
    int32_t hash = map.HashOf(row);
    int s = map.Find(rows, row, hash, -1);
    if (map.r[(size_t)s] >= 0) {
      rows[(size_t)map.r[(size_t)s]] = row;
      return;
    }
    int n = (int)rows.size();
    pos = std::max(0, std::min(pos, n));
    if (pos < n) map.Shift(pos, pos, 1);
    rows.insert(rows.begin() + pos, row);
    if (map.r[(size_t)s] < 0 && map.h[(size_t)s] != 0) --map.deleted;
    map.h[(size_t)s] = hash;
    map.r[(size_t)s] = pos;
    map.Grow(rows);
  }

  // The order matters: shrinking comes first, while all rows are present, then each row is dropped
  // by its key, and only then are the later rows renumbered and the vector cut. With 5 rows in 16
  // slots, 15 < 16 rebuilds to 8 slots before anything is removed.
  void Remove(int pos, int count) override {
    int n = (int)rows.size();
    if (3 * n < map.Slots()) map.Rebuild(rows, n);
    for (int i = 0; i < count; ++i) map.Drop(rows, pos + i);
    map.Shift(pos, pos + count, -count);
    Model::Remove(pos, count);
    // The load is tested again afterwards only when several rows went at once.
    if (count > 1 && 3 * (int)rows.size() < map.Slots()) map.Rebuild(rows, (int)rows.size());
  }

  // Row r already has its new key but its old slot is gone. Another row with that key is removed,
  // and r moves down by one if that row stood before it.
  void Reenter(int r) {
    int other = Existing(rows[(size_t)r]);
    if (other >= 0 && other != r) {
      Remove(other, 1);
      if (other < r) --r;
    }
    map.Add(rows, r);
    map.Grow(rows);
  }

  void SetCell(int r, int col, const Row& value) override {
    Row changed = rows[(size_t)r];
    Assign(changed, col, value);
    if (col >= map.numKeys || SameKeyBytes(changed, rows[(size_t)r], map.numKeys)) {
      rows[(size_t)r] = changed;
      return;
    }
    // The drop needs the old key, so it precedes the store.
    map.Drop(rows, r);
    rows[(size_t)r] = changed;
    Reenter(r);
  }

  void SetRow(int r, const Row& row) override {
    if (SameKeyBytes(row, rows[(size_t)r], map.numKeys)) {
      rows[(size_t)r] = row;
      return;
    }
    map.Drop(rows, r);
    rows[(size_t)r] = row;
    Reenter(r);
  }

  // Keys are unique here, so a match is a range of one row.
  std::string Lookup(const Row& key) const override {
    int r = Existing(key);
    return r >= 0 ? std::to_string(r) + "+1" : "none";
  }

  void Check(const c4_View& mapView) const override {
    ASSERT_EQ(map.Text(), HashMapModel::Text(mapView));
  }

  HashMapModel map;
};

// Rows kept in key order, unique keys.
struct OrderedModel : Model {
  explicit OrderedModel(int numKeys) : numKeys(numKeys) {}

  int Lower(const Row& key) const {
    int i = 0;
    while (i < (int)rows.size() && CompareKeys(rows[(size_t)i], key, numKeys) < 0) ++i;
    return i;
  }

  // An equal key is overwritten in place, which keeps the keys unique; otherwise the row goes in
  // at its sorted position.
  void Place(const Row& row) {
    int p = Lower(row);
    if (p < (int)rows.size() && CompareKeys(rows[(size_t)p], row, numKeys) == 0)
      rows[(size_t)p] = row;
    else
      rows.insert(rows.begin() + p, row);
  }

  // The requested position is ignored: the key decides where the row goes.
  void Insert(int, const Row& row) override { Place(row); }

  void SetCell(int r, int col, const Row& value) override {
    Row changed = rows[(size_t)r];
    Assign(changed, col, value);
    SetRow(r, changed);
  }

  void SetRow(int r, const Row& row) override {
    if (SameKeyBytes(row, rows[(size_t)r], numKeys)) {
      rows[(size_t)r] = row;
      return;
    }
    // Taken out first, so that Place sees only the other rows. With k of 1, 3, 5, setting row 0 to
    // 5 overwrites the last row and leaves 3, 5.
    rows.erase(rows.begin() + r);
    Place(row);
  }

  std::string Lookup(const Row& key) const override {
    int p = Lower(key);
    int q = p;
    while (q < (int)rows.size() && CompareKeys(rows[(size_t)q], key, numKeys) == 0) ++q;
    return q > p ? std::to_string(p) + "+" + std::to_string(q - p) : "none";
  }

  int numKeys;
};

// Rows in their own order; keys on s (and k), unique or not.
struct IndexedModel : Model {
  IndexedModel(bool unique, bool withK) : unique(unique), withK(withK) {}

  // Index keys are s, then k.
  int Compare(const Row& a, const Row& b) const {
    // The reverse of CompareKeys, which puts k first; it must match the order of the key columns
    // built in Cases.
    int f = strcasecmp(a.s.c_str(), b.s.c_str());
    if (f != 0) return f < 0 ? -1 : 1;
    if (!withK || a.k == b.k) return 0;
    return a.k < b.k ? -1 : 1;
  }
  bool SameBytes(const Row& a, const Row& b) const { return a.s == b.s && (!withK || a.k == b.k); }

  // The first row other than except with an equal key, or -1; passing -1 as except leaves no row
  // out.
  int Other(const Row& key, int except) const {
    for (int i = 0; i < (int)rows.size(); ++i)
      if (i != except && Compare(rows[(size_t)i], key) == 0) return i;
    return -1;
  }

  void Insert(int pos, const Row& row) override {
    int other = unique ? Other(row, -1) : -1;
    if (other >= 0) {
      rows[(size_t)other] = row;
      return;
    }
    pos = std::max(0, std::min(pos, (int)rows.size()));
    rows.insert(rows.begin() + pos, row);
  }

  void SetCell(int r, int col, const Row& value) override {
    Row changed = rows[(size_t)r];
    Assign(changed, col, value);
    SetRow(r, changed);
  }

  // The changed row keeps its place and the other row with its key goes, unlike OrderedModel,
  // where the changed row moves. Storing before erasing keeps index r valid.
  void SetRow(int r, const Row& row) override {
    bool keyChange = !SameBytes(row, rows[(size_t)r]);
    rows[(size_t)r] = row;
    int other = keyChange && unique ? Other(row, r) : -1;
    if (other >= 0) rows.erase(rows.begin() + other);
  }

  // Rows are not in key order, so the answer spans from the first match to the last and may take
  // in other keys: matches at rows 1 and 4 give "1+4".
  std::string Lookup(const Row& key) const override {
    int first = -1, last = -1;
    for (int i = 0; i < (int)rows.size(); ++i)
      if (Compare(rows[(size_t)i], key) == 0) {
        if (first < 0) first = i;
        last = i;
      }
    return first >= 0 ? std::to_string(first) + "+" + std::to_string(last - first + 1) : "none";
  }

  void Check(const c4_View& map) const override {
    // Equal sizes, together with no row named twice, mean that every data row is named.
    ASSERT_EQ((int)rows.size(), map.GetSize());
    std::vector<bool> seen(rows.size(), false);
    for (int i = 0; i < map.GetSize(); ++i) {
      int d = pI(map[i]);
      ASSERT_TRUE(d >= 0 && d < (int)rows.size()) << "map row " << i << " names " << d;
      ASSERT_FALSE(seen[(size_t)d]) << "row " << d << " named twice";
      seen[(size_t)d] = true;
      if (i > 0) {
        // Equal neighbours are allowed, as an index that is not unique may repeat keys; their
        // order among themselves is not checked.
        ASSERT_LE(Compare(rows[(size_t)(int)pI(map[i - 1])], rows[(size_t)d]), 0)
            << "map row " << i;
      }
    }
  }

  bool unique, withK;
};

// A read-only view over a plain view: changes through it do nothing.
struct ReadOnlyModel : Model {
  void Insert(int, const Row&) override {}
  void Remove(int, int) override {}
  void SetCell(int, int, const Row&) override {}
  void SetRow(int, const Row&) override {}
  // A read-only view does not narrow, so the whole range comes back for any key.
  std::string Lookup(const Row&) const override { return "0+" + std::to_string(rows.size()); }
};

// ---------------------------------------------------------------------------

struct Case {
  // The first letter matters to Harness: 'h' picks the map column _H instead of _I, and 'r' fills
  // the data beforehand.
  const char* name;
  std::function<c4_View(c4_View& data, c4_View& map)> make;
  // Returns a new model, which Harness then owns.
  std::function<Model*()> model;
};

std::vector<Case> Cases() {
  return {
      {"hash on k", [](c4_View& d, c4_View& m) { return d.Hash(m, 1); },
       [] { return new HashModel(1); }},
      {"hash on k,s", [](c4_View& d, c4_View& m) { return d.Hash(m, 2); },
       [] { return new HashModel(2); }},
      {"ordered on k", [](c4_View& d, c4_View&) { return d.Ordered(1); },
       [] { return new OrderedModel(1); }},
      {"ordered on k,s", [](c4_View& d, c4_View&) { return d.Ordered(2); },
       [] { return new OrderedModel(2); }},
      {"unique index on s", [](c4_View& d, c4_View& m) { return d.Indexed(m, c4_View(pS), true); },
       [] { return new IndexedModel(true, false); }},
      {"index on s,k",
       [](c4_View& d, c4_View& m) {
         c4_View keys(pS);
         keys.AddColumn(pK);
         return d.Indexed(m, keys, false);
       },
       [] { return new IndexedModel(false, true); }},
      {"index on s", [](c4_View& d, c4_View& m) { return d.Indexed(m, c4_View(pS), false); },
       [] { return new IndexedModel(false, false); }},
      {"read-only", [](c4_View& d, c4_View&) { return d.ReadOnly(); },
       [] { return new ReadOnlyModel; }},
  };
}

// "a" and "A" are equal to the comparisons but differ in bytes and hash. RandomRow picks by a
// fixed count of 5, so change both together.
const char* const kTexts[] = {"", "a", "A", "b", "ab"};

struct Harness {
  Harness(const Case& c, unsigned seed) : rng(seed), model(c.model()) {
    data.AddColumn(pK);
    data.AddColumn(pS);
    data.AddColumn(pV);
    map.AddColumn(c.name[0] == 'h' ? (const c4_Property&)pH : (const c4_Property&)pI);
    if (c.name[0] == 'r')  // a read-only view shows rows that are there
      for (int i = 0; i < 8; ++i) {
        Row r = RandomRow();
        data.Append(Make(r));
        model->rows.push_back(r);
      }
    view = c.make(data, map);
  }

  // A number in [0, n), or 0 without drawing from rng when n is not positive, which avoids a
  // division by zero.
  int Pick(int n) { return n <= 0 ? 0 : (int)(rng() % (unsigned)n); }

  // The small ranges are deliberate pressure on the keys: 6 values of k and 5 texts allow 30
  // pairs, so collisions are frequent.
  Row RandomRow() {
    Row r;
    r.k = Pick(6);
    r.s = kTexts[Pick(5)];
    r.v = Pick(100);
    return r;
  }

  // Makes one random change to model and view alike and returns its description for failure
  // messages. Of ten draws, two insert, one removes, three change a key cell, one changes v, one
  // assigns a row and two insert copies.
  std::string Step() {
    int n = (int)model->rows.size();
    int what = n == 0 ? 0 : Pick(10);
    // Beyond 24 rows, fresh insertions turn into removals to hold the size down; copies of own
    // rows may still add to it.
    if (n > 24 && what <= 1) what = 2;
    char buf[96];
    if (what <= 1) {
      Row r = RandomRow();
      int pos = Pick(n + 1);
      model->Insert(pos, r);
      view.InsertAt(pos, Make(r));
      snprintf(buf, sizeof buf, "insert %d,%s at %d", r.k, r.s.c_str(), pos);
    } else if (what == 2) {
      int pos = Pick(n);
      // One to three rows, never past the end: at pos = n - 1 the count is 1.
      int count = 1 + Pick(std::min(3, n - pos));
      model->Remove(pos, count);
      view.RemoveAt(pos, count);
      snprintf(buf, sizeof buf, "remove %d x%d", pos, count);
    } else if (what <= 5) {  // a key cell, often onto another row's key
      int r = Pick(n);
      int col = Pick(2);
      Row value = Pick(2) ? model->rows[(size_t)Pick(n)] : RandomRow();
      if (Pick(6) == 0) value = model->rows[(size_t)r];  // its own value
      model->SetCell(r, col, value);
      if (col == 0)
        pK(view[r]) = value.k;
      else
        pS(view[r]) = value.s.c_str();
      snprintf(buf, sizeof buf, "cell %d.%d = %d,%s", r, col, value.k, value.s.c_str());
    } else if (what == 6) {
      int r = Pick(n);
      Row value = RandomRow();
      model->SetCell(r, 2, value);
      pV(view[r]) = value.v;
      snprintf(buf, sizeof buf, "cell %d.v", r);
    } else if (what == 7) {  // whole rows, also from the view itself
      int r = Pick(n);
      if (Pick(2)) {
        int src = Pick(n);
        // Copied by value, because changing the model may erase or shift the source row.
        Row copy = model->rows[(size_t)src];
        model->SetRow(r, copy);
        view[r] = view[src];
        snprintf(buf, sizeof buf, "row %d = row %d", r, src);
      } else {
        Row value = RandomRow();
        // Half the time k stays, so views keyed on k alone also get assignments that leave the key
        // unchanged.
        if (Pick(2)) value.k = model->rows[(size_t)r].k;
        model->SetRow(r, value);
        view[r] = Make(value);
        snprintf(buf, sizeof buf, "row %d = %d,%s", r, value.k, value.s.c_str());
      }
    } else {  // insert a copy of one of the view's own rows
      int src = Pick(n);
      int pos = Pick(n + 1);
      Row copy = model->rows[(size_t)src];
      // Where keys are unique the copy finds its own source row and changes nothing; elsewhere it
      // adds a duplicate.
      model->Insert(pos, copy);
      view.InsertAt(pos, view[src]);
      snprintf(buf, sizeof buf, "insert row %d at %d", src, pos);
    }
    return buf;
  }

  std::mt19937 rng;
  std::unique_ptr<Model> model;
  c4_View data, map, view;
};

// The seed fixes the whole sequence, so a failure message with case, seed and step is enough to
// repeat it.
void RunModel(const Case& c, unsigned seed, int steps) {
  Harness h(c, seed);
  for (int step = 0; step < steps; ++step) {
    std::string did = h.Step();
    std::string where = std::string(c.name) + ", seed " + std::to_string(seed) + ", step " +
                        std::to_string(step) + ": " + did;
    ASSERT_EQ(Text(h.model->rows), Text(h.view)) << where;
    ASSERT_EQ(Text(h.model->rows), Text(h.data)) << where;
    h.model->Check(h.map);
    // A failed ASSERT inside Check returns only from Check, so the failure is picked up here, with
    // the step that led to it.
    ASSERT_FALSE(::testing::Test::HasFatalFailure()) << where;
    // Random keys try both hits and misses; the key row carries k and s but no v.
    for (int k = 0; k < 3; ++k) {
      Row key = h.RandomRow();
      c4_StandaloneRow row;
      pK(row) = key.k;
      pS(row) = key.s.c_str();
      ASSERT_EQ(h.model->Lookup(key), Narrow(h.view, row))
          << where << ", look-up " << key.k << "," << key.s;
    }
  }
}

TEST(KeyedModelTest, RandomChanges) {
  for (const Case& c : Cases())
    for (unsigned seed = 1; seed <= 4; ++seed) {
      RunModel(c, seed, 400);
      // RunModel's own ASSERTs leave only RunModel; without this, the remaining seeds and cases
      // would still run.
      if (HasFatalFailure()) return;
    }
}

}  // namespace
