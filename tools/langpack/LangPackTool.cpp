// Makes a language pack for the maker's static content:
//
//   orvo_langpack <texts folder> <id> <version> <private key.pem> <out folder>
//
// The texts folder holds the pack's files ("ui.json" and any other
// "<name>.json"). Writes <out>/<id>.pack and a newly signed
// <out>/manifest.json that lists every pack in <out>; upload the folder as
// "/lang/<version>/". The program checks manifests against the public
// modulus built into it (`openssl rsa -in key.pem -noout -modulus`).
#include "LangPackMaker.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 6)
    {
        std::cerr << "usage: orvo_langpack <texts folder> <id> <version> <private key.pem> <out folder>\n";
        return 2;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    LangPackMaker::Job job;
    job.texts = cwd.getChildFile (juce::String::fromUTF8 (argv[1]));
    job.id = juce::String::fromUTF8 (argv[2]);
    job.version = juce::String::fromUTF8 (argv[3]);
    job.privateKey = cwd.getChildFile (juce::String::fromUTF8 (argv[4]));
    job.out = cwd.getChildFile (juce::String::fromUTF8 (argv[5]));

    const auto error = LangPackMaker::make (job);
    if (error.isNotEmpty())
    {
        std::cerr << "orvo_langpack: " << error << "\n";
        return 1;
    }
    std::cout << job.out.getChildFile (job.id + ".pack").getFullPathName() << "\n"
              << job.out.getChildFile ("manifest.json").getFullPathName() << "\n";
    return 0;
}
