/*
 * Decodes a logo under size limits and paints it, or shows the generic mark in its place. A change
 * of the branding leads to _reload(), which decodes only when the bytes differ, then chooses
 * between logo and mark, fixes the widget's size and repaints. The mark is a child widget while
 * the logo is drawn in paintEvent(), so hiding one and painting the other must stay in step.
 */
#include "presentation/widgets/brand_logo.h"

#include "presentation/state/branding_notifier.h"
#include "presentation/widgets/generic_mark.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QImageReader>
#include <QPainter>

namespace loftbay {

namespace {

// Decoding buffers beyond this are refused (megabytes); 4096 x 4096 RGBA needs 64.
constexpr int kLogoAllocationMb = 80;

constexpr double kMaxAspect = 1.9;

} // namespace

QImage decodeLogo(const QByteArray& bytes, QSize box) {
    if (bytes.isEmpty() || box.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // This limit is static in QImageReader: it applies to every reader in the process, not just
    // this one.
    QImageReader::setAllocationLimit(kLogoAllocationMb);
    const QSize size = reader.size();
    // A format that cannot tell its size before decoding is still bounded by the allocation limit.
    if (size.isValid() && (size.isEmpty() || size.width() > kMaxLogoSide || size.height() > kMaxLogoSide))
        return {};
    QImage image = reader.read();
    // Checked again after decoding, for formats that could not tell their size beforehand.
    if (image.isNull() || image.width() > kMaxLogoSide || image.height() > kMaxLogoSide)
        return {};
    // Scales up as well as down, so a small logo also grows until it touches one side of the box.
    return image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

BrandLogo::BrandLogo(BrandingNotifier& branding, int size, QWidget* parent)
    : QWidget(parent), m_branding(branding), m_size(size), m_mark(new GenericMark(size, this)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_mark);
    connect(&m_branding, &BrandingNotifier::changed, this, &BrandLogo::_reload);
    _reload();
}

QSize BrandLogo::sizeHint() const {
    if (m_logo.isNull())
        return {m_size, m_size};
    const qreal ratio = m_logo.devicePixelRatio();
    // A wide logo can end up lower than m_size; the height is raised so the widget keeps the
    // mark's height.
    return (QSizeF(m_logo.size()) / ratio).toSize().expandedTo(QSize(1, m_size));
}

void BrandLogo::_reload() {
    const auto& bytes = m_branding.state().logoBytes;
    const QByteArray now = bytes.value_or(QByteArray());
    // m_loaded lets the first call through even without a logo, when the empty bytes equal the
    // initial m_bytes; the size and the mark still have to be set then.
    if (m_loaded && now == m_bytes)
        return; // decoded once per logo, not on every branding change
    m_loaded = true;
    m_bytes = now;
    const qreal ratio = devicePixelRatioF();
    // The box is in device pixels. At size 40 and ratio 1 it is 76 x 40, so an 800 x 200 logo
    // becomes 76 x 19.
    const QSize box = (QSizeF(kMaxAspect * m_size, m_size) * ratio).toSize();
    m_logo = decodeLogo(m_bytes, box);
    if (!m_logo.isNull())
        m_logo.setDevicePixelRatio(ratio);
    m_mark->setVisible(m_logo.isNull());
    setAccessibleName(m_branding.state().appName);
    const QSize hint = sizeHint();
    setFixedSize(hint);
    update();
}

void BrandLogo::paintEvent(QPaintEvent*) {
    if (m_logo.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF logical = QSizeF(m_logo.size()) / m_logo.devicePixelRatio();
    // Centres the logo in logical pixels: one 19 high in a widget 40 high starts at 10.5.
    p.drawImage(QRectF(QPointF((width() - logical.width()) / 2.0, (height() - logical.height()) / 2.0), logical),
                m_logo);
}

} // namespace loftbay
