#include "presentation/screens/dashboard_screen.h"

#include "presentation/widgets/header_bar.h"
#include "theme/orvu_theme.h"

#include <QPainter>
#include <QVBoxLayout>

namespace loftbay {

DashboardScreen::DashboardScreen(AppState& state, QWidget* parent)
    : QWidget(parent), m_header(new HeaderBar(state, this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    column->addStretch(1);
}

void DashboardScreen::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), argb(OrvuThemeX::orvu(this).bgPrimary));
}

} // namespace loftbay
