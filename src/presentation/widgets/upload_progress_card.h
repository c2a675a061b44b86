#pragma once

#include "presentation/state/dashboard_state.h"
#include "presentation/widgets/section_card.h"

#include <QList>
#include <QWidget>

namespace loftbay {

class FittedListView;
class WorkersModel;

// "Upload Progress": one row per worker of the running job (a WorkersModel drawn by a WorkersDelegate).
class UploadProgressCard : public SectionCard {
    Q_OBJECT
public:
    explicit UploadProgressCard(QWidget* parent = nullptr);
    void setWorkers(const QList<WorkerStats>& workers);
    WorkersModel* model() const { return m_model; }
    FittedListView* view() const { return m_view; }

private:
    WorkersModel* m_model;
    FittedListView* m_view;
};

} // namespace loftbay
