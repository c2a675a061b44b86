/*
 * Paints a bundled image as a square mark of fixed size.
 */
#include "presentation/widgets/generic_mark.h"

#include <QImage>
#include <QPainter>

namespace loftbay {

GenericMark::GenericMark(int size, QWidget* parent) : QWidget(parent), m_size(size) {
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("Loftbay"));
}

void GenericMark::paintEvent(QPaintEvent*) {
    // Loaded at the first paint and then shared by all instances.
    static const QImage mark(QStringLiteral(":/images/loftbay_mark.png"));
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal ratio = devicePixelRatioF();
    // Scaled to device pixels to stay sharp: size 32 at ratio 2 gives 64 pixels, drawn into 32
    // logical ones.
    const QImage scaled = mark.scaled(QSize(m_size, m_size) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    p.drawImage(QRectF(0, 0, m_size, m_size), scaled);
}

} // namespace loftbay
