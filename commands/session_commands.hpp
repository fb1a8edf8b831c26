// Save, quit and refresh, with the console refresh reporter.
#pragma once

#include "commands/command.hpp"

class Quit : public UtilityCommand {
 public:
  std::string name() const override { return "quit"; }
  std::vector<std::string> aliases() const override { return {"q", "Quit", "Exit", "exit"}; }
};

class Refresh : public UtilityCommand {
 public:
  std::string name() const override { return "refresh"; }
};

class Save : public UtilityCommand {
 public:
  std::string name() const override { return "save"; }
  std::vector<std::string> aliases() const override { return {"write", "sv"}; }
};
