// The connectome directory ".zorbel/connectome": one file per layer, named after it, each line a
// member and, after a comma each, the names linked to it.
#pragma once

#include <string>
#include <string_view>

#include "core/zorbel.hpp"

namespace Zorbel {

class TextOut;

/// A single layer file is written to this name, "-" and a random suffix, then renamed into
/// the connectome directory.
inline const fs::path LAYER_TEMP_PATH = ".zorbel/layer.tmp";

/// Whether a load parses every layer file now, or keeps those in the writer's form as the bytes
/// they were read as, for a session that reads few of its layers.
enum class LayerFiles { PARSED, KEPT_AS_READ };

/// Writes one layer's file into the connectome directory. 0 on success, 9 otherwise.
ResultCode writeConnectomeLayer(const Mpg& connectome, const fs::path& workingDir,
                                const std::string& layer, ReportTo report = {});
/// Loads every layer file. 0 loaded; 9 not initialised, no connectome directory, or a layer
/// file that cannot be read (named in the report). Restores the directory from a complete copy
/// that an interrupted save left beside it. KEPT_AS_READ keeps each layer file in the writer's
/// form as its bytes, parsed only when the layer is first changed (see Layer), and leaves a
/// layer that is loaded already as it is; other files are parsed at once.
ResultCode loadConnectome(Mpg& connectome, const fs::path& workingDir, ReportTo report = {},
                          LayerFiles layerFiles = LayerFiles::PARSED);
/// As loadConnectome, in an initialised working directory whose interrupted save was finished
/// already (recoverStores): nothing is checked or recovered again.
ResultCode loadConnectomeRecovered(Mpg& connectome, const fs::path& workingDir, ReportTo report,
                                   LayerFiles layerFiles);
/// Loads one layer file named after its layer; an arc written on one end's line only becomes a
/// link both ways (with a diagnostic). 0 loaded; 3 that layer is loaded already; 9 the file
/// cannot be read.
ResultCode loadConnectomeLayer(Mpg& connectome, const fs::path& layerFile, ReportTo report = {});
/// A layer parsed from the text of its file, which it keeps: every field after a line's first
/// non-empty one is an arc from it (a name alone restores nothing), and an arc written on one
/// end's line only is made a link both ways; completed counts those.
Layer parseLayerText(std::string text, std::size_t& completed);
/// Restores the arcs of one layer-file line.
ResultCode parseConnectomeLine(Mpg& connectome, const std::string& layer, const std::string& line);

/// The text of one layer's file, for the save; members whose names the format cannot hold are
/// left out, with a note.
void layerText(TextOut& text, const Layer& layer, const std::string& name, ReportTo report);
/// A layer's name can be a file name of the connectome directory; a note says why not.
bool layerIsStorable(const std::string& layer, ReportTo report);

}  // namespace Zorbel
