#include "presentation/widgets/plain_text.h"

#include <QTextDocument>

namespace loftbay {

void setPlainToolTip(QWidget* widget, const QString& text) {
    // Qt guesses the format of a tool tip; escaped text in a paragraph of its own shows exactly as given.
    widget->setToolTip(text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal));
    widget->setProperty("plainToolTip", text);
    // Assistive technology reads a widget without a description of its own by its tool tip, which is markup
    // now: it gets the text itself.
    widget->setAccessibleDescription(text);
}

QString plainToolTip(const QWidget* widget) {
    return widget->property("plainToolTip").toString();
}

QString plainWindowTitle(QString text) {
    return text.replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
}

} // namespace loftbay
