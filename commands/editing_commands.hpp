// The editing commands: single jotlets and links.
#pragma once

#include <string>

#include "commands/command.hpp"

/// Deletes the named jotlets, their files with them, and takes them out of the view.
class Delete : public NormalCommand {
 public:
  std::string name() const override { return "delete"; }
  /// Reads the words that name known jotlets; never fails.
  ResultCode parse(std::istream& args) override;
  /// Deletes each target; 9 when there is none, else the code of a refused deletion (or 0).
  ResultCode execute() override;

  NameSet targets;  ///< the known jotlets the command acts on
};

/// Links two known jotlets in the current layer.
class Link : public NormalCommand {
 public:
  std::string name() const override { return "link"; }
  std::vector<std::string> aliases() const override { return {"ln"}; }
  /// Reads two words; 9 when one is missing or empty.
  ResultCode parse(std::istream& args) override;
  /// 2 for a word that names no jotlet, else the core's link.
  ResultCode execute() override;

  std::string first;   ///< the first jotlet word
  std::string second;  ///< the second jotlet word
};

/// Creates an abstract jotlet linked to "origin" in "base".
class New : public NormalCommand {
 public:
  std::string name() const override { return "new"; }
  std::vector<std::string> aliases() const override { return {"touch"}; }
  /// Reads the name; 9 when it is missing or cannot be stored.
  ResultCode parse(std::istream& args) override;
  /// Creates the jotlet; a known name changes nothing.
  ResultCode execute() override;

  std::string jotlet;  ///< the name of the new jotlet
};

/// Renames a jotlet, its file and its layer, and follows the rename in the view.
class Rename : public NormalCommand {
 public:
  std::string name() const override { return "rename"; }
  std::vector<std::string> aliases() const override { return {"rn"}; }
  /// Reads the old and the new name; 5 when one is missing, 9 for a new name that cannot be
  /// stored.
  ResultCode parse(std::istream& args) override;
  /// Renames, then updates the layermask, the current layer and the view.
  ResultCode execute() override;

  std::string oldName;  ///< the jotlet to rename
  std::string newName;  ///< the name it gets
};

/// Unlinks two jotlets in every visible layer.
class Unlink : public NormalCommand {
 public:
  std::string name() const override { return "unlink"; }
  std::vector<std::string> aliases() const override { return {"ul"}; }
  /// Reads two words; 9 when one is missing.
  ResultCode parse(std::istream& args) override;
  /// 9 unless the current layer is visible and some visible layer's unlink succeeded.
  ResultCode execute() override;

  std::string first;   ///< the first jotlet word
  std::string second;  ///< the second jotlet word
};

/// Folds jotlets (the named ones, or the selection on request) into a target.
class Merge : public NormalCommand {
 public:
  std::string name() const override { return "merge"; }
  /// Reads the target and the known sources, asking to merge the selection when there are no
  /// sources; 9 for a missing or unstorable target, or a declined question.
  ResultCode parse(std::istream& args) override;
  /// Shows the target instead of the sources, then merges.
  ResultCode execute() override;

  std::string target;  ///< the jotlet merged into; need not be known
  NameSet sources;     ///< the jotlets merged
};

/// Not implemented: the default parse answers 8.
class Pluck : public NormalCommand {
 public:
  std::string name() const override { return "pluck"; }
};

/// Not implemented: the default parse answers 8.
class SwapFile : public NormalCommand {
 public:
  std::string name() const override { return "swap-file"; }
  std::vector<std::string> aliases() const override { return {"swapfile"}; }
};

/// Not implemented: the default parse answers 8.
class SwapName : public NormalCommand {
 public:
  std::string name() const override { return "swap-name"; }
  std::vector<std::string> aliases() const override { return {"swapname"}; }
};

/// Not implemented: the default parse answers 8.
class SwapLinks : public NormalCommand {
 public:
  std::string name() const override { return "swap-links"; }
  std::vector<std::string> aliases() const override { return {"swaplinks"}; }
};

/// Not implemented: the default parse answers 8.
class Transfer : public NormalCommand {
 public:
  std::string name() const override { return "transfer"; }
};

/// Dissolves the layers of the named jotlets.
class Dissolve : public NormalCommand {
 public:
  std::string name() const override { return "dissolve"; }
  /// Reads the words that name known jotlets; never fails.
  ResultCode parse(std::istream& args) override;
  /// 9 when "origin", "base" or "meta" is among the targets, else dissolves them.
  ResultCode execute() override;

  NameSet targets;  ///< the known jotlets the command acts on
};

/// Cuts the links between the selection and the rest in the visible layers.
class Isolate : public NormalCommand {
 public:
  std::string name() const override { return "isolate"; }
  std::vector<std::string> aliases() const override { return {"iso", "isl", "island"}; }
  /// Takes the selection; the words are not read.
  ResultCode parse(std::istream& args) override;
  /// Isolates the selection in the layermask.
  ResultCode execute() override;

  NameSet targets;  ///< a copy of the selection
};

/// Dissolves the named jotlets' layers and deletes them.
class Purge : public NormalCommand {
 public:
  std::string name() const override { return "purge"; }
  /// Reads the known jotlets; 9 when there is none.
  ResultCode parse(std::istream& args) override;
  /// Hides their layers, then purges them.
  ResultCode execute() override;

  NameSet targets;  ///< the known jotlets the command acts on
};

/// Takes the named jotlets out of the visible layers and the view.
class Remove : public NormalCommand {
 public:
  std::string name() const override { return "remove"; }
  std::vector<std::string> aliases() const override { return {"rm"}; }
  /// Reads the known jotlets; 9 when there is none.
  ResultCode parse(std::istream& args) override;
  /// Removes them from the layermask's layers, then from the view.
  ResultCode execute() override;

  NameSet targets;  ///< the known jotlets the command acts on
};
