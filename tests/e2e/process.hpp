// Runs the real zorbel binary with piped standard input and collects what it wrote.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

/// The outcome of one run.
struct ProcessResult {
  int exitCode = -1;  ///< the exit status, or 128 + signal number when killed
  std::string out;
  std::string err;
};

/// How long a run may take before it is killed, unless its options say otherwise.
constexpr int DEFAULT_TIMEOUT_SECONDS = 30;

/// Options of one run; env entries are added to (or override) the test environment.
struct ProcessOptions {
  std::filesystem::path cwd;
  std::string input;
  std::map<std::string, std::string> env;
  int timeoutSeconds = DEFAULT_TIMEOUT_SECONDS;
  /// Runs in the child right before the binary replaces it: limits, another user. Only calls
  /// that are safe after a fork belong here.
  std::function<void()> beforeExec = nullptr;
};

/// Runs ZORBEL_BINARY with the arguments; input is written to its standard input, which is
/// then closed. HOME is a fresh folder inside cwd's parent unless env sets it.
ProcessResult runZorbel(const std::vector<std::string>& args, const ProcessOptions& options);

/// Output with its colour (and other CSI) sequences removed; everything else kept as it is.
std::string withoutColours(const std::string& out);

/// A stored layer file: each member with the names on its line.
using StoredLayer = std::map<std::string, std::set<std::string>>;
/// Reads workdir/.zorbel/connectome/<layer>; empty when there is no such file.
StoredLayer readStoredLayer(const std::filesystem::path& workdir, const std::string& layer);
