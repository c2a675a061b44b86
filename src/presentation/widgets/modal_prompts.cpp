#include "presentation/widgets/modal_prompts.h"

#include "presentation/widgets/orvu_button.h"
#include "presentation/widgets/orvu_dialog.h"
#include "presentation/widgets/orvu_label.h"
#include "presentation/widgets/text_button.h"
#include "theme/orvu_colors.h"
#include "theme/orvu_theme.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace loftbay {

bool confirm(QWidget* context, const QString& message, const QString& title, const QString& okLabel) {
    OrvuDialog dialog(context, title);
    auto* text = new OrvuLabel(message, &OrvuColors::textSecondary, 14, QFont::Normal, &dialog);
    text->setWordWrap(true);
    text->setMinimumWidth(360);
    text->setMaximumWidth(440);
    dialog.body()->addWidget(text);
    auto* cancel = new TextButton(QCoreApplication::translate("ModalPrompts", "Cancel"), &dialog);
    QObject::connect(cancel, &QAbstractButton::clicked, &dialog, &QDialog::reject);
    auto* ok = new OrvuButton(
        okLabel, [&dialog] { dialog.accept(); }, {.tone = ButtonTone::danger}, &dialog);
    dialog.actions()->addWidget(cancel);
    dialog.actions()->addWidget(ok);
    // The harmless answer has the focus: a stray key press deletes nothing.
    cancel->setFocus();
    return dialog.run() == QDialog::Accepted;
}

std::optional<QString> promptText(QWidget* context, const QString& okLabel, const QString& title,
                                  const std::optional<QString>& initial) {
    OrvuDialog dialog(context, title);
    auto* field = new QLineEdit(initial.value_or(QString()), &dialog);
    field->setFixedWidth(360);
    field->setFont(orvuFont(14));
    field->selectAll();
    dialog.body()->addWidget(field);
    auto* cancel = new TextButton(QCoreApplication::translate("ModalPrompts", "Cancel"), &dialog);
    QObject::connect(cancel, &QAbstractButton::clicked, &dialog, &QDialog::reject);
    auto* ok = new OrvuButton(
        okLabel, [&dialog] { dialog.accept(); }, {}, &dialog);
    QObject::connect(field, &QLineEdit::returnPressed, &dialog, &QDialog::accept);
    dialog.actions()->addWidget(cancel);
    dialog.actions()->addWidget(ok);
    field->setFocus();
    if (dialog.run() != QDialog::Accepted)
        return std::nullopt;
    return field->text().trimmed();
}

} // namespace loftbay
