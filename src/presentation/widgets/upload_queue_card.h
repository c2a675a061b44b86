#pragma once

#include "presentation/state/dashboard_state.h"
#include "presentation/widgets/orvu_label.h"
#include "presentation/widgets/queue_row.h"
#include "presentation/widgets/section_card.h"

#include <QList>
#include <QWidget>
#include <optional>

class QVBoxLayout;

namespace loftbay {

// "Upload Queue": one row per queued file, with the count of finished rows and the time left in its header.
class UploadQueueCard : public SectionCard {
    Q_OBJECT
public:
    explicit UploadQueueCard(QWidget* parent = nullptr);
    void setState(const QList<QueueItem>& queue, const std::optional<OverallStats>& overall);
    QString countText() const;
    QString etaText() const;
    QList<QueueRow*> rows() const { return m_rows; }

private:
    OrvuLabel* m_count;
    OrvuLabel* m_eta;
    QWidget* m_box;
    QVBoxLayout* m_boxLayout;
    QList<QueueRow*> m_rows;
};

} // namespace loftbay
