// Shared strings, byte buffers and 64-byte-unit arrays.

#include "engine/values.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The share count lives two bytes in front of the characters.
int ShareCount(const c4_String& s) { return ((const unsigned char*)s.Data())[-2]; }

// Strings of 255 bytes or more take their length from the text itself, by looking for the first
// NUL from byte 255 on. So 300 bytes with a NUL at 259 report 259, while a NUL at 100 lies before
// the scan and the length stays 300.
TEST(StringTest, LengthsAroundTheLongLengthCode) {
  struct Case {
    int built;     // bytes handed to the constructor
    int nulAt;     // position of a NUL inside them, or -1
    int expected;  // GetLength()
  };
  const Case cases[] = {
      {0, -1, 0},      {1, -1, 1},     {254, -1, 254},
      {255, -1, 255},  {256, -1, 256}, {300, 259, 259},  // a NUL past 255 ends a long string
      {300, 255, 255},                                   // ... also right at 255
      {100, 50, 100},   // a NUL below 255 leaves the stored length alone
      {300, 100, 300},  // ... also in a long string: only bytes from 255 count
  };
  for (const Case& c : cases) {
    std::string bytes(c.built, 'x');
    if (c.nulAt >= 0) bytes[c.nulAt] = 0;
    c4_String s(bytes.data(), c.built);
    EXPECT_EQ(c.expected, s.GetLength()) << c.built << "/" << c.nulAt;
    // The terminator is looked for at the built size, not at GetLength(), which is smaller when an
    // embedded NUL ends a long string early.
    EXPECT_EQ(0, s.Data()[c.built]) << "terminating NUL";
  }
}

// The count includes the base itself, so copies 0 to 253 bring it to 255. From copy 254 on the
// block is full, and the copy constructor duplicates the characters into a new block with a count
// of its own.
TEST(StringTest, ShareCountStopsAt255) {
  c4_String base("shared");
  std::vector<std::unique_ptr<c4_String>> copies;
  for (int i = 0; i < 300; ++i) copies.emplace_back(new c4_String(base));
  for (int i = 0; i < 254; ++i) EXPECT_EQ(base.Data(), copies[i]->Data()) << i;
  EXPECT_EQ(255, ShareCount(base));
  for (int i = 254; i < 300; ++i) {
    EXPECT_NE(base.Data(), copies[i]->Data()) << i;
    EXPECT_EQ(1, ShareCount(*copies[i]));
    EXPECT_STREQ("shared", copies[i]->Data());
  }
  // A copy of a full block made by assignment also gets its own block.
  c4_String assigned;
  assigned = base;
  EXPECT_NE(base.Data(), assigned.Data());
  // Dropping the copies gives back the 254 shares and leaves base as the only holder. The copies
  // with their own blocks must not touch this count.
  copies.clear();
  EXPECT_EQ(1, ShareCount(base));
  EXPECT_STREQ("shared", base.Data());
}

// Null, zero, negative and empty input all lead to one common block. Its count stays 0, so the
// limit of 255 holders never applies to it.
TEST(StringTest, EmptyStringsShareOneBlockThatIsNeverCounted) {
  c4_String a;
  const char* empty = a.Data();
  c4_String fromNull((const char*)nullptr);
  c4_String fromZero("abc", 0);
  c4_String fromNegative("abc", -5);
  c4_String fromChar('x', -1);
  c4_String fromEmpty("");
  for (const c4_String* s : {&fromNull, &fromZero, &fromNegative, &fromChar, &fromEmpty}) {
    EXPECT_EQ(empty, s->Data());
    EXPECT_TRUE(s->IsEmpty());
  }
  {
    std::vector<c4_String> many(1000, a);  // far past 255 holders
    for (const c4_String& s : many) EXPECT_EQ(empty, s.Data());
  }
  EXPECT_EQ(0, ShareCount(a));
  c4_String b("x");
  b.Empty();
  EXPECT_EQ(empty, b.Data());
}

