/*
 * Moves the process into a throwaway home folder by changing environment variables, and puts the
 * old values back when the object goes. The constructor makes the folder, saves the old variables
 * and only then overwrites them; the destructor works through the saved entries and then deletes
 * the folder. The environment belongs to the whole process, so code that read a path earlier keeps
 * the old one.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace orvo::test
{
// Points HOME and the XDG folders at a fresh folder for as long as it lives,
// so that nothing a test runs can read or write the real home.
class IsolatedHome
{
public:
    IsolatedHome()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvo-test-XXXXXX").string();
        // mkdtemp replaces the X's in place, so the pattern must be a writable string, and root is
        // taken from it only afterwards.
        if (mkdtemp (pattern.data()) == nullptr)
            std::abort();
        root = pattern;
        remember ("HOME");
        remember ("XDG_CONFIG_HOME");
        remember ("XDG_CACHE_HOME");
        remember ("XDG_DOCUMENTS_DIR");
        remember ("XDG_DATA_HOME");
        std::filesystem::create_directories (root / ".config");
        std::filesystem::create_directories (root / ".cache");
        std::filesystem::create_directories (root / ".local" / "share");
        std::filesystem::create_directories (root / "Documents");
        setenv ("HOME", root.c_str(), 1);
        setenv ("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
        setenv ("XDG_CACHE_HOME", (root / ".cache").c_str(), 1);
        setenv ("XDG_DATA_HOME", (root / ".local" / "share").c_str(), 1);
        setenv ("XDG_DOCUMENTS_DIR", (root / "Documents").c_str(), 1);
    }

    ~IsolatedHome()
    {
        // Variables that were unset before are removed again, not left as empty strings.
        for (int i = 0; i < count; ++i)
        {
            if (saved[i].had)
                setenv (saved[i].name, saved[i].value.c_str(), 1);
            else
                unsetenv (saved[i].name);
        }
        std::error_code ignored;
        std::filesystem::remove_all (root, ignored);
    }

    const std::filesystem::path& path() const noexcept { return root; }

    IsolatedHome (const IsolatedHome&) = delete;
    IsolatedHome& operator= (const IsolatedHome&) = delete;

private:
    struct Saved
    {
        const char* name = nullptr;
        bool had = false;
        std::string value;
    };

    void remember (const char* name)
    {
        // The array has room for exactly the five names the constructor passes; a sixth needs a
        // larger array.
        auto& s = saved[count++];
        s.name = name;
        if (const char* v = std::getenv (name))
        {
            s.had = true;
            // Copied, because a later setenv may invalidate the pointer getenv returned.
            s.value = v;
        }
    }

    std::filesystem::path root;
    Saved saved[5];
    int count = 0;
};
} // namespace orvo::test
