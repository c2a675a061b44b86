#include "presentation/widgets/resumable_bar.h"

#include "presentation/state/dashboard_controller.h"
#include "presentation/widgets/file_pickers.h"
#include "presentation/widgets/fitted_list_view.h"
#include "presentation/widgets/modal_prompts.h"
#include "presentation/widgets/painting.h"
#include "presentation/widgets/plain_text.h"
#include "presentation/widgets/resumables_delegate.h"
#include "util/alive_guard.h"
#include "theme/orvu_theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <optional>
#include <utility>

namespace loftbay {

namespace {

// The list with its buttons: the pointer over a button shows the hand and the button's hover shade; Enter or
// Space acts as the current row's first button, Delete as its "Delete".
class ResumablesView : public FittedListView {
public:
    ResumablesView(ResumablesModel* model, ResumablesDelegate* delegate, QWidget* parent)
        : FittedListView(model, delegate, 0, parent), m_delegate(delegate) {
        setMouseTracking(true);
        viewport()->setAttribute(Qt::WA_Hover);
    }
    std::function<void(const QModelIndex&, ResumablesModel::Action)> onAction;

protected:
    void mouseMoveEvent(QMouseEvent* event) override {
        FittedListView::mouseMoveEvent(event);
        const QPoint pos = event->position().toPoint();
        const QModelIndex index = indexAt(pos);
        const QRect row = index.isValid() ? visualRect(index) : QRect();
        const bool onButton = index.isValid() && m_delegate->actionAt(row, index, pos).has_value();
        viewport()->setCursor(onButton ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // The shade follows the pointer from button to button within a row.
        if (row != m_hoveredRow)
            viewport()->update(m_hoveredRow);
        viewport()->update(row);
        m_hoveredRow = row;
    }
    void leaveEvent(QEvent* event) override {
        FittedListView::leaveEvent(event);
        viewport()->update(m_hoveredRow);
        m_hoveredRow = QRect();
    }
    void keyPressEvent(QKeyEvent* event) override {
        const QModelIndex index = currentIndex();
        if (index.isValid() && onAction) {
            switch (event->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Space:
                onAction(index, ResumablesModel::Action(index.data(ResumablesModel::ActionRole).toInt()));
                return;
            case Qt::Key_Delete:
                onAction(index, ResumablesModel::Action::remove);
                return;
            default:
                break;
            }
        }
        FittedListView::keyPressEvent(event);
    }

private:
    ResumablesDelegate* m_delegate;
    QRect m_hoveredRow;
};

} // namespace

ResumableBar::ResumableBar(DashboardController& controller, Notify notify, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_notify(std::move(notify)) {
    auto* list = new QVBoxLayout(this);
    list->setContentsMargins(18, 14, 18, 14);
    list->setSpacing(0);
    m_model = new ResumablesModel;
    m_delegate = new ResumablesDelegate;
    auto* view = new ResumablesView(m_model, m_delegate, this);
    // The view's model and delegate go with it.
    m_model->setParent(view);
    m_delegate->setParent(view);
    view->onAction = [this](const QModelIndex& index, Action action) { _act(index, action); };
    view->setAccessibleName(tr("Resumable uploads"));
    m_view = view;
    list->addWidget(m_view);
    connect(m_delegate, &ResumablesDelegate::actionTriggered, this, &ResumableBar::_act);
    hide();
}

void ResumableBar::setWindowWidth(int width) {
    const bool narrow = width < ResumablesDelegate::kOneLineFrom;
    if (narrow == m_delegate->isNarrow())
        return;
    m_delegate->setNarrow(narrow);
    m_view->rowsResized();
}

void ResumableBar::setState(const QList<ResumableUpload>& resumables, bool uploading) {
    m_uploading = uploading;
    m_model->setResumables(resumables, !uploading);
    setVisible(!resumables.isEmpty());
}

QRect ResumableBar::actionRect(int row, Action action) const {
    const QModelIndex index = m_model->index(row);
    return index.isValid() ? m_delegate->actionRect(m_view->visualRect(index), index, action) : QRect();
}

void ResumableBar::_act(const QModelIndex& index, Action action) {
    if (!index.isValid() || !ResumablesDelegate::isEnabled(index, action))
        return;
    // A copy: the row may be replaced while the action waits.
    const ResumableUpload upload = m_model->uploadAt(index.row());
    switch (action) {
    case Action::resume:
    case Action::locate:
        _resume(upload, m_model->keyAt(index.row()));
        break;
    case Action::startOver:
        _startOver(upload);
        break;
    case Action::remove:
        _delete(upload);
        break;
    }
}

void ResumableBar::_resume(const ResumableUpload& upload, const QString& key) {
    if (m_uploading)
        return;
    m_controller.start(_locateAndResume(upload, key), "resuming an upload");
}

QCoro::Task<> ResumableBar::_locateAndResume(ResumableUpload upload, QString key) {
    const AliveGuard alive(this);
    QString path = upload.localPath.value_or(QString());
    if (path.isEmpty()) {
        path = co_await FilePickers::file(this, plainWindowTitle(tr("Locate %1").arg(upload.originalName)));
        if (!alive || path.isEmpty())
            co_return;
        // The list may have changed while the picker was open (a refresh, another device): the file goes to the
        // row it was chosen for, as that row is now, and nowhere when the row has gone or now holds another
        // upload, or when an upload has started meanwhile.
        const int row = m_model->rowOf(key);
        if (row < 0 || m_uploading || m_model->uploadAt(row).storedName != upload.storedName)
            co_return;
        upload = m_model->uploadAt(row);
    }
    const std::optional<QString> refusal = co_await m_controller.resume(upload, path);
    if (refusal && alive && isVisible() && m_notify)
        m_notify(*refusal);
}

void ResumableBar::_delete(const ResumableUpload& upload) {
    m_controller.start(_confirmDelete(upload), "deleting an upload");
}

QCoro::Task<> ResumableBar::_confirmDelete(ResumableUpload upload) {
    // The row may be refilled by a refresh while the question is open: the answer acts on this upload.
    const AliveGuard alive(this);
    const bool yes = co_await confirm(
        this, tr("Remove \"%1\" and its partial data from the server?").arg(upload.originalName), tr("Delete upload"));
    if (!yes || !alive)
        co_return;
    co_await m_controller.deleteResumable(upload);
}

void ResumableBar::_startOver(const ResumableUpload& upload) {
    if (m_uploading)
        return;
    m_controller.start(_startOverTask(upload), "starting an upload over");
}

QCoro::Task<> ResumableBar::_startOverTask(ResumableUpload upload) {
    const AliveGuard alive(this);
    const std::optional<QString> refusal = co_await m_controller.startOver(upload);
    if (refusal && alive && isVisible() && m_notify)
        m_notify(*refusal);
}

void ResumableBar::paintEvent(QPaintEvent*) {
    const OrvuColors& c = OrvuThemeX::orvu(this);
    QPainter p(this);
    fillRounded(p, rect(), 12, argb(c.bgSecondary), argb(c.border));
}

} // namespace loftbay
