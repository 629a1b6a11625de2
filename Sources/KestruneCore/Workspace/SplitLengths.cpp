/*
 * Shares out the length of a split among its children and tells how many fit at a minimum length.
 */
#include "Workspace/SplitLengths.h"

#include <cmath>

namespace kestrune::SplitLengths {

std::vector<double> lengths(double usable, const std::vector<double>& fractions, double minLength) {
    size_t n = fractions.size();
    if (n == 0) return {};
    // Written as a negation so that NaN is caught too.
    if (!(usable > 0)) return std::vector<double>(n, 0.0);
    if (n == 1) return {usable};
    double m = minLength < 0 ? 0 : minLength;
    double count = static_cast<double>(n);
    // The minimum wins over the space here: the lengths add up to more than usable.
    if (usable < m * count) return std::vector<double>(n, m);
    std::vector<double> equal(n, usable / count);
    double sum = 0;
    for (double f : fractions) {
        // One unusable fraction discards them all in favour of equal shares.
        if (!std::isfinite(f) || !(f > 0)) return equal;
        sum += f;
    }
    if (!(sum > 0)) return equal;
    std::vector<double> raw;
    for (double f : fractions) raw.push_back(usable * f / sum);
    double deficit = 0, surplus = 0;
    for (double r : raw) {
        if (r < m) deficit += m - r;
        if (r > m) surplus += r - m;
    }
    if (!(deficit > 0)) return raw;
    if (!(surplus > 0)) return equal;
    std::vector<double> out;
    // Short children rise to the minimum and the others pay in proportion to their excess. With
    // 1000 usable, minimum 200 and raw 100, 300, 600, the deficit is 100 and the surplus 500,
    // giving 200, 280, 520.
    for (double r : raw) out.push_back(r <= m ? m : r - deficit * (r - m) / surplus);
    return out;
}

bool overflows(double usable, int count, double minLength) {
    if (count < 2) return false;
    return usable > 0 && usable < minLength * count;
}

int capacity(double usable, double minLength) {
    if (!(usable > 0) || !(minLength > 0)) return 1;
    // 1000 over 320 is 3.125, so 3 fit.
    double c = std::trunc(usable / minLength);
    if (c < 2) return 1;
    return static_cast<int>(c);
}

}  // namespace kestrune::SplitLengths
