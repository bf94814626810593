#pragma once
// What tests share: a private temporary folder that is removed afterwards,
// and where the worker executable is.

#include <filesystem>
#include <string>

namespace ovra::test {

// A fresh folder below the system's temporary folder, removed with its
// contents when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_Path; }
    std::string str() const { return m_Path.string(); }

private:
    std::filesystem::path m_Path;
};

// Sets an environment variable for the lifetime of the object and restores
// the previous value afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_Name;
    bool m_HadValue;
    std::string m_Old;
};

// Absolute path of the built worker, build/bin/OvraConvExe.
std::string workerPath();
// The project's source folder.
std::filesystem::path sourceDir();

// Writes a text file, creating its folders.
void writeFile(const std::filesystem::path& path, const std::string& content);
std::string readFile(const std::filesystem::path& path);

}  // namespace ovra::test
