// The addresses the program points its users to: the documents shipped with it, found at run
// time, so that a build that was never installed points at its own source tree.
#pragma once

#include <filesystem>
#include <string>

/// A document shipped with the program.
enum class Document { README, COMMANDS };

/// Where the documents are looked for.
struct DocumentPlaces {
  std::filesystem::path installed;  ///< the installed documentation folder (flat)
  std::filesystem::path source;     ///< the source tree the program was built from
};

/// The places this build was configured with.
DocumentPlaces builtDocumentPlaces();

/// The file address of a document: the installed copy when it exists, else the source tree's,
/// else the installed address all the same.
std::string documentAddress(const DocumentPlaces& places, Document document);

/// The reference of the command language (the help command's page).
std::string commandsAddress();
/// The project's front page: the README.
std::string siteAddress();
/// The first steps in one's own directory.
std::string gettingStartedAddress();
/// How to report a bug.
std::string bugReportAddress();
/// How to help the project.
std::string supportAddress();
