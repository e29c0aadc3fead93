#pragma once

// Each side shows Discogs failures in its own exception type: it hands the shared code a
// function that wraps a sentence in that type.

#include "platform/user_facing_error.h"

#include <exception>
#include <string>

namespace quorvel {

// A Discogs failure the CD side shows as it is: a request, a reply, a token or a release that
// can't be used.
class DiscogsError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

using DiscogsErrorFactory = std::exception_ptr (*)(const std::string& message);

template <typename Error>
std::exception_ptr makeDiscogsError(const std::string& message)
{
    return std::make_exception_ptr(Error(message));
}

[[noreturn]] inline void throwDiscogsError(DiscogsErrorFactory error, const std::string& message)
{
    std::rethrow_exception(error(message));
}

} // namespace quorvel
