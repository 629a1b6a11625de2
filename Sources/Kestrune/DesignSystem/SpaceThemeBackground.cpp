/*
 * Draws the backdrop in two parts that change at different rates: a ground of gradient plus haze,
 * and the stars above it. The item keeps a theme, a timer and a renderer. The timer or a theme
 * change asks for an update, and paint() then hands the renderer the current wall-clock time.
 * Every position is computed from that time and an index, so no star or haze state is carried
 * between frames. The renderer redraws its cached ground only when a rounded haze offset, the
 * size, the pixel ratio or the theme differs.
 */
#include "DesignSystem/SpaceThemeBackground.h"

#include <chrono>
#include <cmath>
#include <numbers>

#include <QLinearGradient>
#include <QPainter>
#include <QQmlEngine>
#include <QRadialGradient>

#include "DesignSystem/ThemeRendering.h"
#include "DesignSystem/ThemeSingleton.h"
#include "Themes/ThemePair.h"
#include "Support/Dates.h"

namespace kestrune {

namespace {

// Uses floor, not truncation, because the sine can be negative: -0.25 gives 0.75.
double fract(double v) { return v - std::floor(v); }
// Kept as separate multiplications and additions; the baseline x86-64 target has no fused
// multiply-add, so every build gives the same stars.
double hash(double b, double k, double m) {
    double product = b * k;
    double s = std::sin(product) * m;
    return fract(s);
}
constexpr double kTwoPi = 2 * std::numbers::pi;

double secondsSinceReferenceDate() {
    using namespace std::chrono;
    // 2001-01-01T00:00:00Z is 978307200 s after the Unix epoch.
    return duration<double>(system_clock::now().time_since_epoch()).count() - 978307200.0;
}

}  // namespace

SpaceStar::SpaceStar(int64_t index) {
    // With b = 0 every sine would be 0 and so would every hash, hence the shift by one for star 0.
    double b = double(index + 1);
    x = hash(b, 12.9898, 43758.5453);
    y = hash(b, 78.233, 24634.6345);
    size = hash(b, 39.425, 12414.313) * 1.6 + 0.8;
    // In item heights per second, 0.003 to 0.015: a star takes between about 67 and 333 seconds to
    // fall through the window.
    speed = hash(b, 17.183, 14763.331) * 0.012 + 0.003;
    opacity = hash(b, 91.713, 9182.131) * 0.62 + 0.28;
    twinklePhase = hash(b, 53.111, 7211.541) * kTwoPi;
    twinkleSpeed = hash(b, 62.381, 2319.887) * 1.6 + 0.7;
}

SpaceHaze::SpaceHaze(int64_t index) {
    double b = double(index + 11);
    x = hash(b, 8.331, 2931.773);
    y = hash(b, 19.917, 1392.431);
    width = hash(b, 41.113, 8821.223) * 220 + 130;
    height = hash(b, 27.671, 6231.917) * 180 + 80;
    speed = hash(b, 3.177, 4421.113) * 0.018 + 0.018;
    opacity = hash(b, 7.713, 7721.131) * 0.055 + 0.035;
    phase = hash(b, 37.311, 8621.541) * kTwoPi;
    // Selects one of the three entries of hazeColors in paintHazes, so the index must not be
    // negative.
    colorIndex = index % 3;
}

SpaceThemeBackground::SpaceThemeBackground(QQuickItem* parent)
    : QQuickPaintedItem(parent), theme_(ThemePair::controlRoom().dark) {
    setObjectName("SpaceThemeBackground");
    timer_.setInterval(1000 / 30);  // at most 30 frames a second
    connect(&timer_, &QTimer::timeout, this, [this] { update(); });
    connect(this, &QQuickItem::visibleChanged, this, [this] { syncTimer(); });
}

void SpaceThemeBackground::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickPaintedItem::itemChange(change, value);
    if (change != ItemVisibleHasChanged) return;
    // A painted item keeps two window-sized buffers while it has contents, shown or not: without
    // contents the scene graph drops its node and them.
    setFlag(ItemHasContents, isVisible());
    // Comes after the flag is set, since an item without contents isn't repainted.
    if (isVisible()) update();
}

bool SpaceThemeBackground::animates(const KestruneTheme& theme) {
    return theme.space.starCount > 0 || theme.space.hazeCount > 0;
}

