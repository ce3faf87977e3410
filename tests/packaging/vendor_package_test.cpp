// The development key set is told apart from a vendor's own, in the build's constants and by
// `vqpkg build --deb`, which makes a vendor's updater package only from a real key set (or when
// told), with the package appended unchanged and the software's model, SVN and date.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "package/builtin_constants.h"
#include "tools/vqpkg/development_keys.h"
#include "tools/vqpkg/key_set.h"

namespace fs = std::filesystem;

namespace {

// The repository's development key set, which several tests load, copy from or pass to vqpkg as
// the key set that must be told apart from a vendor's own.
const fs::path kDevKeys = fs::path(VQ_SOURCE_DIR) / "res/keys/dev";

// Reads in binary mode so that the package bytes compared further down come back exactly as
// written, with no line-ending changes.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Result {
    int status = -1;
    std::string output;  // standard output and error
};

// Runs `command` through the shell with standard output and error both sent into `outputFile`,
// then reads that file back. Each call overwrites its file. The status is the command's exit code,
// or -1 when it did not exit normally, for example when a signal killed it.
Result RunShell(const std::string& command, const fs::path& outputFile) {
    Result result;
    const int raw = std::system((command + " >" + outputFile.string() + " 2>&1").c_str());
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.output = ReadText(outputFile);
    return result;
}

class VendorPackage : public ::testing::Test {
protected:
    // Runs once before all tests of the suite. Every test depends on the directory it fills: a
    // freshly written key set under `keys` and the software file `software.xbi` that xbimake
    // builds from `software.desc`. The random suffix keeps runs that happen at the same time
    // apart.
    static void SetUpTestSuite() {
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("vq-vendor-package-test-" + std::to_string(random()));
        fs::create_directories(dir_);
        std::string error;
        // A newly generated key set, which must not count as the development set. The tests use it
        // as a vendor's own keys.
        ASSERT_TRUE(WriteNewKeySet((dir_ / "keys").string(), &error)) << error;
        // A small VQ20 software file, SVN 22 of 15.06.05.
        std::ofstream(dir_ / "software.desc")
            << "[header]\nformat_version = 95\nlibrary_version = 230\n"
               "project_name = VQ20\nproduct_type = VQ20\nsvn = 0x22\n"
               "compile = 15.06.05 12:00:00\nflash_code_request = 1\nproject_class = 3\nsw_type = "
               "0\n"
               "[data]\nload_address = 0x200000\nimage_pattern = 4096\n";
        // xbimake turns the description into `software.xbi`. The model, SVN and compile date that
        // the package tests look for later come from the header written above.
        const Result made =
            RunShell(std::string(XBIMAKE_PATH) + " " + (dir_ / "software.desc").string() + " " +
                         (dir_ / "software.xbi").string(),
                     dir_ / "xbimake.out");
        ASSERT_EQ(made.status, 0) << made.output;
    }
    // Removes every key, output file and unpacked package that the tests left under `dir_`.
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    // vqpkg build --deb OUT with `extra` arguments, as maintainer "Test <test@example.org>".
    static Result BuildDeb(const fs::path& out, const std::string& extra) {
        // The fixed `--timestamp` keeps the build reproducible between calls. Each call overwrites
        // `vqpkg.out`, so a test must read the result before it builds again.
        return RunShell("env DEBFULLNAME=Test DEBEMAIL=test@example.org " +
                            std::string(VQPKG_PATH) + " build --updater " + VQUPDATE_PATH +
                            " --xbi " + (dir_ / "software.xbi").string() +
                            " --timestamp 1234567890 --deb " + out.string() + " " + extra,
                        dir_ / "vqpkg.out");
    }

    static fs::path dir_;
};

fs::path VendorPackage::dir_;

