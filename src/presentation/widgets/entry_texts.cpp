/*
 * Builds the short translated texts shown for files and folders, and flattens names to a single
 * line.
 */
#include "presentation/widgets/entry_texts.h"

#include <QCoreApplication>

namespace loftbay {

QString oneLine(const QString& text) {
    QString out = text;
    // Each match becomes one space, so the length stays the same: a carriage return plus line feed
    // gives two spaces.
    for (QChar& ch : out)
        if (ch.category() == QChar::Other_Control || ch == QChar::LineSeparator || ch == QChar::ParagraphSeparator)
            ch = QLatin1Char(' ');
    return out;
}

QString itemCountText(qint64 count) {
    // Never put in the singular: "1 items".
    return QCoreApplication::translate("EntryTexts", "%1 items").arg(count);
}

QString notCompleteToolTip() {
    return QCoreApplication::translate("EntryTexts", "Available once the upload is complete.");
}

QString noDeleteRightToolTip() {
    return QCoreApplication::translate("EntryTexts", "This account may not delete files.");
}

} // namespace loftbay