void SpaceThemeBackground::componentComplete() {
    QQuickPaintedItem::componentComplete();
    // The theme every view of this engine reads.
    if (auto* engine = qmlEngine(this)) {
        if (auto* theme = ThemeSingleton::of(*engine)) {
            environment_ = theme;
            connect(theme, &ThemeSingleton::themeChanged, this, [this, theme] { setTheme(theme->theme()); });
            // The connection reports only later changes, so the current theme is read once here.
            setTheme(theme->theme());
        }
    }
    // Still needed after setTheme, which returns early when the engine's theme equals the one set
    // in the constructor and would then leave the timer stopped.
    syncTimer();
}

void SpaceThemeBackground::setTheme(const KestruneTheme& theme) {
    if (theme == theme_) return;
    theme_ = theme;
    // A theme without stars or haze has no timer running, so the new colours need their own
    // repaint.
    update();
    syncTimer();
}

void SpaceThemeBackground::syncTimer() {
    bool want = isVisible() && animates(theme_);
    if (want == timer_.isActive()) return;
    if (want) timer_.start();
    else timer_.stop();
    // Emitted only when the timer's state flips, and after it has, so a reader of isAnimating()
    // gets the new value.
    Q_EMIT animatingChanged();
}

void SpaceThemeBackground::paint(QPainter* painter) {
    renderer_.paint(*painter, size(), theme_, secondsSinceReferenceDate());
}

namespace {

void paintGradient(QPainter& painter, double W, double H, const KestruneTheme& theme) {
    const auto& p = theme.palette;
    QLinearGradient gradient(0, 0, 0, H);
    gradient.setColorAt(0.0, themeColor(p.backdrop));
    gradient.setColorAt(0.5, themeColor(p.background));
    gradient.setColorAt(1.0, themeColor(p.panel, 0.5));
    painter.fillRect(QRectF(0, 0, W, H), gradient);
}

double hazeOffset(const SpaceHaze& h, double t) { return std::sin(t * h.speed + h.phase) * 18; }

// `offsets` needs at least hazeCount entries; hazeOffsets builds it from the same theme.
void paintHazes(QPainter& painter, double W, double H, const KestruneTheme& theme, const std::vector<double>& offsets) {
    const auto& p = theme.palette;
    const auto& space = theme.space;
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    const KestruneTheme::RGBA* hazeColors[] = {&p.hazeBlue, &p.hazeCyan, &p.hazeRed};
    const double blur = std::max(0.0, space.hazeBlur);
    for (int64_t i = 0; i < space.hazeCount; ++i) {
        SpaceHaze h(i);
        double d = offsets[size_t(i)];
        // The offset is added to x and taken from y, so a haze sways along a diagonal: 10 moves it
        // 10 right and 10 up.
        QRectF rect(W * h.x + d - h.width * 0.5, H * h.y - d - h.height * 0.5, h.width, h.height);
        QColor color = themeColor(*hazeColors[h.colorIndex], h.opacity * space.hazeOpacity);
        if (blur <= 0) {
            painter.setBrush(color);
            painter.drawEllipse(rect);
            continue;
        }
        // A Gaussian-blurred ellipse, drawn directly as its soft profile: full inside, half at the
        // outline, fading out about one blur radius beyond it.
        double rx = h.width * 0.5, ry = h.height * 0.5;
        // Radii are in units of the ellipse, with 1 at its outline. For a 200 by 100 haze and a
        // blur of 25, reach is 1.5 and inner 0.5, so the colour is full up to stop 0.33, half at
        // 0.67 and clear at 1. A blur wider than the short radius clamps inner to 0.
        double reach = 1.0 + blur / std::min(rx, ry);
        double inner = std::max(0.0, 1.0 - blur / std::min(rx, ry));
        QRadialGradient soft(QPointF(0, 0), reach);
        QColor clear = color, half = color;
        clear.setAlphaF(0);
        half.setAlphaF(color.alphaF() * 0.5f);
        soft.setColorAt(0.0, color);
        soft.setColorAt(inner / reach, color);
        soft.setColorAt(1.0 / reach, half);
        soft.setColorAt(1.0, clear);
        painter.save();
        painter.translate(rect.center());
        // Stretches the round gradient into the ellipse; restore() then undoes it, as the next
        // haze is placed in item coordinates.
        painter.scale(rx, ry);
        painter.setBrush(soft);
        painter.drawEllipse(QPointF(0, 0), reach, reach);
        painter.restore();
    }
}

void paintStars(QPainter& painter, double W, double H, const KestruneTheme& theme, double t) {
    const auto& space = theme.space;
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    for (int64_t i = 0; i < space.starCount; ++i) {
        SpaceStar s(i);
        double pos = s.y + t * s.speed;
        // Adding 1 and wrapping again keeps the position from 0 up to 1 for negative times too:
        // -0.5 becomes 0.5, while 3.25 becomes 0.25.
        pos = std::fmod(pos, 1.0) + 1;
        pos = std::fmod(pos, 1.0);
        double w = std::sin(t * s.twinkleSpeed + s.twinklePhase);
        // The twinkle factor runs from 0.44 to 1, so a star dims but doesn't go out by twinkling.
        painter.setBrush(themeColor(theme.palette.star, (w * 0.28 + 0.72) * s.opacity * space.starOpacity));
        painter.drawEllipse(QRectF(W * s.x, H * pos, s.size, s.size));
    }
}

std::vector<double> hazeOffsets(const KestruneTheme& theme, double t) {
    std::vector<double> offsets;
    for (int64_t i = 0; i < theme.space.hazeCount; ++i) offsets.push_back(hazeOffset(SpaceHaze(i), t));
    return offsets;
}

}  // namespace

