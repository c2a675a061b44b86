#include "presentation/widgets/path_chip.h"

#include "presentation/widgets/painting.h"
#include "presentation/widgets/plain_text.h"
#include "theme/orvu_colors.h"
#include "theme/orvu_theme.h"

#include <QPainter>
#include <cmath>

namespace loftbay {

namespace {
constexpr int kPadding = 10; // left and right of the text
} // namespace

PathChip::PathChip(const QString& path, double fontSize, QWidget* parent)
    : QWidget(parent), m_path(path), m_fontSize(fontSize) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setPlainToolTip(this, path);
}

void PathChip::setPath(const QString& path) {
    if (path == m_path)
        return;
    m_path = path;
    setPlainToolTip(this, path);
    updateGeometry();
    update();
}

QFont pathChipFont(double fontSize) {
    QFont font;
    // The first the system has: fontconfig's alias, macOS's, Windows's, and the one Wine finds on its host
    // (without it, Wine's stand-in for the style hint is a serif face).
    font.setFamilies({QStringLiteral("monospace"), QStringLiteral("Menlo"), QStringLiteral("Consolas"),
                      QStringLiteral("Courier New"), QStringLiteral("DejaVu Sans Mono")});
    font.setStyleHint(QFont::Monospace);
    font.setPointSizeF(fontSize * 0.75);
    return font;
}

void paintPathChip(QPainter& p, const QWidget* themed, const QRectF& box, const QString& path, double fontSize) {
    p.save();
    fillRounded(p, box, 6, argb(OrvuThemeX::orvu(themed).primaryTint));
    p.setFont(pathChipFont(fontSize));
    p.setPen(OrvuThemeX::isDark(themed) ? argb(0xFF9DB7F0) : argb(OrvuThemeX::orvu(themed).primary));
    const QRectF text = box.adjusted(kPadding, 0, -kPadding, 0);
    // Wide enough for the text that fits: a box a fraction of a pixel short of it would cut its last letters.
    p.drawText(text.adjusted(0, 0, 1, 0), Qt::AlignLeft | Qt::AlignVCenter,
               pathChipText(path, fontSize, p.device(), box.width()));
    p.restore();
}

QString pathChipText(const QString& path, double fontSize, const QPaintDevice* device, double boxWidth) {
    // The same measure as the size hint's, of the device painted on: a chip given its size hint shows it all.
    const QFontMetricsF metrics(pathChipFont(fontSize), device);
    const double room = boxWidth - 2 * kPadding;
    if (std::ceil(metrics.horizontalAdvance(path)) <= room)
        return path;
    return metrics.elidedText(path, Qt::ElideRight, room);
}

QFont PathChip::_font() const {
    return pathChipFont(m_fontSize);
}

QColor PathChip::textColor() const {
    return OrvuThemeX::isDark(this) ? argb(0xFF9DB7F0) : argb(OrvuThemeX::orvu(this).primary);
}

QString PathChip::shownText() const {
    return pathChipText(m_path, m_fontSize, this, width());
}

QSize PathChip::sizeHint() const {
    const QFontMetricsF metrics(_font(), this);
    return {int(std::ceil(metrics.horizontalAdvance(m_path))) + 2 * kPadding, int(std::ceil(metrics.height())) + 8};
}

QSize PathChip::minimumSizeHint() const {
    const QFontMetricsF metrics(_font(), this);
    return {int(std::ceil(metrics.horizontalAdvance(QStringLiteral("/…")))) + 2 * kPadding,
            int(std::ceil(metrics.height())) + 8};
}

void PathChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintPathChip(p, this, rect(), m_path, m_fontSize);
}

} // namespace loftbay
