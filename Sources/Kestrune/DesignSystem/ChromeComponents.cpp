/*
 * Supplies the themed widgets and paint helpers of the window chrome and settings: quiet buttons,
 * divider lines, selection pills, wrapping chips, banners, cards and an alert. Widgets built on
 * ThemedWidget follow the theme environment they sit in and restyle their labels through
 * applyTheme() when it signals, when their parent changes and when they are shown. Colours used in
 * painting are read from the theme during the paint itself, so a repaint is enough to refresh
 * them. WrapChips stands apart from the theme and splits its work into measuring and placing,
 * which must break rows at the same points.
 */
#include "DesignSystem/ChromeComponents.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "DesignSystem/ThemeRendering.h"

namespace kestrune {

namespace {

QString colorCSS(const QColor& c) {
    // Alpha is written as a fraction, so an opaque QColor(16, 163, 127) gives "color:
    // rgba(16,163,127,1);".
    return QStringLiteral("color: rgba(%1,%2,%3,%4);").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

void styleLabel(QLabel* label, const QFont& font, const QColor& color) {
    label->setFont(font);
    // This replaces the label's whole style sheet, so a rule set on the label elsewhere is lost at
    // the next theme change.
    label->setStyleSheet(colorCSS(color));
}

}  // namespace

// ---- ThemedWidget ----

ThemedWidget::ThemedWidget(QWidget* parent) : QWidget(parent) {}

const KestruneTheme& ThemedWidget::theme() const { return kestruneTheme(this); }

void ThemedWidget::watchEnvironment() {
    ThemeEnvironment* env = ThemeEnvironment::of(this);
    // Runs on every show and parent change; without this return each run would add another
    // connection and one theme change would restyle the widget several times.
    if (env == environment_) return;
    // Drops everything connected from the old environment to this widget, so a widget that has
    // moved no longer reacts to the theme of its former place.
    if (environment_) disconnect(environment_, nullptr, this, nullptr);
    environment_ = env;
    if (env) connect(env, &ThemeEnvironment::themeChanged, this, [this] { applyTheme(); update(); });
}

void ThemedWidget::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange) {
        // The new parent may sit in another environment, so the subscription moves first and the
        // labels are then restyled from the theme found there.
        watchEnvironment();
        applyTheme();
    }
}

void ThemedWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    watchEnvironment();
    applyTheme();
}

// ---- ChromeQuiet ----

void paintChromeQuiet(QPainter& painter, const QRectF& rect, const KestruneTheme& theme, double activeness) {
    if (activeness <= 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(themeColor(theme.palette.elevated, activeness));
    painter.setPen(QPen(themeColor(theme.palette.border, activeness), 1));
    // A 1 px pen is centred on its path, so the half-pixel inset keeps the border inside the
    // rectangle and on whole pixels: for a height of 24 the outline runs from 0.5 to 23.5 and the
    // stroke covers 0 to 24.
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    painter.restore();
}

ChromeQuietButton::ChromeQuietButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setAttribute(Qt::WA_Hover, true);
    fade_.setDuration(120);
    fade_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        activeness_ = v.toDouble();
        update();
    });
    // paintEvent() reads isDown() directly and activeness_ is left alone, so a press needs its own
    // repaint, and a release falls back to wherever the hover fade stands.
    connect(this, &QAbstractButton::pressed, this, [this] { update(); });
    connect(this, &QAbstractButton::released, this, [this] { update(); });
}

QSize ChromeQuietButton::sizeHint() const {
    QFontMetricsF metrics(themeFont(kestruneTheme(this), 12, QFont::Medium));
    // The 12 px are the 6 px insets on both sides in paintEvent(). The text width is rounded up so
    // the label is not squeezed: 40.3 becomes 41, and the button is 53 wide.
    return QSize(int(std::ceil(metrics.horizontalAdvance(text()))) + 12, 24);
}

void ChromeQuietButton::setHovering(bool on) {
    hovering_ = on;
    double target = on ? 1.0 : 0.0;
    fade_.stop();
    // With reduced motion the end state is set at once. The fade was stopped before this, so no
    // later animation step can overwrite it.
    if (reduceMotion_) {
        activeness_ = target;
        update();
        return;
    }
    // The fade starts from the value now shown, not from 0 or 1, so a pointer that leaves at 0.6
    // fades from 0.6 to 0 without a jump.
    fade_.setStartValue(activeness_);
    fade_.setEndValue(target);
    fade_.start();
}

void ChromeQuietButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    setHovering(true);
}

void ChromeQuietButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    setHovering(false);
}

void ChromeQuietButton::paintEvent(QPaintEvent*) {
    const KestruneTheme& theme = kestruneTheme(this);
    QPainter painter(this);
    // Pressing shows the look at once; only hover changes fade.
    paintChromeQuiet(painter, rect(), theme, isDown() ? 1.0 : activeness_);
    painter.setFont(themeFont(theme, 12, QFont::Medium));
    painter.setPen(themeColor(theme.palette.textSecondary));
    painter.drawText(QRectF(rect()).adjusted(6, 0, -6, 0), Qt::AlignCenter, text());
}

// ---- Hairline ----

Hairline::Hairline(Qt::Orientation axis, bool strong, QWidget* parent) : QWidget(parent), axis_(axis), strong_(strong) {
    // The line is fixed at 1 px across its axis and takes the space it is given along it.
    if (axis == Qt::Horizontal) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
}

QColor Hairline::color() const {
    const KestruneTheme& theme = kestruneTheme(this);
    // A strong line uses its colour as it is; the theme's divider opacity applies to ordinary
    // lines only.
    return strong_ ? themeColor(theme.palette.borderStrong)
                   : themeColor(theme.palette.border, theme.surfaces.dividerOpacity);
}

void Hairline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), color());
}

// ---- Row pill ----

void paintRowPill(QPainter& painter, const QRectF& rect, const KestruneTheme& theme, bool selected, bool stroke) {
    if (!selected) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& accent = theme.palette.accent;
    painter.setBrush(themeColor(accent, theme.surfaces.sidebarSelection));
    painter.setPen(stroke ? QPen(themeColor(accent, 0.45), 1) : QPen(Qt::NoPen));
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    // The pen is cleared so that a stroke chosen above does not widen the accent bar. The bar is 3
    // px wide and 5 px short of the row at both ends: 18 px high in a 28 px row.
    painter.setPen(Qt::NoPen);
    painter.setBrush(themeColor(accent));
    painter.drawRoundedRect(QRectF(rect.left() + 1, rect.top() + 5, 3, rect.height() - 10), 1.5, 1.5);
    painter.restore();
}

// ---- WrapChips ----

WrapChips::WrapChips(double spacing, double lineSpacing, QWidget* parent)
    : QLayout(parent), spacing_(spacing), lineSpacing_(lineSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

WrapChips::~WrapChips() {
    // The layout owns the items that were added and not taken out again. Deleting a widget's
    // layout item leaves the widget itself to its parent.
    for (auto* item : items_) delete item;
}

QSizeF WrapChips::sizeThatFits(double width, const std::vector<QSizeF>& sizes, double spacing, double lineSpacing) {
    double rowW = 0, rowH = 0, widest = 0, total = 0;
    for (const auto& s : sizes) {
        // The first chip of a row is accepted without a width check, so a chip wider than the
        // layout gets a row to itself and the result may be wider than `width`.
        if (!(rowW > 0)) {
            rowW += s.width();
            rowH = std::max(rowH, s.height());
        } else if (rowW + spacing + s.width() > width) {
            // With width 100, spacing 6, line spacing 4 and chips 40, 50 and 30 wide, all 20 high,
            // the first row reaches 40 + 6 + 50 = 96. The third chip would make it 132, so the row
            // closes and the result is 96 by 44.
            widest = std::max(widest, rowW);
            total += rowH + lineSpacing;
            rowW = s.width();
            rowH = s.height();
        } else {
            rowW += spacing + s.width();
            rowH = std::max(rowH, s.height());
        }
    }
    // The last row is still open after the loop, so its width and height are added here. No chips
    // give 0 by 0.
    return QSizeF(std::max(widest, rowW), total + rowH);
}

std::vector<QPointF> WrapChips::place(const QRectF& bounds, const std::vector<QSizeF>& sizes, double spacing,
                                      double lineSpacing) {
    std::vector<QPointF> out;
    double x = bounds.left(), y = bounds.top(), rowH = 0;
    for (const auto& s : sizes) {
        // Here x already includes the spacing after the previous chip, which makes this the same
        // break test as in sizeThatFits(). Change both together, or the measured height will not
        // match the rows placed. The first condition keeps an overwide chip from wrapping for ever
        // onto a new row.
        if (x > bounds.left() && x + s.width() > bounds.right()) {
            x = bounds.left();
            y += rowH + lineSpacing;
            rowH = 0;
        }
        out.emplace_back(x, y);
        rowH = std::max(rowH, s.height());
        x += s.width() + spacing;
    }
    return out;
}

void WrapChips::addItem(QLayoutItem* item) { items_.push_back(item); }

QLayoutItem* WrapChips::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[size_t(index)] : nullptr;
}

