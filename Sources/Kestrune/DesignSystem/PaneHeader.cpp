/*
 * Builds a pane's title bar once from a Content value and then changes only its colours, fonts and
 * the visibility of its controls. The constructor lays out the indicator, mark, title, subtitle,
 * progress, chips and controls in that order, skipping what is not given. Hover and focus changes
 * both go through updateControls, which fades the controls and switches their mouse handling.
 * Small private widgets paint the symbol, logo, elided text and chips.
 */
#include "DesignSystem/PaneHeader.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <QSvgRenderer>

#include "DesignSystem/ThemeRendering.h"

namespace kestrune {

namespace {

// One provider shared by all headers, returned by reference so the setter can assign it. Until one
// is installed it is empty and headers are built without a logo; a header already built does not
// look again.
PaneHeader::MarkPathProvider& markPaths() {
    static PaneHeader::MarkPathProvider provider;
    return provider;
}

QString css(const QColor& c) {
    return QStringLiteral("color: rgba(%1,%2,%3,%4);").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

// The indicator without a badge: the pane's symbol as a small glyph in its status colour.
class SymbolIndicator : public QWidget {
public:
    SymbolIndicator(QColor color, QWidget* parent) : QWidget(parent), color_(color) { setFixedSize(16, 16); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(color_, 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(3.5, 3.5, 9, 9), 2, 2);
    }

private:
    QColor color_;
};

// An agent's logo drawn from its path data, kept square and fitted into 12 × 12.
class MarkView : public QWidget {
public:
    MarkView(const QString& pathData, QWidget* parent) : QWidget(parent) {
        setFixedSize(12, 12);
        // Kept without a fill, as a template: each paint inserts the current colour into a copy,
        // so a theme change needs only a new colour and an update.
        svg_ = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg'><path d='%1'/></svg>").arg(pathData.toHtmlEscaped());
    }
    // Set by PaneHeader::applyTheme, which the header's constructor calls last, before the mark
    // can be painted.
    QColor color;

protected:
    void paintEvent(QPaintEvent*) override {
        QString filled = svg_;
        filled.replace("<path ", QStringLiteral("<path fill='%1' ").arg(color.name(QColor::HexArgb)));
        QSvgRenderer renderer(filled.toUtf8());
        if (!renderer.isValid()) return;
        QPainter p(this);
        renderer.setAspectRatioMode(Qt::KeepAspectRatio);
        renderer.render(&p, QRectF(0, 0, 12, 12));
    }

private:
    QString svg_;
};

// One line, cut at the tail with an ellipsis.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(foregroundRole()));
        // Elides at paint time against the current width, so text() keeps the full string and a
        // resize cuts it afresh.
        p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(text(), Qt::ElideRight, width()));
    }
};

// A chip of the header, drawn as a pane badge.
class ChipView : public QWidget {
public:
    ChipView(PaneBadge badge, QWidget* parent) : QWidget(parent), badge_(std::move(badge)) {
        // toSize rounds to the nearest integer, so the extra pixel keeps a chip from being too
        // narrow: 40.4 becomes 40, then 41.
        setFixedSize(PaneBadge::chipSize(badge_, kestruneTheme(this)).toSize() + QSize(1, 0));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        PaneBadge::paint(p, QRectF(rect()), badge_, kestruneTheme(this));
    }

private:
    PaneBadge badge_;
};

}  // namespace

// ---- TabCloseButton ----

TabCloseButton::TabCloseButton(QColor color, const QString& help, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), color_(color) {
    setFixedSize(20, 20);
    setToolTip(help);
    setAccessibleName(help);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractButton::clicked, this, [action] {
        if (action) action();
    });
}

void TabCloseButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = color_;
    // Scales the colour's own alpha, so a translucent colour stays proportionally fainter: 0.5
    // becomes 0.36.
    c.setAlphaF(c.alphaF() * 0.72f);
    // The glyph is sized like bold text of 10 points.
    double g = 10 * kestruneTheme(this).typography.uiScale * 0.62;
    p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
    // Centred in the 20 × 20 button: at a uiScale of 1, g is 6.2 and the box runs from 6.9 to
    // 13.1.
    QRectF box(10 - g / 2, 10 - g / 2, g, g);
    p.drawLine(box.topLeft(), box.bottomRight());
    p.drawLine(box.topRight(), box.bottomLeft());
}

// ---- HeaderControlCapsule ----

HeaderControlCapsule::HeaderControlCapsule(const std::vector<QWidget*>& controls, QWidget* parent)
    : ThemedWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 5, 0);
    row->setSpacing(4);
    // Adding a control to the layout also makes the capsule its parent, and so its owner.
    for (QWidget* c : controls) row->addWidget(c, 0, Qt::AlignVCenter);
    setFixedHeight(32);
}