TEST(StringTest, SelfAssignmentKeepsTheValue) {
  c4_String s("keep me");
  c4_String& alias = s;
  // The block has a single holder here. Releasing the old value before taking the new one would
  // free the very characters being assigned.
  s = alias;
  EXPECT_STREQ("keep me", s.Data());
  EXPECT_EQ(1, ShareCount(s));
  // The appended text is the target's own buffer, so it has to be read before the old block goes
  // away.
  s += alias;
  EXPECT_STREQ("keep mekeep me", s.Data());
}

TEST(StringTest, ConcatenationAndComparison) {
  c4_String a("abc"), b("DEF");
  EXPECT_STREQ("abcDEF", (a + b).Data());
  EXPECT_STREQ("abcxy", (a + "xy").Data());
  EXPECT_STREQ("xyabc", ("xy" + a).Data());
  EXPECT_STREQ("abc", (a + (const char*)nullptr).Data());
  // Both operands are shorter than 255 but the sum, 200 + 100 = 300, is not, so the result has to
  // switch to the long form of the length.
  c4_String joined = c4_String(std::string(200, 'a').c_str()) + std::string(100, 'b').c_str();
  EXPECT_EQ(300, joined.GetLength());

  EXPECT_TRUE(a == c4_String("abc"));
  EXPECT_FALSE(a == c4_String("abcd"));
  EXPECT_TRUE(a == "abc");
  EXPECT_TRUE(a != "abd");
  EXPECT_LT(a.CompareExact("abd"), 0);
  EXPECT_GT(a.CompareExact("ab"), 0);
  // Byte 0xe9 counts as 233 and sorts after 'a' (97). Read as a signed char it would be -23 and
  // the order would flip.
  EXPECT_LT(a.CompareExact("\xe9"), 0) << "bytes compare unsigned";
  EXPECT_EQ(0, a.CompareExact(a.Data()));
  EXPECT_EQ(0, c4_String("HeLLo").CompareCaseless("hello"));
  EXPECT_LT(c4_String("abc").CompareCaseless("ABD"), 0);
  EXPECT_GT(c4_String("\xe9").CompareCaseless("Z"), 0);
  EXPECT_NE(0, c4_String("\xc9").CompareCaseless("\xe9")) << "only ASCII letters fold";
}

// The form on plain texts that property and field names are matched by.
TEST(StringTest, CaselessComparisonOfPlainTexts) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // '[' and '{', like '@' and '`', differ by 0x20 just as an upper and lower case letter do, but
  // lie right outside the letter ranges. Folding by that bit alone would make them equal. A null
  // text compares as an empty one.
  const Case cases[] = {
      {"Name", "nAME", 0}, {"name", "names", -1}, {"names", "NAME", 1},  {"[", "{", -1},
      {"@", "`", -1},      {"\xc9", "\xe9", -1},  {nullptr, "", 0},      {"", nullptr, 0},
      {nullptr, "a", -1},  {"a", nullptr, 1},     {nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    int r = c4_String::CompareCaseless(c.a, c.b);
    // Only the sign of the result is compared, so its size is free: both -1 and -32 become -1.
    EXPECT_EQ(c.sign, (r > 0) - (r < 0)) << (c.a ? c.a : "null") << " ~ " << (c.b ? c.b : "null");
  }
}

TEST(StringTest, IndexOfPrefixAndCharacters) {
  c4_String s("a,b,c");
  EXPECT_EQ(1, s.IndexOf(','));
  EXPECT_EQ(-1, s.IndexOf(';'));
  EXPECT_EQ(-1, s.IndexOf(0));
  EXPECT_STREQ("a,", s.Prefix(2).Data());
  // Equal addresses show that a prefix covering all five characters takes a share of the block
  // instead of copying. A count past the end, such as 99, is cut to the length.
  EXPECT_EQ(s.Data(), s.Prefix(5).Data()) << "whole prefix is shared";
  EXPECT_EQ(s.Data(), s.Prefix(99).Data());
  EXPECT_TRUE(s.Prefix(0).IsEmpty());
  EXPECT_EQ('b', s[2]);
  EXPECT_STREQ("zzz", c4_String('z', 3).Data());
}

