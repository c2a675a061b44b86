#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QString>
#include <QWidget>
#include <optional>

class QHBoxLayout;
class QVBoxLayout;

namespace loftbay {

// The small dialogs' window: a popup (so that a click outside dismisses it, as Escape does) holding one card
// with the title, a body and a row of actions at the right. It is a child of the widget that asks (`context`),
// so that it goes away with that widget's screen, and is centred over that widget's window.
class OrvuDialog : public QDialog {
    Q_OBJECT
public:
    OrvuDialog(QWidget* context, const QString& title);

    QVBoxLayout* body() const { return m_body; }
    QHBoxLayout* actions() const { return m_actions; }
    // Sizes and centres it over its window, shows it and waits for the answer (see answerOf): none when the
    // dialog went away first. The caller deletes the dialog once it has read it.
    QCoro::Task<std::optional<int>> ask();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr double kRadius = 14;
    QVBoxLayout* m_body;
    QHBoxLayout* m_actions;
};

} // namespace loftbay
