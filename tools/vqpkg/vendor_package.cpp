#include "tools/vqpkg/vendor_package.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <openssl/evp.h>

#include "tools/vqpkg/package_writer.h"
#include "tools/vqpkg/vendor_files.h"
#include "updlib/libif.h"
#include "xbi/software_file.h"

namespace fs = std::filesystem;

namespace {

// What the package says about the software it carries.
struct Software {
    std::string model;    // product type, e.g. "VQ20"
    std::string svn;      // e.g. "22"
    std::string date;     // compile date as the phone shows it, "DD.MM.YY"
    std::string isoDate;  // "YYYYMMDD"
};

// The text without control and non-ASCII bytes, so that it cannot break a line of the desktop entry
// or the control file.
std::string Printable(const char* text) {
    std::string printable;
    for (const char* c = text; *c != '\0'; ++c) {
        // Bytes outside 0x20 to 0x7E are dropped; where char is signed, non-ASCII bytes are
        // negative and fail the first test.
        if (*c >= 0x20 && *c < 0x7F) printable += *c;
    }
    return printable;
}

bool DescribeSoftware(const std::vector<std::uint8_t>& body, Software* software,
                      std::string* error) {
    // The interface check and the update-loader mode are set before the reader is called.
    // ReleaseSoftwareFile runs whatever the result, and a result of 0 means the reader refused the
    // body.
    updlib::CheckInterfaceVersion(updlib::kInterfaceMajor, updlib::kInterfaceMinor);
    updlib::SetUpdateMode(updlib::kModeUpdateLoader);
    xbi::SwInfo info{};
    const int result = xbi::ReadSoftwareFile(
        info, body.data(), static_cast<std::uint32_t>(body.size()), updlib::kLibraryAnswers);
    xbi::ReleaseSoftwareFile();
    if (result == 0) {
        *error = "the updater's reader refuses the software file; \"vqpkg inspect FILE\" says why";
        return false;
    }
    software->model = Printable(info.productType);
    software->svn = Printable(info.svn);
    // "SVN: 22" becomes "22".
    if (software->svn.rfind("SVN: ", 0) == 0) software->svn.erase(0, 5);
    software->date = Printable(info.compileDate);
    const std::string& d = software->date;  // DD.MM.YY
    const bool dateOk = d.size() == 8 && d[2] == '.' && d[5] == '.' &&
                        std::isdigit(static_cast<unsigned char>(d[0])) &&
                        std::isdigit(static_cast<unsigned char>(d[1])) &&
                        std::isdigit(static_cast<unsigned char>(d[3])) &&
                        std::isdigit(static_cast<unsigned char>(d[4])) &&
                        std::isdigit(static_cast<unsigned char>(d[6])) &&
                        std::isdigit(static_cast<unsigned char>(d[7]));
    if (!dateOk) {
        *error = "the software's compile date \"" + d + "\" is not DD.MM.YY";
        return false;
    }
    // Two-digit years 80 to 99 map to 19xx and 00 to 79 to 20xx. The DD.MM.YY text is then
    // reordered into YYYYMMDD for the package version.
    const std::string century = d[6] >= '8' ? "19" : "20";
    software->isoDate = century + d.substr(6, 2) + d.substr(3, 2) + d.substr(0, 2);
    return true;
}

// Lower-case letters and digits of `text`, other characters dropped: a Debian package name part.
std::string NamePart(const std::string& text) {
    std::string part;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The byte < 0x80 test keeps locale-specific letters out; "VQ 20" gives "vq20".
        if (std::isalnum(byte) && byte < 0x80) part += static_cast<char>(std::tolower(byte));
    }
    return part;
}

// Runs `argv` in `dir` (the current directory when empty) and collects its standard output.
// False with `error` unless it ran and exited with 0; its standard error goes to ours.
bool Run(const std::vector<std::string>& argv, const std::string& dir, std::string* output,
         std::string* error) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        *error = "cannot create a pipe";
        return false;
    }
    const pid_t child = fork();
    if (child == 0) {
        // Child side: standard output goes into the pipe, while standard error stays shared with
        // this process.
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        // Exit status 127, from a failed chdir or exec, is what the parent reports as "not
        // installed or did not start".
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // The parent closes its write end before reading, so read returns 0 once every holder of the
    // write end has closed it.
    close(pipeEnds[1]);
    if (child < 0) {
        close(pipeEnds[0]);
        *error = "cannot start " + argv[0];
        return false;
    }
    char buffer[4096];
    ssize_t got = 0;
    // Reads interrupted by a signal are retried; a null output means the caller discards the
    // child's output.
    while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0 && output != nullptr) output->append(buffer, static_cast<std::size_t>(got));
    }
    close(pipeEnds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal or any nonzero exit counts as failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = argv[0] + (WIFEXITED(status) && WEXITSTATUS(status) == 127
                                ? " is not installed or did not start"
                                : " failed");
        return false;
    }
    return true;
}

