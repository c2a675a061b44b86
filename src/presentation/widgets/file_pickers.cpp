/*
 * Asks for files or a folder through QFileDialog as coroutines. The three replaceable functions
 * share pick, which waits for the answer and turns the chosen URLs into local paths; the two
 * single-choice ones then take the first path.
 */
#include "presentation/widgets/file_pickers.h"

#include "presentation/widgets/dialog_answer.h"

#include <QFileDialog>
#include <QPointer>
#include <QUrl>

namespace loftbay {

namespace {

// Entries without a local path (a remote location some pickers offer) are dropped.
QStringList localPaths(const QList<QUrl>& urls) {
    QStringList paths;
    for (const QUrl& url : urls)
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths.append(url.toLocalFile());
    return paths;
}

// The system's picker where there is one (QFileDialog uses it when shown with open() too), a child of `parent`.
QCoro::Task<QStringList> pick(QWidget* parent, QString title, QFileDialog::FileMode mode) {
    // The parent may delete the dialog during the wait. QPointer then becomes null, which both
    // tests after the co_await rely on.
    QPointer<QFileDialog> dialog = new QFileDialog(parent, title);
    dialog->setFileMode(mode);
    if (mode == QFileDialog::Directory)
        dialog->setOption(QFileDialog::ShowDirsOnly);
    const std::optional<int> answer = co_await answerOf(dialog);
    QStringList paths;
    if (dialog && answer == QDialog::Accepted)
        paths = localPaths(dialog->selectedUrls());
    // The selection has to be read before this. Deletion is left to the event loop, as the
    // coroutine may be resumed from within the dialog's own signal.
    if (dialog)
        dialog->deleteLater();
    co_return paths;
}

} // namespace

std::function<QCoro::Task<QStringList>(QWidget*, QString)> FilePickers::files = [](QWidget* parent, QString title) {
    return pick(parent, title, QFileDialog::ExistingFiles);
};

std::function<QCoro::Task<QString>(QWidget*)> FilePickers::folder = [](QWidget* parent) -> QCoro::Task<QString> {
    const QStringList paths = co_await pick(parent, QString(), QFileDialog::Directory);
    // The list is also empty when an accepted folder had no local path, so first() needs this
    // test.
    co_return paths.isEmpty() ? QString() : paths.first();
};

std::function<QCoro::Task<QString>(QWidget*, QString)> FilePickers::file = [](QWidget* parent,
                                                                              QString title) -> QCoro::Task<QString> {
    const QStringList paths = co_await pick(parent, title, QFileDialog::ExistingFile);
    co_return paths.isEmpty() ? QString() : paths.first();
};

} // namespace loftbay
