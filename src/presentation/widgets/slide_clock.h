#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QTimer>

namespace loftbay {

// Something moved by the shared slide clock, one frame at a time.
class Sliding {
public:
    // One frame; false once the slide has ended (the clock then drops it).
    virtual bool advanceSlide() = 0;

protected:
    ~Sliding() = default;
};

// One clock for everything that slides (the progress bar widgets and the bars painted in list rows), at about
// 30 frames a second: all of them move in the same frame, so a frame is one repaint of the window however many
// bars slide, and half as many as the display's rate would give. During an upload every bar slides after each
// progress report, so this is most of what the views cost.
class SlideClock : public QObject {
public:
    static constexpr int kFrameMs = 33;

    static SlideClock& instance();
    void add(Sliding* item);
    void remove(Sliding* item);

private:
    explicit SlideClock(QObject* parent);
    QTimer m_timer;
    QSet<Sliding*> m_items;
};

// A value on its way to a target over kSlideMs, eased out: what a progress bar shows while it slides.
struct ValueSlide {
    static constexpr int kSlideMs = 200;

    double target = 0;
    double shown = 0;
    double from = 0;
    bool sliding = false;
    QElapsedTimer time;

    // Starts sliding from what is shown now to `value`; `atOnce` shows it at once instead.
    void moveTo(double value, bool atOnce);
    // One frame: updates `shown`; false once it has arrived.
    bool advance();
};

} // namespace loftbay
