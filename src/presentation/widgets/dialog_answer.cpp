#include "presentation/widgets/dialog_answer.h"

#include <QCoreApplication>
#include <QDialog>
#include <QPointer>
#include <coroutine>
#include <memory>

namespace loftbay {

namespace {

class DialogAnswer {
public:
    explicit DialogAnswer(QDialog* dialog) : m_dialog(dialog) {}

    bool await_ready() const noexcept { return m_dialog.isNull(); }

    void await_suspend(std::coroutine_handle<> waiting) {
        // The relay is not the dialog: it outlives it, so that the dialog's destruction still reaches us. Both
        // signals are queued, so the caller never runs inside the dialog's done() or its destructor; the first of
        // them answers and a second finds the relay spent.
        auto* relay = new QObject(QCoreApplication::instance());
        auto spent = std::make_shared<bool>(false);
        auto answer = [this, waiting, relay, spent](std::optional<int> code) {
            if (*spent)
                return;
            *spent = true;
            relay->deleteLater();
            m_answer = code;
            waiting.resume();
        };
        QObject::connect(m_dialog, &QDialog::finished, relay, [answer](int code) { answer(code); },
                         Qt::QueuedConnection);
        QObject::connect(m_dialog, &QObject::destroyed, relay, [answer] { answer(std::nullopt); },
                         Qt::QueuedConnection);
        m_dialog->open();
    }

    std::optional<int> await_resume() const noexcept { return m_answer; }

private:
    QPointer<QDialog> m_dialog;
    std::optional<int> m_answer;
};

} // namespace

QCoro::Task<std::optional<int>> answerOf(QDialog* dialog) {
    co_return co_await DialogAnswer(dialog);
}

} // namespace loftbay
