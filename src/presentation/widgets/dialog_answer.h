#pragma once

#include <QCoroTask>
#include <optional>

class QDialog;

namespace loftbay {

// How the program waits for a dialog, a picker or a prompt: never in an event loop of its own. A nested loop
// (QDialog::exec, QMenu::exec, the static QFileDialog functions) lets the whole program run under the caller's
// feet, and a screen deleted meanwhile (the session ended) cannot be deleted until the loop returns; so the
// dialog is shown with open() and the caller's coroutine is suspended until the answer comes.
//
// `dialog` is shown window-modal and its answer (QDialog::DialogCode or done()'s value) is returned; none when
// the dialog is destroyed first (its parent, the screen that asked, went away). The dialog is not deleted here:
// the caller reads what it needs from it, then deletes it. The caller resumes from the event loop, never from
// inside the dialog's own code; like after every wait, it checks that its owner still lives before going on.
QCoro::Task<std::optional<int>> answerOf(QDialog* dialog);

} // namespace loftbay
