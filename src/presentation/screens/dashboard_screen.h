#pragma once

#include <QWidget>

namespace loftbay {

class AppState;
class HeaderBar;

// The signed-in screen: the header bar over the page. The cards of the dashboard come below it.
class DashboardScreen : public QWidget {
    Q_OBJECT
public:
    explicit DashboardScreen(AppState& state, QWidget* parent = nullptr);

    HeaderBar* header() const { return m_header; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HeaderBar* m_header;
};

} // namespace loftbay
