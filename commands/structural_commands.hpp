// The structural commands: chains, stars, replace, project and flatten.
#pragma once

#include <string>
#include <vector>

#include "commands/command.hpp"

/// Links each word's jotlet to the one before it in the current layer.
class Chain : public NormalCommand {
 public:
  std::string name() const override { return "chain"; }
  /// Reads every remaining word, in order.
  ResultCode parse(std::istream& args) override;
  /// Shows the chain's jotlets, then links them, creating unknown names.
  ResultCode execute() override;

  std::vector<std::string> chain;
  NameSet words;
};

/// Not implemented.
class Clone : public NormalCommand {
 public:
  std::string name() const override { return "clone"; }
};

/// Links a centre to every leaf in the current layer.
class Star : public NormalCommand {
 public:
  std::string name() const override { return "star"; }
  std::vector<std::string> aliases() const override { return {"sprout", "branch", "sprt", "spt"}; }
  /// Reads the centre, then every remaining word as a leaf; 9 without a centre.
  ResultCode parse(std::istream& args) override;
  /// Shows the leaves, then links the centre to each, creating unknown names.
  ResultCode execute() override;

  std::string centre;
  NameSet leaves;
};

/// Not implemented.
class Subchain : public NormalCommand {
 public:
  std::string name() const override { return "subchain"; }
};

/// Not implemented.
class Substar : public NormalCommand {
 public:
  std::string name() const override { return "substar"; }
};

/// Not implemented.
class Rechain : public NormalCommand {
 public:
  std::string name() const override { return "rechain"; }
  std::vector<std::string> aliases() const override { return {"rc", "rh"}; }
};

/// Puts a new jotlet in the place of an old one within what the view shows.
class Replace : public NormalCommand {
 public:
  std::string name() const override { return "replace"; }
  /// Reads exactly two words; the first must name a jotlet.
  ResultCode parse(std::istream& args) override;
  /// Hands the old jotlet's visible links to the new one.
  ResultCode execute() override;
  /// Shows the new jotlet.
  void onSuccess() override;

  std::string oldName;
  std::string newName;
};

/// Not implemented.
class Restar : public NormalCommand {
 public:
  std::string name() const override { return "restar"; }
};

/// Moves the links among the selected jotlets into a target layer.
class Flatten : public NormalCommand {
 public:
  std::string name() const override { return "flatten"; }
  /// Reads the target layer's name; 9 when it is missing.
  ResultCode parse(std::istream& args) override;
  /// Makes the target visible, then moves the links; 9 with an empty selection.
  ResultCode execute() override;

  std::string layer;
};

/// Copies the links among the selected jotlets into a target layer.
class Project : public NormalCommand {
 public:
  std::string name() const override { return "project"; }
  /// Reads the target layer's name; 5 when it is missing.
  ResultCode parse(std::istream& args) override;
  /// Copies the links, then makes the target visible; 5 with an empty selection.
  ResultCode execute() override;

  std::string layer;
};
