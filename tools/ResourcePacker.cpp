// Build-time packer for tagged resources, and the tool that makes language
// pack files: writes the input file in the tagged form of ResourceWrapping.h.
//
//     orvo_resource_packer <input file> <output file>

#include "foundation/ResourceWrapping.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s <input file> <output file>\n", argv[0]);
        return 2;
    }

    std::ifstream in (argv[1], std::ios::binary);
    if (! in)
    {
        std::fprintf (stderr, "cannot read %s\n", argv[1]);
        return 1;
    }

    std::vector<char> plain ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    if (in.bad())
    {
        std::fprintf (stderr, "cannot read %s\n", argv[1]);
        return 1;
    }

    auto packed = ResourceWrapping::wrap (plain.data(), plain.size());
    if (packed.empty())
    {
        std::fprintf (stderr, "cannot deflate %s\n", argv[1]);
        return 1;
    }

    // Written beside the target and renamed, so a failed run leaves no half file.
    const std::filesystem::path target (argv[2]);
    auto temporary = target;
    temporary += ".part";

    {
        std::ofstream out (temporary, std::ios::binary | std::ios::trunc);
        out.write (reinterpret_cast<const char*> (packed.data()), static_cast<std::streamsize> (packed.size()));
        out.close();
        if (! out)
        {
            std::fprintf (stderr, "cannot write %s\n", temporary.c_str());
            return 1;
        }
    }

    std::error_code error;
    std::filesystem::rename (temporary, target, error);
    if (error)
    {
        std::fprintf (stderr, "cannot write %s: %s\n", argv[2], error.message().c_str());
        return 1;
    }

    return 0;
}
