/*
 * Checks how Rotation moves its rotationCentre across a ViewFocus. Vertical steps walk all entries
 * in byte order of their names and wrap at both ends. Horizontal steps look only at entries whose
 * depth from the last render is 1: forward walks on from the centre, and backward takes the first
 * such entry. Each case builds a view with fixed depths, runs one step from a given centre and
 * direction through step, and compares the resulting centre.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "view/display.hpp"

namespace {

/// A view whose entries have the given depths, as a render would have left them.
ViewFocus viewWithDepths(std::initializer_list<std::pair<std::string, int>> entries) {
  ViewFocus view;
  for (const auto& [name, depth] : entries) {
    view.add(name);
    // The name must be added first so that at() finds it; a depth outside the int16_t range would
    // not survive the cast.
    view.entries.at(name).depth = static_cast<std::int16_t>(depth);
  }
  return view;
}

// A starting centre, a direction, and the centre expected after one step.
struct StepCase {
  std::string centre;
  bool forward;
  std::string expected;
};

// Builds a fresh Rotation on every call so that no state carries over between cases; horizontal
// selects stepHorizontal, otherwise stepVertical runs.
std::string step(const ViewFocus& view, const StepCase& c, bool horizontal) {
  Rotation rotation;
  rotation.rotationCentre = c.centre;
  rotation.forward = c.forward;
  if (horizontal) {
    rotation.stepHorizontal(view);
  } else {
    rotation.stepVertical(view);
  }
  EXPECT_EQ(rotation.forward, c.forward) << "a step never changes its direction";
  return rotation.rotationCentre;
}

TEST(RotationVertical, StepsThroughEntriesInNameOrderAndWraps) {
  const ViewFocus view = viewWithDepths({{"a", 0}, {"b", 1}, {"c", 1}});
  // A centre that is no entry, such as "zz", "" or "aa", goes forward to the first entry and
  // backward to the last. So "aa" forward gives "a", even though "aa" sorts after it.
  const StepCase cases[] = {
      {"a", true, "b"},  {"b", true, "c"},  {"c", true, "a"},  {"b", false, "a"},
      {"a", false, "c"}, {"c", false, "b"}, {"zz", true, "a"}, {"zz", false, "c"},
      {"", true, "a"},   {"", false, "c"},  {"aa", true, "a"}, {"aa", false, "c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("from " + c.centre + (c.forward ? " forward" : " backward"));
    EXPECT_EQ(step(view, c, false), c.expected);
  }
}

TEST(RotationVertical, SingleEntryBecomesTheCentreEitherWay) {
  const ViewFocus view = viewWithDepths({{"only", 0}});
  for (const auto& c : {StepCase{"only", true, "only"}, StepCase{"only", false, "only"},
                        StepCase{"x", true, "only"}, StepCase{"x", false, "only"}}) {
    SCOPED_TRACE(c.centre);
    EXPECT_EQ(step(view, c, false), c.expected);
  }
}

TEST(RotationVertical, EmptyViewLeavesTheCentre) {
  const ViewFocus view;
  // The expected field is unused here, because with nothing to step to, the centre "x" is kept.
  EXPECT_EQ(step(view, {"x", true, ""}, false), "x");
  EXPECT_EQ(step(view, {"x", false, ""}, false), "x");
}

TEST(RotationVertical, FollowsByteOrder) {
  // Upper case sorts before lower case, and a prefix sorts before its extensions, so the order is
  // B, a, ab.
  const ViewFocus view = viewWithDepths({{"ab", 0}, {"a", 0}, {"B", 0}});
  EXPECT_EQ(step(view, {"B", true, ""}, false), "a");
  EXPECT_EQ(step(view, {"a", true, ""}, false), "ab");
  EXPECT_EQ(step(view, {"ab", true, ""}, false), "B");
}

TEST(RotationHorizontal, MovesToABranchOfTheLastRender) {
  // Depths 1, 2, 0, 1, 5 for a, b, c, d, e.
  const ViewFocus view = viewWithDepths({{"a", 1}, {"b", 2}, {"c", 0}, {"d", 1}, {"e", 5}});
  // Forward from b (depth 2), the walk skips c (depth 0) and stops at d; forward from e, it wraps
  // to a.
  const StepCase cases[] = {
      {"c", true, "d"},  // the next depth-1 entry after the centre
      {"d", true, "a"},  // the walk wraps past the last entry
      {"a", true, "d"},  {"b", true, "d"},  {"e", true, "a"},
      {"zz", true, "a"},  // a centre that is no entry starts at the first entry
      {"c", false, "a"},  // backward: the first depth-1 entry, whatever the centre
      {"e", false, "a"}, {"d", false, "a"}, {"zz", false, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("from " + c.centre + (c.forward ? " forward" : " backward"));
    EXPECT_EQ(step(view, c, true), c.expected);
  }
}

TEST(RotationHorizontal, NoBranchOrSingleEntryLeavesTheCentre) {
  const ViewFocus single = viewWithDepths({{"a", 1}});
  const ViewFocus noBranch = viewWithDepths({{"a", 0}, {"b", 2}, {"c", 5}});
  // A depth of -1 marks entries no render has placed, so none of them counts as a branch.
  const ViewFocus fresh = viewWithDepths({{"a", 0}, {"b", -1}, {"c", -1}});
  const ViewFocus empty;
  struct Case {
    const ViewFocus* view;
    StepCase step;
  };
  // The single view keeps even x going backward, although in other views backward picks the first
  // depth-1 entry.
  const Case cases[] = {
      {&single, {"a", true, "a"}},     {&single, {"x", false, "x"}},
      {&noBranch, {"a", true, "a"}},   {&noBranch, {"a", false, "a"}},
      {&noBranch, {"zz", true, "zz"}}, {&fresh, {"a", true, "a"}},
      {&fresh, {"a", false, "a"}},     {&empty, {"q", true, "q"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("from " + c.step.centre + (c.step.forward ? " forward" : " backward"));
    EXPECT_EQ(step(*c.view, c.step, true), c.step.expected);
  }
}

TEST(RotationHorizontal, OnlyBranchIsTheCentreItselfStaysPut) {
  // A stale depth on the centre: the walk comes back round to it and stops there.
  const ViewFocus view = viewWithDepths({{"a", 1}, {"b", 2}});
  EXPECT_EQ(step(view, {"a", true, ""}, true), "a");
}

}  // namespace