void HeaderControlCapsule::paintEvent(QPaintEvent*) {
    const KestruneTheme& t = theme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side, the 1-point outline falls inside the widget instead of being
    // cut at its edge. The height of 32 becomes 31, so the ends are half circles of radius 15.5.
    QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(themeColor(t.palette.elevated, 0.72));
    p.setPen(QPen(themeColor(t.palette.borderStrong), 1));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

// ---- PaneHeader ----

void PaneHeader::setMarkPathProvider(MarkPathProvider provider) { markPaths() = std::move(provider); }

PaneHeader::PaneHeader(Content content, QWidget* parent) : ThemedWidget(parent), content_(std::move(content)) {
    setObjectName("PaneHeader");
    setAttribute(Qt::WA_Hover, true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    if (content_.badge) {
        auto* badge = new StatusBadge(*content_.badge, StatusBadge::Size::badge, content_.badgeHelpSuffix, this);
        if (content_.digest) {
            // The digest is the help of a region around the badge.
            auto* region = new QWidget(this);
            region->setFixedSize(16, 16);
            // The region takes the badge over and stands in for it as the indicator, so
            // indicator() returns the region when there is a digest.
            badge->setParent(region);
            region->setToolTip(*content_.digest);
            indicator_ = region;
        } else {
            indicator_ = badge;
        }
    } else {
        indicator_ = new SymbolIndicator(content_.statusColor, this);
        indicator_->setObjectName(content_.symbol);
        if (content_.symbolHelp) indicator_->setToolTip(*content_.symbolHelp);
    }
    row->addWidget(indicator_, 0, Qt::AlignVCenter);

    if (content_.mark && markPaths()) {
        if (auto path = markPaths()(*content_.mark)) {
            mark_ = new MarkView(*path, this);
            mark_->setToolTip(QString::fromStdString(std::string(wireName(*content_.mark))));
            row->addWidget(mark_, 0, Qt::AlignVCenter);
        }
    }

    title_ = new ElidedLabel(content_.title, this);
    title_->setObjectName("PaneHeaderTitle");
    // Ignored drops the text's width from the layout's reckoning, so a long title is elided rather
    // than forcing the header wide. Title and subtitle share the free width through their equal
    // stretch.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    title_->setMinimumWidth(0);
    row->addWidget(title_, 1, Qt::AlignVCenter);
    if (content_.subtitle) {
        subtitle_ = new ElidedLabel(*content_.subtitle, this);
        subtitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(subtitle_, 1, Qt::AlignVCenter);
    }
    if (content_.progress) row->addWidget(content_.progress, 0, Qt::AlignVCenter);
    for (const auto& b : content_.badges) row->addWidget(new ChipView(b, this), 0, Qt::AlignVCenter);
    row->addSpacing(8);
    if (content_.trailing) {
        row->addWidget(content_.trailing, 0, Qt::AlignVCenter);
        // fade_ and fadeAnimation_ exist only together with trailing; updateControls relies on
        // this when it checks trailing alone.
        fade_ = new QGraphicsOpacityEffect(content_.trailing);
        content_.trailing->setGraphicsEffect(fade_);
        fadeAnimation_ = new QPropertyAnimation(fade_, "opacity", this);
        fadeAnimation_->setDuration(140);
        fadeAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    }
    setAccessibleName(accessibilitySummary());
    updateControls();
    // updateControls has just started a fade; it is stopped and the final opacity set, so a new
    // header opens in its end state without animating.
    if (fadeAnimation_) fadeAnimation_->stop();
    if (fade_) fade_->setOpacity(controlsShown() ? 1 : 0);
    // Called directly because title, subtitle and mark have no fonts or colours until it runs; it
    // needs title_ to exist.
    applyTheme();
}

QString PaneHeader::accessibilitySummary() const {
    QStringList words;
    if (content_.badge) words << StatusBadge::word(*content_.badge);
    // Uses the content, not mark_, so the agent is named even when no logo path was found.
    if (content_.mark) words << QString::fromStdString(std::string(wireName(*content_.mark)));
    return words.join(QStringLiteral(", "));
}

double PaneHeader::controlsOpacity() const { return fade_ ? fade_->opacity() : 0; }

void PaneHeader::setFocused(bool focused) {
    content_.isFocused = focused;
    updateControls();
}

void PaneHeader::updateControls() {
    if (!content_.trailing) return;
    bool shown = controlsShown();
    // Hidden controls keep their place but take no clicks.
    content_.trailing->setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
    for (QWidget* w : content_.trailing->findChildren<QWidget*>()) w->setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
    double target = shown ? 1.0 : 0.0;
    // Stopped before either branch, so a running fade cannot overwrite the opacity set directly
    // below.
    fadeAnimation_->stop();
    if (reduceMotion_) {
        fade_->setOpacity(target);
        return;
    }
    // Starts from the opacity reached so far: if the pointer leaves at 0.4, the controls fade from
    // 0.4 to 0 without a jump.
    fadeAnimation_->setStartValue(fade_->opacity());
    fadeAnimation_->setEndValue(target);
    fadeAnimation_->start();
}

void PaneHeader::enterEvent(QEnterEvent* event) {
    ThemedWidget::enterEvent(event);
    hovering_ = true;
    updateControls();
}

void PaneHeader::leaveEvent(QEvent* event) {
    ThemedWidget::leaveEvent(event);
    hovering_ = false;
    updateControls();
}

void PaneHeader::applyTheme() {
    const KestruneTheme& t = theme();
    title_->setFont(themeFont(t, 13, QFont::DemiBold));
    title_->setStyleSheet(css(themeColor(t.palette.textPrimary)));
    if (subtitle_) {
        subtitle_->setFont(themeFont(t, 11));
        subtitle_->setStyleSheet(css(themeColor(t.palette.muted)));
    }
    // The cast holds because the constructor stores only a MarkView in mark_; it is null when
    // there is no logo.
    if (auto* m = static_cast<MarkView*>(mark_)) {
        m->color = themeColor(t.palette.muted);
        m->update();
    }
}

}  // namespace kestrune
