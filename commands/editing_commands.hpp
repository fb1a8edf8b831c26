// The editing commands: single jotlets and links.
#pragma once

#include "commands/command.hpp"

class Delete : public NormalCommand {
 public:
  std::string name() const override { return "delete"; }
};

class Link : public NormalCommand {
 public:
  std::string name() const override { return "link"; }
  std::vector<std::string> aliases() const override { return {"ln"}; }
};

class New : public NormalCommand {
 public:
  std::string name() const override { return "new"; }
  std::vector<std::string> aliases() const override { return {"touch"}; }
};

class Rename : public NormalCommand {
 public:
  std::string name() const override { return "rename"; }
  std::vector<std::string> aliases() const override { return {"rn"}; }
};

class Unlink : public NormalCommand {
 public:
  std::string name() const override { return "unlink"; }
  std::vector<std::string> aliases() const override { return {"ul"}; }
};

class Merge : public NormalCommand {
 public:
  std::string name() const override { return "merge"; }
};

class Pluck : public NormalCommand {
 public:
  std::string name() const override { return "pluck"; }
};

class SwapFile : public NormalCommand {
 public:
  std::string name() const override { return "swap-file"; }
  std::vector<std::string> aliases() const override { return {"swapfile"}; }
};

class SwapName : public NormalCommand {
 public:
  std::string name() const override { return "swap-name"; }
  std::vector<std::string> aliases() const override { return {"swapname"}; }
};

class SwapLinks : public NormalCommand {
 public:
  std::string name() const override { return "swap-links"; }
  std::vector<std::string> aliases() const override { return {"swaplinks"}; }
};

class Transfer : public NormalCommand {
 public:
  std::string name() const override { return "transfer"; }
};

class Dissolve : public NormalCommand {
 public:
  std::string name() const override { return "dissolve"; }
};

class Isolate : public NormalCommand {
 public:
  std::string name() const override { return "isolate"; }
  std::vector<std::string> aliases() const override { return {"iso", "isl", "island"}; }
};

class Purge : public NormalCommand {
 public:
  std::string name() const override { return "purge"; }
};

class Remove : public NormalCommand {
 public:
  std::string name() const override { return "remove"; }
  std::vector<std::string> aliases() const override { return {"rm"}; }
};
