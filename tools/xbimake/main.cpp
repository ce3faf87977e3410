// xbimake DESCRIPTION OUTPUT: builds an XBI software file from a description (see README.md).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/xbimake/xbi_writer.h"

// Exit code 2 means wrong usage, 1 means a read, build or write failure, and 0 means success.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: xbimake DESCRIPTION OUTPUT\n");
        return 2;
    }
    std::ifstream description(argv[1]);
    if (!description) {
        std::fprintf(stderr, "xbimake: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << description.rdbuf();
    std::string error;
    // The description's own directory becomes the base for relative image and key paths, so they
    // resolve next to the description rather than against the working directory.
    const auto xbi =
        xbimake::BuildXbi(text.str(), std::filesystem::path(argv[1]).parent_path(), error);
    if (!xbi) {
        std::fprintf(stderr, "xbimake: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    // Warnings are printed only for a description that built, after the build errors have had
    // their chance.
    for (const std::string& warning : xbimake::DescriptionWarnings(text.str())) {
        std::fprintf(stderr, "xbimake: %s: warning: %s\n", argv[1], warning.c_str());
    }
    // trunc replaces any existing output. An output that cannot be opened leaves the stream
    // failed, so the flush check below reports it.
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(xbi->data()),
              static_cast<std::streamsize>(xbi->size()));
    if (!out.flush()) {
        std::fprintf(stderr, "xbimake: cannot write %s\n", argv[2]);
        return 1;
    }
    // Only the success report goes to stdout; every error and warning goes to stderr.
    std::printf("%s: %zu bytes\n", argv[2], xbi->size());
    return 0;
}
