#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;

namespace loftbay {

// The small dialogs' window: a popup (so that a click outside dismisses it, as Escape does) holding one card
// with the title, a body and a row of actions at the right.
class OrvuDialog : public QDialog {
    Q_OBJECT
public:
    OrvuDialog(QWidget* context, const QString& title);

    QVBoxLayout* body() const { return m_body; }
    QHBoxLayout* actions() const { return m_actions; }
    // Sizes and centres it over its window, then waits for the answer.
    int run();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr double kRadius = 14;
    QVBoxLayout* m_body;
    QHBoxLayout* m_actions;
};

} // namespace loftbay
