#pragma once

#include <QString>

namespace loftbay {

// The per-user folder where Loftbay keeps everything it stores (job file, preferences, branding cache):
// LOFTBAY_CONFIG_DIR when set (tests, several instances side by side), else "orvu_uploader" under the folder
// named by APPDATA (Windows), else under the platform's per-user application-data folder. Not created here (see
// ensureAppDataDir).
QString appDataDir();

// The preference file inside appDataDir().
QString preferencesFile();

// Makes sure the folder exists, readable by its owner only when this creates it (on POSIX systems; missing
// parent folders are made as usual). A folder that exists is left as it is, unless it is still empty and
// ours, which is then closed to others too. False when it does not exist afterwards.
bool ensurePrivateDir(const QString& path);

// ensurePrivateDir(appDataDir()): called before anything is stored, so that the stores find it made.
bool ensureAppDataDir();

} // namespace loftbay
