#pragma once

#include "presentation/widgets/busy_indicator.h"

#include <QWidget>

class QLabel;

namespace loftbay {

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
