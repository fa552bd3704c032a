#pragma once
// The test for another running copy of the program: an exclusive lock file
// in the user's runtime folder, one per program folder, so that copies
// installed in different folders are different programs. The lock is held
// for the life of the object and vanishes with the process, even after a crash.

#include <QString>

#include <memory>

class QLockFile;

namespace QORV_B {

// A name in the user's runtime folder that is the same for every copy
// started from programFolder: the lock, and the socket beside it.
QString InstancePath(const QString &programFolder, const QString &suffix);

class SingleInstance {
public:
    explicit SingleInstance(const QString &programFolder);
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    bool acquired() const { return m_acquired; }

private:
    std::unique_ptr<QLockFile> m_lock;
    bool m_acquired = false;
};

} // namespace QORV_B
