#pragma once

#include <stdexcept>
#include <string>

namespace quorvel {

// The root of every failure the program shows to the user: what() is the
// complete sentence, ready for an alert or a report. Each area derives its own
// type so callers still catch exactly the failures they handle.
class UserFacingError : public std::runtime_error {
public:
    explicit UserFacingError(const std::string& sentence) : std::runtime_error(sentence), sentence_(sentence) {}

    const std::string& message() const noexcept { return sentence_; }

private:
    std::string sentence_;
};

} // namespace quorvel
