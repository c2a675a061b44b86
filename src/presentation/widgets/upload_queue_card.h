#pragma once

#include "presentation/state/dashboard_state.h"
#include "presentation/widgets/orvu_label.h"
#include "presentation/widgets/section_card.h"

#include <QList>
#include <QWidget>
#include <optional>

namespace loftbay {

class FittedListView;
class QueueModel;

// "Upload Queue": one row per queued file (a QueueModel drawn by a QueueDelegate), with the count of finished
// rows and the time left in its header.
class UploadQueueCard : public SectionCard {
    Q_OBJECT
public:
    explicit UploadQueueCard(QWidget* parent = nullptr);
    void setState(const QList<QueueItem>& queue, const std::optional<OverallStats>& overall);
    QString countText() const;
    QString etaText() const;
    QueueModel* model() const { return m_model; }
    FittedListView* view() const { return m_view; }

private:
    OrvuLabel* m_count;
    OrvuLabel* m_eta;
    QWidget* m_box;
    QueueModel* m_model;
    FittedListView* m_view;
};

} // namespace loftbay
