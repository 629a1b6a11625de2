#pragma once
#include <vector>

namespace kestrune::SplitLengths {

inline constexpr double minPaneWidth = 320;
inline constexpr double comfortableColumnWidth = 460;

// Child lengths of a split from its fractions, each at least `minLength` where that fits.
std::vector<double> lengths(double usable, const std::vector<double>& fractions, double minLength);
bool overflows(double usable, int count, double minLength);
int capacity(double usable, double minLength);

}  // namespace kestrune::SplitLengths
