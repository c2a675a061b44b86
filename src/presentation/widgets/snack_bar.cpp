/*
 * Shows a short-lived message as a child placed by hand at the bottom of its parent. A notice sets
 * the text, places and raises the bar and starts the timer; the timeout or a click hides it.
 */
#include "presentation/widgets/snack_bar.h"

#include "presentation/widgets/orvu_label.h"
#include "theme/orvu_theme.h"

#include <QHBoxLayout>
#include <QPainter>

namespace loftbay {

SnackBar::SnackBar(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 12, 18, 12);
    m_text = new OrvuLabel(QString(), &OrvuColors::bgSecondary, 13.5, QFont::Medium, this);
    m_text->setWordWrap(true);
    row->addWidget(m_text);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(tr("Notice"));
    m_timer.setSingleShot(true);
    m_timer.setInterval(kShownMs);
    connect(&m_timer, &QTimer::timeout, this, &QWidget::hide);
    hide();
}

SnackBar* SnackBar::of(const QWidget* context) {
    // Only direct children are searched at each level, so the bar of the nearest ancestor wins.
    for (const QWidget* w = context; w; w = w->parentWidget())
        if (auto* bar = w->findChild<SnackBar*>(QString(), Qt::FindDirectChildrenOnly))
            return bar;
    return nullptr;
}

void SnackBar::showNotice(const QString& text) {
    m_text->setText(text);
    setAccessibleDescription(text);
    place();
    show();
    raise();
    // Starting a running timer begins its interval again, so a replacing notice gets its full
    // time.
    m_timer.start();
}

QString SnackBar::text() const {
    return isHidden() ? QString() : m_text->text();
}

void SnackBar::place() {
    const QWidget* host = parentWidget();
    if (!host)
        return;
    // A host 1000 wide gives 560, one of 500 gives 468, and one of 180 gives 200. The width is
    // fixed before adjustSize, which needs it to find the height of the wrapped text.
    const int width = std::min(560, host->width() - 32);
    setFixedWidth(std::max(200, width));
    adjustSize();
    move((host->width() - this->width()) / 2, host->height() - height() - 20);
}

void SnackBar::paintEvent(QPaintEvent*) {
    const OrvuColors& c = OrvuThemeX::orvu(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(argb(c.textPrimary));
    p.drawRoundedRect(QRectF(rect()), 10, 10);
}

void SnackBar::mousePressEvent(QMouseEvent*) {
    m_timer.stop();
    hide();
}

} // namespace loftbay
