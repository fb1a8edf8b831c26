// The information commands, and the words of operations that do not exist yet.
#pragma once

#include <string>

#include "commands/command.hpp"

/// The program's version, as every information text shows it.
inline const std::string PROGRAM_VERSION = "2025.alpha.5";

/// Points the user at the command reference.
class Help : public Command {
 public:
  std::string name() const override { return "help"; }
  std::vector<std::string> aliases() const override { return {"--help", "Help", "HELP"}; }
  /// Reads nothing.
  ResultCode parse(std::istream& args) override;
  /// Writes the help line.
  ResultCode execute() override;
};

/// Writes the versions of the program, the core and the node-cache format.
class Version : public Command {
 public:
  std::string name() const override { return "version"; }
  std::vector<std::string> aliases() const override { return {"--version"}; }
  /// Reads nothing.
  ResultCode parse(std::istream& args) override;
  /// Writes the four version lines, flushing each.
  ResultCode execute() override;
};

/// The banner and the description of the program, left on screen instead of the view.
class About : public DisplayCommand {
 public:
  std::string name() const override { return "about"; }
  std::vector<std::string> aliases() const override { return {"info", "?", "/?"}; }
  /// Reads nothing.
  ResultCode parse(std::istream& args) override;
  /// Writes the banner and the description, and cancels the redraw.
  void display() override;
};

/// A report on the node cache, the connectome and the working directory.
class Stats : public UtilityCommand {
 public:
  std::string name() const override { return "stats"; }
  std::vector<std::string> aliases() const override { return {"status"}; }
  /// Reads nothing.
  ResultCode parse(std::istream& args) override;
  /// Writes the statistics report.
  ResultCode execute() override;
};

// The stubs keep the default parse, which answers "not implemented".

/// Not implemented yet.
class Folder : public Command {
 public:
  std::string name() const override { return "folder"; }
};

/// Not implemented yet.
class Parse : public NormalCommand {
 public:
  std::string name() const override { return "parse"; }
};

/// Not implemented yet.
class Atomize : public NormalCommand {
 public:
  std::string name() const override { return "atomize"; }
};

/// Not implemented yet.
class Synthesize : public NormalCommand {
 public:
  std::string name() const override { return "synthesize"; }
};

/// Not implemented yet.
class Bubble : public NormalCommand {
 public:
  std::string name() const override { return "bubble"; }
  std::vector<std::string> aliases() const override { return {"bb"}; }
};
