/*
 * Puts a list view with its own model and delegate into a titled card. The constructor builds all
 * three in one expression and then fetches them back through the base class; setWorkers only feeds
 * the model.
 */
#include "presentation/widgets/upload_progress_card.h"

#include "presentation/widgets/fitted_list_view.h"
#include "presentation/widgets/workers_delegate.h"
#include "presentation/widgets/workers_model.h"

namespace loftbay {

UploadProgressCard::UploadProgressCard(QWidget* parent)
    : SectionCard(tr("Upload Progress"), nullptr,
                  new FittedListView(new WorkersModel, new WorkersDelegate, WorkersModel::ProgressRole), parent) {
    // child() is the view created in the initializer list above, which is why the static casts
    // hold.
    m_view = static_cast<FittedListView*>(child());
    m_model = static_cast<WorkersModel*>(m_view->keyedModel());
    // The view's model and delegate go with it.
    m_model->setParent(m_view);
    m_view->rowDelegate()->setParent(m_view);
    m_view->setAccessibleName(tr("Workers"));
}

void UploadProgressCard::setWorkers(const QList<WorkerStats>& workers) {
    m_model->setWorkers(workers);
}

} // namespace loftbay
