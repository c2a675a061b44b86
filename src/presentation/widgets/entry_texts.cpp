#include "presentation/widgets/entry_texts.h"

namespace loftbay {

QString oneLine(const QString& text) {
    QString out = text;
    for (QChar& ch : out)
        if (ch.category() == QChar::Other_Control || ch == QChar::LineSeparator || ch == QChar::ParagraphSeparator)
            ch = QLatin1Char(' ');
    return out;
}

QString itemCountText(qint64 count) {
    // Never put in the singular: "1 items".
    return QString::number(count) + QStringLiteral(" items");
}

QString noDeleteRightToolTip() {
    return QStringLiteral("This account may not delete files.");
}

} // namespace loftbay
