// The information commands, and the words of operations that do not exist yet.
#pragma once

#include "commands/command.hpp"

class Help : public Command {
 public:
  std::string name() const override { return "help"; }
  std::vector<std::string> aliases() const override { return {"--help", "Help", "HELP"}; }
};

class Version : public Command {
 public:
  std::string name() const override { return "version"; }
  std::vector<std::string> aliases() const override { return {"--version"}; }
};

class About : public DisplayCommand {
 public:
  std::string name() const override { return "about"; }
  std::vector<std::string> aliases() const override { return {"info", "?", "/?"}; }
  void display() override;
};

class Stats : public UtilityCommand {
 public:
  std::string name() const override { return "stats"; }
  std::vector<std::string> aliases() const override { return {"status"}; }
};

class Folder : public Command {
 public:
  std::string name() const override { return "folder"; }
};

class Parse : public NormalCommand {
 public:
  std::string name() const override { return "parse"; }
};

class Atomize : public NormalCommand {
 public:
  std::string name() const override { return "atomize"; }
};

class Synthesize : public NormalCommand {
 public:
  std::string name() const override { return "synthesize"; }
};

class Bubble : public NormalCommand {
 public:
  std::string name() const override { return "bubble"; }
  std::vector<std::string> aliases() const override { return {"bb"}; }
};
