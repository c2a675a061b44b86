#pragma once

#include "domain/message_error.h"

namespace loftbay {

// A preference, profile or secret write that did not happen. The message is one line and never carries a
// secret.
class StoreError : public MessageError {
public:
    using MessageError::MessageError;
};

} // namespace loftbay
