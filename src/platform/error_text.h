#pragma once

#include <QString>

#include <exception>

namespace quorvel {

// The sentence a failure shows the user: the exception's what() as UTF-8, or a generic sentence for
// anything that is not a std::exception.
QString errorText(const std::exception_ptr& error);
inline QString errorText(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

} // namespace quorvel
