#include "commands/file_commands.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <system_error>
#include <vector>

#include "core/files.hpp"
#include "core/structure.hpp"
#include "core/workdir.hpp"

namespace {

namespace fs = Zorbel::fs;

constexpr const char* SHELL = "/bin/sh";
// The path always travels as the shell's own argument, never as part of the script, so no
// character in a file name can change what the shell runs.
constexpr const char* OPENER_SCRIPT = "xdg-open \"$1\"";
constexpr const char* EDITOR_ARGUMENTS = " \"$@\"";
constexpr const char* EDITOR_UNSET = "Set your $EDITOR environment variable to use this command.\n";
constexpr const char* REBASE_SUCCESS = "Rebase success. Recommend refresh and save.\n";

/// Runs the script through the shell with the path as its one argument and waits for it to
/// end. The session ignores Control-C meanwhile, so that it reaches the program only. Answers
/// the error of a shell that could not be started.
std::error_code runShellScript(const std::string& script, const fs::path& path) {
  std::string shellName = "sh";
  std::string option = "-c";
  std::string scriptText = script;
  std::string pathText = path.string();
  std::vector<char*> argv = {shellName.data(), option.data(),   scriptText.data(),
                             shellName.data(), pathText.data(), nullptr};

  // What the session wrote so far must reach the terminal before the program's own output.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);

  struct sigaction ignore = {};
  struct sigaction previous = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &previous);

  std::error_code error;
  pid_t child = fork();
  if (child == 0) {
    // An ignored signal stays ignored across exec; the program must get Control-C back.
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(SIGINT, &byDefault, nullptr);
    execv(SHELL, argv.data());
    _exit(127);
  }
  if (child < 0) {
    error = Zorbel::lastError();
  } else {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  sigaction(SIGINT, &previous, nullptr);
  return error;
}

/// Writes "<word>: <quoted path>: <reason>" for a failed file-system call.
void printFailureOf(const std::string& word, const fs::path& path, const std::error_code& error) {
  Zorbel::Report report;
  report.fail(path, error);
  printFileFailure(word, report);
}

/// True when a relative path climbs out of the folder it is relative to.
bool leavesFolder(const fs::path& relative) {
  for (const auto& component : relative) {
    if (component == "..") return true;
  }
  return false;
}

/// The editor command from the environment; empty when unset or blank, since a blank value
/// would make the shell run the file itself.
std::string editorCommand() {
  const char* value = std::getenv("EDITOR");
  if (!value) return {};
  std::string editor = value;
  if (editor.find_first_not_of(" \t\n") == std::string::npos) return {};
  return editor;
}

}  // namespace

// open

ResultCode Open::parse(std::istream& args) {
  jotlet.clear();
  if (!readWord(args, jotlet)) return Zorbel::REFUSED;
  if (!session->nodeCache.count(jotlet)) return Zorbel::UNKNOWN_JOTLET;
  return Zorbel::SUCCESS;
}

ResultCode Open::execute() {
  const fs::path& relative = std::as_const(session->nodeCache).at(jotlet).path;
  // The opener may read what it is given: only a file or a folder of the working directory,
  // reached without a link, is handed over.
  Zorbel::Report report;
  if (Zorbel::prepareForProgram(session->workingDir, relative,
                                Zorbel::ProgramFile::REGULAR_OR_FOLDER, &report)) {
    printFileFailure(name(), report);
    return Zorbel::REFUSED;
  }
  const fs::path full = session->workingDir / relative;
  std::error_code error = runShellScript(OPENER_SCRIPT, full);
  if (error) {
    printFailureOf(name(), SHELL, error);
    return Zorbel::REFUSED;
  }
  return Zorbel::SUCCESS;
}

// text

ResultCode Text::parse(std::istream& args) {
  jotlet.clear();
  if (!readWord(args, jotlet) || jotlet.empty()) return Zorbel::REFUSED;
  if (refuseUnstorableName(jotlet)) return Zorbel::REFUSED;
  return Zorbel::SUCCESS;
}

ResultCode Text::execute() {
  ReplSession& s = *session;
  auto record = s.nodeCache.find(jotlet);
  Zorbel::Report report;
  // The editor writes what it is given: only a regular file of the working directory, reached
  // without a link, or one made here afresh, never through a link.
  auto prepare = [&](const fs::path& relative) {
    if (Zorbel::prepareForProgram(s.workingDir, relative, Zorbel::ProgramFile::REGULAR_OR_NEW,
                                  &report) == Zorbel::SUCCESS) {
      return true;
    }
    printFileFailure(name(), report);
    return false;
  };
  if (s.connectome.hasJotlet(jotlet)) {
    // A member without a record has no path to edit.
    if (record == s.nodeCache.end()) return Zorbel::UNKNOWN_JOTLET;
    Zorbel::JotletEntry& entry = record->second;
    if (entry.abstract) {
      // Its file is the one of its name at the top of the working directory; an abstract
      // jotlet's own path lies in the data directory.
      if (!prepare(fs::path(jotlet))) return Zorbel::REFUSED;
      std::cout << "creating file " << Zorbel::displayText(jotlet) << '\n';
      entry.abstract = false;
      entry.path = jotlet;
    } else {
      if (!prepare(entry.path)) return Zorbel::REFUSED;
      std::cout << "editing " << Zorbel::displayText(jotlet) << '\n';
    }
  } else {
    // A new name is linked into the current layer; refusing first leaves the record, the layer
    // and the disk alone. Only here is the current layer needed.
    if (!s.connectome.hasLayer(s.currentLayer)) return Zorbel::MISSING_LAYER;
    // A file-backed record keeps its place; anything else gets a file at the top of the
    // working directory, the same file the editor is then given.
    const bool keepsPath = record != s.nodeCache.end() && !record->second.abstract;
    const fs::path relative = keepsPath ? fs::path(record->second.path) : fs::path(jotlet);
    if (!prepare(relative)) return Zorbel::REFUSED;
    if (record == s.nodeCache.end()) {
      Zorbel::JotletEntry entry;
      entry.abstract = false;
      entry.path = jotlet;
      entry.name = jotlet;
      s.nodeCache.emplace(jotlet, entry);
    } else if (!keepsPath) {
      record->second.abstract = false;
      record->second.path = jotlet;
    }
    s.connectome.link(jotlet, Zorbel::ORIGIN, s.currentLayer);
    std::cout << Zorbel::displayText(jotlet) << " created\n";
  }

  const std::string editor = editorCommand();
  if (editor.empty()) {
    std::cout << EDITOR_UNSET;
    return Zorbel::REFUSED;
  }
  const fs::path full = s.workingDir / std::as_const(s.nodeCache).at(jotlet).path;
  std::error_code error = runShellScript(editor + EDITOR_ARGUMENTS, full);
  if (error) {
    printFailureOf(name(), SHELL, error);
    return Zorbel::REFUSED;
  }
  return Zorbel::SUCCESS;
}

