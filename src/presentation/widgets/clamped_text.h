#pragma once

#include "theme/orvu_colors.h"

#include <QFont>
#include <QSize>
#include <QStringList>
#include <QWidget>

namespace loftbay {

// Lines of `text` broken to `width`, at most `maxLines`; the last shown line ends in an ellipsis when anything was
// cut. What ClampedText shows, and what the list delegates paint.
QStringList clampLines(const QString& text, const QFont& font, int width, int maxLines);

// Text wrapped over at most `maxLines` lines, the last one cut with an ellipsis. Plain text.
class ClampedText : public QWidget {
    Q_OBJECT
public:
    ClampedText(quint32 OrvuColors::*color, double pixelSize, int maxLines, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return m_text; }
    void setMaxLines(int lines);
    int maxLines() const { return m_maxLines; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The lines as shown at the current width.
    QStringList shownLines() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList _lines(int width) const;
    QString m_text;
    quint32 OrvuColors::*m_color;
    QFont m_font;
    int m_maxLines;
};

} // namespace loftbay
