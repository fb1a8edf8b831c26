// The layer command with its sub-commands, and the toggle of the display options.
#pragma once

#include <string>

#include "commands/command.hpp"

/// Shows every layer.
class LayerAll : public NormalCommand {
 public:
  std::string name() const override { return "all"; }
  /// Reads nothing.
  ResultCode parse(std::istream& args) override;
  /// layermask := every layer of the connectome.
  ResultCode execute() override;
};

/// Not implemented: keeps the default parse.
class LayerAuto : public NormalCommand {
 public:
  std::string name() const override { return "auto"; }
};

/// Chooses the layer that new links go into.
class LayerCurrent : public NormalCommand {
 public:
  std::string name() const override { return "current"; }
  /// Reads the rest of the line as the layer name; 9 when it names no layer.
  ResultCode parse(std::istream& args) override;
  /// Makes the layer current.
  ResultCode execute() override;

  std::string layer;  ///< the layer name read
};

/// Not implemented: keeps the default parse.
class LayerDissolve : public NormalCommand {
 public:
  std::string name() const override { return "dissolve"; }
};

/// Shows every layer that holds a shown jotlet.
class LayerFull : public NormalCommand {
 public:
  std::string name() const override { return "full"; }
  /// Reads nothing.
  ResultCode parse(std::istream& args) override;
  /// layermask := the layers containing any shown jotlet.
  ResultCode execute() override;
};

/// Not implemented: keeps the default parse.
class LayerHide : public NormalCommand {
 public:
  std::string name() const override { return "hide"; }
  std::vector<std::string> aliases() const override { return {"h"}; }
};

/// Shows exactly the named layers (the current layer when none is named).
class LayerSet : public NormalCommand {
 public:
  std::string name() const override { return "set"; }
  std::vector<std::string> aliases() const override { return {"s", "focus", "f"}; }
  /// Reads the known names; the current layer alone when there are none.
  ResultCode parse(std::istream& args) override;
  /// layermask := the names read that are layers.
  ResultCode execute() override;

  NameSet names;  ///< the layers to show
};

/// Runs layer sub-commands, or switches a list of layers on and off.
class Layer : public NormalCommand {
 public:
  std::string name() const override { return "layer"; }
  std::vector<std::string> aliases() const override {
    return {"l", "layers", "mask", "layermask", "lmask"};
  }
  /// Reads nothing: the words are handled in execute.
  ResultCode parse(std::istream& args) override;
  /// The word loop; a sub-command's failure stops it.
  ResultCode execute() override;
  /// Cancels the redraw and writes nothing: the sub-commands report their own failures.
  void onError(ResultCode code) override;

  ResultCode lastCode = Zorbel::SUCCESS;  ///< the code of the last word handled in this run
};

/// Flips one of the five display and session options.
class Toggle : public NormalCommand {
 public:
  std::string name() const override { return "toggle"; }
  std::vector<std::string> aliases() const override { return {"tgl"}; }
  /// Reads the option word: 5 when there is none; an unknown word chooses nothing.
  ResultCode parse(std::istream& args) override;
  /// Flips the chosen option; 9 when none was chosen.
  ResultCode execute() override;

  bool* target = nullptr;  ///< the chosen option's flag
  std::string word;        ///< the option word read
};
