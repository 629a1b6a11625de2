#pragma once
// The graph doctor (--graph-doctor [workspace]): is a blank graph pane missing its data, or is the
// page failing to draw it? It assembles the graph as the pane does, prints what it found, feeds it
// to the graph page in a window of its own, probes the page and ends with a verdict: 0 when the
// page shows nodes, 1 otherwise. GUI thread, before the application's own loop.
#include <cstdint>
#include <optional>
#include <string>

namespace kestrune::GraphDoctor {

int32_t run(const std::optional<std::string>& workspacePath);

}  // namespace kestrune::GraphDoctor
