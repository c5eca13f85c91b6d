#pragma once

#include <QString>
#include <optional>

namespace quilo::test {

// Permission cases must run as an ordinary user: root writes anywhere. Called
// at the start of such a test: as an ordinary user it returns none and the
// test goes on here; as root it runs this very test case again in a child
// process as "nobody" (setpriv), with its own HOME and XDG folders, and
// returns the child's output when the child failed, or an empty string when
// it passed. The caller then returns.
std::optional<QString> rerunUnprivileged();

// A folder that the unprivileged child can write to (owned by it when the
// caller is root), removed afterwards.
class SharedTempDir {
public:
    SharedTempDir();
    ~SharedTempDir();
    QString path() const { return m_path; }

private:
    QString m_path;
};

}  // namespace quilo::test