TEST_F(VendorPackage, DevelopmentKeysAreToldByEitherKey) {
    std::string error;
    KeySet own;
    ASSERT_TRUE(LoadKeySet((dir_ / "keys").string(), &own, &error)) << error;
    EXPECT_FALSE(IsDevelopmentKeySet(own));

    KeySet dev;
    ASSERT_TRUE(LoadKeySet(kDevKeys.string(), &dev, &error)) << error;
    EXPECT_TRUE(IsDevelopmentKeySet(dev));

    // A set that shares only one key with the development set is as open as the set itself.
    for (const char* shared : {kCipherKeyFile, kSigningKeyFile}) {
        SCOPED_TRACE(shared);
        const fs::path mixed = dir_ / (std::string("mixed-") + shared);
        fs::create_directories(mixed);
        for (const char* file : {kSigningKeyFile, kCipherKeyFile, kIvConstantFile}) {
            // The shared file comes from the development set and the other two from the test's own
            // set. Overwriting lets a second pass reuse files without failing.
            fs::copy_file((std::string(file) == shared ? kDevKeys : dir_ / "keys") / file,
                          mixed / file, fs::copy_options::overwrite_existing);
        }
        KeySet keys;
        ASSERT_TRUE(LoadKeySet(mixed.string(), &keys, &error)) << error;
        EXPECT_TRUE(IsDevelopmentKeySet(keys));
    }
}

TEST_F(VendorPackage, BuildKnowsItsKeySet) {
    KeySet keys;
    std::string error;
    ASSERT_TRUE(LoadKeySet(VQ_KEYS_DIR, &keys, &error)) << error;
    // The build-time constant has to agree with what the key-set check reports for the keys the
    // build was made with, in both directions.
    EXPECT_EQ(kBuiltInKeysAreDevelopmentKeys, IsDevelopmentKeySet(keys));
}

// The updater says on standard error, as it starts, when it carries the development keys.
TEST_F(VendorPackage, UpdaterTellsOfDevelopmentKeysAtStart) {
    fs::create_directories(dir_ / "start");
    // XDG_RUNTIME_DIR points into the test directory and Qt's offscreen platform is used, so the
    // updater can start without a display. `timeout 3` stops it after three seconds.
    const Result started = RunShell("cd " + (dir_ / "start").string() +
                                        " && env XDG_RUNTIME_DIR=" + (dir_ / "start").string() +
                                        " QT_QPA_PLATFORM=offscreen timeout 3 " + VQUPDATE_PATH,
                                    dir_ / "start.out");
    // 124 is the status `timeout` returns when it had to stop the command itself.
    EXPECT_EQ(started.status, 124) << started.output;  // still running when stopped
    // The startup message must appear exactly when the build carries the development keys, and
    // must not appear otherwise.
    EXPECT_EQ(started.output.find("vqupdate: built with the public development key set") !=
                  std::string::npos,
              kBuiltInKeysAreDevelopmentKeys)
        << started.output;
}

TEST_F(VendorPackage, DebRefusesDevelopmentKeysUnlessTold) {
    const fs::path out = dir_ / "refused";
    const Result refused = BuildDeb(out, "--keys " + kDevKeys.string());
    // A refusal of the development keys exits with 2, which keeps it apart from the status 1 used
    // for the other refusals below.
    EXPECT_EQ(refused.status, 2) << refused.output;
    EXPECT_NE(refused.output.find("public development key set"), std::string::npos)
        << refused.output;
    // The output directory may exist but must not hold anything.
    EXPECT_FALSE(fs::exists(out) && !fs::is_empty(out));

    const Result told =
        BuildDeb(dir_ / "told", "--keys " + kDevKeys.string() + " --development-keys");
    EXPECT_EQ(told.status, 0) << told.output;
}

TEST_F(VendorPackage, DebNeedsAMaintainer) {
    // `env -u` removes both maintainer variables, so vqpkg has no maintainer to put into the
    // package.
    const Result result =
        RunShell(std::string("env -u DEBFULLNAME -u DEBEMAIL ") + VQPKG_PATH + " build --updater " +
                     VQUPDATE_PATH + " --xbi " + (dir_ / "software.xbi").string() + " --keys " +
                     (dir_ / "keys").string() + " --deb " + (dir_ / "nobody").string(),
                 dir_ / "nobody.out");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("DEBEMAIL"), std::string::npos) << result.output;
}

TEST_F(VendorPackage, DebRefusesAnUpdaterBuiltWithAnotherKeySet) {
    const fs::path out = dir_ / "other-keys";
    // The updater was built with the build's key set, and the test's own freshly generated set
    // cannot match it.
    const Result result = BuildDeb(out, "--keys " + (dir_ / "keys").string());
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("built with another key set"), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(out) && !fs::is_empty(out));
}

