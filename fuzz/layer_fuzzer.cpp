// Fuzzes the layer loader: the input is the bytes of one layer file. Whatever it holds, loading
// it, saving the connectome and loading that again keeps every link both ways among the names
// the format can hold.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/store.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

namespace fs = Zorbel::fs;
using FuzzSupport::check;

const std::string LAYER = "notes";

fs::path workingDir() {
  static const fs::path dir = [] {
    fs::path root = FuzzSupport::makeScratchDir("zorbel-fuzz-layer");
    Capture silence;
    check(Zorbel::initDataDir(root) == Zorbel::SUCCESS, "initDataDir failed");
    return root;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& dir = workingDir();
  // The previous input's save replaced the folder; start each input from this one file.
  fs::remove_all(dir / Zorbel::CONNECTOME_DIR);
  fs::create_directory(dir / Zorbel::CONNECTOME_DIR);
  FuzzSupport::writeBytes(dir / Zorbel::CONNECTOME_DIR / LAYER, data, size);
  Capture silence;

  Zorbel::Mpg first;
  check(Zorbel::loadConnectome(first, dir) == Zorbel::SUCCESS, "the first load failed");
  check(first.hasLayer(LAYER), "the layer file did not make its layer");
  const FuzzSupport::Shape loaded = FuzzSupport::shapeOf(first);
  const std::string oneWay = FuzzSupport::oneWayArc(loaded);
  check(oneWay.empty(), "the load left a link one way: " + oneWay);

  check(Zorbel::saveConnectome(first, dir) == Zorbel::SUCCESS, "saving the loaded layer failed");
  Zorbel::Mpg second;
  check(Zorbel::loadConnectome(second, dir) == Zorbel::SUCCESS, "loading the saved layer failed");
  const FuzzSupport::Shape expected = FuzzSupport::storableShapeOf(first);
  const FuzzSupport::Shape found = FuzzSupport::shapeOf(second);
  check(expected == found, "the connectome changed on a save and a load:\n" +
                               FuzzSupport::describeDifference(expected, found));
  return 0;
}
