#pragma once

#include "domain/message_error.h"

namespace loftbay {

// A local file or folder that cannot be read or listed. One line, for the user.
class LocalFileError : public MessageError {
public:
    using MessageError::MessageError;
};

} // namespace loftbay
