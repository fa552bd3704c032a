#pragma once
// Root passes every permission check, so a test of a refused file or folder
// runs as the user nobody when it runs as root:
//
//   testfiles::AsNobody as;   // the whole process, every thread, from here
//   QVERIFY(as.ok());         // on (a no-op for an ordinary user)
//
// Real and effective ids both, so that access() answers for nobody too;
// the saved id lets the destructor make the process root again. What the
// test makes for the case should belong to nobody (lchown to kNobody), so
// that only its mode bits decide.

#include <sys/types.h>
#include <unistd.h>

namespace testfiles {

constexpr uid_t kNobody = 65534;

inline bool IsRoot() { return geteuid() == 0; }

class AsNobody {
public:
    AsNobody()
    {
        if (!IsRoot())
            return;
        m_active = setresgid(kNobody, kNobody, 0) == 0 && setresuid(kNobody, kNobody, 0) == 0;
    }
    ~AsNobody()
    {
        if (m_active) {
            [[maybe_unused]] const int u = setresuid(0, 0, 0);
            [[maybe_unused]] const int g = setresgid(0, 0, 0);
        }
    }
    AsNobody(const AsNobody &) = delete;
    AsNobody &operator=(const AsNobody &) = delete;
    bool ok() const { return m_active || !IsRoot(); }

private:
    bool m_active = false;
};

} // namespace testfiles
