#pragma once

#include <QString>
#include <QWidget>

namespace loftbay {

// Sets a tool tip that shows exactly the given text: portal and file names are never read as markup. The text is
// also the widget's accessible description.
void setPlainToolTip(QWidget* widget, const QString& text);

// The text last given to setPlainToolTip, as given.
QString plainToolTip(const QWidget* widget);

// A window title that shows exactly the given text: Qt reads "[*]" in a title as the unsaved-changes mark.
QString plainWindowTitle(QString text);

} // namespace loftbay
