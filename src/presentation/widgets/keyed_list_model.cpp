/*
 * Turns a key into its row through a hash filled on demand, so repeated look-ups between changes
 * scan the keys once.
 */
#include "presentation/widgets/keyed_list_model.h"

namespace loftbay {

int KeyedListModel::rowOf(const QString& key) const {
    if (!m_indexed) {
        m_rowOf.clear();
        m_rowOf.reserve(m_keys.size());
        for (int i = 0; i < m_keys.size(); ++i)
            m_rowOf.insert(m_keys[i], i);
        m_indexed = true;
    }
    return m_rowOf.value(key, -1);
}

} // namespace loftbay