TEST_F(VendorPackage, DebCarriesTheUnchangedPackageAndTheSoftwaresNames) {
    const fs::path out = dir_ / "deb";
    // The build's own key set, which its updater carries.
    const std::string keys = std::string("--keys ") + VQ_KEYS_DIR;
    // The flag is only added when the build's keys are the development ones, because otherwise the
    // build would be refused with status 2.
    const std::string told = kBuiltInKeysAreDevelopmentKeys ? " --development-keys" : "";
    // `--out` also writes the plain updater with the package appended, which serves as the
    // reference for the byte comparison below.
    const Result built = BuildDeb(out, keys + told + " --out " + (dir_ / "plain-updater").string());
    ASSERT_EQ(built.status, 0) << built.output;
    fs::path debFile;
    // Keeps the last entry the directory yields. This relies on the build leaving exactly one file
    // in `out`.
    for (const auto& entry : fs::directory_iterator(out)) debFile = entry.path();
    // The name is built from the model in lower case, the date 15.06.05 rewritten as 20050615, and
    // `svn = 0x22` printed as "svn22".
    ASSERT_EQ(debFile.filename().string().rfind("vqupdate-vq20_20050615+svn22_", 0), 0u) << debFile;
    EXPECT_NE(built.output.find(debFile.string()), std::string::npos) << built.output;

    const fs::path tree = dir_ / "unpacked";
    ASSERT_EQ(
        RunShell("dpkg-deb -x " + debFile.string() + " " + tree.string(), dir_ / "x.out").status,
        0);
    const fs::path program = tree / "usr/bin/vqupdate-vq20";
    ASSERT_TRUE(fs::exists(program));
    EXPECT_NE(fs::status(program).permissions() & fs::perms::others_exec, fs::perms::none);

    // The installed updater's package is the one --out carries, byte for byte, trailer aside.
    const std::string installed = ReadText(program);
    const std::string plain = ReadText(dir_ / "plain-updater");
    const std::string unpackaged = ReadText(VQUPDATE_PATH);
    // The plain updater is the unpackaged updater, then the package, then a 34-byte trailer. For
    // example, 1000134 plain bytes with 900000 unpackaged bytes leave 100100 package bytes. In the
    // installed program those bytes sit directly before its final 34 bytes.
    ASSERT_GT(plain.size(), unpackaged.size() + 34);
    const std::size_t packageBytes = plain.size() - unpackaged.size() - 34;
    ASSERT_GT(installed.size(), packageBytes + 34);
    EXPECT_EQ(installed.substr(installed.size() - 34 - packageBytes, packageBytes),
              plain.substr(unpackaged.size(), packageBytes));
    EXPECT_LT(installed.size(), plain.size());  // stripped
    // Verifying with the same key set shows that the package was not touched when the program was
    // stripped and installed.
    const Result verified = RunShell(
        std::string(VQPKG_PATH) + " verify " + program.string() + " " + keys, dir_ / "v.out");
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_NE(verified.output.find("verdict: accepted"), std::string::npos);

    const std::string desktop = ReadText(tree / "usr/share/applications/vqupdate-vq20.desktop");
    // The application name shows the model, the SVN from `0x22` and the compile date as it is
    // written in the software file.
    EXPECT_NE(desktop.find("Name=VQ20 Software Update SVN 22 (15.06.05)\n"), std::string::npos)
        << desktop;
    EXPECT_NE(desktop.find("Exec=vqupdate-vq20\n"), std::string::npos);
    for (const char* icon : {"48x48/apps/vqupdate-vq20.png", "128x128/apps/vqupdate-vq20.png",
                             "256x256/apps/vqupdate-vq20.png", "scalable/apps/vqupdate-vq20.svg"}) {
        EXPECT_TRUE(fs::exists(tree / "usr/share/icons/hicolor" / icon)) << icon;
    }
    EXPECT_TRUE(fs::exists(tree / "usr/share/man/man1/vqupdate-vq20.1.gz"));

    // `dpkg-deb -f` prints only the named control field, here Depends, which must list the Qt 6
    // widgets library.
    const Result depends = RunShell("dpkg-deb -f " + debFile.string() + " Depends", dir_ / "f.out");
    EXPECT_NE(depends.output.find("libqt6widgets6"), std::string::npos) << depends.output;
}

}  // namespace