QLayoutItem* WrapChips::takeAt(int index) {
    // QLayout's contract asks for null once the index is past the end, which is how callers that
    // empty a layout know when to stop. A returned item belongs to the caller.
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[size_t(index)];
    items_.erase(items_.begin() + index);
    return item;
}

std::vector<QSizeF> WrapChips::sizes() const {
    std::vector<QSizeF> out;
    for (auto* item : items_) out.push_back(item->sizeHint());
    return out;
}

QSize WrapChips::sizeHint() const {
    // No row can exceed an infinite width, so the preferred size is all chips in a single row.
    return sizeThatFits(std::numeric_limits<double>::infinity(), sizes(), spacing_, lineSpacing_).toSize();
}

// Lets a parent make the layout narrower than that single row, which is what brings the wrapping
// into play.
QSize WrapChips::minimumSize() const { return QSize(0, 0); }

int WrapChips::heightForWidth(int width) const {
    // Rounded up so that a fractional row height does not cut off the last row.
    return int(std::ceil(sizeThatFits(width, sizes(), spacing_, lineSpacing_).height()));
}

void WrapChips::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    auto s = sizes();
    // The QRect becomes a QRectF here, whose right edge is left + width, so the full width counts.
    // Points and sizes keep the order of items_, and the loop below pairs them by index.
    auto points = place(rect, s, spacing_, lineSpacing_);
    for (size_t i = 0; i < items_.size(); ++i) items_[i]->setGeometry(QRectF(points[i], s[i]).toRect());
}

// ---- BannerView ----

BannerView::BannerView(const QString& text, const QString& icon, Style style, std::optional<QColor> iconColor,
                       QWidget* actions, QWidget* parent)
    : ThemedWidget(parent), style_(style), iconColor_(iconColor) {
    setObjectName("BannerView");
    row_ = new QHBoxLayout(this);
    row_->setSpacing(8);
    bool error = style_ == Style::error;
    // The extra pixel at the bottom makes room for the divider that paintEvent() draws on the last
    // row of pixels.
    row_->setContentsMargins(error ? 12 : 10, error ? 6 : 7, error ? 12 : 10, (error ? 6 : 7) + 1);
    icon_ = new QLabel(this);
    icon_->setObjectName("BannerIcon");
    // Symbol names have no glyph font here; the icon is shown as its theme icon or a mark.
    QIcon themed = QIcon::fromTheme(icon);
    if (!themed.isNull()) icon_->setPixmap(themed.pixmap(14, 14));
    else icon_->setText(error ? QStringLiteral("!") : QStringLiteral("i"));
    message_ = new QLabel(text, this);
    message_->setWordWrap(true);
    message_->setObjectName("BannerMessage");
    row_->addWidget(icon_, 0, Qt::AlignVCenter);
    row_->addWidget(message_, 1, Qt::AlignVCenter);
    row_->addSpacing(8);
    if (actions) row_->addWidget(actions, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Comes last because applyTheme() writes to both labels, which must exist by then. The other
    // themed constructors keep the same order.
    applyTheme();
}

QColor BannerView::iconColor() const {
    // A colour given by the caller wins over the style and stays the same through theme changes.
    if (iconColor_) return *iconColor_;
    const KestruneTheme& t = theme();
    return style_ == Style::error ? themeColor(t.status.error) : themeColor(t.palette.muted);
}

QColor BannerView::backgroundColor() const {
    const KestruneTheme& t = theme();
    return style_ == Style::error ? themeColor(t.status.error, 0.12) : themeColor(t.palette.elevated);
}

void BannerView::applyTheme() {
    const KestruneTheme& t = theme();
    double size = style_ == Style::error ? 12 : 11;
    styleLabel(icon_, themeFont(t, size, QFont::DemiBold), iconColor());
    styleLabel(message_, themeFont(t, size, QFont::Normal), themeColor(t.palette.textPrimary));
}

void BannerView::paintEvent(QPaintEvent*) {
    const KestruneTheme& t = theme();
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColor());
    painter.fillRect(QRectF(0, height() - 1, width(), 1), themeColor(t.palette.border, t.surfaces.dividerOpacity));
}

