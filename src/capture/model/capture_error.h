#pragma once

#include <stdexcept>
#include <string>

namespace quorvel {

// The album-capture failure: a complete user-facing sentence.
class CaptureError : public std::runtime_error {
public:
    explicit CaptureError(std::string message)
        : std::runtime_error(message), message_(std::move(message)) {}
    const std::string& message() const noexcept { return message_; }
    bool operator==(const CaptureError& o) const { return message_ == o.message_; }

private:
    std::string message_;
};

} // namespace quorvel
