// Hashed views: the key hash on either byte order, the map a view starts
// with, replacing and re-keying rows, growth and shrinking, stored maps
// reused, damaged maps rebuilt, maps changed behind the viewer's back, and
// the refusals.

#include "engine/derived/hash.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/storage.h"
#include "tests/counting_viewer.h"
#include "tests/derived_rows.h"

using namespace derived_rows;

namespace {

const c4_IntProp pH("_H");
const c4_IntProp pR("_R");

// The slots of a map view: "." empty, "x" deleted, else row:hash, and the
// control row as [polynomial/deleted].
std::string MapText(const c4_View& map) {
  std::string out;
  int n = map.GetSize();
  for (int i = 0; i < n; ++i) {
    int r = pR(map[i]);
    int h = pH(map[i]);
    if (i > 0) out += " ";
    if (i == n - 1)
      out += "[" + std::to_string(h) + "/" + std::to_string(r) + "]";
    else if (r < 0)
      out += h == 0 ? "." : "x";
    else
      out += std::to_string(r);
  }
  return out;
}

// The narrowed range of view v for key: "first+count", or "none".
std::string Narrow(const c4_View& v, const c4_RowRef& key) {
  int pos = 0;
  int n = v.GetSize();
  if (!v.Sequence()->NarrowSearch(&key, pos, n)) return "none";
  return std::to_string(pos) + "+" + std::to_string(n);
}

// Every slot row named once, the named rows' hashes the hash of their key,
// the deleted count right and one slot empty.
void ExpectSoundMap(const c4_View& data, const c4_View& map, bool twoThirds = true) {
  int slots = map.GetSize() - 1;
  ASSERT_GE(slots, 4);
  ASSERT_EQ(0, slots & (slots - 1));
  EXPECT_EQ(c4_HashViewer::Polynomial(slots), (int)pH(map[slots]));
  std::vector<int> seen((size_t)data.GetSize(), 0);
  int deleted = 0, empty = 0;
  for (int i = 0; i < slots; ++i) {
    int r = pR(map[i]);
    if (r < 0) {
      (pH(map[i]) == 0 ? empty : deleted)++;
      continue;
    }
    ASSERT_LT(r, data.GetSize());
    ++seen[(size_t)r];
  }
  for (int r = 0; r < data.GetSize(); ++r) EXPECT_EQ(1, seen[(size_t)r]) << "row " << r;
  EXPECT_EQ(deleted, (int)pR(map[slots]));
  EXPECT_GE(empty, 1);
  if (twoThirds) {
    EXPECT_LT(3 * (data.GetSize() + deleted), 2 * slots) << "at most two thirds used";
  }
}

TEST(HashTest, KeyHashesAreFixedOnEitherByteOrder) {
  // Key values as little-endian bytes, and the hash every host must give.
  struct Case {
    const char* name;
    const char* types;
    std::vector<std::vector<uint8_t>> values;
    int32_t hash;
  };
  auto text = [](const std::string& s) {
    std::vector<uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
  };
  const std::string longA(250, 'a');
  const std::string longB = std::string(120, 'a') + "b" + std::string(129, 'a');
  const Case cases[] = {
      {"I 0", "I", {{0, 0, 0, 0}}, 4},
      {"I 1", "I", {{1, 0, 0, 0}}, -1686686369},
      {"I -1", "I", {{0xff, 0xff, 0xff, 0xff}}, -1357143280},
      {"I 0x12345678", "I", {{0x78, 0x56, 0x34, 0x12}}, -349714756},
      {"L 1<<40", "L", {{0, 0, 0, 0, 0, 1, 0, 0}}, -721379967},
      {"F 1.5", "F", {{0, 0, 0xc0, 0x3f}}, 192000635},
      {"D -2.25", "D", {{0, 0, 0, 0, 0, 0, 2, 0xc0}}, 1999950},
      {"S abc", "S", {text("abc")}, 1540938212},
      {"S empty", "S", {text("")}, 1},
      {"B 01 02 03", "B", {{1, 2, 3}}, 1000900227},
      {"B empty: no bytes, hash 0 becomes -1", "B", {{}}, -1},
      {"I 7, S x", "IS", {{7, 0, 0, 0}, text("x")}, 1817271826},
      {"S 250 a's", "S", {text(longA)}, -1117013838},
      {"S 250 differing in the middle", "S", {text(longB)}, -1117013838},
  };
  for (const Case& c : cases) {
    std::vector<c4_Bytes> little, big;
    for (const auto& v : c.values) little.emplace_back(v.data(), (int)v.size());
    std::vector<std::vector<uint8_t>> swapped = c.values;
    for (size_t i = 0; i < swapped.size(); ++i)
      if (strchr("ILFD", c.types[i]) != nullptr) std::reverse(swapped[i].begin(), swapped[i].end());
    for (const auto& v : swapped) big.emplace_back(v.data(), (int)v.size());
    int n = (int)little.size();
    EXPECT_EQ(c.hash, c4_HashViewer::HashValues(n, c.types, little.data(), false)) << c.name;
    EXPECT_EQ(c.hash, c4_HashViewer::HashValues(n, c.types, big.data(), true))
        << c.name << " on big-endian";
  }
}

TEST(HashTest, TheHostsOwnValuesHashAsTheTableSays) {
  // The map of one row of each type, built on this host, holds the hashes
  // of the table above.
  c4_LongProp pL("l");
  c4_DoubleProp pD("d");
  struct Case {
    c4_View data;
    int32_t hash;
  };
  c4_View i = Ints(pA, {0x12345678});
  c4_View l(pL);
  c4_StandaloneRow lr;
  pL(lr) = (int64_t)1 << 40;
  l.Append(lr);
  c4_View d(pD);
  c4_StandaloneRow dr;
  pD(dr) = -2.25;
  d.Append(dr);
  c4_View s(pB);
  s.Append(pB["abc"]);
  for (const Case& c :
       {Case{i, -349714756}, Case{l, -721379967}, Case{d, 1999950}, Case{s, 1540938212}}) {
    c4_View map;
    c4_View h = c.data.Hash(map);
    int slot = -1;
    for (int k = 0; k < map.GetSize() - 1; ++k)
      if ((int)pR(map[k]) == 0) slot = k;
    ASSERT_GE(slot, 0);
    EXPECT_EQ(c.hash, (int)pH(map[slot]));
    EXPECT_EQ(~c.hash & 3, slot) << "the first probe of a 4-slot map";
  }
}

TEST(HashTest, AnEmptyViewGetsFourSlotsAndTheControlRow) {
  c4_View data = Props({&pA, &pB});
  c4_View map;
  c4_View h = data.Hash(map);
  EXPECT_EQ(". . . . [7/0]", MapText(map));
  EXPECT_EQ("a,b", Names(h));
  EXPECT_EQ("_H,_R", Names(map));
  EXPECT_EQ(nullptr, KeyedViewRefusal(h));
}

TEST(HashTest, InsertingAnExistingKeyReplacesThatRow) {
  c4_View data = View(pA, pB, {{1, "one"}, {2, "two"}});
  c4_View map;
  c4_View h = data.Hash(map);
  h.InsertAt(0, Row(pA, 2, pB, "deux"));
  EXPECT_EQ("1,one 2,deux", Dump(h));
  h.InsertAt(1, Row(pA, 3, pB, "trois"));
  EXPECT_EQ("1,one 3,trois 2,deux", Dump(data)) << "a new key goes where it is inserted";
  h.Append(Row(pA, 1, pB, "un"));
  EXPECT_EQ("1,un 3,trois 2,deux", Dump(data));
  ExpectSoundMap(data, map);
  EXPECT_EQ("1+1", Narrow(h, pA[3]));
  EXPECT_EQ("none", Narrow(h, pA[4]));
  EXPECT_EQ("0+3", Narrow(h, pB["un"])) << "a key row without the key property: scan";
  c4_StandaloneRow wrongType;
  c4_StringProp("a")(wrongType) = "3";
  EXPECT_EQ("0+3", Narrow(h, wrongType)) << "the key property with another type: scan";
}

TEST(HashTest, AKeyChangeOntoAnotherKeyRemovesThatRow) {
  c4_View data = View(pA, pB, {{1, "one"}, {2, "two"}, {3, "three"}});
  c4_View map;
  c4_View h = data.Hash(map);
  pA(h[2]) = 1;
  EXPECT_EQ("2,two 1,three", Dump(h));
  ExpectSoundMap(data, map);
  pA(h[0]) = 1;  // onto a later row
  EXPECT_EQ("1,two", Dump(h));
  ExpectSoundMap(data, map);
  EXPECT_EQ("0+1", Narrow(h, pA[1]));
}

TEST(HashTest, SettingAKeyToItsValueChangesNothing) {
  c4_View data = View(pA, pB, {{1, "one"}, {2, "two"}});
  c4_View map;
  c4_View h = data.Hash(map);
  std::string before = MapText(map);
  pA(h[1]) = 2;
  EXPECT_EQ(before, MapText(map));
  EXPECT_EQ("1,one 2,two", Dump(data));
  pB(h[1]) = "zwei";  // not a key: the map stays
  EXPECT_EQ(before, MapText(map));
  EXPECT_EQ("1,one 2,zwei", Dump(data));
}

TEST(HashTest, WholeRowAssignmentWithSeveralKeys) {
  // Assigned cell by cell, the key (2,1) on the way to (2,2) would remove
  // the row that has it.
  c4_View data;
  data.AddColumn(pA);
  data.AddColumn(pC);
  data.AddColumn(pB);
  auto row = [](int a, int c, const char* b) {
    c4_StandaloneRow r;
    pA(r) = a;
    pC(r) = c;
    pB(r) = b;
    return r;
  };
  for (auto r : {row(1, 1, "p"), row(2, 1, "q"), row(2, 2, "r")}) data.Append(r);
  c4_View map;
  c4_View h = data.Hash(map, 2);
  h[0] = row(2, 2, "s");
  EXPECT_EQ("2,2,s 2,1,q", Dump(h));
  ExpectSoundMap(data, map);
}

TEST(HashTest, GrowsAtTwoThirdsAndShrinksBelowAThird) {
  c4_View data = Props({&pA});
  c4_View map;
  c4_View h = data.Hash(map);
  std::vector<std::pair<int, int>> growth;  // rows, slots
  for (int k = 0; k < 43; ++k) {
    h.Append(pA[k * 7]);
    int slots = map.GetSize() - 1;
    if (growth.empty() || growth.back().second != slots) growth.push_back({h.GetSize(), slots});
  }
  // At two thirds, to the power of two above twice the rows.
  EXPECT_EQ(
      (std::vector<std::pair<int, int>>{{1, 4}, {3, 8}, {6, 16}, {11, 32}, {22, 64}, {43, 128}}),
      growth);
  ExpectSoundMap(data, map);
  h.RemoveAt(0);
  EXPECT_EQ(129, map.GetSize()) << "42 rows: a third of 128 slots";
  h.RemoveAt(0);
  EXPECT_EQ(65, map.GetSize()) << "less than a third full: the next removal shrinks first";
  ExpectSoundMap(data, map);
  while (h.GetSize() > 10) h.RemoveAt(h.GetSize() / 2);
  EXPECT_EQ(33, map.GetSize());
  h.RemoveAt(0, 9);
  EXPECT_EQ(5, map.GetSize()) << "several rows at once: one shrink afterwards";
  ExpectSoundMap(data, map);
  EXPECT_EQ(1, h.GetSize());
  EXPECT_EQ("0+1", Narrow(h, pA[(int)pA(data[0])]));
  EXPECT_EQ("none", Narrow(h, pA[1]));
}

TEST(HashTest, KeyChangesKeepAnEmptySlot) {
  // Each key change leaves a deleted slot behind; the growth check after it
  // rebuilds the map before the deleted and used slots fill two thirds.
  c4_View data = Ints(pA, {0, 1, 2, 3, 4});
  c4_View map;
  c4_View h = data.Hash(map);
  for (int k = 0; k < 200; ++k) {
    pA(h[k % 5]) = 1000 + k;
    ExpectSoundMap(data, map);
  }
  for (int r = 0; r < 5; ++r) EXPECT_EQ(std::to_string(r) + "+1", Narrow(h, pA[(int)pA(data[r])]));
}

TEST(HashTest, LongKeysDifferingInTheMiddle) {
  const std::string a = std::string(150, 'x') + "A" + std::string(150, 'y');
  const std::string b = std::string(150, 'x') + "B" + std::string(150, 'y');
  c4_View data(pB);
  c4_View map;
  c4_View h = data.Hash(map);
  h.Append(pB[a.c_str()]);
  h.Append(pB[b.c_str()]);
  EXPECT_EQ(2, h.GetSize()) << "equal hashes, yet different keys";
  int hashes[2] = {0, 0};
  for (int k = 0; k < map.GetSize() - 1; ++k)
    if ((int)pR(map[k]) >= 0) hashes[(int)pR(map[k])] = pH(map[k]);
  EXPECT_EQ(hashes[0], hashes[1]);
  EXPECT_EQ("0+1", Narrow(h, pB[a.c_str()]));
  EXPECT_EQ("1+1", Narrow(h, pB[b.c_str()]));
  const std::string c = std::string(150, 'x') + "C" + std::string(150, 'y');
  EXPECT_EQ("none", Narrow(h, pB[c.c_str()]));
}

// A datafile with a hashed view whose map lies beside the data.
struct StoredHash {
  const char* file = "hash_test.db";
  StoredHash() { unlink(file); }
  ~StoredHash() { unlink(file); }
};

TEST(HashTest, AReopenedStoredMapIsUsedWithoutRebuilding) {
  StoredHash f;
  std::string stored;
  {
    c4_Storage st(f.file, 1);
    st.SetLayout("data[a:I,b:S],map[_H:I,_R:I]");
    c4_View data = st.View("data");
    c4_View map = st.View("map");
    c4_View h = data.Hash(map);
    for (int k = 0; k < 20; ++k) h.Append(Row(pA, k, pB, "v"));
    h.RemoveAt(3);
    h.RemoveAt(7);  // deleted slots: a rebuild would clear them
    stored = MapText(map);
    ASSERT_NE(std::string::npos, stored.find('x'));
    ASSERT_TRUE(st.Commit());
  }
  c4_Storage st(f.file, 0);
  c4_View data = st.View("data");
  c4_View map = st.View("map");
  c4_View h = data.Hash(map);
  EXPECT_EQ(stored, MapText(map));
  EXPECT_EQ(nullptr, KeyedViewRefusal(h));
  EXPECT_EQ("4+1", Narrow(h, pA[5]));
  EXPECT_EQ("none", Narrow(h, pA[3]));
  h.Append(Row(pA, 100, pB, "new"));
  EXPECT_EQ(19, h.GetSize());
  ExpectSoundMap(data, map);
}

TEST(HashTest, ADamagedStoredMapIsRebuilt) {
  c4_View data = Ints(pA, {10, 11, 12, 13, 14, 15});
  c4_View fresh;
  data.Hash(fresh);
  const std::string good = MapText(fresh);
  ASSERT_EQ(". 4 1 . 3 0 . . . . . . . . 5 2 [19/0]", good);
  struct Case {
    const char* name;
    void (*damage)(c4_View& map);
  };
  const Case cases[] = {
      {"a zero polynomial", [](c4_View& m) { pH(m[m.GetSize() - 1]) = 0; }},
      {"a wrong polynomial", [](c4_View& m) { pH(m[m.GetSize() - 1]) = 5; }},
      {"a row too many", [](c4_View& m) { m.InsertAt(0, m[0]); }},
      {"a row too few", [](c4_View& m) { m.RemoveAt(0); }},
      {"a slot naming a row that does not exist",
       [](c4_View& m) {
         for (int i = 0; i < m.GetSize() - 1; ++i)
           if ((int)pR(m[i]) >= 0) pR(m[i]) = 6;
       }},
      {"a negative row",
       [](c4_View& m) {
         for (int i = 0; i < m.GetSize() - 1; ++i)
           if ((int)pR(m[i]) == 2) pR(m[i]) = -7;
       }},
      {"a row named twice",
       [](c4_View& m) {
         for (int i = 0; i < m.GetSize() - 1; ++i)
           if ((int)pR(m[i]) == 2) pR(m[i]) = 3;
       }},
      {"a wrong deleted count", [](c4_View& m) { pR(m[m.GetSize() - 1]) = 3; }},
      {"a negative deleted count", [](c4_View& m) { pR(m[m.GetSize() - 1]) = -9; }},
      {"no empty slot",
       [](c4_View& m) {
         int deleted = 0;
         for (int i = 0; i < m.GetSize() - 1; ++i)
           if ((int)pR(m[i]) < 0) {
             pH(m[i]) = -1;
             ++deleted;
           }
         pR(m[m.GetSize() - 1]) = deleted;
       }},
      {"an odd slot state",
       [](c4_View& m) {
         for (int i = 0; i < m.GetSize() - 1; ++i)
           if ((int)pR(m[i]) < 0) pH(m[i]) = 77;
       }},
      {"a wrong hash",
       [](c4_View& m) {
         for (int i = 0; i < m.GetSize() - 1; ++i)
           if ((int)pR(m[i]) == 4) pH(m[i]) = pH(m[i]) + 1;
       }},
      {"two used slots exchanged",
       [](c4_View& m) {
         int a = -1, b = -1;
         for (int i = 0; i < m.GetSize() - 1; ++i)
           if ((int)pR(m[i]) == 1)
             a = i;
           else if ((int)pR(m[i]) == 5)
             b = i;
         c4_StandaloneRow ra(m[a]), rb(m[b]);
         m[a] = rb;
         m[b] = ra;
       }},
      {"a used slot with hash 0",
       [](c4_View& m) {
         for (int i = 0; i < m.GetSize() - 1; ++i)
           if ((int)pR(m[i]) == 1) pH(m[i]) = 0;
       }},
  };
  auto withHashes = [](const c4_View& m) {
    std::string out;
    for (int i = 0; i < m.GetSize(); ++i)
      out += std::to_string((int)pR(m[i])) + ":" + std::to_string((int)pH(m[i])) + " ";
    return out;
  };
  const std::string goodHashes = withHashes(fresh);
  for (const Case& c : cases) {
    c4_View map = fresh.DeepCopy();
    c.damage(map);
    c4_View h = data.Hash(map);
    EXPECT_EQ(good, MapText(map)) << c.name;
    EXPECT_EQ(goodHashes, withHashes(map)) << c.name;
    for (int r = 0; r < 6; ++r)
      EXPECT_EQ(std::to_string(r) + "+1", Narrow(h, pA[10 + r])) << c.name;
  }

  // Properties of another type cannot hold a map: refused.
  c4_View textMap(c4_StringProp("_H"));
  c4_View refused = data.Hash(textMap);
  ASSERT_NE(nullptr, KeyedViewRefusal(refused));
  EXPECT_STREQ("hash map properties _H and _R must be integers", KeyedViewRefusal(refused));
  EXPECT_EQ(6, refused.GetSize());
  EXPECT_EQ("0+6", Narrow(refused, pA[12]));
  refused.Append(pA[99]);
  pA(refused[0]) = 5;
  EXPECT_EQ("10 11 12 13 14 15", Dump(data));
}

TEST(HashTest, MapsChangedBehindTheViewersBackStayInsideBothViews) {
  // Random writes into the map and the data, then every operation through
  // the view: nothing may be read or written outside the views (the
  // sanitizer build checks), and look-ups name rows that exist.
  std::mt19937 rng(7);
  auto pick = [&](int n) { return n <= 0 ? 0 : (int)(rng() % (unsigned)n); };
  for (int round = 0; round < 60; ++round) {
    c4_View data = Ints(pA, {});
    c4_View map;
    c4_View h = data.Hash(map);
    for (int k = 0; k < 30; ++k) h.Append(pA[pick(50)]);
    for (int step = 0; step < 40; ++step) {
      switch (pick(6)) {
        case 0: {  // a map cell
          int slot = pick(map.GetSize());
          const int values[] = {-1, 0, 1, 29, 30, 1000, -5, pick(1 << 30)};
          (pick(2) ? pR : pH)(map[slot]) = values[pick(8)];
          break;
        }
        case 1:  // map rows
          if (pick(2))
            map.RemoveAt(pick(map.GetSize()));
          else
            map.InsertAt(pick(map.GetSize() + 1), map[pick(map.GetSize())]);
          break;
        case 2:  // the data directly
          if (pick(2) && data.GetSize() > 0)
            data.RemoveAt(pick(data.GetSize()));
          else
            data.InsertAt(pick(data.GetSize() + 1), pA[pick(50)]);
          break;
        case 3:
          h.InsertAt(pick(h.GetSize() + 1), pA[pick(50)]);
          break;
        case 4:
          if (h.GetSize() > 0) h.RemoveAt(pick(h.GetSize()));
          break;
        default:
          if (h.GetSize() > 0) pA(h[pick(h.GetSize())]) = pick(50);
          break;
      }
      int key = pick(50);
      int pos = 0, n = h.GetSize();
      if (h.Sequence()->NarrowSearch(&pA[key], pos, n)) {
        ASSERT_GE(pos, 0);
        ASSERT_LE(pos + n, h.GetSize());
      }
    }
  }
}

// A map changed directly may name rows past the data's end; changes
// through the view keep such names in range of nothing (no wrap-around), and
// an appended row that takes such a number is found where the map says.
TEST(HashTest, SlotsNamingRowsPastTheEndAfterADirectChange) {
  for (const int32_t past : {3, INT32_MAX}) {
    SCOPED_TRACE(past);
    c4_View data = Ints(pA, {1, 2, 3});
    c4_View map;
    c4_View h = data.Hash(map);
    int slot = 0;
    while (pR(map[slot]) != 0) ++slot;
    pR(map[slot]) = past;  // under key 1's hash; row 0 is in no slot now
    h.InsertAt(0, pA[9]);  // renumbers every slot at or after row 0
    EXPECT_EQ(past == INT32_MAX ? past : past + 1, (int)pR(map[slot]));
    h.Append(pA[1]);  // row 4: the slot names it when past was 3
    EXPECT_EQ("9 1 2 3 1", Dump(data));
    int pos = 0, n = h.GetSize();
    ASSERT_TRUE(h.Sequence()->NarrowSearch(&pA[1], pos, n));
    ASSERT_EQ(1, n);
    EXPECT_EQ(1, (int)pA(data[pos])) << "a look-up names a row with the key";
  }
}

TEST(HashTest, RowsChangedDirectlyAreScannedUntilTheNextChangeThroughTheView) {
  c4_View data = Ints(pA, {1, 2, 3});
  c4_View map;
  c4_View h = data.Hash(map);
  data.Append(pA[4]);  // not through the view: the map does not know it
  EXPECT_EQ("0+4", Narrow(h, pA[4]));
  EXPECT_EQ("0+4", Narrow(h, pA[2])) << "not trusted for any key while out of step";
  h.Append(pA[5]);  // the next change through the view makes the map again
  EXPECT_EQ("3+1", Narrow(h, pA[4]));
  EXPECT_EQ("4+1", Narrow(h, pA[5]));
  ExpectSoundMap(data, map);
}

TEST(HashTest, KeyedViewsFollowARestructuredDataView) {
  // The data view's columns reordered underneath the views: cells are
  // found by property, and keys with them.
  c4_Storage st;
  st.SetLayout("data[a:I,b:S],map[_H:I,_R:I]");
  c4_View data = st.View("data");
  for (int k = 1; k <= 3; ++k) data.Append(Row(pA, k, pB, k == 2 ? "two" : "x"));
  c4_View map = st.View("map");
  c4_View h = data.Hash(map);
  c4_View o = data.Ordered();
  c4_View ro = data.ReadOnly();
  st.SetLayout("data[b:S,a:I],map[_H:I,_R:I]");
  for (const c4_View& v : {h, o, ro}) EXPECT_EQ("1,x 2,two 3,x", Dump(v));
  EXPECT_EQ("1+1", Narrow(h, pA[2]));
  EXPECT_EQ("1+1", Narrow(o, pA[2]));
  pB(h[1]) = "deux";
  pA(h[2]) = 2;  // onto row 1's key
  EXPECT_EQ("1,x 2,x", Dump(h));
  EXPECT_EQ("x,1 x,2", Dump(data));
}

TEST(HashTest, AMapLargerThanThePolynomialTableIsRefused) {
  // 2^15 x 2^15 rows, computed rather than stored: more than the largest
  // map can hold.
  c4_View side = Ints(pA, std::vector<int>(1 << 15, 1));
  c4_View other = Ints(pC, {0});
  other.SetSize(1 << 15);
  c4_View huge = side.Product(other);
  ASSERT_EQ(1 << 30, huge.GetSize());
  c4_View map;
  c4_View h = huge.Hash(map);
  EXPECT_STREQ("too many rows for a hashed view", KeyedViewRefusal(h));
  EXPECT_EQ(0, map.GetSize()) << "nothing made";
  EXPECT_EQ(1 << 30, h.GetSize()) << "the rows are still shown";
  EXPECT_EQ("0+1073741824", Narrow(h, pA[1]));
}

TEST(HashTest, AtTheLargestMapChangesThatWouldFillItAreRefused) {
  // With the largest map lowered to 16 slots: growth stops there; rows are
  // still taken while the map keeps an empty slot, then refused.
  const int old = c4_HashViewer::SetSlotLimit(16);
  c4_View data = Props({&pA, &pB});
  c4_View map;
  c4_View h = data.Hash(map);
  for (int k = 0; k < 40; ++k) h.Append(pA[k]);
  EXPECT_EQ(17, map.GetSize());
  EXPECT_EQ(15, h.GetSize()) << "one slot stays empty";
  for (int k = 0; k < 15; ++k) EXPECT_EQ(std::to_string(k) + "+1", Narrow(h, pA[k])) << k;
  EXPECT_EQ("none", Narrow(h, pA[99]));
  pA(h[3]) = 77;  // a key change may take the last empty slot: refused
  EXPECT_EQ(3, (int)pA(h[3]));
  pB(h[3]) = "fine";  // other cells change as usual
  EXPECT_EQ("fine", std::string((const char*)pB(data[3])));
  h.InsertAt(0, pA[4]);  // replacing takes no slot
  EXPECT_EQ(15, h.GetSize());
  c4_View tooMany = Ints(pA, std::vector<int>(16, 0));
  c4_View other;
  EXPECT_STREQ("too many rows for a hashed view", KeyedViewRefusal(tooMany.Hash(other)));
  c4_HashViewer::SetSlotLimit(old);
}

TEST(HashTest, TheMapMustBeAViewOfItsOwn) {
  c4_View data = Ints(pA, {1, 2});
  c4_View h = data.Hash(data);
  EXPECT_STREQ("hash map must be a view of its own", KeyedViewRefusal(h));
  EXPECT_EQ("1 2", Dump(data));
  c4_View readOnly = c4_View().ReadOnly();
  EXPECT_STREQ("hash map view takes no changes", KeyedViewRefusal(data.Hash(readOnly)));
}

// The viewer empties and refills its map: a map computed from other views
// would pass that on to its sources (the data view itself, when the map is
// a projection or a range of it) and wipe their rows. Only a view with rows
// of its own can be a map.
TEST(HashTest, AMapComputedFromOtherViewsIsRefused) {
  c4_View data = View(pA, pB, {{1, "one"}, {2, "two"}, {3, "three"}});
  c4_View other = Ints(pA, {7, 8});
  const struct {
    c4_View map;
    const char* refusal;
  } cases[] = {
      {data.Project(c4_View(pA)), "hash map must be a view of its own"},
      {data.Sort(), "hash map must be a view of its own"},
      {data.Slice(0, -1, 1), "hash map view takes no changes"},
      {other.Pair(data), "hash map view takes no changes"},
      {c4_View().Project(c4_View(pH)), "hash map must be a view of its own"},
  };
  for (const auto& c : cases) {
    c4_View h = data.Hash(c.map);
    EXPECT_STREQ(c.refusal, KeyedViewRefusal(h));
    h.Append(Row(pA, 4, pB, "four"));
    EXPECT_EQ("1,one 2,two 3,three", Dump(data));
    EXPECT_EQ(2, data.NumProperties()) << "no map columns added to the data";
    EXPECT_EQ("7 8", Dump(other));
  }
}

// A data view that drops insertions (a slice with a step) takes none
// through the hashed view either: the map would otherwise name a row for a
// key the data never got, shift rows that did not move and count one row
// more than the data has, so that rows then added directly would go
// unnoticed.
TEST(HashTest, DataThatDropsInsertionsTakesNoneThroughTheView) {
  c4_View data = Ints(pA, {1, 2, 3, 4, 5});
  c4_View map;
  c4_View h = data.Slice(0, -1, 2).Hash(map);
  EXPECT_EQ(0, h.Takes());
  h.InsertAt(0, pA[9]);
  EXPECT_EQ("1 2 3 4 5", Dump(data));
  data.Append(pA[6]);
  data.Append(pA[7]);
  EXPECT_EQ("1 3 5 7", Dump(h));
  EXPECT_EQ(1, h.Find(pA[3]));
  EXPECT_EQ(3, h.Find(pA[7]));
  EXPECT_EQ(-1, h.Find(pA[9]));
}

// The reverse: a data view that shows the map's own rows (a read-only
// view, a range or a sort of it) would lose them when the map is made. The
// view is refused, and the rows stay.
TEST(HashTest, DataShowingTheMapsRowsIsRefused) {
  c4_View map;
  map.AddColumn(pH);
  map.AddColumn(pR);
  for (int h : {3, 1, 2}) map.Append(pH[h]);
  const c4_View datas[] = {map.ReadOnly(), map.Slice(0, -1, 1), map.Slice(0, 3, 1), map.Sort(),
                           map.Project(c4_View(pH))};
  for (const c4_View& data : datas) {
    c4_View h = data.Hash(map);
    EXPECT_STREQ("hash map must be a view of its own", KeyedViewRefusal(h));
    EXPECT_EQ(3, map.GetSize());
    EXPECT_EQ(3, (int)pH(map[0]));
  }
  const c4_IntProp pI("_I");
  c4_View index = Ints(pI, {2, 0, 1});
  c4_View x = index.ReadOnly().Indexed(index, c4_View(pI), true);
  EXPECT_STREQ("index map must be a view of its own", KeyedViewRefusal(x));
  EXPECT_EQ("2 0 1", Dump(index));
}

// Making a map empties its view: a view holding other properties holds
// other data, and is refused as a map.
TEST(HashTest, AMapWithOtherPropertiesIsRefused) {
  c4_View data = Ints(pA, {1, 2});
  c4_View rows = View(pA, pB, {{7, "seven"}, {8, "eight"}});
  EXPECT_STREQ("hash map must have only the properties _H and _R",
               KeyedViewRefusal(data.Hash(rows)));
  EXPECT_STREQ("index map must have only one property",
               KeyedViewRefusal(data.Indexed(rows, c4_View(pA), false)));
  EXPECT_EQ("7,seven 8,eight", Dump(rows));
}

TEST(HashTest, AKeyColumnOfAnotherTypeReadsAsTheDefault) {
  c4_View data, map, h;
  {
    c4_Storage st;
    st.SetLayout("v[a:I,b:S]");
    data = st.View("v");
    for (int k = 0; k < 3; ++k) data.Append(Row(pA, k, pB, "x"));
    h = data.Hash(map);
  }  // the storage lets go of v: its rows stay, its columns go
  c4_StringProp textA("a");
  c4_StandaloneRow row;
  textA(row) = "7";
  pB(row) = "y";
  data.InsertAt(1, row);
  // An insertion through the view makes the map again; its row, with the
  // default key as well, replaces the row the map names (the last one).
  h.InsertAt(0, pB["z"]);
  EXPECT_EQ(4, h.GetSize());
  EXPECT_EQ("z", std::string((const char*)pB(data[3])));
  EXPECT_EQ("3+1", Narrow(h, pA[0]));
  EXPECT_EQ("none", Narrow(h, pA[7]));
}

// A data view that keeps an order of its own (an ordered view) puts an
// inserted row at its key's place, moves a row whose key changes and
// replaces the row that had that key: the map is made again from where the
// rows went, so every key is found in the row that holds it.
TEST(HashTest, DataThatMovesItsRowsKeepsTheMapRight) {
  std::mt19937 rng(5);
  c4_View rows = View(pA, pB, {});
  c4_View data = rows.Ordered(1);
  c4_View map;
  c4_View h = data.Hash(map);
  auto text = [&] { return std::string(1, (char)('a' + rng() % 5)); };
  for (int step = 0; step < 300; ++step) {
    const int n = h.GetSize();
    const int what = (int)(rng() % 6);
    const int r = n > 0 ? (int)(rng() % (unsigned)n) : 0;
    if (what < 3 || n == 0) {
      h.InsertAt(r, Row(pA, (int)(rng() % 40), pB, text().c_str()));
    } else if (what == 3) {
      pA(h[r]) = (int)(rng() % 40);
    } else if (what == 4) {
      pB(h[r]) = text().c_str();
    } else {
      h.RemoveAt(r);
    }
    SCOPED_TRACE(step);
    for (int k = 0; k < h.GetSize(); ++k) {
      const int key = pA(data[k]);
      int pos = 0, count = h.GetSize();
      ASSERT_TRUE(h.Sequence()->NarrowSearch(&pA[key], pos, count)) << "row " << k;
      ASSERT_EQ(1, count) << "row " << k;
      ASSERT_EQ(k, pos) << "row " << k;
    }
    ExpectSoundMap(data, map);
  }
}

TEST(HashTest, AReadOnlyViewFindsRowsThroughTheHash) {
  c4_View data = View(pA, pB, {{5, "five"}, {6, "six"}, {7, "seven"}});
  c4_View map;
  c4_View ro = data.Hash(map).ReadOnly();
  EXPECT_EQ("2+1", Narrow(ro, pA[7]));
  EXPECT_EQ("none", Narrow(ro, pA[8]));
  EXPECT_EQ("0+3", Narrow(ro, pB["six"]));
  EXPECT_EQ("0+3", Narrow(data.ReadOnly(), pA[7])) << "a plain view cannot narrow";
}

TEST(HashTest, FindExaminesOnlyTheCandidateRows) {
  // Each keyed view wrapped in a viewer that counts the cells read through
  // it: Find reads one cell for a key the view holds and none for a missing
  // one. The data view wrapped the same way shows that the hashed look-up
  // itself reads no data row for a missing key either.
  struct Case {
    const char* name;
    c4_View (*make)(const c4_View& data, c4_View& map);
  };
  const Case cases[] = {
      {"hashed", [](const c4_View& d, c4_View& m) { return d.Hash(m); }},
      {"ordered", [](const c4_View& d, c4_View&) { return d.Ordered(); }},
      {"indexed", [](const c4_View& d, c4_View& m) { return d.Indexed(m, c4_View(pA), true); }},
      {"read-only of hashed", [](const c4_View& d, c4_View& m) { return d.Hash(m).ReadOnly(); }},
  };
  for (const Case& c : cases) {
    std::vector<int> keys;
    for (int k = 0; k < 1000; ++k) keys.push_back(3 * k);
    c4_View map;
    c4_View keyed = c.make(Ints(pA, keys), map);
    int reads = 0;
    c4_View counted(new CountingViewer(keyed, &reads));
    EXPECT_EQ(-1, counted.Find(pA[301])) << c.name;
    EXPECT_EQ(0, reads) << c.name;
    EXPECT_EQ(100, counted.Find(pA[300])) << c.name;
    EXPECT_EQ(1, reads) << c.name;
    EXPECT_EQ(-1, counted.Find(pA[300], 101)) << c.name << ": from a later row";
    EXPECT_EQ(1, reads) << c.name;
  }

  int dataReads = 0;
  c4_View data(new CountingViewer(Ints(pA, {1, 4, 9, 16}), &dataReads));
  c4_View map;
  c4_View h = data.Hash(map);
  dataReads = 0;
  EXPECT_EQ(-1, h.Find(pA[5]));
  EXPECT_EQ(0, dataReads);
  EXPECT_EQ(2, h.Find(pA[9]));
}

}  // namespace
