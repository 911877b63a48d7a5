#pragma once
// Points TMPDIR at a fresh folder of its own while it lives, so that a test
// sees every temporary file the component makes there and leaves behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class TScopedTmpDir {
public:
    TScopedTmpDir()
    {
        if (const char* old = std::getenv("TMPDIR"))
            FOld = old;
        std::string tmpl = (std::filesystem::temp_directory_path() / "qx-tmpdir-XXXXXX").string();
        if (::mkdtemp(tmpl.data()))
            FPath = tmpl;
        ::setenv("TMPDIR", FPath.c_str(), 1);
    }
    ~TScopedTmpDir()
    {
        if (FOld)
            ::setenv("TMPDIR", FOld->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }
    TScopedTmpDir(const TScopedTmpDir&) = delete;
    TScopedTmpDir& operator=(const TScopedTmpDir&) = delete;

    const std::string& Path() const { return FPath; }
    // Everything under the folder, as paths relative to it.
    std::vector<std::string> Left() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(FPath))
            names.push_back(std::filesystem::relative(e.path(), FPath).string());
        return names;
    }

private:
    std::optional<std::string> FOld;
    std::string FPath;
};
