// Lays a DOT graph out with Graphviz (its cgraph and gvc libraries) and
// renders it, typically as SVG. The only part of the diagrams that links
// Graphviz.
//
// Graphviz keeps global state and is not safe for concurrent use, so every
// call takes one process-wide mutex; any thread may call. A layout costs a
// few milliseconds for the example types and grows with the size of the
// graph, so callers that show a diagram often keep the result.
#pragma once

#include <string>

namespace rn::diagram {

// Renders `dot` in `format` ("svg", "dot" for the laid-out graph with
// positions, "png"...) into `out`. False with Graphviz's message in `error`
// when the graph cannot be read or the format is not available.
bool RenderDot(const std::string& dot, const std::string& format, std::string& out,
               std::string& error);

}  // namespace rn::diagram
