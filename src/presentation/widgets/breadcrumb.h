#pragma once

#include "presentation/widgets/flow_layout.h"

#include <QAbstractButton>
#include <QList>
#include <QStringList>
#include <functional>

namespace loftbay {

// The path of the current folder: "Root", then " / " and one link per segment (the current folder's too).
// Each link calls onCrumb with its index, -1 for "Root". The parts flow onto further lines when needed.
class Breadcrumb : public QWidget {
    Q_OBJECT
public:
    explicit Breadcrumb(std::function<void(int)> onCrumb, QWidget* parent = nullptr);

    // Rebuilds the links only when the segments changed.
    void setSegments(const QStringList& segments);
    QList<QAbstractButton*> links() const { return m_links; }

private:
    std::function<void(int)> m_onCrumb;
    FlowLayout* m_flow;
    QStringList m_segments;
    QList<QAbstractButton*> m_links;
    bool m_built = false;
};

} // namespace loftbay