bool WriteFile(const fs::path& path, std::string_view content, std::string* error) {
    // Parent directories are created as needed and an existing file is truncated. Closing before
    // the check makes errors from the final flush show up in the stream state.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) {
        *error = "cannot write " + path.string();
        return false;
    }
    return true;
}

bool WriteGzipped(const fs::path& path, std::string_view content, std::string* error) {
    // gzip replaces the file with FILE.gz. -n leaves the name and time out of the header, so the
    // same content gives the same bytes, and -f overwrites an existing .gz.
    return WriteFile(path, content, error) &&
           Run({"gzip", "-9", "-n", "-f", path.string()}, "", nullptr, error);
}

// Returns null for a name that is not in kVendorFiles.
const VendorFile* FindFile(std::string_view name) {
    for (std::size_t i = 0; i < kVendorFileCount; ++i) {
        if (name == kVendorFiles[i].name) return &kVendorFiles[i];
    }
    return nullptr;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains from is not
    // replaced again.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string ChangelogDate(std::uint32_t timeStamp) {
    const std::time_t when = timeStamp;
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
    return text;
}

// Directories 0755, files 0644, programs under usr/bin 0755, whatever the umask was.
void SetModes(const fs::path& root) {
    const auto rw = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                    fs::perms::others_read;
    const auto x = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    fs::permissions(root, rw | x);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // An entry counts as a program when its parent directory is named bin, which covers
        // usr/bin/NAME.
        const bool program = entry.path().parent_path().filename() == "bin";
        fs::permissions(entry.path(), entry.is_directory() || program ? rw | x : rw);
    }
}

std::uintmax_t InstalledKiB(const fs::path& root) {
    std::uintmax_t kib = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Each regular file adds its size rounded up to whole KiB, and every other entry adds 1: a
        // 1500-byte file adds 2, a directory 1.
        kib += entry.is_regular_file() ? (entry.file_size() + 1023) / 1024 : 1;
    }
    return kib;
}

// DEBIAN/md5sums: "MD5  PATH" for every file, PATH relative to the root.
std::string Md5Sums(const fs::path& root) {
    std::vector<std::string> lines;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::vector<std::uint8_t> bytes;
        if (!entry.is_regular_file() || !ReadWholeFile(entry.path().string(), &bytes)) continue;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
        std::string line;
        for (unsigned i = 0; i < length; ++i) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", digest[i]);
            line += hex;
        }
        lines.push_back(line + "  " + fs::relative(entry.path(), root).string() + "\n");
    }
    std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
        // Each line starts with 32 hex digits and two spaces, so substr(34) sorts by path.
        return a.substr(34) < b.substr(34);
    });
    std::string text;
    for (const std::string& line : lines) text += line;
    return text;
}

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp fills in the six X characters in place. On failure path stays empty, which the
        // caller must check.
        std::string pattern = (fs::temp_directory_path() / "vqpkg-deb.XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // Removal errors go into ec and are ignored, so the destructor does not throw.
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// The updater's built-in constants hold the package key as 16 bytes in a row.
bool CarriesPackageKey(const VendorPackageInput& input, std::string* error) {
    std::vector<std::uint8_t> updater;
    if (!ReadWholeFile(input.updaterPath, &updater)) {
        *error = "cannot read " + input.updaterPath;
        return false;
    }
    // A plain byte search for the 16 key bytes anywhere in the executable.
    if (std::search(updater.begin(), updater.end(), input.cipherKey.begin(),
                    input.cipherKey.end()) == updater.end()) {
        *error = input.updaterPath +
                 " was built with another key set than the package's and would refuse it;"
                 " build it with that key set (VQ_KEYS_DIR)";
        return false;
    }
    return true;
}

// The stripped updater with the package appended as it is, and a trailer for the stripped size.
bool WriteUpdater(const VendorPackageInput& input, const fs::path& target, std::string* error) {
    std::error_code ec;
    fs::create_directories(target.parent_path());
    fs::copy_file(input.updaterPath, target, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        *error = "cannot copy " + input.updaterPath + ": " + ec.message();
        return false;
    }
    // The trailer must record the size after stripping, so strip runs on the copy before its size
    // is read.
    if (!Run({"strip", "--strip-unneeded", "--remove-section=.comment", "--remove-section=.note",
              target.string()},
             "", nullptr, error)) {
        return false;
    }
    std::vector<std::uint8_t> application;
    // The trailer holds a 32-bit length, so a larger file is refused.
    if (!ReadWholeFile(target.string(), &application) || application.size() > UINT32_MAX) {
        *error = "cannot read the stripped updater";
        return false;
    }
    const std::vector<std::uint8_t> trailer =
        MakeTrailer(static_cast<std::uint32_t>(application.size()));
    // Appending gives the final layout: stripped updater, then package, then the 34-byte trailer.
    std::ofstream out(target, std::ios::binary | std::ios::app);
    for (const auto* part : {&input.package, &trailer}) {
        out.write(reinterpret_cast<const char*>(part->data()),
                  static_cast<std::streamsize>(part->size()));
    }
    out.close();
    if (!out) {
        *error = "cannot write " + target.string();
        return false;
    }
    return true;
}

// name serves as both Exec and Icon, which matches the NAME.svg and NAME.png icon files written by
// WriteVendorPackage.
std::string DesktopEntry(const std::string& name, const Software& software) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           software.model + " Software Update SVN " + software.svn + " (" + software.date +
           ")\n"
           "GenericName=Phone Software Updater\n"
           "Comment=Update a " +
           software.model + " mobile phone to its software SVN " + software.svn + " of " +
           software.date +
           " over a serial data cable\n"
           "Exec=" +
           name +
           "\n"
           "Icon=" +
           name +
           "\n"
           "Terminal=false\n"
           "Categories=Utility;TelephonyTools;\n"
           "Keywords=phone;firmware;flash;update;serial;\n";
}

