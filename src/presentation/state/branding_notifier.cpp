/*
 * Keeps the current branding and signals listeners only when a set or reset really changes it.
 */
#include "presentation/state/branding_notifier.h"

namespace loftbay {

void BrandingNotifier::set(Branding branding) {
    if (branding == m_state)
        return;
    m_state = std::move(branding);
    Q_EMIT changed(m_state);
}

const Branding& BrandingNotifier::reset() {
    set(Branding::defaults());
    return m_state;
}

} // namespace loftbay
