#pragma once

#include <QString>

namespace quorvel::test {

// Points HOME and the XDG folders at `root` (remembering the real HOME first), so nothing a test
// does through Qt or a child process lands in the user's own configuration.
void isolateUserFolders(const QString& root);

// The HOME the first test program was started with; null before isolateUserFolders.
QString originalHome();

} // namespace quorvel::test
