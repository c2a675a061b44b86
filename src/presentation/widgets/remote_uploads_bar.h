#pragma once

#include "presentation/state/dashboard_state.h"
#include "presentation/widgets/remote_row.h"

#include <QDateTime>
#include <QList>
#include <QWidget>
#include <optional>

class QVBoxLayout;

namespace loftbay {

class RemoteUploadsBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kOneLineFrom = 760;

    explicit RemoteUploadsBar(QWidget* parent = nullptr);
    void setState(const QList<RemoteUpload>& uploads, const std::optional<QDateTime>& serverNow);
    void setWindowWidth(int width);
    QList<RemoteRow*> rows() const { return m_rows; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_narrow = false;
    QVBoxLayout* m_list;
    QList<RemoteRow*> m_rows;
};

} // namespace loftbay
