/*
 * Turns forge states and errors into text: the wire names of pull request and check states, and
 * the sentence shown for a ForgeError. Each function is a switch over its enum.
 */
#include "Git/Forge.h"

namespace kestrune {

std::string_view wireName(PRState state) {
    switch (state) {
        case PRState::open: return "open";
        case PRState::merged: return "merged";
        case PRState::closed: return "closed";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new state lacks a name.
    return {};
}

std::string_view wireName(CheckState state) {
    switch (state) {
        case CheckState::passing: return "passing";
        case CheckState::failing: return "failing";
        case CheckState::pending: return "pending";
        case CheckState::none: return "none";
    }
    return {};
}

std::string ForgeError::message() const {
    switch (kind) {
        case Kind::http:
            // Without a detail the colon is left out: status 502 reads "Forge request failed (HTTP
            // 502)."
            if (detail.empty()) return "Forge request failed (HTTP " + std::to_string(status) + ").";
            return "Forge request failed (HTTP " + std::to_string(status) + "): " + detail + ".";
        case Kind::decoding: return "Couldn't read the forge response: " + detail + ".";
        case Kind::transport: return "Couldn't reach the forge: " + detail + ".";
        case Kind::notFound: return "Not found on the forge (repository, branch, or PR).";
        case Kind::unauthorized: return "Authentication failed \u2014 check the forge token in Settings.";
    }
    return {};
}

}  // namespace kestrune
