#pragma once

#include "platform/user_facing_error.h"

#include <stdexcept>
#include <string>

namespace quorvel {

// The album-capture failure: a complete user-facing sentence.
class CaptureError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
    bool operator==(const CaptureError& o) const { return message() == o.message(); }
};

} // namespace quorvel
