#pragma once

#include "theme/orvu_colors.h"

#include <QFont>
#include <QSize>
#include <QString>
#include <QWidget>

namespace loftbay {

// One line of text in one of the theme's colours, cut with an ellipsis when it does not fit.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    ElidedLabel(const QString& text, quint32 OrvuColors::*color, double pixelSize, QFont::Weight weight = QFont::Normal,
                QWidget* parent = nullptr);
    QString text() const { return m_text; }
    void setText(const QString& text);
    void setFont(const QFont& font);
    void setColor(quint32 OrvuColors::*color);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    quint32 OrvuColors::*m_color;
    QFont m_font;
};

} // namespace loftbay