// Without the third constructor argument the object only refers to the caller's memory, and
// copying passes that reference on. The memory must therefore outlive the original and its copies.
TEST(BytesTest, BorrowedCopiesPointAtTheSameMemory) {
  char outside[40] = "borrowed bytes that stay outside";
  c4_Bytes b(outside, 30);
  c4_Bytes copy(b);
  EXPECT_EQ((const uint8_t*)outside, copy.Contents());
  c4_Bytes assigned;
  assigned = b;
  EXPECT_EQ((const uint8_t*)outside, assigned.Contents());
  EXPECT_EQ(30, assigned.Size());
}

TEST(BytesTest, OwnedCopiesSurviveTheirSource) {
  // Up to 16 bytes are kept inside the object and longer values on the heap, so 16 and 17 test the
  // two sides of that limit.
  for (int n : {0, 1, 16, 17, 1000}) {
    std::string data(n, 'q');
    for (int i = 0; i < n; ++i) data[i] = (char)i;
    std::unique_ptr<c4_Bytes> src(new c4_Bytes(data.data(), n, true));
    c4_Bytes copy(*src);
    c4_Bytes assigned("x", 1);
    assigned = *src;
    if (n > 0) {
      EXPECT_NE(src->Contents(), copy.Contents());
      EXPECT_NE(src->Contents(), assigned.Contents());
    }
    // The source is destroyed before the comparison, so a copy still pointing into its inside
    // store or its heap block would be caught reading dead memory.
    src.reset();
    ASSERT_EQ(n, copy.Size());
    ASSERT_EQ(n, assigned.Size());
    EXPECT_EQ(0, std::memcmp(data.data(), copy.Contents(), n));
    EXPECT_EQ(0, std::memcmp(data.data(), assigned.Contents(), n));
  }
}

// A size of zero is no reason to take over the source's pointer: the address would dangle as soon
// as the source is gone.
TEST(BytesTest, EmptyOwnStoreCopyNeverPointsAtTheSource) {
  std::unique_ptr<c4_Bytes> src(new c4_Bytes);
  src->AllocateBuffer(0);
  c4_Bytes copy(*src);
  const uint8_t* srcStore = src->Contents();
  EXPECT_NE(srcStore, copy.Contents());
  EXPECT_EQ(0, copy.Size());
}

TEST(BytesTest, SelfAssignmentKeepsTheValue) {
  std::string data(100, 'r');
  c4_Bytes big(data.data(), 100, true);
  c4_Bytes small("tiny", 4, true);
  c4_Bytes& bigAlias = big;
  c4_Bytes& smallAlias = small;
  // The 100 bytes live on the heap and the 4 bytes inside the object, so self-assignment is tried
  // on both stores.
  big = bigAlias;
  small = smallAlias;
  EXPECT_EQ(c4_Bytes(data.data(), 100), big);
  EXPECT_EQ(c4_Bytes("tiny", 4), small);
}

