#pragma once

#include "presentation/state/dashboard_state.h"
#include "presentation/widgets/section_card.h"
#include "presentation/widgets/worker_row.h"

#include <QList>
#include <QWidget>

class QVBoxLayout;

namespace loftbay {

// "Upload Progress": one row per worker of the running job.
class UploadProgressCard : public SectionCard {
    Q_OBJECT
public:
    explicit UploadProgressCard(QWidget* parent = nullptr);
    void setWorkers(const QList<WorkerStats>& workers);
    QList<WorkerRow*> rows() const { return m_rows; }

private:
    QVBoxLayout* m_list;
    QList<WorkerRow*> m_rows;
};

} // namespace loftbay
