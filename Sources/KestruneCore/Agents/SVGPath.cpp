#include "Agents/SVGPath.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

namespace kestrune {

namespace {

constexpr double kPi = 3.14159265358979323846;

class PathParser {
public:
    explicit PathParser(std::string_view text) : text_(text) {}

    std::optional<VectorPath> run() {
        char command = 0;
        for (;;) {
            skipSeparators();
            if (atEnd()) break;
            const char c = text_[i_];
            if (std::isalpha(static_cast<unsigned char>(c))) {
                command = c;
                ++i_;
            } else if (command == 0 || command == 'Z' || command == 'z') {
                return std::nullopt;  // a number with no command to repeat
            }
            if (command != 'M' && command != 'm' && !sawMove_) return std::nullopt;
            if (!segment(command)) return std::nullopt;
        }
        if (path_.isEmpty()) return std::nullopt;
        return path_;
    }

private:
    bool atEnd() const { return i_ >= text_.size(); }
    static bool isSeparator(char c) { return c == ' ' || c == ',' || c == '\n' || c == '\t' || c == '\r'; }
    void skipSeparators() {
        while (!atEnd() && isSeparator(text_[i_])) ++i_;
    }

    bool number(double& out) {
        skipSeparators();
        std::string run;
        if (!atEnd() && (text_[i_] == '+' || text_[i_] == '-')) run += text_[i_++];
        bool sawPoint = false, sawDigit = false;
        while (!atEnd()) {
            const char c = text_[i_];
            if (std::isdigit(static_cast<unsigned char>(c))) {
                run += c;
                sawDigit = true;
            } else if (c == '.' && !sawPoint) {
                if (!sawDigit) run += '0';
                run += c;
                sawPoint = true;
            } else {
                break;
            }
            ++i_;
        }
        if (!sawDigit && !sawPoint) return false;
        char* end = nullptr;
        out = std::strtod(run.c_str(), &end);
        return end && *end == '\0';
    }

    bool flag(bool& out) {
        skipSeparators();
        if (atEnd()) return false;
        const char c = text_[i_];
        if (c != '0' && c != '1') return false;
        out = c == '1';
        ++i_;
        return true;
    }

    void add(PathElement::Type type, PathPoint a = {}, PathPoint b = {}, PathPoint c = {}) {
        path_.elements.push_back(PathElement{type, {a, b, c}});
    }

    bool segment(char& command) {
        const bool relative = std::islower(static_cast<unsigned char>(command));
        const PathPoint origin = relative ? current_ : PathPoint{};
        switch (std::toupper(static_cast<unsigned char>(command))) {
        case 'M': {
            double x, y;
            if (!number(x) || !number(y)) return false;
            current_ = start_ = {origin.x + x, origin.y + y};
            sawMove_ = true;
            add(PathElement::Type::moveTo, current_);
            command = relative ? 'l' : 'L';
            return true;
        }
        case 'L': {
            double x, y;
            if (!number(x) || !number(y)) return false;
            current_ = {origin.x + x, origin.y + y};
            add(PathElement::Type::lineTo, current_);
            return true;
        }
        case 'H': {
            double x;
            if (!number(x)) return false;
            current_ = {origin.x + x, current_.y};
            add(PathElement::Type::lineTo, current_);
            return true;
        }
        case 'V': {
            double y;
            if (!number(y)) return false;
            current_ = {current_.x, origin.y + y};
            add(PathElement::Type::lineTo, current_);
            return true;
        }
        case 'C': {
            double v[6];
            for (double& d : v)
                if (!number(d)) return false;
            const PathPoint c1{origin.x + v[0], origin.y + v[1]}, c2{origin.x + v[2], origin.y + v[3]};
            current_ = {origin.x + v[4], origin.y + v[5]};
            add(PathElement::Type::curveTo, c1, c2, current_);
            return true;
        }
        case 'A': {
            double rx, ry, rotation, x, y;
            bool large, sweep;
            if (!number(rx) || !number(ry) || !number(rotation) || !flag(large) || !flag(sweep) || !number(x) ||
                !number(y))
                return false;
            const PathPoint end{origin.x + x, origin.y + y};
            arc(rx, ry, rotation, large, sweep, end);
            current_ = end;
            return true;
        }
        case 'Z':
            add(PathElement::Type::closeSubpath);
            current_ = start_;
            return true;
        default:
            return false;
        }
    }

