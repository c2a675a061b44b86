/*
 * Draws text wrapped to the widget's width and limited to a number of lines, the last one ending
 * in an ellipsis when the text does not fit. The height calculation, shownLines() and painting all
 * go through clampLines(), so the height asked for matches the lines drawn at that width. Nothing
 * is cached: each of them lays the text out again.
 */
#include "presentation/widgets/clamped_text.h"

#include "presentation/widgets/plain_text.h"
#include "theme/orvu_theme.h"

#include <QPainter>
#include <QTextLayout>
#include <algorithm>

namespace loftbay {

QStringList clampLines(const QString& text, const QFont& font, int width, int maxLines) {
    QStringList lines;
    if (text.isEmpty() || width <= 0)
        return lines;
    QTextLayout layout(text, font);
    QTextOption option;
    // Breaks inside a word when it is wider than the line, so a long file name still wraps.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lastStart = 0;
    bool cut = false;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // The last allowed line is not taken from the layout; all remaining text goes to the
        // elision below, which leaves it whole if it fits. With maxLines 3, two lines are wrapped
        // and the third holds the rest. A maxLines of 0 never matches, so nothing is clamped.
        if (lines.size() == maxLines - 1) {
            lastStart = line.textStart();
            cut = true;
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    if (cut) {
        // Runs of white space become single spaces, so the rest reads as one line.
        const QString rest = text.mid(lastStart).simplified();
        lines.append(QFontMetrics(font).elidedText(rest, Qt::ElideRight, width));
    }
    return lines;
}

ClampedText::ClampedText(quint32 OrvuColors::*color, double pixelSize, int maxLines, QWidget* parent)
    : QWidget(parent), m_color(color), m_font(orvuFont(pixelSize)), m_maxLines(maxLines) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Without this flag layouts would not ask heightForWidth() and would give the text a single
    // line's height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ClampedText::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    setPlainToolTip(this, text);
    updateGeometry();
    update();
}

void ClampedText::setMaxLines(int lines) {
    if (lines == m_maxLines)
        return;
    m_maxLines = lines;
    updateGeometry();
    update();
}

QStringList ClampedText::_lines(int width) const {
    return clampLines(m_text, m_font, width, m_maxLines);
}

QStringList ClampedText::shownLines() const {
    return _lines(width());
}

int ClampedText::heightForWidth(int width) const {
    // Empty text still takes one line, so the row does not collapse.
    const int lines = std::max<qsizetype>(1, _lines(width).size());
    return lines * QFontMetrics(m_font).lineSpacing();
}

QSize ClampedText::sizeHint() const {
    const QFontMetrics metrics(m_font);
    // The preferred width is that of the unwrapped text, capped at 600 pixels; the real height
    // comes from heightForWidth().
    return {std::min(metrics.horizontalAdvance(m_text) + 2, 600), metrics.lineSpacing()};
}

QSize ClampedText::minimumSizeHint() const {
    return {40, QFontMetrics(m_font).lineSpacing()};
}

void ClampedText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(m_font);
    p.setPen(argb(OrvuThemeX::orvu(this).*m_color));
    const QFontMetrics metrics(m_font);
    const QStringList lines = _lines(width());
    const int total = int(lines.size()) * metrics.lineSpacing();
    // Centres the block vertically: two lines of 18 in a height of 60 start at 12. When the lines
    // are taller than the widget, they start at the top and the end is cut off.
    int y = std::max(0, (height() - total) / 2);
    for (const QString& line : lines) {
        p.drawText(QRect(0, y, width(), metrics.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += metrics.lineSpacing();
    }
}

} // namespace loftbay
