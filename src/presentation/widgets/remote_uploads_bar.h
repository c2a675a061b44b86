#pragma once

#include "presentation/state/dashboard_state.h"

#include <QDateTime>
#include <QList>
#include <QWidget>
#include <optional>

namespace loftbay {

class FittedListView;
class RemoteUploadsDelegate;
class RemoteUploadsModel;

// "Uploads in progress on other devices": a RemoteUploadsModel drawn by a RemoteUploadsDelegate under a heading.
class RemoteUploadsBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kOneLineFrom = 760;

    explicit RemoteUploadsBar(QWidget* parent = nullptr);
    void setState(const QList<RemoteUpload>& uploads, const std::optional<QDateTime>& serverNow);
    void setWindowWidth(int width);
    RemoteUploadsModel* model() const { return m_model; }
    FittedListView* view() const { return m_view; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RemoteUploadsModel* m_model;
    RemoteUploadsDelegate* m_delegate;
    FittedListView* m_view;
};

} // namespace loftbay
