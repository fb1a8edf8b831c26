#include "repl/cli.hpp"

#include <signal.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/command.hpp"
#include "commands/info_commands.hpp"
#include "core/store.hpp"
#include "core/transfer.hpp"
#include "repl/process.hpp"
#include "repl/repl.hpp"
#include "view/session.hpp"

namespace {

using Words = std::vector<std::string>;

/// What the command line refuses with, as its exit code.
constexpr int REFUSED_ARGUMENTS = -1;

constexpr const char* INVALID_ARGUMENTS = "Invalid zorbel arguments.";
constexpr const char* TYPE_ALREADY_SET = "Import type already set.\n";
constexpr const char* NAME_ALREADY_SET = "Import name already set.\n";
constexpr const char* SOURCE_ALREADY_SET = "Import source already set.\n";
constexpr const char* INVALID_IMPORT = "Invalid import arguments.\n";

/// The parsed options of "import".
struct ImportOptions {
  int type = -1;           ///< -1: no type given
  Zorbel::NameSet layers;  ///< every word after "--layers" that is no option
  std::string source;      ///< the word after "--from"
  std::string name;        ///< the word after "--name"
};

/// The options of "export"; nothing on the command line sets them.
struct ExportOptions {
  int type = -1;
  Zorbel::NameSet layers;
  std::string target;
};

// A decimal integer with an optional sign, the whole word, within the range of int.
bool parseType(const std::string& word, int& type) {
  std::string_view digits = word;
  if (!digits.empty() && digits[0] == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits[0] == '-') return false;
  }
  const char* end = digits.data() + digits.size();
  auto [stop, error] = std::from_chars(digits.data(), end, type);
  return error == std::errc() && stop == end && !digits.empty();
}

bool refuse(const char* message) {
  std::cout << message;
  return false;
}

// Reads the words after "import"; false (with its message written) at the first that fails.
bool parseImportOptions(const Words& words, ImportOptions& options) {
  bool layerMode = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--type" || word == "--name" || word == "--from") {
      if (word == "--type" && options.type != -1) return refuse(TYPE_ALREADY_SET);
      if (word == "--name" && !options.name.empty()) return refuse(NAME_ALREADY_SET);
      if (word == "--from" && !options.source.empty()) return refuse(SOURCE_ALREADY_SET);
      if (i + 1 == words.size()) return refuse(INVALID_IMPORT);
      const std::string& value = words[++i];
      if (word == "--type") {
        int type = -1;
        if (!parseType(value, type)) return refuse(INVALID_IMPORT);
        options.type = type;
      } else if (word == "--name") {
        options.name = value;
      } else {
        options.source = value;
      }
    } else if (word == "--layers") {
      layerMode = true;
    } else if (layerMode) {
      options.layers.insert(word);
    } else {
      return refuse(INVALID_IMPORT);
    }
  }
  return true;
}

bool exists(const std::string& source) {
  std::error_code error;
  auto type = Zorbel::fs::status(source, error).type();
  return type != Zorbel::fs::file_type::none && type != Zorbel::fs::file_type::not_found;
}

int runHelp(const Words&) {
  Help help;
  std::stringstream noArguments;
  help.run(noArguments);
  return Zorbel::SUCCESS;
}

int runVersion(const Words&) {
  Version version;
  std::stringstream noArguments;
  version.run(noArguments);
  return Zorbel::SUCCESS;
}

int runInit(const Words&) { return Zorbel::initDataDir(Zorbel::fs::current_path()); }

int runSession(const Words&) { return runRepl(); }

int runImport(const Words& words) {
  ImportOptions options;
  if (!parseImportOptions(words, options)) return REFUSED_ARGUMENTS;
  if (options.type == -1 || options.layers.empty() || !exists(options.source)) {
    std::cout << INVALID_IMPORT;
    return REFUSED_ARGUMENTS;
  }
  auto kept = std::make_shared<Zorbel::Workspace>(Zorbel::fs::current_path());
  keepUntilExit(kept);
  Zorbel::Workspace& workspace = *kept;
  // Loading may complete an interrupted save, which writes: the lock and the checks come first.
  Zorbel::DataDirLock lock;
  if (Zorbel::isInitialized(workspace.workingDir) && !claimDataDir(workspace.workingDir, lock)) {
    return Zorbel::REFUSED;
  }
  // An import works on whatever loads; a directory that is not initialised loads nothing.
  std::string version;
  Zorbel::Report report;
  Zorbel::loadNodeCache(workspace.nodeCache, workspace.workingDir, workspace.lastRefresh, version,
                        &report);
  Zorbel::loadConnectome(workspace.connectome, workspace.workingDir, &report);
  printDiagnostics(report);
  return Zorbel::importMap(workspace.connectome, workspace.nodeCache, options.type,
                           Zorbel::fs::path(options.source), options.layers, options.name);
}

int runExport(const Words&) {
  ExportOptions options;
  auto kept = std::make_shared<ReplSession>(Zorbel::fs::current_path());
  keepUntilExit(kept);
  ReplSession& session = *kept;
  Zorbel::Report report;
  int code =
      Zorbel::exportMap(session.connectome, session.nodeCache, options.type, session.workingDir,
                        options.target, session.selection, session.layermask, &report);
  printDiagnostics(report);
  return code;
}

/// One first word of the command line and the action it selects.
struct Action {
  std::string_view word;
  int (*run)(const Words& rest);
};

constexpr Action ACTIONS[] = {
    {"help", runHelp},      {"--help", runHelp},   {"--version", runVersion}, {"init", runInit},
    {"--repl", runSession}, {"import", runImport}, {"export", runExport},
};

}  // namespace

int runCommandLine(int argc, char** argv) {
  // A write beyond the file-size limit (ulimit -f) must fail with EFBIG, as on a full disk,
  // and be reported, rather than end the process and lose the session's changes.
  catchWithoutEffect(SIGXFSZ);
  try {
    if (argc < 2) return runRepl();
    std::string first = argv[1];
    Words rest(argv + 2, argv + argc);
    for (const auto& action : ACTIONS) {
      if (action.word == first) return action.run(rest);
    }
    std::cout << INVALID_ARGUMENTS << std::endl;
    return REFUSED_ARGUMENTS;
  } catch (const std::exception& error) {
    std::cerr << "zorbel" << INTERNAL_ERROR << Zorbel::displayText(error.what()) << '\n';
    return EXIT_FAILURE;
  }
}
