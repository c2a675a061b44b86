#pragma once

#include <QWidget>

namespace loftbay {

// A short upright rule between figures.
class ShortDivider : public QWidget {
public:
    explicit ShortDivider(int height, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace loftbay
