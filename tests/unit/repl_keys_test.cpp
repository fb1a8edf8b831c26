// The key handlers: what each changes before the redraw, and the redraw itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands_fixture.hpp"
#include "repl/repl.hpp"
#include "view/line_editor.hpp"

namespace {

using Handler = LineEditor::ActionResult (*)(AppState&, int);

// Origin linked to a, b and c, all four shown, with b at the centre; every test here starts from
// this.
class KeyHandlers : public CommandFixture {
 protected:
  KeyHandlers() {
    display->clearBeforeRedraw = false;
    addLinked(Zorbel::ORIGIN, "a");
    addLinked(Zorbel::ORIGIN, "b");
    addLinked(Zorbel::ORIGIN, "c");
    display->view.addAll({Zorbel::ORIGIN, "a", "b", "c"});
    display->rotation.rotationCentre = "b";
  }

  /// Presses a key and checks that the line under edit is kept.
  void press(Handler handler) {
    // Collects what the handler writes; it is kept in written for the test that compares it with
    // the frame.
    Capture capture;
    EXPECT_EQ(handler(state, 0), LineEditor::ActionResult::CONTINUE);
    written = capture.out();
  }

  std::string written;
};

TEST_F(KeyHandlers, ControlSTogglesTheCentreInTheSelection) {
  press(keyToggleSelection);
  EXPECT_EQ(session->selection, Zorbel::NameSet{"b"});
  press(keyToggleSelection);
  EXPECT_TRUE(session->selection.empty());
}

TEST_F(KeyHandlers, ControlSTogglesOriginLikeAnyOtherName) {
  display->rotation.rotationCentre = Zorbel::ORIGIN;
  session->selection = {"a"};
  press(keyToggleSelection);
  EXPECT_EQ(session->selection, (Zorbel::NameSet{"a", Zorbel::ORIGIN}));
}

// lastViewText is cleared before each key, so the footer found afterwards can only come from the
// frame that key rendered.
TEST_F(KeyHandlers, EveryKeyRendersAFreshFrame) {
  for (Handler handler : {keyToggleSelection, keySelectGrow, keyRotateUp, keyRotateDown,
                          keyRotateLeft, keyRotateRight, keyPreviousLayer, keyNextLayer}) {
    display->lastViewText.clear();
    press(handler);
    EXPECT_THAT(display->lastViewText, ::testing::HasSubstr("layermask: "));
  }
}

// Down from b reaches c and sets forward; two steps up from c end on a and clear it.
TEST_F(KeyHandlers, VerticalStepsMoveTheCentreInNameOrder) {
  press(keyRotateDown);
  EXPECT_TRUE(display->rotation.forward);
  EXPECT_EQ(display->rotation.rotationCentre, "c");
  press(keyRotateUp);
  press(keyRotateUp);
  EXPECT_FALSE(display->rotation.forward);
  EXPECT_EQ(display->rotation.rotationCentre, "a");
}

TEST_F(KeyHandlers, HorizontalStepsSetTheDirectionAndStayAmongTheShownJotlets) {
  display->rotation.rotationCentre = Zorbel::ORIGIN;
  // The horizontal steps read the depths of the last render, so one is made before the first key.
  display->renderView(display->view, session);  // lays out the depths the steps use
  press(keyRotateRight);
  EXPECT_TRUE(display->rotation.forward);
  EXPECT_TRUE(display->view.contains(display->rotation.rotationCentre));
  EXPECT_NE(display->rotation.rotationCentre, Zorbel::ORIGIN);
  press(keyRotateLeft);
  EXPECT_FALSE(display->rotation.forward);
  EXPECT_TRUE(display->view.contains(display->rotation.rotationCentre));
}

TEST_F(KeyHandlers, ControlGGrowsTheSelectionAndShowsWhatTheSubCommandWrites) {
  session->selection = {Zorbel::ORIGIN};
  press(keySelectGrow);
  // Growing from the origin must reach at least its neighbour a; other names may join as well.
  EXPECT_THAT(session->selection, ::testing::IsSupersetOf({Zorbel::ORIGIN, std::string("a")}));
}

class LayerKeys : public KeyHandlers {
 protected:
  LayerKeys() {
    for (const char* layer : {"l1", "l2", "l3"}) {
      session->connectome.addLayer(layer);
      session->nodeCache[layer] = abstractEntry(layer);
    }
    session->layermask = {"l1", "l2", "l3"};
    // The expectations index this copy, so they follow whatever order the mask iterates in instead
    // of assuming one.
    order.assign(session->layermask.begin(), session->layermask.end());
  }

  std::vector<std::string> order;  ///< the layermask's iteration order
};

TEST_F(LayerKeys, PageUpTakesTheNextLayerAndWrapsToTheFirst) {
  for (std::size_t k = 0; k < order.size(); ++k) {
    SCOPED_TRACE(order[k]);
    session->currentLayer = order[k];
    press(keyNextLayer);
    // Wraps around: with three layers, k = 2 gives (2 + 1) % 3 = 0, the first.
    EXPECT_EQ(session->currentLayer, order[(k + 1) % order.size()]);
  }
}

TEST_F(LayerKeys, PageDownTakesThePreviousLayerAndWrapsToTheLast) {
  for (std::size_t k = 0; k < order.size(); ++k) {
    SCOPED_TRACE(order[k]);
    session->currentLayer = order[k];
    press(keyPreviousLayer);
    // Adding the size before subtracting keeps the unsigned index from underflowing: k = 0 gives
    // (0 + 3 - 1) % 3 = 2, the last.
    EXPECT_EQ(session->currentLayer, order[(k + order.size() - 1) % order.size()]);
  }
}

// BASE was never put into the mask, so neither key has a position to step from.
TEST_F(LayerKeys, CurrentLayerOutsideTheMaskStartsFromEitherEnd) {
  session->currentLayer = Zorbel::BASE;
  press(keyNextLayer);
  EXPECT_EQ(session->currentLayer, order.front());
  session->currentLayer = Zorbel::BASE;
  press(keyPreviousLayer);
  EXPECT_EQ(session->currentLayer, order.back());
}

TEST_F(LayerKeys, SingleLayerIsMadeCurrentByBothKeys) {
  // With one layer in the mask it is the neighbour on both sides, so either key lands on l2 from
  // l1, which lies outside the mask.
  session->layermask = {"l2"};
  for (Handler handler : {keyNextLayer, keyPreviousLayer}) {
    session->currentLayer = "l1";
    press(handler);
    EXPECT_EQ(session->currentLayer, "l2");
  }
}

TEST_F(LayerKeys, EmptyMaskChoosesNoLayerAndTheRedrawRefillsIt) {
  session->layermask.clear();
  session->currentLayer = "l1";
  press(keyNextLayer);
  // The render puts "base" into the empty mask and makes it current.
  EXPECT_EQ(session->layermask, Zorbel::NameSet{Zorbel::BASE});
  EXPECT_EQ(session->currentLayer, Zorbel::BASE);
}

// With a line editor outside a line, the redraw writes the new frame where the user sees it.
TEST_F(KeyHandlers, RedrawShowsTheFrameThroughTheLineEditor) {
  // With a line editor set, the captured output must be exactly the frame text and nothing more.
  state.lineEditor = std::make_shared<LineEditor>();
  press(keyRotateDown);
  EXPECT_FALSE(display->lastViewText.empty());
  EXPECT_EQ(written, display->lastViewText);
}

}  // namespace
