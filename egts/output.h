// Where the codec's printed lines go: the dumps without an output text and
// the two lines POS_DATA decoding prints. Standard output unless a caller
// (a test, a service that wants the lines in its log) installs its own sink.
#pragma once

#include <functional>
#include <string>

namespace EGTS {

using OutputSink = std::function<void(const std::string& text)>;

// Installs sink (an empty one restores standard output) and returns the
// previous one. The sink is called under a lock, one call per text block,
// so it must not call back into the codec.
OutputSink SetOutputSink(OutputSink sink);

// Appends text to *out, or hands it to the sink when out is null.
void Emit(std::string* out, const std::string& text);

}  // namespace EGTS
