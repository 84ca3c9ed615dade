// Views as sets of rows: duplicate removal, union, intersection, symmetric
// difference and difference, all built from a counting grouping.
//
// Each operation groups the rows of its operands (this view's rows followed
// by the other's, with this view's properties only) on all of this view's
// properties and counts each distinct row in a temporary integer property;
// the result is the grouped rows whose count fits, without the count, in
// ascending row order. The counts are taken over both operands together,
// so the results are set results when neither operand holds duplicate
// rows; with duplicates they follow the counts (a row held twice by this
// view and absent from the other is in the intersection, and not in the
// symmetric difference).
//
// The operands are never changed. The grouping is done when the view is
// made; values are read live from the operands.

#ifndef VARNEL_ENGINE_DERIVED_SETOPS_H
#define VARNEL_ENGINE_DERIVED_SETOPS_H

#include "engine/view.h"

// The temporary count property of a set operation on view: "#N#", or, when
// view already has a property of that name, the first of "#N#1", "#N#2",
// ... that it lacks (a count under one of its own names would replace
// one of its columns).
c4_IntProp SetCountProperty(const c4_View& view);

#endif  // VARNEL_ENGINE_DERIVED_SETOPS_H
