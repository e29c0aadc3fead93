#pragma once

// The view models' one way to publish a property: the new value is stored and the change signal
// emitted only when it differs (a type without == always counts as changed).

#include <concepts>
#include <utility>

namespace quorvel {

template <typename Owner, typename T>
bool publishValue(Owner& owner, T& member, T value, void (Owner::*changed)())
{
    if constexpr (std::equality_comparable<T>) {
        if (member == value)
            return false;
    }
    member = std::move(value);
    (owner.*changed)();
    return true;
}

} // namespace quorvel
