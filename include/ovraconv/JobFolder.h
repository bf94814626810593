#pragma once
// A job of its own for a parent that is not the installed application: a
// test, an example, a tool. On systems where the job's named objects are
// files in a folder (Linux), it makes a new temporary folder private to the
// user for them; and unless OVRACONV_REGISTRY_ROOT is set when it is made,
// it names an empty registry inside the folder, so that the worker finds no
// installation and reads no configuration of the machine. Where named
// objects are no files (Windows) it makes nothing.
//
// A job made in the folder (JobOptions::folder, or a JobArea made with it)
// keeps its names there, and its worker is started with the folder (and the
// registry) in its own environment. The process's environment is never
// changed: any number of folders may live at once, on any threads, and end
// in any order. The folder goes when the object ends: end it after the jobs
// made in it.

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
    // The registry a worker of a job in this folder reads; empty when it is
    // the process's own (OVRACONV_REGISTRY_ROOT was set, or on Windows).
    const std::string& registryRoot() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_Impl;
};

}  // namespace ovraconv
