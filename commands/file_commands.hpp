// The file commands: opening and editing files, rebase, clean, import and export.
#pragma once

#include <string>

#include "commands/command.hpp"

/// Drops from the connectome the members the node cache no longer holds and those without
/// links, then the emptied layers.
class Clean : public UtilityCommand {
 public:
  std::string name() const override { return "clean"; }
  /// Reads nothing.
  ResultCode parse(std::istream& args) override;
  /// Cleans the connectome and brings the records' layer flags in line; always 0.
  ResultCode execute() override;
};

/// Not implemented in the session (the command line exports); answers 8.
class Export : public UtilityCommand {
 public:
  std::string name() const override { return "export"; }
};

/// Moves the files of a folder layer's members into its folder.
class Rebase : public NormalCommand {
 public:
  std::string name() const override { return "rebase"; }
  /// Reads the layer; 9 when missing, 2 when unknown, 4 when it is no layer.
  ResultCode parse(std::istream& args) override;
  /// Copies the members' links into "base", then moves the files outside the folder into it.
  ResultCode execute() override;
  /// Requests no redraw, so that the success line stays on the screen.
  void onSuccess() override;

  std::string layer;  ///< the layer whose members are gathered
};

/// Not implemented in the session (the command line imports); answers 8.
class Import : public UtilityCommand {
 public:
  std::string name() const override { return "import"; }
  std::vector<std::string> aliases() const override { return {"--import"}; }
};

/// Hands a jotlet's file to the desktop's opener.
class Open : public NormalCommand {
 public:
  std::string name() const override { return "open"; }
  std::vector<std::string> aliases() const override { return {"o"}; }
  /// Reads the jotlet; 9 when missing, 2 when unknown.
  ResultCode parse(std::istream& args) override;
  /// Runs "xdg-open" on the full path and waits for it.
  ResultCode execute() override;

  std::string jotlet;  ///< the jotlet whose file is opened
};

/// Opens a jotlet's file in the user's editor, giving it a file first when it has none.
class Text : public UtilityCommand {
 public:
  std::string name() const override { return "text"; }
  std::vector<std::string> aliases() const override { return {"edit", "t"}; }
  /// Reads the name; 9 when it is missing, empty or cannot be stored.
  ResultCode parse(std::istream& args) override;
  /// Prepares the record and the file, then runs $EDITOR on the full path and waits.
  ResultCode execute() override;

  std::string jotlet;  ///< the jotlet whose file is edited
};