TEST(BytesTest, ExchangeKeepsEveryValueInItsOwnStore) {
  // A negative size stands for borrowed memory of that many bytes: -20 refers to the first 20
  // bytes of the outside text, while 0 and up make owned copies.
  struct Case {
    int left, right;
  };
  // small/small, small/heap, heap/small, heap/borrowed, borrowed/small, empty/small
  const Case cases[] = {{3, 16}, {5, 40}, {40, 5}, {40, -20}, {-20, 7}, {0, 7}};
  std::string outside(64, 'o');
  for (const Case& c : cases) {
    std::string l(c.left < 0 ? -c.left : c.left, 'L'), r(c.right < 0 ? -c.right : c.right, 'R');
    auto make = [&](int n, const std::string& s) {
      return n < 0 ? c4_Bytes(outside.data(), -n) : c4_Bytes(s.data(), n, true);
    };
    c4_Bytes a = make(c.left, l), b = make(c.right, r);
    // The expected values are taken crosswise before the exchange, since afterwards neither object
    // holds its old value.
    c4_Bytes wantA(b), wantB(a);
    a.Exchange(b);
    EXPECT_EQ(wantA, a) << c.left << "," << c.right;
    EXPECT_EQ(wantB, b) << c.left << "," << c.right;
    // Tells whether x's contents lie within the memory of the object other. Passing the same
    // object twice asks whether a value sits in its own inside store.
    auto inside = [](const c4_Bytes& x, const c4_Bytes& other) {
      const uint8_t* p = x.Contents();
      const uint8_t* o = (const uint8_t*)&other;
      return p >= o && p < o + sizeof(c4_Bytes);
    };
    EXPECT_FALSE(inside(a, b)) << "a must not point into b";
    EXPECT_FALSE(inside(b, a)) << "b must not point into a";
    // After the exchange a holds what was on the right, so the right size decides where its bytes
    // belong. For {40, 5} the five bytes must have moved into a itself.
    if (c.right > 0 && c.right <= 16) {
      EXPECT_TRUE(inside(a, a));
    }
    if (c.left > 0 && c.left <= 16) {
      EXPECT_TRUE(inside(b, b));
    }
    // A borrowed value stays borrowed: the pointer itself moves over and the outside bytes are not
    // copied.
    if (c.right < 0) {
      EXPECT_EQ((const uint8_t*)outside.data(), a.Contents());
    }
  }
}

TEST(BytesTest, Equality) {
  char x[] = "abcdef", y[] = "abcdef";
  EXPECT_TRUE(c4_Bytes(x, 6) == c4_Bytes(y, 6));
  EXPECT_FALSE(c4_Bytes(x, 6) == c4_Bytes(y, 5));
  EXPECT_FALSE(c4_Bytes(x, 6) == c4_Bytes(x, 3)) << "same address, different size";
  EXPECT_TRUE(c4_Bytes(x, 6) != c4_Bytes("abcdeg", 6));
  // Size alone decides for empty values, so a null and a non-null pointer compare equal.
  EXPECT_TRUE(c4_Bytes() == c4_Bytes(x, 0));
}

TEST(BytesTest, AllocateBufferAndZeroed) {
  c4_Bytes b;
  uint8_t* p = b.AllocateZeroed(16);
  EXPECT_EQ(16, b.Size());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(0, p[i]);
  p = b.AllocateZeroed(500);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(0, p[i]);
  // Writing through the returned pointer changes the buffer's own contents, which the copy made
  // next has to pick up.
  p[499] = 7;
  c4_Bytes copy(b);
  EXPECT_EQ(7, copy.Contents()[499]);
  b.AllocateBuffer(3);  // frees the heap copy
  EXPECT_EQ(3, b.Size());
}

TEST(BaseArrayTest, GrowsInSixtyFourByteUnits) {
  c4_BaseArray a;
  EXPECT_EQ(nullptr, a.GetData(0));
  a.Resize(1);
  void* first = a.GetData(0);
  ASSERT_NE(nullptr, first);
  // malloc may hand out more than was asked for, so the checks use ranges: one unit must give 64
  // to 127 usable bytes, two units 128 to 191.
  size_t unit = malloc_usable_size(first);
  EXPECT_GE(unit, 64u);
  EXPECT_LT(unit, 128u);
  a.Resize(64);
  EXPECT_EQ(first, a.GetData(0)) << "same unit: no reallocation";
  EXPECT_EQ(unit, malloc_usable_size(a.GetData(0)));
  a.Resize(65);
  EXPECT_GE(malloc_usable_size(a.GetData(0)), 128u);
  EXPECT_LT(malloc_usable_size(a.GetData(0)), 192u);
  a.Resize(0);
  EXPECT_EQ(nullptr, a.GetData(0));
  EXPECT_EQ(0, a.GetLength());
}

