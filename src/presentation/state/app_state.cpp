#include "presentation/state/app_state.h"

namespace loftbay {

AppState::AppState(QObject* parent) : QObject(parent) {}

AppState::~AppState() = default;

} // namespace loftbay
