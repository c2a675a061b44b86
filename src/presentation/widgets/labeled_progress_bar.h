#pragma once

#include "presentation/widgets/progress_painting.h"
#include "presentation/widgets/slide_clock.h"
#include "theme/orvu_colors.h"

#include <QColor>
#include <QElapsedTimer>
#include <QSize>
#include <QWidget>
#include <optional>

namespace loftbay {

// A rounded bar: the track in the theme's track colour, the fill from the left. A new value slides there
// over 200 ms (eased out; every bar on one shared clock). With the label flag, a fill wider than 44 carries its
// percentage in white.
class LabeledProgressBar : public QWidget, public Sliding {
    Q_OBJECT
public:
    static constexpr int kAnimationMs = ValueSlide::kSlideMs;
    static constexpr int kLabelMinFill = ProgressPaint::kLabelMinFill;

    LabeledProgressBar(double barHeight, bool label, QWidget* parent = nullptr);
    ~LabeledProgressBar() override;

    void setValue(double value);
    double value() const { return m_target; }
    // The value on screen right now (behind the target while the fill slides).
    double shownValue() const { return m_shown; }
    bool isSliding() const;
    // One frame of the slide, called by the clock all bars share; false when the slide has ended.
    bool advanceSlide() override;
    void setBarHeight(double barHeight);
    void setLabelled(bool label);
    // The fill in a theme colour (the primary colour unless set) or in a fixed one.
    void setFill(quint32 OrvuColors::*role);
    void setFixedFill(quint32 color);
    QColor fillColor() const;
    // The percentage text, or empty when the fill is too narrow for it (or the bar has no label).
    QString labelText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_target = 0;
    double m_shown = 0;
    double m_height;
    bool m_label;
    quint32 OrvuColors::*m_role = &OrvuColors::primary;
    std::optional<quint32> m_fixed;
    // The slide: from where, since when; moved by the shared slide clock.
    bool m_sliding = false;
    double m_slideFrom = 0;
    QElapsedTimer m_slideTime;
    int m_paintedFill = -1;
    QString m_paintedLabel;
};

} // namespace loftbay