std::string Copyright(const std::string& name, const Software& software,
                      const std::string& maintainer, const std::string& year) {
    return "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
           "Upstream-Name: " +
           name +
           "\n"
           "Comment: The " +
           software.model + " phone software SVN " + software.svn + " of " + software.date +
           ",\n appended as an enciphered, signed package to the vqupdate updater.\n\n"
           "Files: *\n"
           "Copyright: " +
           year + " " + maintainer +
           "\n"
           "License: vendor\n\n"
           "License: vendor\n"
           " The phone software and the updater are handed out by the maintainer of this\n"
           " package for updating " +
           software.model + " phones, on the maintainer's terms.\n";
}

std::string Control(const std::string& name, const std::string& version, const std::string& arch,
                    const std::string& depends, std::uintmax_t installedKiB,
                    const Software& software, const std::string& maintainer) {
    return "Package: " + name +
           "\n"
           "Version: " +
           version +
           "\n"
           "Architecture: " +
           arch +
           "\n"
           "Maintainer: " +
           maintainer +
           "\n"
           "Installed-Size: " +
           std::to_string(installedKiB) +
           "\n"
           "Depends: " +
           depends +
           "\n"
           "Section: utils\n"
           "Priority: optional\n"
           "Description: " +
           software.model + " phone software SVN " + software.svn + " of " + software.date +
           " with its updater\n"
           " A wizard that replaces the software of a " +
           software.model +
           " mobile phone with\n"
           " the software SVN " +
           software.svn + " of " + software.date +
           " over a serial data cable. The software\n"
           " travels inside the updater as an enciphered, signed package.\n";
}

}  // namespace

// DEBEMAIL is required. If it already contains '<' it is used as the whole maintainer field;
// otherwise DEBFULLNAME is needed to build "Name <mail>". An empty result means no maintainer
// could be formed.
std::string MaintainerFromEnvironment() {
    const char* name = std::getenv("DEBFULLNAME");
    const char* mail = std::getenv("DEBEMAIL");
    if (mail == nullptr || *mail == '\0') return {};
    const std::string address = mail;
    if (address.find('<') != std::string::npos) return address;
    if (name == nullptr || *name == '\0') return {};
    return std::string(name) + " <" + address + ">";
}

