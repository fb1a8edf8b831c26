// The renderer of the view: repairs, layout and the frame text.
#include "repl/display.hpp"
#include "repl/session.hpp"

void ReplDisplayController::renderView(ViewFocus&, const std::shared_ptr<ReplSession>&) {
  lastViewText.clear();
}

void ReplDisplayController::layoutTree(ViewFocus&, const std::shared_ptr<ReplSession>&,
                                       std::vector<std::string>&, std::vector<std::string>&, int) {}

// Writes a jotlet's name into the frame text, in brackets when the node cache marks it abstract:
// an abstract "L3" is written as "[L3]".
void ReplDisplayController::writeJotletLabel(const std::string& name,
                                             const Zorbel::NodeCache& nodeCache) {
  auto record = nodeCache.find(name);
  // A name the cache does not hold is written bare, the same as a name that is not abstract.
  if (record != nodeCache.end() && record->second.abstract) {
    frameStream << '[' << name << ']';
  } else {
    frameStream << name;
  }
}
