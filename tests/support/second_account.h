#pragma once

// A second account besides the one actAsUnprivilegedAccount (file_system_limits.h) switches to: two
// people sharing a folder, each with files the other may read but not write.

#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

namespace quorvel::test {

struct Account {
    uid_t user = 0;
    gid_t group = 0;
};

// The system's account of that name. Look it up before forking: a forked child of a threaded
// process should not read the account database.
inline std::optional<Account> systemAccount(const char* name)
{
    if (const passwd* entry = ::getpwnam(name))
        return Account{entry->pw_uid, entry->pw_gid};
    return std::nullopt;
}

// In a forked child of root: becomes `account`, with no other groups. False where it can't.
inline bool actAs(const Account& account)
{
    return ::setgroups(0, nullptr) == 0 && ::setgid(account.group) == 0 && ::setuid(account.user) == 0
        && ::geteuid() == account.user;
}

} // namespace quorvel::test
