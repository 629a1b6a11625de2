import QtQuick
import Kestrune

// A 1.5-point outline in the workspace's tint along the leading part of a row's pill: strong at
// the leading edge, gone by 46 % of the width. Takes no pointer events.
Canvas {
    id: root
    required property color color

    objectName: "LeadingPillOutline"
    enabled: false
    onColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    // The stroke's fade (0.95 → 0.72 → 0 across the width) times the band's mask (opaque to 23 %,
    // clear at 46 %).
    function alphaAt(f) {
        const stroke = f <= 0.5 ? 0.95 + (0.72 - 0.95) * f / 0.5 : 0.72 * (1 - (f - 0.5) / 0.5);
        const mask = f <= 0.23 ? 1 : f >= 0.46 ? 0 : 1 - (f - 0.23) / 0.23;
        return stroke * mask;
    }
    onPaint: {
        const ctx = getContext("2d");
        ctx.reset();
        if (width <= 2 || height <= 2) return;
        const g = ctx.createLinearGradient(0, 0, width, 0);
        for (const f of [0, 0.1, 0.23, 0.3, 0.38, 0.46]) {
            g.addColorStop(f, Qt.rgba(color.r, color.g, color.b, color.a * alphaAt(f)));
        }
        g.addColorStop(1, Qt.rgba(color.r, color.g, color.b, 0));
        ctx.strokeStyle = g;
        ctx.lineWidth = 1.5;
        const r = 8, x = 0.75, y = 0.75, w = width - 1.5, h = height - 1.5;
        ctx.beginPath();
        ctx.moveTo(x + r, y);
        ctx.arcTo(x + w, y, x + w, y + h, r);
        ctx.arcTo(x + w, y + h, x, y + h, r);
        ctx.arcTo(x, y + h, x, y, r);
        ctx.arcTo(x, y, x + w, y, r);
        ctx.closePath();
        ctx.stroke();
    }
}
