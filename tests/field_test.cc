// Structure descriptions: the grammar's edge cases, normal form, recursion
// and bounded parsing.

#include "engine/field.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

std::string Normal(const char* description) {
  std::unique_ptr<c4_Field> f(c4_Field::FromDescription(description));
  return std::string(f->SubfieldsText().Data());
}

// Parses text from a heap block of exactly its length plus the NUL, so that
// the sanitizer build catches any read past the end.
std::string NormalExact(const std::string& text, size_t* consumed = nullptr) {
  std::unique_ptr<char[]> block(new char[text.size() + 1]);
  memcpy(block.get(), text.c_str(), text.size() + 1);
  const char* cursor = block.get();
  c4_Field f(cursor);
  if (consumed != nullptr) *consumed = (size_t)(cursor - block.get());
  return std::string(f.Text(true).Data());
}

TEST(Field, NormalForm) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"a:i,b", "a:I,b:S"},
      {"x:I,y:D,z:F,w:L,v:B,s:S", "x:I,y:D,z:F,w:L,v:B,s:S"},
      {"m:M", "m:B"},
      {"a:I,A:S", "a:I"},
      {"a,a[b]", "a:S"},
      {"a:I, b:S", "a:I, b:S"},
      {"a:I[b:S]", "a[b:S]"},
      {"a:Ixyz", "a:I"},
      {"a:x", "a:X"},
      {"people[name:S,kids[^]]", "people[name:S,kids[^]]"},
      {"a[b:I", "a[b:I]"},
      {"a[", "a[]"},
      // the closing bracket the whole description is wrapped in ends a's
      // list after an empty-named field
      {"a[b,", "a[b:S,:S]"},
      {"a[b,]", "a[b:S,:S]"},
      {"a[]", "a[]"},
      {"a:V", "a[]"},
      {"a[^b:I]", "a[^]"},
      // the character ending a subfield list also ends the list around it
      {"a[b]x,c", "a[b:S]"},
      // a colon without a type letter after it means the default type
      {"a:", "a:S"},
      {"a: I", "a:S"},
      {"a:{", "a:S"},
      {"a:}", "a:S"},
      // outside any list "^" is an ordinary name character
      {"^", "^:S"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Normal(c.in), c.out) << "input: " << c.in;
    // the normal form is a fixed point
    EXPECT_EQ(Normal(c.out), c.out) << "input: " << c.in;
  }
}

TEST(Field, TypesAndNames) {
  std::unique_ptr<c4_Field> f(c4_Field::FromDescription("a:i,m:M,v[x:I],n"));
  ASSERT_EQ(f->NumSubFields(), 4);
  EXPECT_EQ(f->SubField(0).Type(), 'I');
  EXPECT_EQ(f->SubField(1).Type(), 'B');
  EXPECT_EQ(f->SubField(1).OrigType(), 'M');
  EXPECT_TRUE(f->SubField(2).IsRepeating());
  EXPECT_EQ(f->SubField(2).NumSubFields(), 1);
  EXPECT_EQ(f->SubField(3).Type(), 'S');
  EXPECT_STREQ(f->SubField(3).Name().Data(), "n");
  EXPECT_STREQ(f->Text(true).Data(), "?[a:I,m:B,v[x:I],n:S]");
}

TEST(Field, EmptyBrackets) {
  const char* text = "[]";
  c4_Field f(text);
  EXPECT_TRUE(f.IsRepeating());
  EXPECT_EQ(f.NumSubFields(), 0);
  EXPECT_STREQ(f.SubfieldsText().Data(), "");
  EXPECT_EQ(*text, 0);
}

TEST(Field, RecursiveSubviewSharesItsContainersFields) {
  std::unique_ptr<c4_Field> root(c4_Field::FromDescription("people[name:S,kids[^]]"));
  c4_Field& people = root->SubField(0);
  c4_Field& kids = people.SubField(1);
  EXPECT_TRUE(kids.IsRepeating());
  ASSERT_EQ(kids.NumSubFields(), 2);
  EXPECT_STREQ(kids.SubField(0).Name().Data(), "name");
  EXPECT_EQ(&kids.SubField(1), &kids);
  EXPECT_STREQ(kids.SubfieldsText().Data(), "^");
}

TEST(Field, NeverReadsPastTheEnd) {
  // Every prefix of a description with every construct, each parsed from a
  // block that ends right after its NUL.
  const std::string full = "[a:I,b[c:S,d[^],e:M],f: X,g[],h[i[j[k:D";
  for (size_t n = 0; n <= full.size(); ++n) {
    std::string prefix = full.substr(0, n);
    size_t consumed = 0;
    std::string once = NormalExact(prefix, &consumed);
    EXPECT_LE(consumed, prefix.size()) << prefix;
    std::string twice = NormalExact(once.substr(1));  // drop the "?" name
    EXPECT_EQ(once.substr(1), twice.substr(1)) << prefix;
  }
}

TEST(Field, DeepNestingStopsAtTheLimit) {
  std::string deep(100000, '[');
  std::string once = NormalExact(deep);
  std::string again = NormalExact(once.substr(1));
  EXPECT_EQ(once.substr(1), again.substr(1));
  // The nesting kept is bounded.
  EXPECT_LE(std::count(once.begin(), once.end(), '['), c4_Field::kMaxDepth + 1);

  std::string named;
  for (int i = 0; i < 100000; ++i) named += "a[";
  std::unique_ptr<c4_Field> f(c4_Field::FromDescription(named.c_str()));
  std::string text = f->SubfieldsText().Data();
  EXPECT_EQ(Normal(text.c_str()), text);
}

TEST(Field, RandomTextsHaveAStableNormalForm) {
  const char alphabet[] = "aAbB:IiSs[]^, {}M\x01\xe0";
  std::mt19937 gen(4711);
  std::uniform_int_distribution<int> pick(0, (int)sizeof alphabet - 2);
  std::uniform_int_distribution<int> len(0, 40);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int i = len(gen); i > 0; --i) text += alphabet[pick(gen)];
    std::string once = Normal(text.c_str());
    EXPECT_EQ(Normal(once.c_str()), once) << "input: " << text;
  }
}

}  // namespace
