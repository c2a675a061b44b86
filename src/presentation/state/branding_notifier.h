#pragma once

#include "domain/branding.h"

#include <QObject>

namespace loftbay {

// The application-wide current Branding. The built-in look at creation; the session controller replaces it
// with what the branding service returns, always as a whole. Every view that shows branding watches it.
class BrandingNotifier : public QObject {
    Q_OBJECT
public:
    explicit BrandingNotifier(QObject* parent = nullptr) : QObject(parent) {}

    const Branding& state() const { return m_state; }
    // Emits changed only when the record differs.
    void set(Branding branding);
    // Back to the built-in look; returns it.
    const Branding& reset();

Q_SIGNALS:
    void changed(const loftbay::Branding& branding);

private:
    Branding m_state = Branding::defaults();
};

} // namespace loftbay
