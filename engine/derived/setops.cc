// The set operations of views.

#include "engine/derived/setops.h"

#include <string>

c4_IntProp SetCountProperty(const c4_View& view) {
  std::string name = "#N#";
  for (int k = 1; view.FindPropertyByName(name.c_str()) >= 0; ++k) name = "#N#" + std::to_string(k);
  return c4_IntProp(name.c_str());
}

namespace {

// The distinct rows of rows (over the properties of shape) that occur
// exactly times times; every distinct row when times is 0.
c4_View Counted(const c4_View& rows, const c4_View& shape, int times) {
  c4_IntProp count = SetCountProperty(shape);
  c4_View groups = rows.GroupCounts(shape.EmptyCopy(), count);
  if (times > 0) groups = groups.Select(count[times]);
  return groups.ProjectExcept(c4_View(count));
}

}  // namespace

c4_View c4_View::Unique() const { return Counted(*this, *this, 0); }

c4_View c4_View::Union(const c4_View& other) const { return Concat(other).Unique(); }

c4_View c4_View::Intersect(const c4_View& other) const { return Counted(Concat(other), *this, 2); }

c4_View c4_View::Different(const c4_View& other) const { return Counted(Concat(other), *this, 1); }

c4_View c4_View::Minus(const c4_View& other) const { return Intersect(Different(other)); }
