#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QWidget>

class QPainter;

namespace loftbay {

// A PathChip's font and face.
QFont pathChipFont(double fontSize);

void paintPathChip(QPainter& p, const QWidget* themed, const QRectF& box, const QString& path, double fontSize);
// What a chip of that box shows of the path on `device`: all of it when it fits, else cut with an ellipsis.
QString pathChipText(const QString& path, double fontSize, const QPaintDevice* device, double boxWidth);

// A path in a monospace font on a tinted chip, cut with an ellipsis only when it does not fit the room it
// was given; its size hint is the whole path.
class PathChip : public QWidget {
    Q_OBJECT
public:
    PathChip(const QString& path, double fontSize = 12.5, QWidget* parent = nullptr);

    QString path() const { return m_path; }
    void setPath(const QString& path);
    QColor textColor() const;
    // The text as painted at the chip's width now.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont _font() const;
    QString m_path;
    double m_fontSize;
};

} // namespace loftbay
