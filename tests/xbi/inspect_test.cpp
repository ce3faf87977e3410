// vqpkg inspect on files made by xbimake: an XBI file of format 95 and 94, the same file inside a
// package, and a broken file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "tests/xbi/test_dirs.h"
#include "tools/xbimake/xbi_writer.h"

namespace {

namespace fs = std::filesystem;

// Result of one shell command: the exit status and everything it wrote to standard output;
// standard error is not captured.
struct Outcome {
    int exitCode;
    std::string output;
};

// Runs the command through popen's shell and reads its standard output in 4096-byte chunks until
// fread returns 0, then takes the wait status from pclose. If popen fails, the result keeps exit
// code -1 and empty output.
Outcome Execute(const std::string& command) {
    Outcome run{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    const int status = pclose(pipe);
    // A child that did not exit normally, for example one killed by a signal, also reports -1, so
    // tests cannot tell it apart from a popen failure.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class Inspect : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrent test processes apart. Every test in one process reuses
        // this path, which is why TearDown removes the whole tree after each test.
        dir_ = fs::temp_directory_path() / ("vqpkg-inspect-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        vqpkg_ = (xbitest::BinaryDir() / "tools" / "vqpkg" / "vqpkg").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Builds the XBI in memory with the xbimake library and writes it under dir_. A build failure
    // is recorded as a non-fatal failure, but the path is still returned and the file is left
    // empty, so the later inspect call runs on an empty file.
    fs::path Make(const std::string& name, const std::string& description) {
        std::string error;
        const auto xbi = xbimake::BuildXbi(description, xbitest::SourceDir(), error);
        EXPECT_TRUE(xbi.has_value()) << error;
        const fs::path path = dir_ / name;
        std::ofstream out(path, std::ios::binary);
        if (xbi)
            out.write(reinterpret_cast<const char*>(xbi->data()),
                      static_cast<std::streamsize>(xbi->size()));
        return path;
    }

    fs::path dir_;
    std::string vqpkg_;
};

// Only format_version varies between calls. The private_key paths are relative, and BuildXbi
// receives SourceDir to resolve them. image_pattern = 1048576 gives a 1 MiB data part, which the
// expected numbers below depend on.
std::string Realistic(int formatVersion) {
    return "[header]\nformat_version = " + std::to_string(formatVersion) +
           "\nlibrary_version = 230\nproject_name = VQ20\nproduct_type = VQ20 \"dual\"\nsvn = "
           "0x21\n"
           "compile = 18.11.02 12:34:56\nproject_class = 5\nsw_type = 0\n"
           "erase = 0x200000, 0x2FFFFF\nsplit_element = 0x200000, 0x2FFFFF, 0, 0, 0, Main\n"
           "[data]\nload_address = 0x200000\nimage_pattern = 1048576\ncommand = 0A\n"
           "[hash_area]\npresent = 1\n"
           "[signature]\nkey_id = 0x5A4D0001\nprivate_key = sim/keys/phone-key-5a4d0001.pem\n"
           "[signature]\nkey_id = 0x5A4D0002\nprivate_key = sim/keys/phone-key-5a4d0002.pem\n";
}

// Matches fragments by substring, so each must appear verbatim: same key order, no whitespace,
// quotes escaped. dataPart length 1130502 is 16384 data blocks of 64 bytes at 69 bytes each
// (1130496), plus the 6-byte block for the one command byte 0A. That is 16385 blocks. The hash
// list holds 16 entries × 28 = 448 bytes, at 60 bytes per block: 7 full 69-byte blocks plus a
// 37-byte one, giving 520 bytes in 8 blocks.
void ExpectRealistic(const std::string& json, int formatVersion) {
    for (const std::string& part : std::initializer_list<std::string>{
             "\"kind\":\"xbi\"", "\"result\":1",
             "\"formatVersion\":" + std::to_string(formatVersion),
             "\"productType\":\"VQ20 \\\"dual\\\"\"", "\"svn\":\"SVN: 21\"",
             "\"compileDate\":\"18.11.02\"",
             "\"eraseList\":[{\"start\":\"0x200000\",\"end\":\"0x2FFFFF\"}]",
             "\"splitKind\":\"Split Only\"",
             "{\"keyId\":\"0x5A4D0001\",\"signatureLength\":128,\"blockBytes\":155,\"blocks\":3}",
             "{\"keyId\":\"0x5A4D0002\",\"signatureLength\":128,\"blockBytes\":155,\"blocks\":3}",
             "\"hashList\":{\"parameterByte1\":1,\"parameterByte2\":0,\"parameterWord1\":28,"
             "\"parameterWord2\":16,"
             "\"blockBytes\":520,\"listLength\":448,\"blocks\":8}",
             "\"dataPart\":{\"length\":1130502,\"blocks\":16385,\"commandBlocks\":1,\"dataBytes\":"
             "1048576,"
             "\"firstAddress\":\"0x200000\"}"}) {
        EXPECT_NE(json.find(part), std::string::npos) << part << "\nnot in\n" << json;
    }
}

TEST_F(Inspect, XbiFileOfFormat95And94) {
    // Both format versions must yield the same report apart from formatVersion.
    for (const int version : {95, 94}) {
        const fs::path file = Make("file" + std::to_string(version) + ".xbi", Realistic(version));
        const Outcome run = Execute(vqpkg_ + " inspect " + file.string());
        EXPECT_EQ(run.exitCode, 0);
        ExpectRealistic(run.output, version);
    }
}

TEST_F(Inspect, PackageBodyIsDecipheredWithTheKeySet) {
    const fs::path keys = dir_ / "keys";
    // keygen writes the key set into keys. The same directory is later given to both build and
    // inspect.
    ASSERT_EQ(Execute(vqpkg_ + " keygen " + keys.string() + " > /dev/null").exitCode, 0);
    const fs::path xbi = Make("file.xbi", Realistic(95));
    const fs::path updater = dir_ / "updater";
    std::ofstream(updater) << "a stand-in for the updater program";
    const fs::path package = dir_ / "package";
    ASSERT_EQ(Execute(vqpkg_ + " build --updater " + updater.string() + " --xbi " + xbi.string() +
                      " --keys " + keys.string() + " --out " + package.string() + " > /dev/null")
                  .exitCode,
              0);
    // With --keys, inspect deciphers the package body and reports the XBI inside it.
    const Outcome run =
        Execute(vqpkg_ + " inspect " + package.string() + " --keys " + keys.string());
    EXPECT_EQ(run.exitCode, 0);
    std::string asXbi = run.output;
    const std::string kind = "\"kind\":\"package\"";
    ASSERT_NE(asXbi.find(kind), std::string::npos) << asXbi;
    // Only the first kind field is renamed. This lets the same fragment list used for a bare XBI
    // check the package report.
    asXbi.replace(asXbi.find(kind), kind.size(), "\"kind\":\"xbi\"");
    ExpectRealistic(asXbi, 95);
}

TEST_F(Inspect, BrokenFileGivesResultCodeAndMessage) {
    // truncate_data = 3 in the [broken] section makes the data part unreadable.
    const fs::path file =
        Make("broken.xbi",
             "[header]\nformat_version = 95\nlibrary_version = 230\nproject_class = 5\n"
             "[data]\nload_address = 0x1000\nimage_pattern = 300\n[broken]\ntruncate_data = 3\n");
    const Outcome run = Execute(vqpkg_ + " inspect " + file.string());
    // A failed read still prints a JSON report: result 0 plus the library's error code and
    // message. The process exits with 1.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("\"result\":0,\"errorCode\":\"0x0809\",\"message\":\"Some Error : 1 "
                              "occured on reading XBI-Data\""),
              std::string::npos)
        << run.output;
}

}  // namespace
