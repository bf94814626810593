#pragma once
// A job of its own for a parent that is not the installed application: a
// test, an example, a tool. On systems where the job's named objects are
// files in a folder (Linux), it makes a new temporary folder private to the
// user and points OVRACONV_OBJECT_DIR at it, for this process and every
// worker it starts from then on; and unless OVRACONV_REGISTRY_ROOT is set
// already, it points that at an empty registry inside the folder, so the
// worker finds no installation and reads no configuration of the machine.
// The folder goes, and both variables return to what they were, when the
// object ends. Where named objects are no files (Windows) it does nothing.
//
// Make it before the job area, end it after the worker has ended. The
// environment is the process's: one JobFolder at a time, made while no
// other thread reads the environment.

#include <memory>
#include <string>

#include "ovraconv/Error.h"
#include "ovraconv/export.h"

namespace ovraconv {

class OVRACONV_API JobFolder {
public:
    // Throws Error (eSystem) when the folder cannot be made.
    JobFolder();
    ~JobFolder();
    JobFolder(const JobFolder&) = delete;
    JobFolder& operator=(const JobFolder&) = delete;

    // The folder; empty where nothing was made.
    const std::string& path() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_Impl;
};

}  // namespace ovraconv
