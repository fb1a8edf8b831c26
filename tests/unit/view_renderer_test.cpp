/*
 * Pins down what renderView produces: the frame in lastViewText, built from a grey header with the
 * working directory, one row per shown entry in byte order, and a layermask footer, and the layout
 * it leaves in each entry as depth, link layer, side of the centre and branch line. Small fixtures
 * check exact bytes for each row form, colour mode and line style. referenceFrame and
 * referenceLayout rebuild frame and layout by plain look-ups from the state a render leaves
 * behind, and large or stored views must match them byte for byte, also when layers are kept as
 * the bytes they were read from.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/store.hpp"
#include "support/stored_layer_cases.hpp"
#include "support/temp_workdir.hpp"
#include "view/display.hpp"
#include "view/session.hpp"

namespace {

using Color::ForegroundColor;
using Zorbel::BASE;
using Zorbel::NameSet;
using Zorbel::ORIGIN;

// R is the reset COLOR_DEFAULT prints and G the sequence COLOR_GREY prints, as the colour tests
// show; expected frames are spelled out with them.
const std::string R = "\x1b[0m";
const std::string G = "\x1b[38;2;100;100;100m";

// The sequence a colour prints, for colours the renderer picks at run time.
std::string seq(const ForegroundColor& colour) {
  std::ostringstream out;
  colour.print(out);
  return out.str();
}

/// A session over "/w" with the records "origin" and "base" and the layer "base", and a
/// display controller built over it, as at the start of a session.
class Renderer : public ::testing::Test {
 protected:
  // The display is built after the session member, as their declared order requires, and before
  // the origin and base records are made in the body.
  Renderer() : session(std::make_shared<ReplSession>("/w")), display(session) {
    abstract(ORIGIN);
    layer(BASE);
  }

  Zorbel::JotletEntry& abstract(const std::string& name) {
    auto& entry = session->nodeCache[name];
    entry.abstract = true;
    entry.name = name;
    // Abstract records get a path under DATA_DIR; file overrides it with the bare name.
    entry.path = Zorbel::DATA_DIR / name;
    return entry;
  }
  void file(const std::string& name) {
    auto& entry = abstract(name);
    entry.abstract = false;
    entry.path = name;
  }
  /// A layer of the connectome with its abstract record, made visible.
  void layer(const std::string& name) {
    abstract(name).isLayer = true;
    session->connectome.addLayer(name);
    session->layermask.insert(name);
  }
  void link(const std::string& a, const std::string& b, const std::string& in = BASE) {
    for (const auto& name : {a, b}) {
      // Either end without a record gets an abstract one, so it is drawn bracketed.
      if (!session->nodeCache.count(name)) abstract(name);
    }
    session->connectome.link(a, b, in);
  }
  /// Shows exactly these jotlets around the centre.
  void show(std::initializer_list<std::string> names, const std::string& centre) {
    // clear also drops the reserved flags, so only the names given here are shown.
    display.view.clear();
    for (const auto& name : names) display.view.add(name);
    display.rotation.rotationCentre = centre;
  }

  std::string render() {
    display.renderView(display.view, session);
    return display.lastViewText;
  }
  std::string header() const { return G + "/w\n" + R; }
  /// The footer when "base" is the only visible layer and the current one.
  std::string baseFooter(bool more = false) const {
    // The current layer sits between >> and << with resets around each part; more adds the grey
    // ... that marks layers the connectome has beyond the mask.
    return G + "layermask: " + R + R + ">>" + R + "[base]" + R + "<< " + R +
           (more ? G + "..." + R : "") + "\n";
  }
  /// The rows of a frame: everything between the header and the footer line.
  std::string rows(const std::string& frame) const {
    EXPECT_EQ(frame.substr(0, header().size()), header());
    auto body = frame.substr(header().size());
    // Searching back from size() - 2 skips the frame's own final newline and finds the one ending
    // the last row; a body that is only the footer gives npos and no rows.
    auto footerStart = body.rfind('\n', body.size() - 2);
    return footerStart == std::string::npos ? "" : body.substr(0, footerStart + 1);
  }
  /// The last line of a frame.
  std::string footer(const std::string& frame) const {
    auto start = frame.rfind('\n', frame.size() - 2);
    return frame.substr(start + 1);
  }
  const FocusEntry& entry(const std::string& name) const { return display.view.entries.at(name); }

  std::shared_ptr<ReplSession> session;
  ReplDisplayController display;
};

TEST_F(Renderer, FirstFrameIsByteExact) {
  // The centre starts empty, which is no entry, so the render moves it to origin, the only entry.
  EXPECT_EQ(render(), header() + " ● [origin]\n" + baseFooter());
  EXPECT_EQ(display.rotation.rotationCentre, ORIGIN);
  // The frame is composed without leaving anything behind in frameStream.
  EXPECT_EQ(display.frameStream.str(), "");
}

TEST_F(Renderer, FooterMarksLayersThatAreNotVisible) {
  session->connectome.addLayer("hidden");
  // The connectome now has two layers against one in the mask, which brings in the grey ....
  EXPECT_EQ(render(), header() + " ● [origin]\n" + baseFooter(true));
}

TEST_F(Renderer, RenderingTwiceGivesTheSameFrame) {
  link("a", ORIGIN);
  display.view.add("a");
  const std::string first = render();
  EXPECT_EQ(render(), first);
  EXPECT_EQ(display.frameStream.str(), "");
}

TEST_F(Renderer, EmptyViewDrawsHeaderAndFooterAndCentresOnOrigin) {
  // No names at all gives header and footer only, and the unknown centre falls back to origin even
  // though origin is not shown.
  show({}, "somewhere");
  EXPECT_EQ(render(), header() + baseFooter());
  EXPECT_EQ(display.rotation.rotationCentre, ORIGIN);
}

TEST_F(Renderer, CentreThatIsNoEntryMovesToTheFirstEntry) {
  link("b", "c");
  // gone is no entry, so the centre moves to b, the first entry in byte order; a valid centre set
  // by hand is then kept.
  show({"c", "b"}, "gone");
  render();
  EXPECT_EQ(display.rotation.rotationCentre, "b");
  display.rotation.rotationCentre = "c";
  render();
  EXPECT_EQ(display.rotation.rotationCentre, "c");
}

TEST_F(Renderer, DeletedJotletLeavesTheView) {
  abstract("a");
  show({ORIGIN, "a"}, ORIGIN);
  // The record is gone while the name is still shown, so the render drops it from the view.
  session->nodeCache.erase("a");
  EXPECT_EQ(rows(render()), " ● [origin]\n");
  EXPECT_FALSE(display.view.contains("a"));
}

TEST_F(Renderer, SelectedJotletIsShownAndStaysAfterDeselection) {
  abstract("s");
  session->selection = {"s", "unknown"};
  // s was never shown: the selection brings it in, unreached, at depth 5. The 3 blank columns of
  // an empty branch line plus 3 for each of depths 2 to 4 give 12, then the grey empty link, and
  // the marker * for the selection.
  EXPECT_EQ(rows(render()), " ● [origin]\n" + std::string(12, ' ') + G + "    ● " + R + "[s] * \n");
  // A selected name that has no record is not brought in.
  EXPECT_FALSE(display.view.contains("unknown"));
  session->selection.clear();
  EXPECT_EQ(rows(render()), " ● [origin]\n" + std::string(12, ' ') + G + "    ● " + R + "[s]\n");
}

TEST_F(Renderer, FlagWithoutEntryIsNeitherLaidOutNorDrawn) {
  link(ORIGIN, BASE);
  link(ORIGIN, "p");
  display.view.addAll({BASE, "p"});
  // base keeps its flag but loses its record, so the render drops its entry; only p, linked to
  // origin, gets a row below the centre.
  session->nodeCache.erase(BASE);
  display.rotation.rotationCentre = ORIGIN;
  EXPECT_EQ(rows(render()), " ● [origin]\n" + R + " ╰──● " + R + "[p]\n");
  EXPECT_TRUE(display.view.contains(BASE));
  EXPECT_FALSE(display.view.entries.count(BASE));
}

TEST_F(Renderer, GoneLayerLeavesTheLayermaskAndTheCurrentLayerMovesOff) {
  // gone is in the mask and is the current layer, but is no layer of the connectome.
  session->layermask.insert("gone");
  session->currentLayer = "gone";
  EXPECT_EQ(footer(render()), baseFooter());
  EXPECT_EQ(session->layermask, NameSet{BASE});
  EXPECT_EQ(session->currentLayer, BASE);
}

TEST_F(Renderer, CurrentLayerOutsideTheLayermaskBecomesItsFirstLayer) {
  layer("x");
  // An empty current layer lies outside the mask, so it becomes the mask's first layer in
  // iteration order.
  session->currentLayer = "";
  render();
  EXPECT_EQ(session->currentLayer, *session->layermask.begin());
}

TEST_F(Renderer, EmptyLayermaskListsNoLayerAndGetsBase) {
  // The only masked layer does not exist: the footer lists nothing, and base is put back for the
  // next frame.
  session->layermask = {"gone"};
  session->currentLayer = "gone";
  EXPECT_EQ(footer(render()), G + "layermask: " + R + "\n");
  EXPECT_EQ(session->layermask, NameSet{BASE});
  EXPECT_EQ(session->currentLayer, BASE);
  EXPECT_EQ(footer(render()), baseFooter());
}

TEST_F(Renderer, ColouredFooterListsEveryLayerAndBracketsTheCurrentOne) {
  display.colored = true;
  session->connectome.addLayer("bare");  // a layer whose jotlet has no record
  session->layermask.insert("bare");
  const std::string frame = render();
  std::string expected = G + "layermask: " + R;
  // The expected footer is built in the order layerColours iterates; a layer without an abstract
  // record is written bare, with no brackets.
  for (const auto& [name, colour] : display.view.layerColours) {
    if (name == BASE) {
      expected += R + ">>" + R + seq(colour) + "[base]" + R + "<< " + R;
    } else {
      expected += seq(colour) + name + R + " ";
    }
  }
  EXPECT_EQ(footer(frame), expected + "\n");
}

TEST_F(Renderer, UncolouredFooterWritesOtherLayersInGrey) {
  layer("x");
  const std::string frame = render();
  std::string expected = G + "layermask: " + R;
  for (const auto& [name, colour] : display.view.layerColours) {
    EXPECT_EQ(colour, COLOR_GREY);
    // Uncoloured, the current layer is in the default colour, and x, which has its record, is grey
    // and bracketed.
    expected += name == BASE ? R + ">>" + R + "[base]" + R + "<< " + R : G + "[x]" + R + " ";
  }
  EXPECT_EQ(footer(frame), expected + "\n");
}

struct GradientCase {
  int layers;
  std::vector<ForegroundColor> colours;  // in the layermask's iteration order
};

class Gradient : public Renderer, public ::testing::WithParamInterface<GradientCase> {};

TEST_P(Gradient, LayersGetGradientColoursInLayermaskOrder) {
  session->layermask.clear();
  // The layers added here are the mask's only entries, since base was removed from it.
  for (int i = 0; i < GetParam().layers; ++i) layer("l" + std::to_string(i));
  display.colored = true;
  render();
  ASSERT_EQ(display.view.layerColours.size(), session->layermask.size());
  std::size_t i = 0;
  for (const auto& name : session->layermask) {
    SCOPED_TRACE(name);
    const auto& expected = GetParam().colours;
    // Positions past the listed colours expect the last one listed, so the 766-layer case lists
    // only red and then green for all the rest.
    EXPECT_EQ(display.view.layerColours.at(name),
              i < expected.size() ? expected[i] : expected.back());
    ++i;
  }
}

TEST_P(Gradient, UncolouredLayersAreAllGrey) {
  session->layermask.clear();
  for (int i = 0; i < GetParam().layers; ++i) layer("l" + std::to_string(i));
  render();
  for (const auto& [name, colour] : display.view.layerColours) EXPECT_EQ(colour, COLOR_GREY);
  // Even uncoloured, every masked layer gets its entry in layerColours.
  EXPECT_EQ(display.view.layerColours.size(), static_cast<std::size_t>(GetParam().layers));
}

INSTANTIATE_TEST_SUITE_P(
    LayerCounts, Gradient,
    ::testing::Values(GradientCase{1, {{255, 0, 0}}}, GradientCase{2, {{255, 0, 0}, {0, 255, 0}}},
                      GradientCase{3, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}},
                      GradientCase{4, {{255, 0, 0}, {0, 255, 0}, {191, 64, 0}, {0, 127, 128}}},
                      GradientCase{
                          5, {{255, 0, 0}, {0, 255, 0}, {153, 102, 0}, {0, 51, 204}, {0, 204, 51}}},
                      // Past 765 layers the step is 0: all but the first stay green.
                      GradientCase{766, {{255, 0, 0}, {0, 255, 0}}}),
    [](const auto& info) { return std::to_string(info.param.layers) + "Layers"; });

// a is the centre of the chain a-b-c-d-e in base, and z, with no link, lands at depth 5. Each
// level past 2 adds three blank columns: d at depth 3 gets 6 and e at depth 4 gets 9. c is a
// layer, so its glyph is ○, and d is a file, drawn unbracketed.
TEST_F(Renderer, RowsIndentByDepthAndUnreachedRowsGoToDepthFive) {
  link("a", "b");
  link("b", "c");
  link("c", "d");
  link("d", "e");
  session->nodeCache.at("c").isLayer = true;
  file("d");
  abstract("z");
  session->selection = {"c"};
  show({"a", "b", "c", "d", "e", "z"}, "a");
  EXPECT_EQ(render(), header() +                                      //
                          " ● [a]\n" +                                //
                          R + " ╰──● " + R + "[b]\n" +                //
                          "   " + R + " ╶──○ " + R + "[c] * \n" +     // depth 2: no indent
                          "      " + R + " ╶──● " + R + "d\n" +       //
                          "         " + R + " ╶──● " + R + "[e]\n" +  // depth 4: two steps
                          "            " + G + "    ● " + R + "[z]\n" + baseFooter());
  const std::vector<std::pair<std::string, int>> depths = {{"a", 0}, {"b", 1}, {"c", 2},
                                                           {"d", 3}, {"e", 4}, {"z", 5}};
  for (const auto& [name, depth] : depths) {
    SCOPED_TRACE(name);
    EXPECT_EQ(entry(name).depth, depth);
    // Only z, reached by no link, has no link layer.
    EXPECT_EQ(entry(name).linkLayer, name == "z" ? "" : BASE);
  }
  // Unreached rows are never expanded, so z stays unvisited while every reached row, down to the
  // end of the chain, is visited.
  EXPECT_FALSE(entry("z").visited);
  EXPECT_TRUE(entry("e").visited);
}

/// Above the centre m: a (depth 1 through base) and b (depth 2 through x under a); below it:
/// n (depth 2 through base under z) and z (depth 1 through x).
class Branches : public Renderer {
 protected:
  Branches() {
    layer("x");
    link("a", "m");
    link("a", "b", "x");
    link("n", "z");
    link("z", "m", "x");
    // In byte order a and b come before m and lie above the centre; n and z come after it and lie
    // below.
    show({"a", "b", "m", "n", "z"}, "m");
    session->currentLayer = BASE;
  }
};

TEST_F(Branches, LinesRunBetweenBranchesAboveAndBelowTheCentre) {
  // Links in base, the current layer, are solid; those in x are dashed and grey. b sits on a's
  // base line, drawn plain; n's line runs up to z in x, so it is the grey dashed ╵.
  EXPECT_EQ(rows(render()), R + " ╭──● " + R + "[a]\n" +                  //
                                " │ " + R + G + " ╶╶╶● " + R + "[b]\n" +  //
                                " ● [m]\n" +                              //
                                G + " ╵ " + R + R + " ╶──● " + R + "[n]\n" + G + " ╰╶╶● " + R +
                                "[z]\n");
  EXPECT_TRUE(entry("a").aboveCentre);
  EXPECT_TRUE(entry("b").aboveCentre);
  EXPECT_FALSE(entry("m").aboveCentre);
  EXPECT_FALSE(entry("n").aboveCentre);
  // A depth-1 row carries no branch line of its own: its ╭ or ╰ is the line.
  EXPECT_EQ(entry("a").branchLayer, "");
  EXPECT_EQ(entry("b").branchLayer, BASE);
  EXPECT_EQ(entry("n").branchLayer, "x");
  EXPECT_EQ(entry("z").branchLayer, "");
}

TEST_F(Branches, WithoutDashedStyleOtherLayersAreSolidButGrey) {
  // Without the dashed style, a layer other than the current one differs only by its grey.
  display.monochromeStyle = false;
  EXPECT_EQ(rows(render()), R + " ╭──● " + R + "[a]\n" +                  //
                                " │ " + R + G + " ╶──● " + R + "[b]\n" +  //
                                " ● [m]\n" +                              //
                                G + " │ " + R + R + " ╶──● " + R + "[n]\n" + G + " ╰──● " + R +
                                "[z]\n");
}

TEST_F(Branches, ColouredRowsAndLinesTakeTheirLayersColours) {
  display.colored = true;
  const std::string frame = render();
  // The colour sequences of the two layers, whatever colours the render gave them.
  const std::string b = seq(display.view.layerColours.at(BASE));
  const std::string x = seq(display.view.layerColours.at("x"));
  EXPECT_EQ(rows(frame), b + " ╭──● " + R + "[a]\n" +                      //
                             b + " │ " + R + x + " ╶╶╶● " + R + "[b]\n" +  //
                             " ● [m]\n" +                                  //
                             x + " ╵ " + R + b + " ╶──● " + R + "[n]\n" + x + " ╰╶╶● " + R +
                             "[z]\n");
}

TEST_F(Branches, SwitchingTheCurrentLayerSwapsSolidAndDashed) {
  // With x current, x links become solid and uncoloured while base links turn dashed and grey.
  session->currentLayer = "x";
  EXPECT_EQ(rows(render()), G + " ╭╶╶● " + R + "[a]\n" +                      //
                                G + " ╵ " + R + R + " ╶──● " + R + "[b]\n" +  //
                                " ● [m]\n" +                                  //
                                " │ " + R + G + " ╶╶╶● " + R + "[n]\n" +      //
                                R + " ╰──● " + R + "[z]\n");
}

TEST_F(Renderer, BranchLineAboveStopsAtTheNextBranch) {
  // a and c are both depth-1 above the centre z; b (under a) and d (under c) are depth 2.
  layer("x");
  link("a", "z");
  link("c", "z", "x");
  link("a", "b");
  link("c", "d");
  show({"a", "b", "c", "d", "z"}, "z");
  // Above the centre a line runs down from each depth-1 row only as far as the next one: b sits on
  // a's base line, d on c's dashed x line.
  EXPECT_EQ(rows(render()), R + " ╭──● " + R + "[a]\n" +                  //
                                " │ " + R + R + " ╶──● " + R + "[b]\n" +  //
                                G + " ╭╶╶● " + R + "[c]\n" +              // line of a ends here
                                G + " ╵ " + R + R + " ╶──● " + R + "[d]\n" + " ● [z]\n");
}

TEST_F(Renderer, CentreRowNeverCarriesAColourAndSelfLinksAreHarmless) {
  display.colored = true;
  // Links of a and b to themselves must change no depth and add no row.
  link("a", "a");
  link("a", "b");
  link("b", "b");
  show({"a", "b"}, "a");
  const std::string frame = render();
  const std::string b = seq(display.view.layerColours.at(BASE));
  // The centre row carries no colour sequence even when colours are on.
  EXPECT_EQ(rows(frame), " ● [a]\n" + b + " ╰──● " + R + "[b]\n");
  EXPECT_EQ(entry("a").depth, 0);
  EXPECT_EQ(entry("b").depth, 1);
}

// t is two links from r either way, through p in x and through q in y; the layer of whichever of p
// and q is expanded first names t's link.
TEST_F(Renderer, FirstNameOfTheFrontierDecidesTheLinkLayer) {
  layer("x");
  layer("y");
  link("r", "p");
  link("r", "q");
  link("p", "t", "x");
  link("q", "t", "y");
  show({"p", "q", "r", "t"}, "r");
  render();
  // The first neighbour of r in the order in which "base" gives them.
  std::string first;
  // Reads the order base gives r's neighbours in, to know which of p and q the render expanded
  // first.
  session->connectome.layers.at(BASE).forEachNeighbour("r", [&](std::string_view name) {
    if (first.empty()) first = name;
  });
  EXPECT_EQ(entry("t").depth, 2);
  EXPECT_EQ(entry("t").linkLayer, first == "p" ? "x" : "y");
  // r, though already visited, still takes the layer of the first link that reaches back to it,
  // from p or q in base.
  EXPECT_EQ(entry("r").linkLayer, BASE);  // the first link back from depth 1
}

TEST_F(Renderer, FirstVisibleLayerDecidesTheLinkLayerOfOneName) {
  layer("x");
  link("r", "t");
  // The same pair is linked in two visible layers; the one the mask iterates first names the link.
  link("r", "t", "x");
  show({"r", "t"}, "r");
  render();
  std::string first;
  for (const auto& name : session->layermask) {
    if (name == BASE || name == "x") {
      first = name;
      break;
    }
  }
  EXPECT_EQ(entry("t").linkLayer, first);
}

TEST_F(Renderer, LinksOutsideTheLayermaskAreNotFollowed) {
  session->connectome.addLayer("hidden");
  link("a", "b", "hidden");
  show({"a", "b"}, "a");
  render();
  // The only link lies in a layer outside the mask, so b is unreached: depth 5 and no link layer.
  EXPECT_EQ(entry("b").depth, 5);
  EXPECT_EQ(entry("b").linkLayer, "");
}

TEST_F(Renderer, HorizontalStepUsesTheRenderedBranches) {
  link("m", "a");
  link("m", "z");
  link("z", "q");
  show({"a", "m", "q", "z"}, "m");
  render();
  // The step uses the branches of the render just made and lands on z; the next render lays out
  // again from z.
  display.rotation.stepHorizontal(display.view);
  EXPECT_EQ(display.rotation.rotationCentre, "z");
  render();
  EXPECT_EQ(entry("m").depth, 1);
  EXPECT_EQ(entry("q").depth, 1);
  EXPECT_EQ(entry("a").depth, 2);
}

/// The frame without its colour sequences: what is left must hold no control byte but "\n".
std::string controlsBeyondColours(const std::string& frame) {
  // Strips every colour sequence, then reports each byte below 0x20 other than newline, each DEL,
  // and each two-byte C1 control (0xC2 followed by 0x80 to 0x9F), written through displayText so a
  // failure message stays readable.
  const std::string plain = std::regex_replace(frame, std::regex("\x1b\\[[0-9;]*m"), "");
  std::string found;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const auto c = static_cast<unsigned char>(plain[i]);
    const bool c1 = c == 0xC2 && i + 1 < plain.size() &&
                    static_cast<unsigned char>(plain[i + 1]) <= 0x9F &&
                    static_cast<unsigned char>(plain[i + 1]) >= 0x80;
    if ((c < 0x20 && c != '\n') || c == 0x7F || c1)
      found += Zorbel::displayText(plain.substr(i, 1 + c1));
  }
  return found;
}

TEST_F(Renderer, ControlBytesOfNamesAreShownEscaped) {
  // Names carrying escape and other control bytes, one of them a layer that appears in the footer.
  const std::string clipboard = "C\x1b]52;c;SGVsbG8=\a";
  const std::string clear = "\x1b[2J";
  const std::string csi =
      "L\xc2\x9b"
      "6n";
  file(clipboard);
  link(clipboard, ORIGIN);
  link(clear, ORIGIN);
  layer(csi);
  show({ORIGIN, clipboard, clear}, ORIGIN);
  session->selection.insert(clear);
  const std::string frame = render();
  // Each control byte appears as a backslash with three octal digits; the file's name is bare, and
  // the selected abstract one is bracketed and marked.
  EXPECT_NE(frame.find("C\\033]52;c;SGVsbG8=\\007\n"), std::string::npos) << frame;
  EXPECT_NE(frame.find("[\\033[2J] * \n"), std::string::npos) << frame;
  EXPECT_NE(footer(frame).find("[L\\302\\2336n]"), std::string::npos) << footer(frame);
  EXPECT_EQ(controlsBeyondColours(frame), "");
  // The names themselves are untouched.
  EXPECT_TRUE(session->nodeCache.count(clipboard));
  EXPECT_TRUE(display.view.contains(clear));
}

TEST_F(Renderer, RoomOfALargeViewIsGivenBackOnceItIsTakenOut) {
  // Twenty thousand rows give a frame far larger than the three-row one that follows.
  constexpr int ROWS = 20000;
  for (int i = 0; i < ROWS; ++i) link("n" + std::to_string(i), ORIGIN);
  display.view.clear();
  for (int i = 0; i < ROWS; ++i) display.view.add("n" + std::to_string(i));
  display.rotation.rotationCentre = ORIGIN;
  const std::size_t largeFrame = render().size();

  show({ORIGIN, "n1", "n2"}, ORIGIN);
  const std::string small = render();
  // The frame no longer keeps the room of the large one.
  EXPECT_LT(display.lastViewText.capacity(), largeFrame / 4);
  // The frames after it are composed as before.
  EXPECT_EQ(render(), small);
  // A fresh controller given the same view and rotation must compose the same frame, so nothing
  // kept from the large frame changes the output.
  ReplDisplayController fresh(session);
  fresh.view = display.view;
  fresh.rotation = display.rotation;
  fresh.renderView(fresh.view, session);
  EXPECT_EQ(fresh.lastViewText, small);
}

TEST_F(Renderer, HeaderShowsTheWorkingDirectoryEscaped) {
  // A working directory holding control bytes and a backslash; the header must write the backslash
  // doubled and the control bytes in octal.
  auto odd = std::make_shared<ReplSession>("/w/\x1b]0;title\a\\x");
  odd->nodeCache = session->nodeCache;
  odd->connectome = session->connectome;
  odd->layermask = session->layermask;
  // Renders against the odd session with the display built for the fixture's own.
  display.renderView(display.view, odd);
  const std::string& frame = display.lastViewText;
  EXPECT_EQ(frame.substr(0, frame.find('\n') + 1), G + "/w/\\033]0;title\\007\\\\x\n");
  EXPECT_EQ(controlsBeyondColours(frame), "");
}

/// The frame composed the straightforward way, through a stream with a look-up per use, from
/// the state a render left behind: the reference the renderer's own composition must match
/// byte for byte.
std::string referenceFrame(const ReplDisplayController& display, const ReplSession& state) {
  const ViewFocus& focus = display.view;
  const Zorbel::NodeCache& nodeCache = state.nodeCache;
  const std::string& current = state.currentLayer;
  std::ostringstream out;
  // Abstract records are bracketed; names with no record or with a file record are bare, both
  // escaped through displayText.
  auto label = [&](const std::string& name) {
    auto record = nodeCache.find(name);
    if (record != nodeCache.end() && record->second.abstract) {
      out << '[' << Zorbel::displayText(name) << ']';
    } else {
      out << Zorbel::displayText(name);
    }
  };
  // Layers without a colour fall back to grey.
  auto colourOf = [&](const std::string& layer) -> const ForegroundColor& {
    auto found = focus.layerColours.find(layer);
    return found == focus.layerColours.end() ? COLOR_GREY : found->second;
  };
  // Dashed only in the monochrome style, and only for layers other than the current one.
  auto dashed = [&](const std::string& layer) {
    return display.monochromeStyle && layer != current;
  };
  // Header: the escaped working directory in grey, with the reset after the newline.
  COLOR_GREY.print(out) << Zorbel::displayText(state.workingDir.native()) << '\n' << R;
  for (const auto& [name, entry] : focus.entries) {
    auto record = nodeCache.find(name);
    const std::string glyph = record != nodeCache.end() && record->second.isLayer ? "○" : "●";
    // In colour mode a row takes its link layer's colour; otherwise it is plain for the current
    // layer and grey for any other.
    const ForegroundColor& rowColour =
        display.colored ? colourOf(entry.linkLayer)
                        : (entry.linkLayer == current ? COLOR_DEFAULT : COLOR_GREY);
    // The centre at depth 0, and any entry with no layout, gets no connector and no colour.
    if (entry.depth <= 0) {
      out << ' ' << glyph << ' ';
    } else if (entry.depth == 1) {
      // Depth-1 rows: ╭ above the centre, ╰ below it.
      rowColour.print(out) << ' ' << (entry.aboveCentre ? "╭" : "╰")
                           << (dashed(entry.linkLayer) ? "╶╶" : "──") << glyph << ' ' << R;
    } else {
      // Deeper rows first draw the branch line passing them: blank without one, else dashed,
      // coloured, grey or plain, in that order of precedence.
      const std::string& branch = entry.branchLayer;
      if (branch.empty()) {
        out << "   ";
      } else if (dashed(branch)) {
        colourOf(branch).print(out) << " ╵ " << R;
      } else if (display.colored) {
        colourOf(branch).print(out) << " │ " << R;
      } else if (branch != current) {
        COLOR_GREY.print(out) << " │ " << R;
      } else {
        out << " │ " << R;
      }
      // Three more blank columns for each level past 2.
      for (int i = 2; i < entry.depth; ++i) out << "   ";
      rowColour.print(out);
      // An empty link layer marks an unreached row: no link is drawn, only the glyph.
      out << (entry.linkLayer.empty()   ? "    "
              : dashed(entry.linkLayer) ? " ╶╶╶"
                                        : " ╶──")
          << glyph << ' ' << R;
    }
    label(name);
    if (state.selection.count(name)) out << " * ";
    out << '\n';
  }
  COLOR_GREY.print(out) << "layermask: " << R;
  // Footer: every layer that has a colour, the current one between >> and <<, and coloured only in
  // colour mode.
  for (const auto& [layer, colour] : focus.layerColours) {
    if (layer == current) {
      out << R << ">>" << R;
      if (display.colored) colour.print(out);
      label(layer);
      out << R << "<< " << R;
    } else {
      colour.print(out);
      label(layer);
      out << R << ' ';
    }
  }
  // The grey ... when the connectome holds more layers than the mask.
  if (state.connectome.layers.size() > state.layermask.size()) {
    COLOR_GREY.print(out) << "..." << R;
  }
  out << '\n';
  return out.str();
}

/// The layout the straightforward way, by name look-ups from the state a render left behind:
/// breadth-first from the centre over the visible layers in the layermask's order (the first
/// layer and the first expanded jotlet to reach a row name its link), then the rows no link
/// reached go to depth 5, and each row records its side of the centre and the branch line
/// passing it.
std::map<std::string, FocusEntry> referenceLayout(const ReplDisplayController& display,
                                                  const ReplSession& state) {
  std::map<std::string, FocusEntry> laid;
  // Every entry starts at depth 0 and unvisited; depth 0 on anything but the centre later means
  // unreached.
  for (const auto& [name, _] : display.view.entries) laid[name].depth = 0;
  const std::string& centre = display.rotation.rotationCentre;
  std::vector<std::string> level{centre};
  // Breadth-first by levels: level holds the names found at the current depth.
  for (int depth = 0; !level.empty(); ++depth) {
    std::vector<std::string> next;
    for (const auto& name : level) {
      FocusEntry& expanded = laid.at(name);
      // A name can be queued more than once; only its first, shallowest expansion counts.
      if (expanded.visited) continue;
      for (const auto& layer : state.layermask) {
        // Masked names that are no layer of the connectome are passed over.
        if (!state.connectome.hasLayer(layer)) continue;
        auto reach = [&](std::string_view neighbour) {
          auto reached = laid.find(std::string(neighbour));
          // Neighbours that are not shown are not followed.
          if (reached == laid.end()) return;
          if (!reached->second.visited) next.emplace_back(neighbour);
          // Set only once, so later links do not override it; the centre gets one too when a
          // neighbour reaches back to it.
          if (reached->second.linkLayer.empty()) reached->second.linkLayer = layer;
        };
        // In the order in which the layer gives a member's neighbours, whatever its form.
        state.connectome.layers.at(layer).forEachNeighbour(name, reach);
      }
      expanded.visited = true;
      // Clamped to the largest int16 value before narrowing.
      expanded.depth = static_cast<std::int16_t>(std::min(depth, int{INT16_MAX}));
    }
    level = std::move(next);
  }
  std::vector<std::string> names;
  for (auto& [name, entry] : laid) {
    names.push_back(name);
    // The side of the centre is a plain byte comparison of the names.
    entry.aboveCentre = name < centre;
    if (name != centre && entry.depth == 0) {
      entry.depth = 5;
      entry.linkLayer.clear();
    }
  }
  // Above the centre a branch line runs down from each depth-1 row to the next one; below it
  // each depth-1 row's line runs up to the previous one or the centre.
  std::string lineAbove;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    FocusEntry& entry = laid.at(names[i]);
    // Above: each row takes the line of the last depth-1 row before it, and a depth-1 row then
    // starts its own. Example: a (depth 1, base), b, c (depth 1, x), d gives b base, c base, d x.
    if (names[i] < centre) {
      entry.branchLayer = lineAbove;
      if (entry.depth == 1) lineAbove = entry.linkLayer;
    } else if (names[i] == centre) {
      lineStart = i;
    } else if (entry.depth == 1) {
      for (std::size_t between = lineStart + 1; between < i; ++between) {
        laid.at(names[between]).branchLayer = entry.linkLayer;
      }
      lineStart = i;
    }
  }
  return laid;
}

/// A large generated view: files, abstract jotlets and layers linked over several visible
/// layers and one hidden one, some selected, some out of reach, chains deeper than one step.
class LargeView : public Renderer {
 protected:
  LargeView() {
    const std::vector<std::string> layers = {"alpha", "beta", "gamma"};
    for (const auto& name : layers) layer(name);
    session->connectome.addLayer("hidden");
    auto name = [](int i) { return "j" + std::to_string(i); };
    // Every third name is a file; of the rest, those divisible by 7 are layers and the others
    // plain abstract records.
    for (int i = 0; i < COUNT; ++i) {
      if (i % 3 == 0) {
        file(name(i));
      } else {
        abstract(name(i)).isLayer = i % 7 == 0;
      }
    }
    display.view.clear();
    for (int i = 0; i < COUNT; ++i) {
      // Names with i % 11 == 5 are linked but not added; every 13th is selected, which the render
      // turns into a shown row.
      if (i % 11 != 5) display.view.add(name(i));
      if (i % 13 == 0) session->selection.insert(name(i));
      // Every 17th jotlet is linked only in the hidden layer, so the layout cannot reach it.
      if (i == 0) continue;
      if (i % 17 == 0) {
        link(name(i), name(i - 1), "hidden");
        continue;
      }
      // (i - 1) / 4 links each name to a parent in base, forming a tree of up to four children
      // each: j1 to j4 hang from j0, j5 to j8 from j1.
      link(name(i), name((i - 1) / 4), BASE);
      // Extra links across alpha, beta and gamma add paths that are not the tree's.
      if (i % 5 == 0) link(name(i), name((i * 7 + 3) % COUNT), layers[i % 3]);
      if (i % 9 == 0) link(name(i), name(i / 2), layers[(i + 1) % 3]);
    }
    // Names that are shown escaped, one abstract and one a file.
    link("odd\x1b[2J", name(1), "alpha");
    file("back\\slash\xc2\x9b");
    link("back\\slash\xc2\x9b", name(2));
    // A name longer than fits in a string without an allocation.
    link("a-jotlet-with-a-rather-long-name", name(3), "gamma");
    for (const auto& odd :
         {"odd\x1b[2J", "back\\slash\xc2\x9b", "a-jotlet-with-a-rather-long-name"}) {
      display.view.add(odd);
    }
    display.rotation.rotationCentre = name(COUNT / 3);
  }

  static constexpr int COUNT = 3000;
};

TEST_F(LargeView, FrameEqualsTheStraightforwardComposition) {
  // Every combination of current layer, colours and line style, with layout and frame checked
  // against the references each time.
  for (const std::string& current : {std::string(BASE), std::string("beta")}) {
    for (const bool colored : {false, true}) {
      for (const bool monochrome : {false, true}) {
        SCOPED_TRACE("current " + current + (colored ? ", colours" : ", grey") +
                     (monochrome ? ", dashed" : ", solid"));
        session->currentLayer = current;
        display.colored = colored;
        display.monochromeStyle = monochrome;
        const std::string frame = render();
        const auto laid = referenceLayout(display, *session);
        ASSERT_EQ(laid.size(), display.view.entries.size());
        for (const auto& [name, expected] : laid) {
          SCOPED_TRACE(name);
          const FocusEntry& got = entry(name);
          EXPECT_EQ(got.depth, expected.depth);
          EXPECT_EQ(got.visited, expected.visited);
          EXPECT_EQ(got.linkLayer, expected.linkLayer);
          EXPECT_EQ(got.branchLayer, expected.branchLayer);
          EXPECT_EQ(got.aboveCentre, expected.aboveCentre);
        }
        EXPECT_EQ(frame, referenceFrame(display, *session));
        EXPECT_EQ(display.frameStream.str(), "");
      }
    }
  }
  // The case covers every kind of row.
  std::set<int> depths;
  for (const auto& [_, entry] : display.view.entries) depths.insert(entry.depth);
  // Depths 0 to 3 and the unreached 5 all occur, so each row form above has been compared.
  EXPECT_TRUE(depths.count(0) && depths.count(1) && depths.count(2) && depths.count(3) &&
              depths.count(5));
}

TEST_F(LargeView, LayersInTheirStoredFormAreDrawnFromTheirLinesWithoutBeingParsed) {
  const TempWorkdir stores({{Zorbel::CONNECTOME_DIR.string() + "/", ""}});
  ASSERT_EQ(Zorbel::saveConnectome(session->connectome, stores.path()), Zorbel::SUCCESS);
  Zorbel::Mpg loaded;
  // Reloaded with the layers kept as read, so they stay as their bytes unless something parses
  // them.
  ASSERT_EQ(
      Zorbel::loadConnectome(loaded, stores.path(), nullptr, Zorbel::LayerFiles::KEPT_AS_READ),
      Zorbel::SUCCESS);
  session->connectome = std::move(loaded);
  // One visible layer held in memory, the others as they were read.
  session->connectome.layers.put("beta", session->connectome.layers.at("beta").toAdjacency());
  const std::vector<std::string> stored = {BASE, "alpha", "gamma"};
  for (const auto& layer : stored)
    ASSERT_TRUE((session->connectome.layers.fileBytes(layer) != nullptr));
  // The whole view, and a few rows of it, far fewer than the layers hold.
  for (const bool few : {false, true}) {
    SCOPED_TRACE(few ? "few rows" : "all rows");
    // The few-rows pass also turns colours on.
    display.colored = few;
    if (few) {
      display.view.clear();
      for (int i = 0; i < 60; ++i) display.view.add("j" + std::to_string(i));
    }
    const std::string frame = render();
    // The render left all three as bytes, having drawn from their lines without parsing them.
    for (const auto& layer : stored)
      EXPECT_TRUE((session->connectome.layers.fileBytes(layer) != nullptr));
    const auto laid = referenceLayout(display, *session);
    ASSERT_EQ(laid.size(), display.view.entries.size());
    for (const auto& [name, expected] : laid) {
      SCOPED_TRACE(name);
      EXPECT_EQ(entry(name).depth, expected.depth);
      EXPECT_EQ(entry(name).linkLayer, expected.linkLayer);
      EXPECT_EQ(entry(name).branchLayer, expected.branchLayer);
    }
    EXPECT_EQ(frame, referenceFrame(display, *session));
  }
}

TEST(StoredLayerCases, ALayerKeptAsItsBytesIsDrawnAsWithEveryLayerParsed) {
  // For each stored case the frames must match whether the layers were parsed on load or kept as
  // bytes.
  for (const auto& c : Zorbel::storedLayerCases()) {
    SCOPED_TRACE(c.what);
    TempWorkdir stores;
    Zorbel::writeCaseStores(stores, c);
    // Every record shown, with each in turn at the centre, over the layers of the case.
    std::map<bool, std::vector<std::string>> frames;
    for (const bool parsed : {false, true}) {
      auto session = std::make_shared<ReplSession>(stores.path());
      Zorbel::loadCaseStores(*session, parsed, &session->firstRefresh);
      ReplDisplayController display(session);
      std::set<std::string> names;
      for (const auto& [name, _] : session->nodeCache) names.insert(name);
      for (const auto& [layer, _] : c.layers) session->layermask.insert(layer);
      // Each name in turn at the centre, with every name shown.
      for (const auto& centre : names) {
        display.view.clear();
        for (const auto& name : names) display.view.add(name);
        display.rotation.rotationCentre = centre;
        display.renderView(display.view, session);
        frames[parsed].push_back(display.lastViewText);
      }
    }
    EXPECT_EQ(frames[false], frames[true]);
  }
}

TEST(JotletLabel, AbstractNamesAreBracketedAndOthersBare) {
  auto session = std::make_shared<ReplSession>("/w");
  ReplDisplayController display(session);
  Zorbel::NodeCache cache;
  cache["abs"].abstract = true;
  cache["doc.md"].abstract = false;
  for (const auto& [name, expected] : std::vector<std::pair<std::string, std::string>>{
           {"abs", "[abs]"}, {"doc.md", "doc.md"}, {"unknown", "unknown"}}) {
    // writeJotletLabel appends to frameStream, so the stream is emptied before each name.
    display.frameStream.str("");
    display.writeJotletLabel(name, cache);
    EXPECT_EQ(display.frameStream.str(), expected);
  }
}

}  // namespace