// rebase

ResultCode Rebase::parse(std::istream& args) {
  layer.clear();
  if (!readWord(args, layer)) return Zorbel::REFUSED;
  if (!session->nodeCache.count(layer)) return Zorbel::UNKNOWN_JOTLET;
  if (!session->connectome.hasLayer(layer)) {
    std::cerr << Zorbel::displayText(layer) << " is not a layer and will not be rebased.\n";
    return Zorbel::ALREADY_EXISTS;
  }
  return Zorbel::SUCCESS;
}

ResultCode Rebase::execute() {
  ReplSession& s = *session;
  // A copy: projecting may add records, which would move the one a reference points to.
  const Zorbel::JotletEntry layerRecord = std::as_const(s.nodeCache).at(layer);
  if (layerRecord.abstract) {
    // Its path lies in the data directory, whose folders the next save replaces.
    std::cerr << Zorbel::displayText(layer) << " has no folder to rebase into.\n";
    return Zorbel::REFUSED;
  }
  if (!layerRecord.isDirectory) return Zorbel::NOT_IMPLEMENTED;

  // The members go into the layer's own folder, never through a link to somewhere else.
  {
    Zorbel::WorkEntry folder = Zorbel::reachWorkEntry(s.workingDir, layerRecord.path);
    std::string refusal = folder.refusal;
    if (refusal.empty() && folder.type == fs::file_type::symlink) refusal = Zorbel::REASON_SYMLINK;
    if (refusal.empty() && folder.type != fs::file_type::directory) {
      refusal = std::make_error_code(folder.exists() ? std::errc::not_a_directory
                                                     : std::errc::no_such_file_or_directory)
                    .message();
    }
    if (!refusal.empty()) {
      Zorbel::Report report;
      report.fail(layerRecord.path, refusal);
      printFileFailure(name(), report);
      return Zorbel::REFUSED;
    }
  }
  const NameSet members = s.connectome.jotletsOf(layer);
  ResultCode code =
      Zorbel::projectSelection(s.connectome, s.nodeCache, members, s.layermask, Zorbel::BASE);
  if (code != Zorbel::SUCCESS) return code;

  bool everyMoveMade = true;
  for (const auto& member : members) {
    auto record = std::as_const(s.nodeCache).find(member);
    if (record == s.nodeCache.end()) return Zorbel::UNKNOWN_JOTLET;
    if (record->second.abstract) continue;
    // Both paths are reached without following links, so their text is where they lie.
    const fs::path relative = record->second.path.lexically_relative(layerRecord.path);
    if (relative.empty()) return Zorbel::REFUSED;
    // Only a climb out counts: a name that merely holds two dots lies inside already.
    if (!leavesFolder(relative)) continue;
    Zorbel::Report report;
    if (Zorbel::moveWorkEntryInto(s.workingDir, record->second.path, layerRecord.path, member,
                                  &report) != Zorbel::SUCCESS) {
      std::cout << "Not moved: " << Zorbel::quotedPath(record->second.path) << ": "
                << report.failure << '\n';
      everyMoveMade = false;
    }
  }
  if (!everyMoveMade) return Zorbel::REFUSED;

  displayController->redrawRequested = false;
  std::cout << REBASE_SUCCESS;
  return Zorbel::SUCCESS;
}

void Rebase::onSuccess() {}

// clean

ResultCode Clean::parse(std::istream&) { return Zorbel::SUCCESS; }

ResultCode Clean::execute() {
  ReplSession& s = *session;
  auto& connectome = s.connectome;
  for (const auto& jotlet : connectome.allJotlets()) {
    if (!s.nodeCache.count(jotlet)) connectome.eraseJotlet(jotlet);
  }
  for (const auto& layerName : connectome.layerNames()) {
    for (const auto& member : connectome.jotletsOf(layerName)) {
      if (connectome.neighbours(member, layerName).empty()) {
        connectome.removeFromLayer(member, layerName);
      }
    }
    if (connectome.jotletsOf(layerName).empty()) connectome.removeLayer(layerName);
  }
  for (const auto& [jotletName, entry] : std::as_const(s.nodeCache)) {
    s.nodeCache.setLayerFlag(entry, connectome.hasLayer(jotletName));
  }
  return Zorbel::SUCCESS;
}
