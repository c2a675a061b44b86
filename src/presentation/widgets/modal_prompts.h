#pragma once

#include <QCoreApplication>
#include <QString>
#include <QWidget>
#include <optional>

namespace loftbay {

// Modal yes/no question with "Cancel" and a red confirm button. Escape, Cancel or a click outside answer no.
bool confirm(QWidget* context, const QString& message, const QString& title,
             const QString& okLabel = QCoreApplication::translate("ModalPrompts", "Delete"));

// Modal one-line prompt. The text with surrounding whitespace trimmed (Enter or the OK button; empty text
// included), or none when dismissed (Escape, Cancel or a click outside).
std::optional<QString> promptText(QWidget* context, const QString& okLabel, const QString& title,
                                  const std::optional<QString>& initial = std::nullopt);

} // namespace loftbay
