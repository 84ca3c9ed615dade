// The change notification protocol, seen by recording dependents.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/seq_support.h"

namespace {

c4_IntProp pX("ntf_x");

using Log = std::vector<std::string>;

// Row i holds the value i, so Ints(3) gives 0, 1, 2. With n of 0 the loop appends nothing and the
// view stays empty.
c4_View Ints(int n) {
  c4_View v;
  for (int i = 0; i < n; ++i) v.Append(pX[i]);
  return v;
}

// The expected texts ask the property for its number instead of spelling one out, so they hold
// whatever number pX gets.
std::string Id(const c4_Property& p) { return "p" + std::to_string(p.GetId()); }

TEST(Notify, EveryKindIsAnnouncedBeforeAndDeliveredAfter) {
  Log log;
  c4_View v = Ints(5);
  c4_View dep(new RecordingSeq(*v.Sequence(), "d", log));

  struct Step {
    std::function<void()> change;
    Log want;
  };
  c4_StandaloneRow row = pX[42];
  // The steps share one view, so their order matters: each expectation counts on the size the
  // steps before it left. From 5 rows the insertion makes 7, the removal 4, SetSize(1) then drops
  // 3 rows from index 1, and SetSize(3) adds 2 there.
  std::vector<Step> steps = {
      {[&] { pX(v[1]) = 7; }, {"B d setcell 1 " + Id(pX) + " 4", "A d setcell 1 " + Id(pX) + " 4"}},
      {[&] { v[2] = row; }, {"B d setrow 2", "A d setrow 2"}},
      {[&] { v.InsertAt(3, row, 2); }, {"B d insert 3 2", "A d insert 3 2"}},
      {[&] { v.RemoveAt(0, 3); }, {"B d remove 0 3", "A d remove 0 3"}},
      {[&] { v.Sequence()->MoveRow(0, 2); }, {"B d move 0 2", "A d move 0 2"}},
      // Shrinking is one removal of every row beyond the new size.
      {[&] { v.SetSize(1); }, {"B d remove 1 3", "A d remove 1 3"}},
      {[&] { v.SetSize(3); }, {"B d insert 1 2", "A d insert 1 2"}},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    log.clear();
    steps[i].change();
    EXPECT_EQ(log, steps[i].want) << "step " << i;
  }
}

TEST(Notify, TheChangeHappensBetweenTheTwoCalls) {
  // A dependent that reads the base's row count on each call.
  struct Counting : RecordingSeq {
    // The base class and this one write to the same log, which puts row counts and announcements
    // in one sequence.
    Counting(c4_Sequence& base, Log& log) : RecordingSeq(base, "c", log), seen(log) {}
    c4_Notifier* BeforeChange(c4_Notifier& n) override {
      // Logged before the base class adds its own entry, so each count stands just ahead of its B
      // or A line.
      seen.push_back("rows " + std::to_string(Base().RowCount()));
      return RecordingSeq::BeforeChange(n);
    }
    void AfterChange(c4_Notifier& n) override {
      seen.push_back("rows " + std::to_string(Base().RowCount()));
      RecordingSeq::AfterChange(n);
    }
    Log& seen;
  };
  Log log;
  c4_View v = Ints(2);
  c4_View dep(new Counting(*v.Sequence(), log));
  v.Append(pX[9]);
  EXPECT_EQ(log, (Log{"rows 2", "B c insert 2 1", "rows 3", "A c insert 2 1"}));
}

TEST(Notify, DependentsOfDependentsAreToldAfterTheirOrigin) {
  Log log;
  c4_View v = Ints(3);
  RecordingSeq* d1 = new RecordingSeq(*v.Sequence(), "d1", log);
  c4_View h1(d1);
  c4_View h2(new RecordingSeq(*d1, "d2", log));
  c4_View h3(new RecordingSeq(*v.Sequence(), "e1", log));
  // This completes a chain from v through d1 and d2 to d3, with e1 beside d1 directly on v.
  c4_View h4(new RecordingSeq(*h2.Sequence(), "d3", log));

  v.RemoveAt(1);
  // Each branch is followed to its end before the next sibling: d1, d2, d3, then e1. Every B comes
  // before the first A, and the A round repeats the same order rather than reversing it.
  EXPECT_EQ(log, (Log{"B d1 remove 1 1", "B d2 remove 1 1", "B d3 remove 1 1", "B e1 remove 1 1",
                      "A d1 remove 1 1", "A d2 remove 1 1", "A d3 remove 1 1", "A e1 remove 1 1"}));

  // A change made through a dependent reaches only that dependent's own
  // dependents.
  log.clear();
  pX(h1[0]) = 5;
  EXPECT_EQ(log, (Log{"B d2 setcell 0 " + Id(pX) + " 4", "B d3 setcell 0 " + Id(pX) + " 4",
                      "A d2 setcell 0 " + Id(pX) + " 4", "A d3 setcell 0 " + Id(pX) + " 4"}));
  // The value set through d1 still lands in v, although e1, which also depends on v, logged
  // nothing.
  EXPECT_EQ((int32_t)pX(v[0]), 5);
}

TEST(Notify, InsertingAViewIsOneInsertionThenOneAssignmentPerRow) {
  Log log;
  c4_View v = Ints(1);
  c4_View src = Ints(2);
  c4_View dep(new RecordingSeq(*v.Sequence(), "d", log));
  v.InsertAt(1, src);
  EXPECT_EQ(log, (Log{"B d insert 1 2", "A d insert 1 2", "B d setrow 1", "A d setrow 1",
                      "B d setrow 2", "A d setrow 2"}));
}

TEST(Notify, NothingIsSentWithoutDependentsOrWhenANewColumnAppears) {
  Log log;
  c4_View v = Ints(2);
  c4_View dep(new RecordingSeq(*v.Sequence(), "d", log));
  v.AddColumn(c4_StringProp("ntf_new"));
  EXPECT_TRUE(log.empty());
  // Letting go of the dependent's view ends its recording; the two changes below would otherwise
  // be logged.
  dep = c4_View();
  pX(v[0]) = 3;
  v.RemoveAt(0);
  EXPECT_TRUE(log.empty());
}

}  // namespace
