#include "presentation/widgets/path_chip.h"

#include "presentation/widgets/painting.h"
#include "presentation/widgets/plain_text.h"
#include "theme/orvu_colors.h"
#include "theme/orvu_theme.h"

#include <QPainter>

namespace loftbay {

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
    const QFont font = pathChipFont(fontSize);
    const QFontMetricsF metrics(font);
    p.setFont(font);
    p.setPen(OrvuThemeX::isDark(themed) ? argb(0xFF9DB7F0) : argb(OrvuThemeX::orvu(themed).primary));
    const QRectF text = box.adjusted(10, 0, -10, 0);
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(path, Qt::ElideRight, text.width()));
    p.restore();
}

QFont PathChip::_font() const {
    return pathChipFont(m_fontSize);
}

QColor PathChip::textColor() const {
    return OrvuThemeX::isDark(this) ? argb(0xFF9DB7F0) : argb(OrvuThemeX::orvu(this).primary);
}

QSize PathChip::sizeHint() const {
    const QFontMetrics metrics(_font());
    return {metrics.horizontalAdvance(m_path) + 20, metrics.height() + 8};
}

QSize PathChip::minimumSizeHint() const {
    const QFontMetrics metrics(_font());
    return {metrics.horizontalAdvance(QStringLiteral("/…")) + 20, metrics.height() + 8};
}

void PathChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintPathChip(p, this, rect(), m_path, m_fontSize);
}

} // namespace loftbay
