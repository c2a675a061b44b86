#include "presentation/widgets/file_pickers.h"

#include <QFileDialog>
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

} // namespace

std::function<QStringList(QWidget*, const QString&)> FilePickers::files = [](QWidget* parent, const QString& title) {
    return localPaths(QFileDialog::getOpenFileUrls(parent, title));
};

std::function<QString(QWidget*)> FilePickers::folder = [](QWidget* parent) {
    const QStringList paths = localPaths({QFileDialog::getExistingDirectoryUrl(parent)});
    return paths.isEmpty() ? QString() : paths.first();
};

std::function<QString(QWidget*, const QString&)> FilePickers::file = [](QWidget* parent, const QString& title) {
    const QStringList paths = localPaths({QFileDialog::getOpenFileUrl(parent, title)});
    return paths.isEmpty() ? QString() : paths.first();
};

} // namespace loftbay
