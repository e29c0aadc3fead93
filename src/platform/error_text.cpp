/*
 * Recovers the exception's type by rethrowing it inside a try block, so the pointer must not be
 * null.
 */
#include "platform/error_text.h"

#include <stdexcept>

namespace quorvel {

QString errorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}

} // namespace quorvel
