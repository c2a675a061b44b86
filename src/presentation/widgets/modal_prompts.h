#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <QString>
#include <QWidget>
#include <optional>

namespace loftbay {

// The prompts are shown over `context`'s window and belong to `context`: they go away with it (its screen was
// replaced), which answers no. They wait without an event loop of their own (see answerOf); after the co_await
// the caller checks that it still lives before it acts on the answer.

// Modal yes/no question with "Cancel" and a red confirm button. Escape, Cancel or a click outside answer no.
QCoro::Task<bool> confirm(QWidget* context, QString message, QString title,
                          QString okLabel = QCoreApplication::translate("ModalPrompts", "Delete"));

// Modal one-line prompt. The text with surrounding whitespace trimmed (Enter or the OK button; empty text
// included), or none when dismissed (Escape, Cancel or a click outside).
QCoro::Task<std::optional<QString>> promptText(QWidget* context, QString okLabel, QString title,
                                               std::optional<QString> initial = std::nullopt);

} // namespace loftbay