void SpaceThemeBackground::paintFrame(QPainter& painter, const QSizeF& size, const KestruneTheme& theme, double t) {
    const double W = size.width(), H = size.height();
    paintGradient(painter, W, H, theme);
    if (!animates(theme)) return;
    // These offsets aren't rounded, so a haze can lie up to a quarter point from where
    // SpaceBackdropRenderer puts it.
    paintHazes(painter, W, H, theme, hazeOffsets(theme, t));
    paintStars(painter, W, H, theme, t);
}

void SpaceBackdropRenderer::paint(QPainter& painter, const QSizeF& size, const KestruneTheme& theme, double t) {
    const double W = size.width(), H = size.height();
    if (!SpaceThemeBackground::animates(theme)) {
        paintGradient(painter, W, H, theme);
        return;
    }
    std::vector<double> offsets = hazeOffsets(theme, t);
    std::vector<int64_t> steps;
    // An offset of 3.3 becomes step 7, drawn at 3.5. A haze moves at most 18 * 0.036, about 0.65
    // points a second, so it changes step little more than once a second.
    for (double d : offsets) steps.push_back(std::llround(d * 2));  // half points
    qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    QSize pixels = (size * dpr).toSize();
    // devicePixelRatio_ starts at 0, which matches no real ratio, so the first animated frame
    // builds the images.
    bool sameGround = gradient_.size() == pixels && devicePixelRatio_ == dpr && theme_ == theme;
    if (!sameGround) {
        gradient_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        gradient_.setDevicePixelRatio(dpr);
        gradient_.fill(Qt::transparent);
        QPainter p(&gradient_);
        paintGradient(p, W, H, theme);
        layer_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        layer_.setDevicePixelRatio(dpr);
        // At least one pixel each way, so that a tiny window still leaves an image to paint on.
        haze_ = QImage((pixels / 4).expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
        theme_ = theme;
        devicePixelRatio_ = dpr;
        hazeSteps_.clear();
    }
    if (!sameGround || steps != hazeSteps_) {
        std::vector<double> snapped;
        for (int64_t s : steps) snapped.push_back(double(s) / 2);
        QPainter layerPainter(&layer_);
        // Source replaces the old pixels, alpha included. Blending would let the previous haze
        // show through a translucent gradient, or the unfilled memory of a new layer_.
        layerPainter.setCompositionMode(QPainter::CompositionMode_Source);
        layerPainter.drawImage(QPointF(0, 0), gradient_);
        layerPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (theme.space.hazeBlur > 4) {
            // Blurred haze has no detail finer than its blur: draw it at a quarter of the size.
            haze_.fill(Qt::transparent);
            {
                QPainter hazePainter(&haze_);
                // haze_ has no pixel ratio of its own, so the scale covers it: 800 by 600 points
                // at ratio 2 give a 400 by 300 image and a scale of 0.5. The enclosing block ends
                // this painter before haze_ is drawn.
                hazePainter.scale(double(haze_.width()) / W, double(haze_.height()) / H);
                paintHazes(hazePainter, W, H, theme, snapped);
            }
            layerPainter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            layerPainter.drawImage(QRectF(0, 0, W, H), haze_);
        } else {
            paintHazes(layerPainter, W, H, theme, snapped);
        }
        hazeSteps_ = std::move(steps);
    }
    painter.drawImage(QPointF(0, 0), layer_);
    // Drawn on the target, not into layer_, where moving stars would force a redraw each frame and
    // leave trails.
    paintStars(painter, W, H, theme, t);
}

}  // namespace kestrune
