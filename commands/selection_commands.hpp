// The selection command and its sub-commands.
#pragma once

#include <string>

#include "commands/command.hpp"

/// Makes the selection every shown jotlet.
class SelectAll : public NormalCommand {
 public:
  std::string name() const override { return "all"; }
  std::vector<std::string> aliases() const override { return {"a"}; }
  /// Reads nothing.
  ResultCode parse(std::istream& args) override;
  /// selection := the shown jotlets.
  ResultCode execute() override;
};

/// Not implemented: keeps the default parse.
class SelectAuto : public NormalCommand {
 public:
  std::string name() const override { return "auto"; }
};

/// Empties the selection.
class SelectClear : public UtilityCommand {
 public:
  std::string name() const override { return "clear"; }
  std::vector<std::string> aliases() const override { return {"c"}; }
  /// Reads nothing.
  ResultCode parse(std::istream& args) override;
  /// Empties the selection.
  ResultCode execute() override;
};

/// Grows the selection along the visible layers, keeping only shown jotlets.
class SelectGrow : public NormalCommand {
 public:
  std::string name() const override { return "grow"; }
  std::vector<std::string> aliases() const override { return {"g"}; }
  /// Reads nothing.
  ResultCode parse(std::istream& args) override;
  /// Grows the selection, then drops what the view does not show; the growth's code.
  ResultCode execute() override;
};

/// Adds the members of one layer to the selection.
class SelectLayer : public UtilityCommand {
 public:
  std::string name() const override { return "layer"; }
  std::vector<std::string> aliases() const override { return {"l", "layers"}; }
  /// Reads the layer word: 5 when there is none, 3 when it names no layer.
  ResultCode parse(std::istream& args) override;
  /// Adds the layer's members.
  ResultCode execute() override;

  std::string layer;  ///< the layer word read
};

/// Replaces the selection by the shown jotlets that were not selected.
class SelectInvert : public NormalCommand {
 public:
  std::string name() const override { return "invert"; }
  std::vector<std::string> aliases() const override { return {"i"}; }
  /// Reads nothing.
  ResultCode parse(std::istream& args) override;
  /// selection := shown jotlets minus the previous selection.
  ResultCode execute() override;
};

/// Runs select sub-commands and toggles named jotlets, word by word.
class Select : public NormalCommand {
 public:
  std::string name() const override { return "select"; }
  std::vector<std::string> aliases() const override { return {"s", "selection"}; }
  /// Reads nothing: the words are handled one by one in execute.
  ResultCode parse(std::istream& args) override;
  /// The word loop; the code of the last word handled, or a sub-command's first failure.
  ResultCode execute() override;

  ResultCode lastCode = Zorbel::SUCCESS;  ///< the code of the last word handled in this run
};
