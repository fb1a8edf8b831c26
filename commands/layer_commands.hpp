// The layer command with its sub-commands, and the toggle of the display options.
#pragma once

#include "commands/command.hpp"

class LayerAll : public NormalCommand {
 public:
  std::string name() const override { return "all"; }
};

class LayerAuto : public NormalCommand {
 public:
  std::string name() const override { return "auto"; }
};

class LayerCurrent : public NormalCommand {
 public:
  std::string name() const override { return "current"; }
};

class LayerDissolve : public NormalCommand {
 public:
  std::string name() const override { return "dissolve"; }
};

class LayerFull : public NormalCommand {
 public:
  std::string name() const override { return "full"; }
};

class LayerHide : public NormalCommand {
 public:
  std::string name() const override { return "hide"; }
  std::vector<std::string> aliases() const override { return {"h"}; }
};

class LayerSet : public NormalCommand {
 public:
  std::string name() const override { return "set"; }
  std::vector<std::string> aliases() const override { return {"s", "focus", "f"}; }
};

class Layer : public NormalCommand {
 public:
  std::string name() const override { return "layer"; }
  std::vector<std::string> aliases() const override { return {"l", "layers", "mask", "layermask", "lmask"}; }
};

class Toggle : public NormalCommand {
 public:
  std::string name() const override { return "toggle"; }
  std::vector<std::string> aliases() const override { return {"tgl"}; }
};
