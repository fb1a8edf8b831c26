// The view commands: what the view shows, its layers, its centre, and the screen.
#pragma once

#include "commands/command.hpp"

class In : public NormalCommand {
 public:
  std::string name() const override { return "in"; }
  std::vector<std::string> aliases() const override { return {"cd", "into"}; }
};

class Collapse : public NormalCommand {
 public:
  std::string name() const override { return "collapse"; }
  std::vector<std::string> aliases() const override { return {"--", "col"}; }
};

class Expand : public NormalCommand {
 public:
  std::string name() const override { return "expand"; }
  std::vector<std::string> aliases() const override { return {"+"}; }
};

class Explore : public NormalCommand {
 public:
  std::string name() const override { return "explore"; }
  std::vector<std::string> aliases() const override { return {"x", "xpl"}; }
};

class Grow : public NormalCommand {
 public:
  std::string name() const override { return "grow"; }
  std::vector<std::string> aliases() const override { return {"g"}; }
};

class Hide : public NormalCommand {
 public:
  std::string name() const override { return "hide"; }
  std::vector<std::string> aliases() const override { return {"h"}; }
};

class Minimize : public NormalCommand {
 public:
  std::string name() const override { return "minimize"; }
  std::vector<std::string> aliases() const override { return {"-"}; }
};

class Out : public NormalCommand {
 public:
  std::string name() const override { return "out"; }
  std::vector<std::string> aliases() const override { return {"outof", "out-of", "jump", "escape"}; }
};

class Shrink : public NormalCommand {
 public:
  std::string name() const override { return "shrink"; }
  std::vector<std::string> aliases() const override { return {"sh", "sk"}; }
};

class Subsplore : public NormalCommand {
 public:
  std::string name() const override { return "subsplore"; }
  std::vector<std::string> aliases() const override { return {"sbs"}; }
};

class RotateIndex : public NormalCommand {
 public:
  std::string name() const override { return "set-rotation"; }
  std::vector<std::string> aliases() const override { return {"r"}; }
};

class Focus : public NormalCommand {
 public:
  std::string name() const override { return "focus"; }
  std::vector<std::string> aliases() const override { return {"f"}; }
};

class DrawDisplay : public ReplCommand {
 public:
  std::string name() const override { return "draw"; }
  std::vector<std::string> aliases() const override { return {"ls", "d"}; }
};

class Clear : public ReplCommand {
 public:
  std::string name() const override { return "clear"; }
  std::vector<std::string> aliases() const override { return {"clc"}; }
};

class Path : public NormalCommand {
 public:
  std::string name() const override { return "path"; }
};
