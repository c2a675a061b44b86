#include "app/splash.h"

#include <QLabel>
#include <QVBoxLayout>

namespace loftbay {

Splash::Splash(QWidget* parent)
    : QWidget(parent), m_indicator(new BusyIndicator(this)), m_label(new QLabel(QStringLiteral("Signing in…"), this)) {
    m_label->setAlignment(Qt::AlignCenter);
    // Secondary text: the placeholder role is the palette's dimmed text colour.
    m_label->setForegroundRole(QPalette::PlaceholderText);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    layout->addStretch(1);
    layout->addWidget(m_indicator, 0, Qt::AlignHCenter);
    layout->addWidget(m_label, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

} // namespace loftbay