// Lengths up to the top of the int range round up to whole units without
// passing through a negative size.
TEST(BaseArrayTest, AllocationsNearTheIntLimitRoundUp) {
  EXPECT_EQ(0u, c4_BaseArray::Allocation(0));
  EXPECT_EQ(64u, c4_BaseArray::Allocation(1));
  EXPECT_EQ(128u, c4_BaseArray::Allocation(65));
  EXPECT_EQ(2147483648u, c4_BaseArray::Allocation(2147483644));
  // Rounding 2147483647 up to a multiple of 64 gives 2147483648, one more than an int can hold, so
  // the sum must be done in a wider or unsigned type.
  EXPECT_EQ(2147483648u, c4_BaseArray::Allocation(INT32_MAX));
}

TEST(BaseArrayTest, BytesExposedByGrowthAreZero) {
  c4_BaseArray a;
  a.Resize(50);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(0, *(char*)a.GetData(i));
  // The pattern makes leftovers visible. Bytes 10 to 49 keep 0x5a after the shrink, and growing to
  // 60 stays within the 64-byte unit, so the growth itself has to clear them.
  std::memset(a.GetData(0), 0x5a, 50);
  a.Resize(10);  // same unit: the stale bytes stay in the block
  a.Resize(60);
  for (int i = 10; i < 60; ++i) ASSERT_EQ(0, *(char*)a.GetData(i)) << i;
  a.Resize(300);
  for (int i = 60; i < 300; ++i) ASSERT_EQ(0, *(char*)a.GetData(i)) << i;
  // GrowTo only raises the length; a smaller request leaves the 300 bytes as they are.
  a.GrowTo(100);
  EXPECT_EQ(300, a.GetLength());
}

TEST(BaseArrayTest, InsertAndRemoveBytesMoveTheTail) {
  c4_BaseArray a;
  a.Resize(100);
  for (int i = 0; i < 100; ++i) *(char*)a.GetData(i) = (char)i;
  // The tail moves up by five, so byte 10 is found at 15 and byte 99 at 104. The contents of the
  // gap are not checked.
  a.InsertBytes(10, 5);
  EXPECT_EQ(105, a.GetLength());
  EXPECT_EQ(9, *(char*)a.GetData(9));
  EXPECT_EQ(10, *(char*)a.GetData(15));
  EXPECT_EQ(99, *(char*)a.GetData(104));
  a.RemoveBytes(10, 5);
  for (int i = 0; i < 100; ++i) ASSERT_EQ((char)i, *(char*)a.GetData(i));
  // This removal reaches exactly to the end, so there is no tail left to move.
  a.RemoveBytes(90, 10);
  EXPECT_EQ(90, a.GetLength());
}

TEST(PtrArrayTest, NativePointersAndInsertRemove) {
  c4_PtrArray p;
  int x[4];
  EXPECT_EQ(0, p.Append(&x[0]));
  EXPECT_EQ(1, p.Append(&x[3]));
  // The last argument is a repeat count: the same pointer goes in twice and the old element 1
  // moves to 3.
  p.InsertAt(1, &x[1], 2);
  ASSERT_EQ(4, p.GetSize());
  EXPECT_EQ(&x[0], p.GetAt(0));
  EXPECT_EQ(&x[1], p.GetAt(1));
  EXPECT_EQ(&x[1], p.GetAt(2));
  EXPECT_EQ(&x[3], p.GetAt(3));
  p.ElementAt(2) = &x[2];
  p.RemoveAt(0, 1);
  EXPECT_EQ(&x[2], p.GetAt(1));
  p.SetSize(40);
  for (int i = 3; i < 40; ++i) EXPECT_EQ(nullptr, p.GetAt(i));
  EXPECT_EQ((int)sizeof(void*) * 5, c4_PtrArray::Off(5));
}

