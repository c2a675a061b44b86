/*
 * Asks a yes/no question or for one line of text in a small modal dialog, as coroutines that stay
 * suspended until there is an answer. Both fill an OrvuDialog's body and action row, wait on its
 * ask() and then dispose of the dialog themselves. The dialog is held in a QPointer because its
 * parent, the asking widget, may be destroyed during the wait and take the dialog with it.
 */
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
#include <QPointer>
#include <QVBoxLayout>

namespace loftbay {

QCoro::Task<bool> confirm(QWidget* context, QString message, QString title, QString okLabel) {
    QPointer<OrvuDialog> dialog = new OrvuDialog(context, title);
    auto* text = new OrvuLabel(message, &OrvuColors::textSecondary, 14, QFont::Normal, dialog);
    text->setWordWrap(true);
    text->setMinimumWidth(360);
    text->setMaximumWidth(440);
    dialog->body()->addWidget(text);
    auto* cancel = new TextButton(QCoreApplication::translate("ModalPrompts", "Cancel"), dialog);
    QObject::connect(cancel, &QAbstractButton::clicked, dialog, &QDialog::reject);
    // The handler may keep a plain pointer: the button is a child of the dialog, so it can't be
    // pressed after the dialog is gone.
    OrvuDialog* self = dialog;
    auto* ok = new OrvuButton(
        okLabel, [self] { self->accept(); }, {.tone = ButtonTone::danger}, dialog);
    dialog->actions()->addWidget(cancel);
    dialog->actions()->addWidget(ok);
    // The harmless answer has the focus: a stray key press deletes nothing.
    cancel->setFocus();
    const std::optional<int> answer = co_await dialog->ask();
    if (dialog)
        dialog->deleteLater();
    // An empty answer, left when the dialog went away first, compares unequal to Accepted and so
    // counts as no.
    co_return answer == QDialog::Accepted;
}

QCoro::Task<std::optional<QString>> promptText(QWidget* context, QString okLabel, QString title,
                                               std::optional<QString> initial) {
    QPointer<OrvuDialog> dialog = new OrvuDialog(context, title);
    auto* field = new QLineEdit(initial.value_or(QString()), dialog);
    field->setFixedWidth(360);
    field->setFont(orvuFont(14));
    // Typing replaces the initial text at once.
    field->selectAll();
    dialog->body()->addWidget(field);
    auto* cancel = new TextButton(QCoreApplication::translate("ModalPrompts", "Cancel"), dialog);
    QObject::connect(cancel, &QAbstractButton::clicked, dialog, &QDialog::reject);
    OrvuDialog* self = dialog;
    auto* ok = new OrvuButton(
        okLabel, [self] { self->accept(); }, {}, dialog);
    // OrvuButton is no QPushButton and can't be the dialog's default button, so Enter has to be
    // wired from the field.
    QObject::connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
    dialog->actions()->addWidget(cancel);
    dialog->actions()->addWidget(ok);
    field->setFocus();
    const std::optional<int> answer = co_await dialog->ask();
    // The field goes with the dialog: gone with it when the dialog went away unanswered.
    std::optional<QString> text;
    if (dialog && answer == QDialog::Accepted)
        text = field->text().trimmed();
    if (dialog)
        dialog->deleteLater();
    co_return text;
}

} // namespace loftbay
