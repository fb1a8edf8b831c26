#include "commands/info_commands.hpp"

#include <iostream>
#include <string>
#include <string_view>

#include "commands/documents.hpp"

namespace {

// The drawing of the banner: a layer holding jotlets and a nested, lower-level map. Every
// line is ten columns wide.
constexpr std::string_view BANNER_DRAWING[] = {
    "┌────────┐", "│ o──o   │", "│  ╲ ┌─┐ │", "│   o┤o│ │", "│    └─┘ │", "└────────┘",
};
constexpr std::string_view BANNER_MARGIN = "    ";

constexpr std::string_view DESCRIPTION =
    "Nested mind-maps that augment your working directory. Freely create links between files "
    "of any kind. Elaborate on details with lower level mind-maps. Create a higher level "
    "mind-map to get an overview.";

// One item of the statistics report: a label and its value, after the item separator.
void writeItem(std::ostream& out, std::string_view label, const auto& value) {
  out << "    " << label << value;
}

}  // namespace

// Help

ResultCode Help::parse(std::istream&) { return Zorbel::SUCCESS; }

ResultCode Help::execute() {
  std::cout << "The help command is under construction. Visit " << commandsAddress() << "\n";
  return Zorbel::SUCCESS;
}

// Version

ResultCode Version::parse(std::istream&) { return Zorbel::SUCCESS; }

ResultCode Version::execute() {
  std::cout << "zorbel cli " << PROGRAM_VERSION << std::endl;
  std::cout << "zorbelcore " << PROGRAM_VERSION << std::endl;
  std::cout << "node cache " << Zorbel::NODE_CACHE_VERSION << std::endl;
  std::cout << siteAddress() << std::endl;
  return Zorbel::SUCCESS;
}

// About

ResultCode About::parse(std::istream&) { return Zorbel::SUCCESS; }

void About::display() {
  auto& out = std::cout;
  out << "\n";
  // Beside the ten-column drawing: the name from column 30, the version and the site from 17.
  const std::string besides[] = {
      "",
      std::string(16, ' ') + "Zorbel",
      "",
      "   Version " + PROGRAM_VERSION,
      "   " + siteAddress(),
      "",
  };
  for (int line = 0; line < 6; ++line) {
    out << BANNER_MARGIN << BANNER_DRAWING[line] << besides[line] << "\n";
  }
  out << "\n";
  out << DESCRIPTION << "\n";
  out << "\n";
  out << "🐣 Get Started:    " << gettingStartedAddress() << "\n";
  out << "📚 Reference Info: " << commandsAddress() << "\n";
  out << "🪲 Report a Bug:   " << bugReportAddress() << "\n";
  out << "🏅 Support Zorbel: " << supportAddress() << "\n";
  out << "\n";
  // The text stays on screen until a later command asks for the view again.
  displayController->redrawRequested = false;
}

// Stats

ResultCode Stats::parse(std::istream&) { return Zorbel::SUCCESS; }

ResultCode Stats::execute() {
  auto& out = std::cout;
  const auto jotlets = session->nodeCache.size();
  const auto layers = session->connectome.layerNames().size();
  // Only the counts and the path are measured so far; every other value is a placeholder.
  out << "Node Cache\n----------\n";
  writeItem(out, "Size (kB): ", "-");
  writeItem(out, "Version: ", Zorbel::NODE_CACHE_VERSION);
  writeItem(out, "State: ", "dirty/clean");
  writeItem(out, "Jotlet Count: ", jotlets);
  writeItem(out, "Abstract Jotlet Count: ", "-");
  out << "\nConnectome\n----------\n";
  writeItem(out, "Size (kB): ", "-");
  writeItem(out, "Layer Count: ", layers);
  writeItem(out, "Average Distance from [origin]: ", "-");
  writeItem(out, "Height of [meta]: ", "-");
  writeItem(out, "[meta] Internal Count: ", "-");
  writeItem(out, "Height of [base] : 0", "");
  writeItem(out, "[base] Internal Count: ", jotlets);
  writeItem(out, "Next Biggest Internal Count: ", "-, -");
  writeItem(out, "Smallest Internal Count: ", "-, -");
  writeItem(out, "Average Internal Count: ", "-");
  out << "\nWorking Directory\n-----------------\n    Size (kB, excluding hidden items): -";
  writeItem(out, "Occluded Items: ", "-");
  writeItem(out, "Path: ", Zorbel::quotedPath(session->workingDir));
  writeItem(out, "Subdirectories: ", "-");
  out << "\n";
  return Zorbel::SUCCESS;
}