TEST(DWordArrayTest, ValuesAndGrowth) {
  c4_DWordArray d;
  for (int i = 0; i < 100; ++i) EXPECT_EQ(i, d.Append(i * 3 - 50));
  // Three new elements in front move the value appended as number i to index i + 3. Removing
  // indexes 50 to 59 then drops numbers 47 to 56, so index 49 holds number 46 and index 57 holds
  // number 64.
  d.InsertAt(0, -7, 3);
  d.RemoveAt(50, 10);
  ASSERT_EQ(93, d.GetSize());
  EXPECT_EQ(-7, d.GetAt(2));
  EXPECT_EQ(-50, d.GetAt(3));
  EXPECT_EQ(3 * 46 - 50, d.GetAt(49));
  EXPECT_EQ(3 * 64 - 50, d.GetAt(57)) << "tail moved down over the removed ten";
  d.ElementAt(0) += 10;
  EXPECT_EQ(3, d.GetAt(0));
  // Shrinking first leaves old values behind the end, and growing again must show zeros in their
  // place.
  d.SetSize(2);
  d.SetSize(5);
  EXPECT_EQ(0, d.GetAt(4));
  EXPECT_EQ(20, c4_DWordArray::Off(5));
}

TEST(StringArrayTest, EmptyElementsShareOneStaticString) {
  c4_StringArray a;
  a.SetSize(3);
  const char* empty = a.GetAt(0);
  EXPECT_STREQ("", empty);
  EXPECT_EQ(empty, a.GetAt(2));
  a.SetAt(1, "");
  EXPECT_EQ(empty, a.GetAt(1));
  a.SetAt(1, nullptr);
  EXPECT_EQ(empty, a.GetAt(1));
  a.SetAt(1, "one");
  EXPECT_STREQ("one", a.GetAt(1));
  a.SetAt(1, "uno");  // replaces and frees the old copy
  EXPECT_STREQ("uno", a.GetAt(1));
  a.Append("four");
  // The array goes from "", uno, "", four to zero, zero, "", uno, "", four, and the removal at 2
  // then takes out the first empty element.
  a.InsertAt(0, "zero", 2);
  a.RemoveAt(2, 1);
  ASSERT_EQ(5, a.GetSize());
  const char* want[] = {"zero", "zero", "uno", "", "four"};
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(want[i], a.GetAt(i)) << i;
  // Moving an empty element keeps the shared static pointer; it does not become an owned copy.
  EXPECT_EQ(empty, a.GetAt(3));
  char buf[] = "copied";
  a.SetAt(0, buf);
  buf[0] = 'X';
  EXPECT_STREQ("copied", a.GetAt(0)) << "elements are owned copies";
  a.SetSize(1);
  EXPECT_STREQ("copied", a.GetAt(0));
}

}  // namespace

namespace {

// With 8-byte pointers, 536870911 elements need 4294967288 bytes, which would wrap to -8 in 32
// bits. EXPECT_DEATH runs the block in a child process and matches the message on its stderr.
TEST(ArrayDeathTest, LengthsPastThe32BitRangeStopInsteadOfWrapping) {
  EXPECT_DEATH(
      {
        c4_PtrArray p;
        p.SetSize(INT32_MAX / 4);
      },
      "out of memory");
  // One element plus 536870911 makes 536870912, and four bytes apiece give 2147483648, just one
  // past the int range. The existing element is what tips the sum over.
  EXPECT_DEATH(
      {
        c4_DWordArray d;
        d.SetSize(1);
        d.InsertAt(0, 7, INT32_MAX / 4);
      },
      "out of memory");
}

}  // namespace