    // Endpoint-to-centre conversion, then the unit-circle arc drawn as cubic pieces.
    void arc(double rx, double ry, double rotation, bool large, bool sweep, PathPoint end) {
        const PathPoint p0 = current_;
        if (rx == 0 || std::isnan(rx) || ry == 0 || std::isnan(ry) || (p0.x == end.x && p0.y == end.y)) {
            add(PathElement::Type::lineTo, end);
            return;
        }
        const double phi = rotation * kPi / 180.0;
        const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
        const double dx = (p0.x - end.x) / 2, dy = (p0.y - end.y) / 2;
        const double x1 = cosPhi * dx + sinPhi * dy;
        const double y1 = -sinPhi * dx + cosPhi * dy;
        const double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
        if (lambda > 1) {
            rx = std::sqrt(lambda) * std::fabs(rx);
            ry = std::sqrt(lambda) * std::fabs(ry);
        } else {
            rx = std::fabs(rx);
            ry = std::fabs(ry);
        }
        const double numerator = std::max(0.0, rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1);
        const double denominator = rx * rx * y1 * y1 + ry * ry * x1 * x1;
        double c = denominator == 0 ? 0 : std::sqrt(numerator / denominator);
        if (large == sweep) c = -c;
        const double cxp = c * rx * y1 / ry;
        const double cyp = -c * ry * x1 / rx;
        const double theta1 = std::atan2((y1 - cyp) / ry, (x1 - cxp) / rx);
        double delta = std::atan2((-y1 - cyp) / ry, (-x1 - cxp) / rx) - theta1;
        if (!sweep && delta > 0) delta -= 2 * kPi;
        if (sweep && delta < 0) delta += 2 * kPi;
        const PathPoint centre{(p0.x + end.x) / 2 + cosPhi * cxp - sinPhi * cyp,
                               (p0.y + end.y) / 2 + sinPhi * cxp + cosPhi * cyp};
        const auto map = [&](double ux, double uy) {
            const double sx = ux * rx, sy = uy * ry;
            return PathPoint{centre.x + cosPhi * sx - sinPhi * sy, centre.y + sinPhi * sx + cosPhi * sy};
        };
        const int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(delta) / (kPi / 2) - 1e-9)));
        const double step = delta / pieces;
        const double k = 4.0 / 3.0 * std::tan(step / 4);
        double a = theta1;
        for (int i = 0; i < pieces; ++i) {
            const double b = a + step;
            const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
            add(PathElement::Type::curveTo, map(ca - k * sa, sa + k * ca), map(cb + k * sb, sb - k * cb), map(cb, sb));
            a = b;
        }
    }

    std::string_view text_;
    size_t i_ = 0;
    PathPoint current_, start_;
    bool sawMove_ = false;
    VectorPath path_;
};

}  // namespace

std::vector<PathPoint> VectorPath::sampled(int stepsPerCurve) const {
    std::vector<PathPoint> points;
    PathPoint current, start;
    for (const auto& e : elements) {
        switch (e.type) {
        case PathElement::Type::moveTo:
            current = start = e.points[0];
            points.push_back(current);
            break;
        case PathElement::Type::lineTo:
            current = e.points[0];
            points.push_back(current);
            break;
        case PathElement::Type::curveTo:
            for (int s = 1; s <= stepsPerCurve; ++s) {
                const double t = static_cast<double>(s) / stepsPerCurve, u = 1 - t;
                const auto& [c1, c2, end] = e.points;
                points.push_back({u * u * u * current.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * end.x,
                                  u * u * u * current.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * end.y});
            }
            current = e.points[2];
            break;
        case PathElement::Type::closeSubpath:
            current = start;
            points.push_back(current);
            break;
        }
    }
    return points;
}

namespace SVGPath {

std::optional<VectorPath> parse(std::string_view data) { return PathParser(data).run(); }

VectorPath scaled(const VectorPath& path, const PathRect& into) {
    const double s = std::min(into.width, into.height) / 24.0;
    if (!std::isfinite(s)) return path;
    const double tx = into.midX() - 12 * s, ty = into.midY() - 12 * s;
    VectorPath out = path;
    for (auto& e : out.elements)
        for (auto& p : e.points) p = {p.x * s + tx, p.y * s + ty};
    return out;
}

}  // namespace SVGPath

}  // namespace kestrune
