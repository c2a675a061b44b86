#pragma once

namespace loftbay {

// Where the session stands; the root view shows one screen per phase.
enum class SessionPhase {
    restoring,    // start-up: the last active profile is being restored (splash)
    chooseServer, // the user is to type or pick a server
    signIn,       // a server is chosen; the user is to sign in
    signedIn,     // a session exists and is in use (dashboard)
};

} // namespace loftbay
