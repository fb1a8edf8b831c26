/*
 * Tests the layer and toggle commands as command lines over the fixture. The layer command reads
 * words in turn: leading words may be sub-commands, and once a name is read every later word is a
 * name. A name in the mask is hidden, one outside is shown and made current; an unknown first name
 * becomes an abstract jotlet with a layer, while later unknown words are skipped. A failing
 * sub-command writes its own failure before the layer command's, and earlier words keep their
 * effect. The toggle tests flip one display or session flag per option word and check the redraw
 * request.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "commands/layer_commands.hpp"
#include "commands_fixture.hpp"

namespace {

using Zorbel::NameSet;

// "base" holds origin - ant; layer "L" (a jotlet of its own) holds ant - bee; "plain" is a
// jotlet without a layer. The view shows origin and ant.
class LayerCommand : public CommandFixture {
 protected:
  LayerCommand() {
    addLinked(Zorbel::ORIGIN, "ant");
    addLinked("ant", "bee", "L");
    session->nodeCache["L"] = abstractEntry("L");
    // addLinked made L a layer in the connectome; this marks its cache record as a layer too.
    session->nodeCache["L"].isLayer = true;
    session->nodeCache["plain"] = abstractEntry("plain");
    display->view.add("ant");
  }

  void expectRun(const std::string& line, int code, const std::string& out = "") {
    // The line is streamed into each failure so the calls can be told apart.
    std::string written;
    EXPECT_EQ(runCode(line, &written), code) << line;
    EXPECT_EQ(written, out) << line;
  }
};

TEST_F(LayerCommand, ABareLayerSucceedsAndRequestsARedraw) {
  // The sub-command's three lines come first, then the layer command's failure line with the same
  // code.
  expectRun("layer auto", Zorbel::NOT_IMPLEMENTED,
            "auto: Argument parsing error 8\nTry 'help'.\nNot implemented.\nlayer: Failed with "
            "error 8\n");
  // A bare layer leaves the mask alone but still requests a redraw.
  display->redrawRequested = false;
  expectRun("layer", Zorbel::SUCCESS);
  EXPECT_TRUE(display->redrawRequested);
  EXPECT_EQ(session->layermask, NameSet{Zorbel::BASE});
}

TEST_F(LayerCommand, ALayerOutsideTheMaskIsShownAndMadeCurrent) {
  expectRun("layer L", Zorbel::SUCCESS);
  EXPECT_EQ(session->layermask, (NameSet{Zorbel::BASE, "L"}));
  EXPECT_EQ(session->currentLayer, "L");
}

TEST_F(LayerCommand, ALayerInTheMaskIsHiddenAndTheCurrentLayerEmptied) {
  // "l" is another word for the command; base is in the mask, so it is hidden and no current layer
  // remains.
  expectRun("l base", Zorbel::SUCCESS);
  EXPECT_TRUE(session->layermask.empty());
  EXPECT_EQ(session->currentLayer, "");
}

TEST_F(LayerCommand, AnUnknownFirstWordBecomesAnAbstractJotletWithItsOwnLayer) {
  // "layers" is another word for the command; only the first unknown name is made.
  expectRun("layers fresh unknown", Zorbel::SUCCESS);
  ASSERT_TRUE(session->nodeCache.count("fresh"));
  EXPECT_TRUE(session->nodeCache.at("fresh").abstract);
  EXPECT_TRUE(session->nodeCache.at("fresh").isLayer);
  EXPECT_TRUE(session->connectome.hasLayer("fresh"));
  EXPECT_FALSE(session->nodeCache.count("unknown"));
  EXPECT_FALSE(session->connectome.hasLayer("unknown"));
  EXPECT_EQ(session->layermask, (NameSet{Zorbel::BASE, "fresh"}));
  EXPECT_EQ(session->currentLayer, "fresh");
}

TEST_F(LayerCommand, AJotletWithoutALayerGetsOne) {
  expectRun("mask plain", Zorbel::SUCCESS);
  EXPECT_TRUE(session->connectome.hasLayer("plain"));
  EXPECT_TRUE(session->nodeCache.at("plain").isLayer);
  EXPECT_EQ(session->currentLayer, "plain");
}

TEST_F(LayerCommand, SeveralNewNamesAreAllAddedAndOneOfThemIsCurrent) {
  // Jotlets already in the cache are all given layers and shown; any of the three may be current.
  expectRun("layermask L plain ant", Zorbel::SUCCESS);
  EXPECT_EQ(session->layermask, (NameSet{Zorbel::BASE, "L", "plain", "ant"}));
  EXPECT_TRUE((NameSet{"L", "plain", "ant"}).count(session->currentLayer));
}

TEST_F(LayerCommand, SwitchingOnAndOffInOneListKeepsTheLastAddedName) {
  // base was shown, so it is hidden; L was hidden, so it is shown and, added last, made current.
  expectRun("lmask base L", Zorbel::SUCCESS);
  EXPECT_EQ(session->layermask, NameSet{"L"});
  EXPECT_EQ(session->currentLayer, "L");
}

TEST_F(LayerCommand, SubCommandAliasesAreLayerNames) {
  // These words are not sub-commands here; each becomes a new layer of that name.
  for (const char* word : {"s", "f", "focus", "h"}) {
    SCOPED_TRACE(word);
    expectRun(std::string("layer ") + word, Zorbel::SUCCESS);
    EXPECT_TRUE(session->connectome.hasLayer(word));
    EXPECT_TRUE(session->layermask.count(word));
    EXPECT_EQ(session->currentLayer, word);
  }
}

TEST_F(LayerCommand, AllThenANameShowsEveryLayerButThatOne) {
  // all shows every layer, then L, now in the mask, is hidden again.
  expectRun("layer all L", Zorbel::SUCCESS);
  EXPECT_EQ(session->layermask, NameSet{Zorbel::BASE});
}

TEST_F(LayerCommand, AfterTheFirstNameSubCommandWordsAreNames) {
  // "all" after a name is a name, and since it isn't the first name it is skipped.
  expectRun("layer L all", Zorbel::SUCCESS);
  EXPECT_EQ(session->layermask, (NameSet{Zorbel::BASE, "L"}));
  EXPECT_FALSE(session->nodeCache.count("all"));
}

TEST_F(LayerCommand, AnEmptyFirstWordIsSkipped) {
  // The doubled space gives an empty word, which is skipped; a line of only empty words then
  // changes nothing.
  expectRun("layer  L", Zorbel::SUCCESS);
  EXPECT_FALSE(session->nodeCache.count(""));
  EXPECT_FALSE(session->connectome.hasLayer(""));
  EXPECT_EQ(session->layermask, (NameSet{Zorbel::BASE, "L"}));
  expectRun("layer  ", Zorbel::SUCCESS);
  EXPECT_FALSE(session->nodeCache.count(""));
  EXPECT_EQ(session->layermask, (NameSet{Zorbel::BASE, "L"}));
}

TEST_F(LayerCommand, AnUnstorableLayerNameIsRefusedAndNothingIsMade) {
  for (const std::string name : {"a,b", ".", "..", ".zorbel"}) {
    SCOPED_TRACE(name);
    display->redrawRequested = true;
    // The refusal comes before anything is made: the name's reason line, the layer failure line,
    // REFUSED, no record or layer, the mask unchanged and the redraw cancelled, although L
    // follows.
    expectRun(
        "layer " + name + " L", Zorbel::REFUSED,
        "Invalid name " + Zorbel::quotedText(name) +
            ": a name cannot be empty, \".\", \"..\" or \".zorbel\", be longer than 255 bytes, "
            "or hold a comma, a slash or a line break.\n"
            "layer: Failed with error 9\n");
    EXPECT_FALSE(session->nodeCache.count(name));
    EXPECT_FALSE(session->connectome.hasLayer(name));
    EXPECT_EQ(session->layermask, NameSet{Zorbel::BASE});
    EXPECT_FALSE(display->redrawRequested);
  }
}

TEST_F(LayerCommand, TheStartUpLineOnAStreamOfItsOwnOnlyRequestsARedraw) {
  // Run on a stream of its own, not session->argumentStream, "layer base" keeps base shown and
  // current, unlike "l base" above, and only sets the redraw request.
  session->argumentStream = std::stringstream();
  display->redrawRequested = false;
  std::stringstream line("layer base");
  std::string word;
  readWord(line, word);
  Capture capture;
  for (auto& command : commandTable) {
    if (commandMatches(*command, word)) {
      EXPECT_EQ(command->run(line), Zorbel::SUCCESS);
    }
  }
  EXPECT_EQ(session->layermask, NameSet{Zorbel::BASE});
  EXPECT_EQ(session->currentLayer, Zorbel::BASE);
  EXPECT_TRUE(display->redrawRequested);
}

TEST_F(LayerCommand, CurrentTakesTheRestOfTheLineBlanksIncluded) {
  session->connectome.addLayer("My Layer");
  // current takes the rest of the line as one name, blanks included, and leaves the mask alone.
  expectRun("layer current My Layer", Zorbel::SUCCESS);
  EXPECT_EQ(session->currentLayer, "My Layer");
  EXPECT_EQ(session->layermask, NameSet{Zorbel::BASE});
}

TEST_F(LayerCommand, CurrentWithoutALayerIsRefusedAndKeepsTheCurrentLayer) {
  // Refused with no name, with a jotlet that has no layer, and with "L x", read whole, which names
  // no layer.
  for (const char* line : {"layer current", "layer current plain", "layer current L x"}) {
    SCOPED_TRACE(line);
    display->redrawRequested = true;
    expectRun(line, Zorbel::REFUSED,
              "current: Argument parsing error 9\nTry 'help'.\nUnknown error.\n"
              "layer: Failed with error 9\n");
    EXPECT_EQ(session->currentLayer, Zorbel::BASE);
    EXPECT_FALSE(display->redrawRequested);
  }
}

TEST_F(LayerCommand, TheUnimplementedSubCommandsStopTheRun) {
  for (const char* word : {"auto", "dissolve", "hide"}) {
    SCOPED_TRACE(word);
    // These fail before L is reached, so the mask stays as it was.
    expectRun(std::string("layer ") + word + " L", Zorbel::NOT_IMPLEMENTED,
              std::string(word) +
                  ": Argument parsing error 8\nTry 'help'.\nNot implemented.\n"
                  "layer: Failed with error 8\n");
    EXPECT_EQ(session->layermask, NameSet{Zorbel::BASE});
  }
}

TEST_F(LayerCommand, WordsBeforeAFailingSubCommandHaveTakenEffect) {
  // all has already shown every layer when current fails on "nothing".
  expectRun("layer all current nothing", Zorbel::REFUSED,
            "current: Argument parsing error 9\nTry 'help'.\nUnknown error.\n"
            "layer: Failed with error 9\n");
  EXPECT_EQ(session->layermask, session->connectome.layerNames());
}

TEST_F(LayerCommand, AllShowsEveryLayer) {
  session->connectome.addLayer(Zorbel::META);
  expectRun("layer all", Zorbel::SUCCESS);
  EXPECT_EQ(session->layermask, (NameSet{Zorbel::BASE, Zorbel::META, "L"}));
}

TEST_F(LayerCommand, FullShowsTheLayersOfTheShownJotlets) {
  // full replaces the mask with the layers holding links of shown jotlets: with ant shown that is
  // base and L; with only origin shown, just base.
  expectRun("layer full", Zorbel::SUCCESS);
  EXPECT_EQ(session->layermask, (NameSet{Zorbel::BASE, "L"}));
  display->view.clear();
  display->view.add(Zorbel::ORIGIN);
  expectRun("layer full", Zorbel::SUCCESS);
  EXPECT_EQ(session->layermask, NameSet{Zorbel::BASE});
}

TEST_F(LayerCommand, SetShowsExactlyTheNamedLayers) {
  // plain has no layer and nothing is unknown, so both are skipped.
  expectRun("layer set L plain nothing", Zorbel::SUCCESS);
  EXPECT_EQ(session->layermask, NameSet{"L"});
}

TEST_F(LayerCommand, SetWithoutNamesShowsTheCurrentLayerOrNothing) {
  // With no usable name, set falls back to the current layer when it is a layer; an empty current
  // layer, or one that is no layer, leaves the mask empty.
  session->currentLayer = "L";
  expectRun("layer set nothing", Zorbel::SUCCESS);
  EXPECT_EQ(session->layermask, NameSet{"L"});
  session->currentLayer = "";
  expectRun("layer set", Zorbel::SUCCESS);
  EXPECT_TRUE(session->layermask.empty());
  session->currentLayer = "plain";
  expectRun("layer set", Zorbel::SUCCESS);
  EXPECT_TRUE(session->layermask.empty());
}

TEST_F(LayerCommand, SubCommandWordsMeanNothingAtTheStartOfALine) {
  // At the start of a line these words match no command, so nothing is printed and the mask is
  // untouched.
  for (const char* line : {"current L", "full", "set L", "dissolve"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(run(line).out, "");
    EXPECT_EQ(session->layermask, NameSet{Zorbel::BASE});
  }
}

class ToggleCommand : public CommandFixture {};

// Each case pairs an option word with a function reaching the flag it should flip.
struct ToggleCase {
  const char* word;
  bool& (*flag)(ReplSession&, ReplDisplayController&);
};

TEST_F(ToggleCommand, EachOptionWordFlipsItsFlag) {
  const ToggleCase cases[] = {
      {"color", [](ReplSession&, ReplDisplayController& d) -> bool& { return d.colored; }},
      {"colour", [](ReplSession&, ReplDisplayController& d) -> bool& { return d.colored; }},
      {"style", [](ReplSession&, ReplDisplayController& d) -> bool& { return d.monochromeStyle; }},
      {"monochromestyle",
       [](ReplSession&, ReplDisplayController& d) -> bool& { return d.monochromeStyle; }},
      {"redraw",
       [](ReplSession&, ReplDisplayController& d) -> bool& { return d.clearBeforeRedraw; }},
      {"autorotate",
       [](ReplSession&, ReplDisplayController& d) -> bool& { return d.rotation.autorotate; }},
      {"autoselect", [](ReplSession& s, ReplDisplayController&) -> bool& { return s.autoselect; }},
  };
  for (const auto& c : cases) {
    // Toggled once by "toggle" and once by "tgl", so the flag must end where it started.
    SCOPED_TRACE(c.word);
    const bool before = c.flag(*session, *display);
    display->redrawRequested = false;
    EXPECT_EQ(runCode(std::string("toggle ") + c.word), Zorbel::SUCCESS);
    EXPECT_EQ(c.flag(*session, *display), !before);
    EXPECT_TRUE(display->redrawRequested);
    EXPECT_EQ(runCode(std::string("tgl ") + c.word), Zorbel::SUCCESS);
    EXPECT_EQ(c.flag(*session, *display), before);
  }
}

TEST_F(ToggleCommand, OnlyTheFirstWordCounts) {
  // Words after the option word are ignored.
  const bool colored = display->colored, style = display->monochromeStyle;
  EXPECT_EQ(runCode("toggle color style"), Zorbel::SUCCESS);
  EXPECT_EQ(display->colored, !colored);
  EXPECT_EQ(display->monochromeStyle, style);
}

TEST_F(ToggleCommand, AnUnknownOptionIsRefusedAndFlipsNothingWhateverCameBefore) {
  // Matching is case-sensitive and a doubled space gives an empty option; each is REFUSED and
  // cancels the redraw the first toggle requested.
  ASSERT_EQ(runCode("toggle color"), Zorbel::SUCCESS);
  const bool colored = display->colored;
  for (const char* line : {"toggle Color", "toggle  color", "toggle nothing"}) {
    SCOPED_TRACE(line);
    std::string out;
    EXPECT_EQ(runCode(line, &out), Zorbel::REFUSED);
    EXPECT_EQ(out, "toggle: Failed with error 9\nUnknown error.\n");
    EXPECT_EQ(display->colored, colored);
    EXPECT_FALSE(display->redrawRequested);
  }
}

TEST_F(ToggleCommand, NoOptionWordIsAMissingArgument) {
  // No option word, even after a trailing space, is a missing argument rather than a refusal.
  for (const char* line : {"toggle", "toggle "}) {
    SCOPED_TRACE(line);
    std::string out;
    EXPECT_EQ(runCode(line, &out), Zorbel::MISSING_ARGUMENT);
    EXPECT_EQ(out, "toggle: Argument parsing error 5\nTry 'help'.\nUnknown error.\n");
  }
}

}  // namespace
