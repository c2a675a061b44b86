#include "presentation/widgets/header_chip.h"

#include "presentation/widgets/material_icon.h"
#include "presentation/widgets/painting.h"
#include "presentation/widgets/plain_text.h"
#include "theme/orvu_theme.h"

#include <QPainter>
#include <algorithm>

namespace loftbay {

HeaderChip::HeaderChip(std::optional<char16_t> icon, const QString& text, int maxTextWidth, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon), m_maxTextWidth(maxTextWidth) {
    setText(text);
    setShortcut(QKeySequence()); // an "&" in a tenant's name is a character, not a keyboard shortcut
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(text);
}

void HeaderChip::setContent(std::optional<char16_t> icon, const QString& text, bool boxed) {
    if (icon == m_icon && text == this->text() && boxed == m_boxed)
        return;
    m_icon = icon;
    m_boxed = boxed;
    setText(text);
    setShortcut(QKeySequence());
    setAccessibleName(text.isEmpty() ? plainToolTip(this) : text);
    updateGeometry();
    update();
}

QSize HeaderChip::sizeHint() const {
    if (!m_boxed)
        return {40, 40};
    const QFontMetrics metrics(orvuFont(13.5, QFont::DemiBold));
    // A little slack, so that a text that fits is never cut by rounding.
    int width = 12 + std::min(metrics.horizontalAdvance(text()) + 4, m_maxTextWidth) + 2 + 20 + 6;
    if (m_icon)
        width += 18 + 6;
    return {width, 34};
}

void HeaderChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.6);
    const bool hot = isEnabled() && (underMouse() || isDown() || hasFocus());
    const QColor white(Qt::white);
    if (!m_boxed) {
        if (hot)
            fillRounded(p, rect(), height() / 2.0, QColor(255, 255, 255, 40));
        p.setFont(iconFont(28));
        p.setPen(white);
        p.drawText(rect(), Qt::AlignCenter, QString(QChar(m_icon.value_or(MaterialIcon::accountCircle))));
        return;
    }
    fillRounded(p, rect(), 8, QColor(255, 255, 255, hot ? 56 : 36));
    int x = 12;
    if (m_icon) {
        p.setFont(iconFont(18));
        p.setPen(white);
        p.drawText(QRect(x, 0, 18, height()), Qt::AlignCenter, QString(QChar(*m_icon)));
        x += 18 + 6;
    }
    const QFont font = orvuFont(13.5, QFont::DemiBold);
    const QFontMetrics metrics(font);
    const int room = std::max(0, std::min(m_maxTextWidth, width() - x - 28));
    p.setFont(font);
    p.setPen(white);
    p.drawText(QRect(x, 0, room, height()), Qt::AlignLeft | Qt::AlignVCenter,
               metrics.elidedText(text(), Qt::ElideRight, room));
    p.setFont(iconFont(20));
    p.drawText(QRect(width() - 26, 0, 20, height()), Qt::AlignCenter, QString(QChar(MaterialIcon::arrowDropDown)));
}

} // namespace loftbay
