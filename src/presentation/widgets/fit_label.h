#pragma once

#include "theme/orvu_colors.h"

#include <QFont>
#include <QSize>
#include <QWidget>

namespace loftbay {

// One line of text that shrinks its font (down to a floor) to fit its width.
class FitLabel : public QWidget {
    Q_OBJECT
public:
    FitLabel(quint32 OrvuColors::*color, double pixelSize, QFont::Weight weight, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return m_text; }
    void setPixelSize(double pixelSize);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    quint32 OrvuColors::*m_color;
    double m_size;
    QFont::Weight m_weight;
};

} // namespace loftbay
