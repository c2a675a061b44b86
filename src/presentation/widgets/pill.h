#pragma once

#include <QColor>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QWidget>
#include <utility>

class QPainter;

namespace loftbay {

enum class PillKind { complete, inProgress, archived, queued, stalled, paused };

// A Pill's background and text colours, natural size and face.
std::pair<QColor, QColor> pillColors(const QWidget* themed, PillKind kind);

QSize pillSize(const QString& label);

void paintPill(QPainter& p, const QWidget* themed, const QRectF& box, const QString& label, PillKind kind);

// A fully rounded status badge.
class Pill : public QWidget {
    Q_OBJECT
public:
    Pill(const QString& label, PillKind kind, QWidget* parent = nullptr);

    QString label() const { return m_label; }
    PillKind kind() const { return m_kind; }
    void setLabel(const QString& label);
    void setKind(PillKind kind);
    // Background and text of the kind in the theme in force.
    std::pair<QColor, QColor> colors() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    PillKind m_kind;
};

} // namespace loftbay
