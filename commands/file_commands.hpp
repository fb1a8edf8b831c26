// The file commands: opening and editing files, rebase, clean, import and export.
#pragma once

#include "commands/command.hpp"

class Clean : public UtilityCommand {
 public:
  std::string name() const override { return "clean"; }
};

class Export : public UtilityCommand {
 public:
  std::string name() const override { return "export"; }
};

class Rebase : public NormalCommand {
 public:
  std::string name() const override { return "rebase"; }
};

class Import : public UtilityCommand {
 public:
  std::string name() const override { return "import"; }
  std::vector<std::string> aliases() const override { return {"--import"}; }
};

class Open : public NormalCommand {
 public:
  std::string name() const override { return "open"; }
  std::vector<std::string> aliases() const override { return {"o"}; }
};

class Text : public UtilityCommand {
 public:
  std::string name() const override { return "text"; }
  std::vector<std::string> aliases() const override { return {"edit", "t"}; }
};
