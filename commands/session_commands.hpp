// Save, quit and refresh, with the console refresh reporter.
#pragma once

#include <memory>

#include "commands/command.hpp"
#include "core/refresh.hpp"

/// Offers to save, then lets the loop end the session (unless that save failed).
class Quit : public UtilityCommand {
 public:
  std::string name() const override { return "quit"; }
  std::vector<std::string> aliases() const override { return {"q", "Quit", "Exit", "exit"}; }
  /// Reads nothing.
  ResultCode parse(std::istream& args) override;
  /// Asks whether to save and saves by default; 9 when that save failed.
  ResultCode execute() override;
};

/// Brings the node cache up to date with the working directory and reports what changed.
class Refresh : public UtilityCommand {
 public:
  std::string name() const override { return "refresh"; }
  /// Reads nothing.
  ResultCode parse(std::istream& args) override;
  /// Runs the core's refresh through a console reporter; its code.
  ResultCode execute() override;
};

/// Writes the node cache and the connectome into the data directory.
class Save : public UtilityCommand {
 public:
  std::string name() const override { return "save"; }
  std::vector<std::string> aliases() const override { return {"write", "sv"}; }
  /// Reads nothing.
  ResultCode parse(std::istream& args) override;
  /// Writes both stores; 9 when one could not be written.
  ResultCode execute() override;
};

/// The refresh reporter of the console: lists what the refresh found and asks what to do with
/// jotlets whose files went missing.
class CliRefresher : public Zorbel::Refresher {
 public:
  /// A reporter over the session, with empty containers.
  explicit CliRefresher(std::shared_ptr<ReplSession> session);

  /// Lists the missing jotlets and applies the user's choice.
  void handleMissing() override;
  /// Lists the jotlets found at their recorded paths.
  void reportModified() override;
  /// Lists the jotlets found at new paths.
  void reportUpdatedPaths() override;
  /// Lists the new files and folders.
  void reportUntracked() override;
  /// Lists the entries the stores cannot hold, with the reason.
  void reportUntrackable();

  std::shared_ptr<ReplSession> session;  ///< the session whose missing jotlets are handled
};

/// Saves the session's node cache, then its connectome, with the progress and outcome lines.
/// 0 when both were written; 9 after the failure line otherwise.
ResultCode saveSession(ReplSession& session);
