#include "commands/editing_commands.hpp"

#include <iostream>

#include "core/edits.hpp"
#include "core/group_ops.hpp"
#include "core/layers.hpp"

namespace {

ReplSession& state() { return *NormalCommand::session; }
ViewFocus& view() { return NormalCommand::displayController->view; }

constexpr const char* MERGE_QUESTION =
    "You are about to merge all jotlets in the selection. Continue? y/n: ";

/// Reads two words into first and second; false when the line ran out before both.
bool readTwoWords(std::istream& args, std::string& first, std::string& second) {
  first.clear();
  second.clear();
  return readWord(args, first) && readWord(args, second);
}

/// Asks whether to merge the whole selection: one word from standard input, then the rest of
/// its line is dropped so the next question does not see it.
bool confirmMergeOfSelection() {
  std::cout << MERGE_QUESTION << std::flush;
  return readAnswerWord() == "y";
}

}  // namespace

// delete

ResultCode Delete::parse(std::istream&) {
  targets = readKnownJotlets(state());
  return Zorbel::SUCCESS;
}

ResultCode Delete::execute() {
  ResultCode code = Zorbel::SUCCESS;
  for (const auto& target : targets) {
    Zorbel::Report report;
    ResultCode deleted = Zorbel::deleteJotlet(state().connectome, state().nodeCache, target,
                                              state().workingDir, &report);
    printReport(name(), report);
    // A refusal is kept even when a later deletion succeeds, so that the outcome never
    // depends on the order in which the set yields its names.
    if (deleted != Zorbel::SUCCESS) code = deleted;
  }
  view().removeAll(targets);
  if (targets.empty()) return Zorbel::REFUSED;
  return code;
}

// link

ResultCode Link::parse(std::istream& args) {
  if (!readTwoWords(args, first, second)) return Zorbel::REFUSED;
  if (first.empty() || second.empty()) return Zorbel::REFUSED;
  return Zorbel::SUCCESS;
}

ResultCode Link::execute() {
  const auto& nodeCache = state().nodeCache;
  if (!nodeCache.count(first) || !nodeCache.count(second)) return Zorbel::UNKNOWN_JOTLET;
  return Zorbel::linkJotlets(state().connectome, first, second, state().currentLayer);
}

// new

ResultCode New::parse(std::istream& args) {
  jotlet.clear();
  if (!readWord(args, jotlet)) return Zorbel::REFUSED;
  if (refuseUnstorableName(jotlet)) return Zorbel::REFUSED;
  return Zorbel::SUCCESS;
}

ResultCode New::execute() {
  return Zorbel::newJotlet(state().connectome, state().nodeCache, jotlet);
}

// rename

ResultCode Rename::parse(std::istream& args) {
  if (!readTwoWords(args, oldName, newName)) return Zorbel::MISSING_ARGUMENT;
  if (refuseUnstorableName(newName)) return Zorbel::REFUSED;
  return Zorbel::SUCCESS;
}

ResultCode Rename::execute() {
  Zorbel::Report report;
  ResultCode code = Zorbel::renameJotlet(state().connectome, state().nodeCache, oldName, newName,
                                         state().workingDir, &report);
  printReport(name(), report);
  if (code != Zorbel::SUCCESS) return code;

  auto& layermask = state().layermask;
  if (layermask.erase(oldName)) layermask.insert(newName);
  if (state().currentLayer == oldName) state().currentLayer = newName;
  view().remove(oldName);
  view().add(newName);
  return Zorbel::SUCCESS;
}

// unlink

ResultCode Unlink::parse(std::istream& args) {
  return readTwoWords(args, first, second) ? Zorbel::SUCCESS : Zorbel::REFUSED;
}

ResultCode Unlink::execute() {
  const NameSet layermask = state().layermask;
  if (!layermask.count(state().currentLayer)) return Zorbel::REFUSED;
  // The link goes in every visible layer; the core's 2 and 3 only mean "not in this one".
  ResultCode result = Zorbel::REFUSED;
  for (const auto& layer : layermask) {
    if (Zorbel::unlinkJotlets(state().connectome, first, second, layer) == Zorbel::SUCCESS) {
      result = Zorbel::SUCCESS;
    }
  }
  return result;
}

// merge

ResultCode Merge::parse(std::istream& args) {
  target.clear();
  sources.clear();
  if (!readWord(args, target)) return Zorbel::REFUSED;
  // Refused before the question, so that nothing is asked for a merge that cannot happen.
  if (refuseUnstorableName(target)) return Zorbel::REFUSED;
  sources = readKnownJotlets(state());
  if (!sources.empty()) return Zorbel::SUCCESS;
  if (!confirmMergeOfSelection()) return Zorbel::REFUSED;
  sources = state().selection;
  return Zorbel::SUCCESS;
}

ResultCode Merge::execute() {
  view().removeAll(sources);
  view().add(target);
  Zorbel::Report report;
  ResultCode code = Zorbel::mergeJotlets(state().connectome, state().nodeCache, sources, target,
                                         state().workingDir, &report);
  printReport(name(), report);
  return code;
}

// dissolve

ResultCode Dissolve::parse(std::istream&) {
  targets = readKnownJotlets(state());
  return Zorbel::SUCCESS;
}

ResultCode Dissolve::execute() {
  // The core refuses "base" and "meta" before it changes anything.
  return Zorbel::dissolveLayers(state().connectome, state().nodeCache, targets);
}

// isolate

ResultCode Isolate::parse(std::istream&) {
  targets = state().selection;
  return Zorbel::SUCCESS;
}

ResultCode Isolate::execute() {
  return Zorbel::isolateJotlets(state().connectome, targets, state().layermask);
}

// purge

ResultCode Purge::parse(std::istream&) {
  targets = readKnownJotlets(state());
  return targets.empty() ? Zorbel::REFUSED : Zorbel::SUCCESS;
}

ResultCode Purge::execute() {
  for (const auto& target : targets) state().layermask.erase(target);
  Zorbel::Report report;
  ResultCode code = Zorbel::purgeJotlets(state().connectome, state().nodeCache, targets,
                                         state().workingDir, &report);
  printReport(name(), report);
  return code;
}

// remove

ResultCode Remove::parse(std::istream&) {
  targets = readKnownJotlets(state());
  return targets.empty() ? Zorbel::REFUSED : Zorbel::SUCCESS;
}

ResultCode Remove::execute() {
  ResultCode code =
      Zorbel::removeJotlets(state().connectome, state().nodeCache, targets, state().layermask);
  view().removeAll(targets);
  return code;
}
