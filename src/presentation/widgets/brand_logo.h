#pragma once

#include "presentation/widgets/generic_mark.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QWidget>

namespace loftbay {

class BrandingNotifier;

// A logo from a server, decoded with limits: at most kMaxLogoSide pixels on either side and a bounded
// allocation, scaled to fit `box` (device pixels). A null image when the bytes do not decode or exceed the
// limits; such a logo is no logo.
QImage decodeLogo(const QByteArray& bytes, QSize box);

inline constexpr int kMaxLogoSide = 4096;

// The current branding's logo at `size` logical pixels high, at most 1.9 times as wide; the generic mark of
// the same size when the branding has no logo or its logo does not decode.
class BrandLogo : public QWidget {
    Q_OBJECT
public:
    BrandLogo(BrandingNotifier& branding, int size, QWidget* parent = nullptr);

    // True when the portal's logo is shown, false for the generic mark.
    bool showsLogo() const { return !m_logo.isNull(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _reload();

    BrandingNotifier& m_branding;
    int m_size;
    bool m_loaded = false;
    QByteArray m_bytes; // what m_logo was decoded from
    QImage m_logo;
    GenericMark* m_mark;
};

} // namespace loftbay
