#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

class QLabel;

namespace loftbay {

// An indeterminate circular progress indicator: an arc that turns and breathes. It animates only while
// shown, so a splash left in a hidden stack page costs nothing.
class BusyIndicator : public QWidget {
    Q_OBJECT

public:
    explicit BusyIndicator(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    bool isSpinning() const { return m_frameTimer.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer m_frameTimer;
    QElapsedTimer m_clock;
};

// The start-up screen shown while the last session is restored. It takes no input.
class Splash : public QWidget {
    Q_OBJECT

public:
    explicit Splash(QWidget* parent = nullptr);

    BusyIndicator* indicator() const { return m_indicator; }
    QLabel* label() const { return m_label; }

private:
    BusyIndicator* m_indicator;
    QLabel* m_label;
};

} // namespace loftbay
