// The structural commands: chains, stars, replace, project and flatten.
#pragma once

#include "commands/command.hpp"

class Chain : public NormalCommand {
 public:
  std::string name() const override { return "chain"; }
};

class Clone : public NormalCommand {
 public:
  std::string name() const override { return "clone"; }
};

class Star : public NormalCommand {
 public:
  std::string name() const override { return "star"; }
  std::vector<std::string> aliases() const override { return {"sprout", "branch", "sprt", "spt"}; }
};

class Subchain : public NormalCommand {
 public:
  std::string name() const override { return "subchain"; }
};

class Substar : public NormalCommand {
 public:
  std::string name() const override { return "substar"; }
};

class Rechain : public NormalCommand {
 public:
  std::string name() const override { return "rechain"; }
  std::vector<std::string> aliases() const override { return {"rc", "rh"}; }
};

class Replace : public NormalCommand {
 public:
  std::string name() const override { return "replace"; }
};

class Restar : public NormalCommand {
 public:
  std::string name() const override { return "restar"; }
};

class Flatten : public NormalCommand {
 public:
  std::string name() const override { return "flatten"; }
};

class Project : public NormalCommand {
 public:
  std::string name() const override { return "project"; }
};
