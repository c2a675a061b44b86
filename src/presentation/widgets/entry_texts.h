#pragma once

#include <QString>

namespace loftbay {

// Names come from the portal: control characters (a line break in a name) would break the lines apart.
QString oneLine(const QString& text);

QString itemCountText(qint64 count);

QString noDeleteRightToolTip();

// Why a file's Preview and Archive are not offered yet.
QString notCompleteToolTip();

} // namespace loftbay