// ---- Settings components ----

void paintSettingsCard(QPainter& painter, const QRectF& rect, const KestruneTheme& theme) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(themeColor(theme.palette.surface));
    painter.setPen(QPen(themeColor(theme.palette.borderStrong), 1));
    painter.drawRoundedRect(rect, 16, 16);
    painter.restore();
}

SettingsSection::SettingsSection(const QString& title, std::optional<QString> subtitle, QWidget* parent)
    : ThemedWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(12);
    auto* header = new QVBoxLayout;
    header->setSpacing(3);
    title_ = new QLabel(title, this);
    header->addWidget(title_);
    if (subtitle) {
        subtitle_ = new QLabel(*subtitle, this);
        subtitle_->setWordWrap(true);
        header->addWidget(subtitle_);
    }
    outer->addLayout(header);
    body_ = new QVBoxLayout;
    body_->setSpacing(10);
    outer->addLayout(body_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    applyTheme();
}

// The left alignment keeps a row at its preferred width instead of stretching it across the card.
void SettingsSection::addRow(QWidget* row) { body_->addWidget(row, 0, Qt::AlignLeft); }

void SettingsSection::applyTheme() {
    const KestruneTheme& t = theme();
    styleLabel(title_, themeFont(t, 12, QFont::DemiBold), themeColor(t.palette.textSecondary));
    if (subtitle_) styleLabel(subtitle_, themeFont(t, 11), themeColor(t.palette.muted));
}

void SettingsSection::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // paintSettingsCard() strokes exactly the rectangle it gets, unlike the button and pill
    // helpers, so the half-pixel inset is made here.
    paintSettingsCard(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), theme());
}

SettingsRow::SettingsRow(const QString& label, QWidget* control, QWidget* parent) : ThemedWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    label_ = new QLabel(label, this);
    label_->setWordWrap(true);
    // A fixed label width lines up the controls of stacked rows: each starts at 150 + 12 = 162 px,
    // and longer labels wrap.
    label_->setFixedWidth(150);
    row->addWidget(label_, 0, Qt::AlignVCenter);
    if (control) row->addWidget(control, 0, Qt::AlignVCenter);
    // Takes the width left over, so the control stays next to its label.
    row->addStretch(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    applyTheme();
}

void SettingsRow::applyTheme() {
    const KestruneTheme& t = theme();
    styleLabel(label_, themeFont(t, 13), themeColor(t.palette.textSecondary));
}

SectionLabel::SectionLabel(const QString& title, QWidget* parent) : ThemedWidget(parent) {
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    label_ = new QLabel(title.toUpper(), this);  // display only; the title stays as given
    box->addWidget(label_);
    applyTheme();
}

void SectionLabel::applyTheme() {
    const KestruneTheme& t = theme();
    QFont font = themeFont(t, 11, QFont::Bold);
    // The spacing is set again on every call because the font is fetched anew from the theme each
    // time.
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    styleLabel(label_, font, themeColor(t.palette.muted));
}

void showOneButtonAlert(QWidget* parent, const QString& title, const QString& message, std::function<void()> dismissed) {
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, message, QMessageBox::Ok, parent);
    box->setObjectName("OneButtonAlert");
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The result code is ignored, so the callback runs however the alert is closed. It is captured
    // by value because it outlives this call, and whatever it refers to must last as long.
    QObject::connect(box, &QMessageBox::finished, box, [dismissed](int) {
        if (dismissed) dismissed();
    });
    // open() returns at once instead of waiting for the answer; work that depends on the dismissal
    // belongs in the callback.
    box->open();
}

}  // namespace kestrune
