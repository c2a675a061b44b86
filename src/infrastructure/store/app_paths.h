#pragma once

#include <QString>

namespace loftbay {

// The per-user folder where Loftbay keeps everything it stores (job file, preferences, branding cache):
// LOFTBAY_CONFIG_DIR when set (tests, several instances side by side), else "orvu_uploader" under the folder
// named by APPDATA (Windows), else under the platform's per-user application-data folder. Not created here.
QString appDataDir();

// The preference file inside appDataDir().
QString preferencesFile();

} // namespace loftbay
