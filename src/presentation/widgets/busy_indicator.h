#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <optional>

namespace loftbay {

// An indeterminate circular progress indicator: an arc that turns and breathes. It animates only while
// shown, so one left in a hidden page costs nothing. Drawn in the theme's primary colour unless given one.
class BusyIndicator : public QWidget {
    Q_OBJECT

public:
    explicit BusyIndicator(QWidget* parent = nullptr, int size = 40, std::optional<QColor> color = std::nullopt);

    QSize sizeHint() const override;
    bool isSpinning() const { return m_frameTimer.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer m_frameTimer;
    QElapsedTimer m_clock;
    int m_size;
    std::optional<QColor> m_color;
};

} // namespace loftbay
