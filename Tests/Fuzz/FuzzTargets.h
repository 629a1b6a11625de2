#pragma once
// The readers of outside input, each driven by one input as the libFuzzer harnesses and the
// regression test (which replays the kept inputs) both use them. A reader may refuse any input;
// what must never happen is a crash, an exception out of it, undefined behaviour, or a value that
// does not survive its own writer. Each returns what went wrong, or nothing.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::fuzz {

// parseJSON, the writers and the primitive readers.
std::optional<std::string> json(std::string_view input);
// The daemon's wire: request header and every record, decoded and written back.
std::optional<std::string> daemonWire(std::string_view input);
// The automation wire: header, response envelope and every method's params and result records.
std::optional<std::string> automationWire(std::string_view input);
// The chat stream adapters, one input line each, and the realtime codec.
std::optional<std::string> streamAdapters(std::string_view input);
// The terminal emulator: output fed whole and in pieces, with replies, replays, resizes, input
// and the sequences that reach the parser's limits, kept screens and replays at start; the screen
// read back.
std::optional<std::string> terminal(std::string_view input);

// The terminal's direct text path against libvterm reading every byte: the same output, in the
// same pieces, must leave the same cells, line sizes and cursor after every piece, and the same
// state for what comes after.
struct DirectCase {
    int rows = 1, cols = 2;
    std::vector<std::string> pieces;  // the writes, in order
};
// Output made of what programs write near the margin, cut into writes as the input says.
DirectCase directCase(std::string_view input);
// What differs first, or nothing.
std::optional<std::string> compareDirect(const DirectCase& c);
// The case as a row of the regression test's table.
std::string caseRow(const DirectCase& c);
std::optional<std::string> terminalDirect(std::string_view input);

}  // namespace kestrune::fuzz
