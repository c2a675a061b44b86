#pragma once

#include "presentation/state/dashboard_state.h"
#include "presentation/widgets/resumables_model.h"

#include <QCoroTask>
#include <QWidget>
#include <functional>

namespace loftbay {

class DashboardController;
class FittedListView;
class ResumablesDelegate;

// Unfinished uploads that can be resumed or thrown away (a ResumablesModel drawn by a ResumablesDelegate). Takes
// no space while there are none. A row's buttons act on a click; on the current row Enter (or Space) does what
// its first button does and Delete deletes.
class ResumableBar : public QWidget {
    Q_OBJECT
public:
    // Shows a transient message at the bottom of the window.
    using Notify = std::function<void(const QString&)>;
    using Action = ResumablesModel::Action;

    ResumableBar(DashboardController& controller, Notify notify, QWidget* parent = nullptr);
    void setState(const QList<ResumableUpload>& resumables, bool uploading);
    void setWindowWidth(int width);

    ResumablesModel* model() const { return m_model; }
    FittedListView* view() const { return m_view; }
    ResumablesDelegate* delegate() const { return m_delegate; }
    // Where the row's button for `action` is, in the view's viewport; null when the row has no such button.
    QRect actionRect(int row, Action action) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _act(const QModelIndex& index, Action action);
    void _resume(const ResumableUpload& upload, const QString& key);
    void _delete(const ResumableUpload& upload);
    void _startOver(const ResumableUpload& upload);
    QCoro::Task<> _locateAndResume(ResumableUpload upload, QString key);
    QCoro::Task<> _confirmDelete(ResumableUpload upload);
    QCoro::Task<> _startOverTask(ResumableUpload upload);

    DashboardController& m_controller;
    Notify m_notify;
    bool m_uploading = false;
    ResumablesModel* m_model;
    ResumablesDelegate* m_delegate;
    FittedListView* m_view;
};

} // namespace loftbay
