/*
 * Builds the frame the small dialogs share, a title over a body and an action row that callers
 * fill, and puts it on screen. Fill both before calling ask(): it measures the content, places the
 * window and cuts its rounded outline once, just before the wait begins.
 */
#include "presentation/widgets/orvu_dialog.h"

#include "presentation/widgets/dialog_answer.h"
#include "presentation/widgets/orvu_label.h"
#include "presentation/widgets/painting.h"
#include "presentation/widgets/plain_text.h"
#include "theme/orvu_colors.h"
#include "theme/orvu_theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace loftbay {

OrvuDialog::OrvuDialog(QWidget* context, const QString& title)
    : QDialog(context, Qt::Popup | Qt::FramelessWindowHint) {
    // Closing must not delete the dialog, since the caller still reads its fields after the
    // answer.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(plainWindowTitle(title));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 18);
    layout->setSpacing(14);
    auto* heading = new OrvuLabel(title, &OrvuColors::textPrimary, 18, QFont::DemiBold, this);
    heading->setWordWrap(true);
    layout->addWidget(heading);
    m_body = new QVBoxLayout;
    m_body->setSpacing(10);
    layout->addLayout(m_body);
    m_actions = new QHBoxLayout;
    m_actions->setSpacing(8);
    // The stretch comes first, so buttons added later gather at the right.
    m_actions->addStretch(1);
    layout->addSpacing(6);
    layout->addLayout(m_actions);
}

QCoro::Task<std::optional<int>> OrvuDialog::ask() {
    adjustSize();
    // A natural width of 250 becomes 320, while 400 stays. The second adjustSize() then fits the
    // height to that width, as wrapped text needs.
    setMinimumWidth(std::max(width(), 320));
    adjustSize();
    const QWidget* anchor = parentWidget() ? parentWidget()->window() : nullptr;
    QRect area = anchor ? anchor->frameGeometry() : QRect();
    if (area.isEmpty() && screen())
        area = screen()->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    // The mask is cut from the final size, so it has to follow the sizing above.
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
    return answerOf(this);
}

void OrvuDialog::paintEvent(QPaintEvent*) {
    const OrvuColors& c = OrvuThemeX::orvu(this);
    QPainter p(this);
    fillRounded(p, rect(), kRadius, argb(c.bgSecondary), argb(c.border));
}

} // namespace loftbay
