// The selection command and its sub-commands.
#pragma once

#include "commands/command.hpp"

class SelectAll : public NormalCommand {
 public:
  std::string name() const override { return "all"; }
  std::vector<std::string> aliases() const override { return {"a"}; }
};

class SelectAuto : public NormalCommand {
 public:
  std::string name() const override { return "auto"; }
};

class SelectClear : public UtilityCommand {
 public:
  std::string name() const override { return "clear"; }
  std::vector<std::string> aliases() const override { return {"c"}; }
};

class SelectGrow : public NormalCommand {
 public:
  std::string name() const override { return "grow"; }
  std::vector<std::string> aliases() const override { return {"g"}; }
};

class SelectLayer : public UtilityCommand {
 public:
  std::string name() const override { return "layer"; }
  std::vector<std::string> aliases() const override { return {"l", "layers"}; }
};

class SelectInvert : public NormalCommand {
 public:
  std::string name() const override { return "invert"; }
  std::vector<std::string> aliases() const override { return {"i"}; }
};

class Select : public NormalCommand {
 public:
  std::string name() const override { return "select"; }
  std::vector<std::string> aliases() const override { return {"s", "selection"}; }
};
