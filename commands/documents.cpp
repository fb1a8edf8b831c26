/*
 * Builds file addresses for the documents shipped with the program, looked up at run time. The
 * build-time macros give the two places, `filesOf` maps each document to its name in each place,
 * and `documentAddress` picks the copy that exists. The named pages are all the README's address
 * with a fragment appended.
 */
#include "commands/documents.hpp"

#include <system_error>

// The build passes the install location of the documents and its own source tree; a build
// without them still points at the usual place.
#ifndef ZORBEL_DOC_DIR
#define ZORBEL_DOC_DIR "/usr/local/share/doc/zorbel"
#endif
#ifndef ZORBEL_SOURCE_DIR
// An empty source tree makes `documentAddress` skip the source lookup entirely.
#define ZORBEL_SOURCE_DIR ""
#endif

namespace {

constexpr const char* FILE_SCHEME = "file://";

struct DocumentFiles {
  const char* installedName;  // inside the installed folder
  const char* sourcePath;     // inside the source tree
};

DocumentFiles filesOf(Document document) {
  switch (document) {
    case Document::README:
      return {"README.md", "README.md"};
    case Document::COMMANDS:
      return {"commands.md", "docs/commands.md"};
  }
  // Reached only for a value outside the two enumerators, which falls back to the README.
  return {"README.md", "README.md"};
}

bool isRegularFile(const std::filesystem::path& path) {
  std::error_code error;
  // The `error_code` overload turns a failed status check into false instead of an exception.
  return !path.empty() && std::filesystem::is_regular_file(path, error);
}

std::string readmeAddress(const char* anchor) {
  return documentAddress(builtDocumentPlaces(), Document::README) + anchor;
}

}  // namespace

DocumentPlaces builtDocumentPlaces() { return {ZORBEL_DOC_DIR, ZORBEL_SOURCE_DIR}; }

std::string documentAddress(const DocumentPlaces& places, Document document) {
  const DocumentFiles files = filesOf(document);
  const std::filesystem::path installed = places.installed / files.installedName;
  if (!isRegularFile(installed) && !places.source.empty()) {
    const std::filesystem::path source = places.source / files.sourcePath;
    if (isRegularFile(source)) return FILE_SCHEME + source.string();
  }
  return FILE_SCHEME + installed.string();
}

std::string commandsAddress() { return documentAddress(builtDocumentPlaces(), Document::COMMANDS); }
std::string siteAddress() { return readmeAddress(""); }
std::string gettingStartedAddress() { return readmeAddress("#getting-started"); }
std::string bugReportAddress() { return readmeAddress("#reporting-bugs"); }
std::string supportAddress() { return readmeAddress("#contributing"); }
