#include "view/session.hpp"

#include <utility>

#include "core/session_load.hpp"

ReplSession::ReplSession(Zorbel::fs::path workingDir) : Workspace(std::move(workingDir)) {
  layermask.insert(Zorbel::BASE);
}

ReplSession::~ReplSession() = default;

bool readWord(std::istream& in, std::string& word) {
  // The delimited read gives the word syntax exactly: one blank separates words, two give an
  // empty word, and a read at the end fails (emptying the word only if it met the end at once).
  return static_cast<bool>(std::getline(in, word, ' '));
}

Zorbel::NameSet readKnownJotlets(ReplSession& session) {
  Zorbel::NameSet known;
  std::string word;
  while (readWord(session.argumentStream, word)) {
    if (session.nodeCache.count(word)) known.insert(word);
  }
  known.erase("");
  return known;
}
