/*
 * Builds the card that shows the upload queue. The constructor makes the header labels, the
 * bordered box and the model, delegate and list view inside it, then calls setState() with an
 * empty queue so that the texts start out filled. After that, data enters through setState()
 * alone, which updates the labels, hands the rows to the model and shows or hides the box.
 */
#include "presentation/widgets/upload_queue_card.h"

#include "presentation/widgets/fitted_list_view.h"
#include "presentation/widgets/painting.h"
#include "presentation/widgets/queue_delegate.h"
#include "presentation/widgets/queue_model.h"
#include "presentation/widgets/short_divider.h"
#include "theme/orvu_theme.h"
#include "util/format.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace loftbay {

namespace {

// The bordered box that holds the queue rows.
class RowBox : public QWidget {
public:
    explicit RowBox(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        fillRounded(p, rect(), 8, Qt::transparent, argb(OrvuThemeX::orvu(this).border));
    }
};

QWidget* queueHeader(QWidget* parent, OrvuLabel** count, OrvuLabel** eta) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    *count = new OrvuLabel(QString(), &OrvuColors::textSecondary, 13, QFont::Normal, box);
    row->addWidget(*count);
    row->addWidget(new ShortDivider(14, box), 0, Qt::AlignVCenter);
    *eta = new OrvuLabel(QString(), &OrvuColors::textSecondary, 13, QFont::Normal, box);
    row->addWidget(*eta);
    return box;
}

} // namespace

// queueHeader() writes m_count and m_eta while the SectionCard base is still being constructed.
// This works because the two members have no default initialiser: one such as "= nullptr" would
// run after the base constructor and wipe the pointers.
UploadQueueCard::UploadQueueCard(QWidget* parent)
    : SectionCard(tr("Upload Queue"), queueHeader(nullptr, &m_count, &m_eta), new RowBox(nullptr), parent) {
    m_box = child();
    auto* boxLayout = new QVBoxLayout(m_box);
    // Keeps the view one pixel inside the box, so that rows don't cover the border RowBox paints
    // at its edge.
    boxLayout->setContentsMargins(1, 1, 1, 1);
    boxLayout->setSpacing(0);
    m_model = new QueueModel;
    m_view = new FittedListView(m_model, new QueueDelegate, QueueModel::ProgressRole, m_box);
    // The view's model and delegate go with it.
    m_model->setParent(m_view);
    m_view->rowDelegate()->setParent(m_view);
    m_view->setAccessibleName(tr("Upload queue"));
    boxLayout->addWidget(m_view);
    setState({}, std::nullopt);
}

void UploadQueueCard::setState(const QList<QueueItem>& queue, const std::optional<OverallStats>& overall) {
    const auto complete = std::count_if(queue.begin(), queue.end(),
                                        [](const QueueItem& item) { return item.status == QueueStatus::complete; });
    setLabelText(m_count, tr("(%1/%2 complete)").arg(complete).arg(queue.size()));
    // A dash stands in both when there are no overall stats and when the stats hold no estimate.
    const QString eta = overall && overall->eta ? fmtElapsed(*overall->eta) : QStringLiteral("\u2014");
    setLabelText(m_eta, tr("ETA: %1").arg(eta));
    m_model->setQueue(queue);
    // With no rows the box would be an empty frame, so it hides while the header stays, reading
    // "(0/0 complete)".
    m_box->setVisible(!queue.isEmpty());
}

QString UploadQueueCard::countText() const {
    return m_count->text();
}

QString UploadQueueCard::etaText() const {
    return m_eta->text();
}

} // namespace loftbay