bool WriteVendorPackage(const VendorPackageInput& input, const std::string& outDir,
                        std::string* debPath, std::string* error) {
    Software software;
    // Both checks run before anything is written, so a refused body or a mismatched updater leaves
    // no files behind.
    if (!DescribeSoftware(input.body, &software, error) || !CarriesPackageKey(input, error))
        return false;
    const std::string model = NamePart(software.model);
    const std::string svn = NamePart(software.svn);
    if (model.empty() || svn.empty()) {
        *error = "the software names no phone model or SVN to name the package after";
        return false;
    }
    // For model "VQ20" and SVN "22" the package is vqupdate-vq20, with version YYYYMMDD+svn22
    // built from the compile date.
    const std::string name = "vqupdate-" + model;
    const std::string version = software.isoDate + "+svn" + svn;

    TempDir temp;
    if (temp.path.empty()) {
        *error = "cannot create a temporary directory";
        return false;
    }
    // dpkg-shlibdeps wants the package's tree (known by its DEBIAN directory) at debian/NAME beside
    // a debian/control.
    const fs::path root = temp.path / "debian" / name;
    fs::create_directories(root / "DEBIAN");
    const fs::path program = root / "usr/bin" / name;
    const fs::path share = root / "usr/share";
    std::string arch;
    // The architecture printed by dpkg ends in a newline, which is trimmed next; otherwise it
    // would end up in the control file and the .deb name.
    if (!WriteUpdater(input, program, error) ||
        !Run({"dpkg", "--print-architecture"}, "", &arch, error)) {
        return false;
    }
    while (!arch.empty() && std::isspace(static_cast<unsigned char>(arch.back()))) arch.pop_back();

    const VendorFile* manPage = FindFile("vqupdate.1");
    // The manual page template's placeholders are replaced by the program name, its upper-case
    // form and the version.
    const std::string page = ReplaceAll(
        ReplaceAll(ReplaceAll(std::string(manPage->text()), "@PROGRAM_UPPER@", Upper(name)),
                   "@PROGRAM@", name),
        "@VERSION@", version);
    const std::string date = ChangelogDate(input.timeStamp);
    const std::string changelog = name + " (" + version + ") unstable; urgency=medium\n\n  * " +
                                  software.model + " phone software SVN " + software.svn + " of " +
                                  software.date + ".\n\n -- " + input.maintainer + "  " + date +
                                  "\n";
    const fs::path doc = share / "doc" / name;
    bool ok = WriteFile(share / "applications" / (name + ".desktop"), DesktopEntry(name, software),
                        error) &&
              WriteFile(share / "icons/hicolor/scalable/apps" / (name + ".svg"),
                        FindFile("icon.svg")->text(), error);
    for (const char* size : {"48", "128", "256"}) {
        const fs::path icon =
            share / "icons/hicolor" / (std::string(size) + "x" + size) / "apps" / (name + ".png");
        ok = ok && WriteFile(icon, FindFile(std::string("icon-") + size + ".png")->text(), error);
    }
    ok = ok && WriteGzipped(share / "man/man1" / (name + ".1"), page, error) &&
         WriteGzipped(doc / "changelog", changelog, error) &&
         WriteFile(doc / "copyright",
                   Copyright(name, software, input.maintainer, date.substr(12, 4)), error) &&
         WriteFile(temp.path / "debian/control",
                   "Source: " + name + "\n\nPackage: " + name + "\nArchitecture: any\n", error);
    std::string shlibs;
    // -O prints the substitution variables to standard output instead of writing a substvars file.
    // -e names the executable relative to the temporary directory, where the command runs.
    if (!ok || !Run({"dpkg-shlibdeps", "-O", "-e" + fs::relative(program, temp.path).string()},
                    temp.path.string(), &shlibs, error)) {
        return false;
    }
    const std::string key = "shlibs:Depends=";
    const std::size_t at = shlibs.find(key);
    if (at == std::string::npos) {
        *error = "dpkg-shlibdeps found no dependencies";
        return false;
    }
    // Only the rest of the shlibs:Depends line is kept as the Depends value.
    std::string depends = shlibs.substr(at + key.size());
    depends = depends.substr(0, depends.find('\n'));

    SetModes(root);
    // md5sums and InstalledKiB are computed before DEBIAN/control and DEBIAN/md5sums exist, so
    // neither covers those two files.
    const std::string md5sums = Md5Sums(root);
    if (!WriteFile(
            root / "DEBIAN/control",
            Control(name, version, arch, depends, InstalledKiB(root), software, input.maintainer),
            error) ||
        !WriteFile(root / "DEBIAN/md5sums", md5sums, error)) {
        return false;
    }
    // Modes are set again so the two DEBIAN files just written also get 0644.
    SetModes(root);
    *debPath = (fs::path(outDir) / (name + "_" + version + "_" + arch + ".deb")).string();
    std::error_code ec;
    fs::create_directories(outDir, ec);
    // --root-owner-group records every file as owned by root, whichever user builds the package;
    // -Zxz selects xz compression.
    return Run({"dpkg-deb", "--root-owner-group", "-Zxz", "--build", root.string(), *debPath}, "",
               nullptr, error);
}
