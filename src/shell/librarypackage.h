#pragma once
// The library package: at every start the two libraries are written from
// QORVLL.ppd in the program folder into this run's system directory, and
// loaded from there; the main window's unload deletes them again.
// User-interface thread only.

#include "shell/packagelayout.h"

#include <QString>

namespace QORV_B {

// This run's library folder, set by ExtractLibraries; empty before.
extern QString SystemDir;

// The program folder + "/QORVLL.ppd".
QString PackagePath();

// Finds the system directory and writes both libraries into it, lame_enc
// first. On failure it has shown its message and removed what it made; the
// caller then ends the program before any window.
bool ExtractLibraries();

// Hands SystemDir to both library bindings; the CD reader library is
// loaded now, the encoder at its first use.
void BindLibraries();

// Writes region of package into target, replacing whatever target held.
// Empty on success, otherwise the system's reason.
QString ExtractRegion(const QString &package, const PackageRegion &region, const QString &target);

// The path of a library in SystemDir.
QString LibraryPath(const char *file);

// Deletes the two library files when they exist, then the folder.
void DeleteLibraries();

// The package's libraries for the life of the object: extracted when it is
// made (ExtractLibraries, with its messages), deleted when it goes or at
// Delete, whichever comes first.
class LibraryPackage {
public:
    LibraryPackage();
    ~LibraryPackage();
    LibraryPackage(const LibraryPackage &) = delete;
    LibraryPackage &operator=(const LibraryPackage &) = delete;

    // False when the extraction failed (and had removed what it made).
    bool Extracted() const { return m_extracted; }
    void Delete();

private:
    bool m_extracted = false;
};

} // namespace QORV_B
