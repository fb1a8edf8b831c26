// The view commands: what the view shows, its layers, its centre, and the screen.
#pragma once

#include <string>

#include "commands/command.hpp"

/// Moves down into the layers of the named jotlets: they become the layermask and the view.
class In : public NormalCommand {
 public:
  std::string name() const override { return "in"; }
  std::vector<std::string> aliases() const override { return {"cd", "into"}; }
  /// Reads the jotlets to enter; every word must name one.
  ResultCode parse(std::istream& args) override;
  /// Enters their layers, making a layer of each target that has none.
  ResultCode execute() override;
  /// Makes the first target the current layer and shows the entered layers' members.
  void onSuccess() override;

  NameSet targets;
  NameSet newFocus;  ///< the jotlets the view will show
};

/// Takes layers out of the layermask and their members out of the view.
class Collapse : public NormalCommand {
 public:
  std::string name() const override { return "collapse"; }
  std::vector<std::string> aliases() const override { return {"--", "col"}; }
  /// Reads the known jotlets among the words; 2 when there is none.
  ResultCode parse(std::istream& args) override;
  /// Does nothing: the work is the success hook's.
  ResultCode execute() override;
  /// Minimises the targets' layers, then drops them from the layermask.
  void onSuccess() override;

  NameSet targets;
};

/// Adds layers to the layermask and their members to the view.
class Expand : public NormalCommand {
 public:
  std::string name() const override { return "expand"; }
  std::vector<std::string> aliases() const override { return {"+"}; }
  /// Reads the known jotlets among the words; 2 when there is none.
  ResultCode parse(std::istream& args) override;
  /// Does nothing: the work is the success hook's.
  ResultCode execute() override;
  /// Shows the members of each target that is a layer and makes that layer visible.
  void onSuccess() override;

  NameSet targets;
};

/// Shows the neighbours of jotlets in every layer and makes those layers visible.
class Explore : public NormalCommand {
 public:
  std::string name() const override { return "explore"; }
  std::vector<std::string> aliases() const override { return {"x", "xpl"}; }
  /// Reads the named jotlets up to the first unknown word, else takes the selection; 5 when
  /// both are empty.
  ResultCode parse(std::istream& args) override;
  /// Grows the targets along every link and the layermask by the layers that gave some.
  ResultCode execute() override;
  /// Shows the grown targets.
  void onSuccess() override;

  NameSet targets;
};

/// Shows the neighbours of jotlets in the visible layers.
class Grow : public NormalCommand {
 public:
  std::string name() const override { return "grow"; }
  std::vector<std::string> aliases() const override { return {"g"}; }
  /// Reads the named jotlets, else the selection, else the shown jotlets.
  ResultCode parse(std::istream& args) override;
  /// Grows the targets along the links of the visible layers.
  ResultCode execute() override;
  /// Shows the grown targets.
  void onSuccess() override;

  NameSet targets;
};

/// Takes jotlets out of the view; without names, the selected ones, emptying the selection.
class Hide : public NormalCommand {
 public:
  std::string name() const override { return "hide"; }
  std::vector<std::string> aliases() const override { return {"h"}; }
  /// Reads the known jotlets, else takes (and empties) the selection.
  ResultCode parse(std::istream& args) override;
  /// Removes the targets from the view.
  ResultCode execute() override;

  NameSet targets;
};

/// Takes the members of layers out of the view unless other visible links hold them there.
class Minimize : public NormalCommand {
 public:
  std::string name() const override { return "minimize"; }
  std::vector<std::string> aliases() const override { return {"-"}; }
  /// Reads the known jotlets among the words; 2 when there is none.
  ResultCode parse(std::istream& args) override;
  /// Performs the minimise step with the targets.
  ResultCode execute() override;

  NameSet targets;
};

/// Moves up to the layers that contain what is shown and what is visible.
class Out : public NormalCommand {
 public:
  std::string name() const override { return "out"; }
  std::vector<std::string> aliases() const override {
    return {"outof", "out-of", "jump", "escape"};
  }
  /// Reads nothing.
  ResultCode parse(std::istream& args) override;
  /// Replaces the view and the layermask by the layers that contain them.
  ResultCode execute() override;
};

/// The inverse of grow; not implemented.
class Shrink : public NormalCommand {
 public:
  std::string name() const override { return "shrink"; }
  std::vector<std::string> aliases() const override { return {"sh", "sk"}; }
  /// Takes the shown jotlets; 9 when the view shows nothing.
  ResultCode parse(std::istream& args) override;
  /// Answers 8.
  ResultCode execute() override;

  NameSet targets;
};

/// Descends into the entry points of the layers among the jotlets.
class Subsplore : public NormalCommand {
 public:
  std::string name() const override { return "subsplore"; }
  std::vector<std::string> aliases() const override { return {"sbs"}; }
  /// Reads the named jotlets, else the selection, else the shown jotlets.
  ResultCode parse(std::istream& args) override;
  /// Descends, then shows the jotlets reached.
  ResultCode execute() override;

  NameSet targets;
};

/// Roots the tree view at a shown jotlet.
class RotateIndex : public NormalCommand {
 public:
  std::string name() const override { return "set-rotation"; }
  std::vector<std::string> aliases() const override { return {"r"}; }
  /// Reads jotlets; every word must name one.
  ResultCode parse(std::istream& args) override;
  /// Makes the first target the centre; 10 when the view does not show it.
  ResultCode execute() override;

  NameSet targets;
};

/// Shows exactly the named jotlets.
class Focus : public NormalCommand {
 public:
  std::string name() const override { return "focus"; }
  std::vector<std::string> aliases() const override { return {"f"}; }
  /// Reads the named jotlets, else the selection, else the shown jotlets.
  ResultCode parse(std::istream& args) override;
  /// Empties the view, then shows the targets.
  ResultCode execute() override;

  NameSet targets;
};

/// Prints the last frame again, unchanged.
class DrawDisplay : public ReplCommand {
 public:
  std::string name() const override { return "draw"; }
  std::vector<std::string> aliases() const override { return {"ls", "d"}; }
  /// Reads nothing.
  ResultCode parse(std::istream& args) override;
  /// Prints the last frame through the line editor.
  ResultCode execute() override;
};

/// Clears the screen, leaving the next prompt without a view.
class Clear : public ReplCommand {
 public:
  std::string name() const override { return "clear"; }
  std::vector<std::string> aliases() const override { return {"clc"}; }
  /// Reads nothing.
  ResultCode parse(std::istream& args) override;
  /// Clears the line editor's screen.
  ResultCode execute() override;
};

/// Tells whether two jotlets are joined through the links of the current layer.
class Path : public NormalCommand {
 public:
  std::string name() const override { return "path"; }
  /// Reads the start and the goal word; 5 when one is missing.
  ResultCode parse(std::istream& args) override;
  /// Searches a path, with a progress line; 1 when there is none.
  ResultCode execute() override;

  std::string from;
  std::string to;
};
