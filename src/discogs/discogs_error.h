#pragma once

// Each side shows Discogs failures in its own exception type: it hands the shared code a
// function that wraps a sentence in that type.

#include <exception>
#include <string>

namespace quorvel {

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
