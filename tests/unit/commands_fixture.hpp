// A session with registered commands over a temporary working directory, for running command
// lines and reading what they print.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "commands/command_tables.hpp"
#include "core/zorbel.hpp"
#include "support/capture.hpp"
#include "support/graph.hpp"
#include "support/temp_workdir.hpp"
#include "view/display.hpp"
#include "view/session.hpp"

/// What one command line printed.
struct LineOutput {
  std::string out;
  std::string err;
};

class CommandFixture : public ::testing::Test {
 protected:
  CommandFixture() : CommandFixture(std::initializer_list<TempEntry>{}) {}
  explicit CommandFixture(std::initializer_list<TempEntry> entries) : dir(entries) {
    startSession();
  }

  /// Starts a session afresh over the working directory: new session and view, the commands
  /// registered anew, and only "base" and the record of "origin" in the stores.
  void startSession() {
    session = std::make_shared<ReplSession>(dir.path());
    display = std::make_shared<ReplDisplayController>(session);
    // The line editor is left out: unit tests never read lines or touch the screen.
    state = AppState{nullptr, session, display};
    commandTable.clear();
    selectTable.clear();
    layerTable.clear();
    registerCommands(state);
    session->connectome.addLayer(Zorbel::BASE);
    session->nodeCache[Zorbel::ORIGIN] = abstractEntry(Zorbel::ORIGIN);
  }

  /// Runs one command line as the loop does; input feeds the command's questions.
  LineOutput run(const std::string& line, const std::string& input = "") {
    Capture capture(input);
    session->argumentStream = std::stringstream(line);
    dispatchCommand(session->argumentStream);
    return {capture.out(), capture.err()};
  }

  /// Runs a command line and returns the code of the command's run (-1 when no command ran).
  int runCode(const std::string& line, std::string* out = nullptr, const std::string& input = "") {
    Capture capture(input);
    session->argumentStream = std::stringstream(line);
    std::string word;
    readWord(session->argumentStream, word);
    int code = -1;
    for (auto& command : commandTable) {
      if (commandMatches(*command, word)) {
        code = command->run(session->argumentStream);
        break;
      }
    }
    if (out) *out = capture.out();
    return code;
  }

  /// A node-cache record of an abstract jotlet.
  static Zorbel::JotletEntry abstractEntry(const std::string& name) { return abstractRecord(name); }

  /// A node-cache record of a file (or folder) at a relative path.
  static Zorbel::JotletEntry fileEntry(const std::string& relativePath, bool directory = false) {
    return fileRecord(relativePath, directory);
  }

  /// Records a file (or folder) of the working directory, linked to "origin" in "base".
  void addFile(const std::string& relativePath, bool directory = false) {
    auto entry = fileEntry(relativePath, directory);
    session->nodeCache[entry.name] = entry;
    session->connectome.link(Zorbel::ORIGIN, entry.name, Zorbel::BASE);
  }

  /// Records an abstract jotlet and links it in the layer (made when missing).
  void addLinked(const std::string& a, const std::string& b,
                 const std::string& layer = Zorbel::BASE) {
    for (const auto& name : {a, b}) {
      if (!session->nodeCache.count(name)) session->nodeCache[name] = abstractEntry(name);
    }
    session->connectome.addLayer(layer);
    session->connectome.link(a, b, layer);
  }

  TempWorkdir dir;
  std::shared_ptr<ReplSession> session;
  std::shared_ptr<ReplDisplayController> display;
  AppState state;
};
