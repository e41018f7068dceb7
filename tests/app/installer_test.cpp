// The installer's file name, the order of download, check, save and start, and the
// platform's saving and (here unavailable) elevated start.

#include "update/installer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/elevate.hpp"
#include "update/download.hpp"

namespace vornek::update {
namespace {

TEST(InstallerFileName, KeepsOnlySafeCharacters) {
    struct Case {
        std::string version;
        std::string name;
    };
    // The literal with the four-byte character is split before the "1" because a hex escape takes
    // in as many hex digits as follow it, and \x801 would be a different, too large value. Dots
    // are kept, so ".." may stay in a name once the separators around it have become "_".
    const Case cases[] = {
        {"1.2.0", "VORNEK-J2534-Setup-1.2.0.exe"},
        {"1.2.0 beta/2", "VORNEK-J2534-Setup-1.2.0_beta_2.exe"},
        {"2.0-rc.1", "VORNEK-J2534-Setup-2.0-rc.1.exe"},
        {"1.2\xC3\xA9", "VORNEK-J2534-Setup-1.2_.exe"},  // one character, one "_"
        {"\xF0\x9F\x9A\x80"
         "1",
         "VORNEK-J2534-Setup-_1.exe"},                        // four bytes, one "_"
        {"..\\..\\x:y", "VORNEK-J2534-Setup-.._.._x_y.exe"},  // no folder can be named
        {"", "VORNEK-J2534-Setup-.exe"},
    };
    for (const Case& c : cases) EXPECT_EQ(installer_file_name(c.version), c.name) << c.version;
}

class InstallRelease : public ::testing::Test {
  protected:
    InstallRelease() {
        // The fake hands out body without comparing it to sha. A mismatch reported by run()
        // therefore comes from install_release itself, not from the download step.
        seams.download = [this](const std::string& url, std::string_view sha,
                                const ProgressFn& progress) -> Result<Bytes> {
            // Each fake writes its entry before it looks at the error set for it, so calls lists
            // the steps that were tried, including the one that failed.
            calls.push_back("download " + url + " " + std::string(sha));
            progress(1.0f);
            if (download_error) return fail(*download_error);
            return body;
        };
        seams.temp_dir = [] { return std::string("/tmp/t"); };
        seams.save_file = [this](const std::string& path, ByteView data) -> Status {
            calls.push_back("save " + path + " " + std::to_string(data.size()));
            if (save_error) return fail(*save_error);
            return {};
        };
        seams.start_elevated = [this](const std::string& path) {
            calls.push_back("start " + path);
            // Read when the installer is started, not when the fixture is built, so a test can
            // change start at any point before run().
            return start;
        };
    }

    InstallerRelease release() const {
        // The digest is worked out from body at the time of the call, so it fits the bytes the
        // fake download returns. Tests that need a mismatch change the returned copy.
        return {"1.2.0", "http://127.0.0.1:9/s.exe", sha256_hex(body), ""};
    }
    // An empty result means the installer was started; otherwise the text is the failure as the
    // user reads it.
    std::optional<std::string> run(const InstallerRelease& r) {
        return install_release(
            r, [this](float f) { fractions.push_back(f); }, seams);
    }

    InstallerSeams seams;
    Bytes body = {'M', 'Z', 0x90, 0};
    std::optional<std::string> download_error;
    std::optional<std::string> save_error;
    // The first value says whether the start worked, the second is the system's error code, which
    // ends up in the failure text.
    platform::ElevatedStart start{true, 0};
    std::vector<std::string> calls;
    std::vector<float> fractions;
};

TEST_F(InstallRelease, DownloadsSavesAndStartsTheVerifiedFile) {
    const auto r = release();
    EXPECT_EQ(run(r), std::nullopt);
    // The whole list is compared, so an extra step or a changed order fails as well. The 4 is the
    // size of body.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "download http://127.0.0.1:9/s.exe " + r.sha256,
                         "save /tmp/t/VORNEK-J2534-Setup-1.2.0.exe 4",
                         "start /tmp/t/VORNEK-J2534-Setup-1.2.0.exe",
                     }));
    EXPECT_EQ(fractions, std::vector<float>{1.0f});
}

// The failures are set one stage further along each time, and the earlier error is reset first so
// that the run can get that far.
TEST_F(InstallRelease, EachFailureStopsBeforeTheNextStep) {
    download_error = "download failed: http://127.0.0.1:9/s.exe: status code 404";
    EXPECT_EQ(run(release()), *download_error);
    // A failed download leaves one entry; a failed save below leaves two, download and save, with
    // no start after them.
    EXPECT_EQ(calls.size(), 1u);

    download_error.reset();
    calls.clear();
    save_error = "Permission denied";
    EXPECT_EQ(run(release()),
              "could not save the installer to /tmp/t/VORNEK-J2534-Setup-1.2.0.exe (Permission "
              "denied) - is one already running?");
    EXPECT_EQ(calls.size(), 2u);

    save_error.reset();
    // Declined rights have their own text that says nothing was changed. Other codes, such as the
    // 2 below, are printed as a number.
    start = {false, platform::kElevationDeclined};
    EXPECT_EQ(run(release()), "administrator rights were declined - nothing was changed");
    start = {false, 2};
    EXPECT_EQ(run(release()), "Windows could not start the installer (error 2)");
}

TEST_F(InstallRelease, BytesThatDoNotMatchTheDigestAreNeverSavedOrStarted) {
    InstallerRelease r = release();
    r.sha256 = std::string(64, '0');
    EXPECT_EQ(run(r), "sha256 mismatch: expected " + r.sha256 + ", got " + sha256_hex(body));
    // A missing digest does not turn the check off; it is a failure with its own text.
    r.sha256.clear();
    EXPECT_EQ(run(r), "manifest gave no sha256 for this download");
    // Both runs share one list, so this covers the wrong digest and the missing one: a save or a
    // start would show up as an entry with another first word.
    for (const auto& c : calls) EXPECT_EQ(c.rfind("download", 0), 0u) << c;
}

// These tests use the real platform functions on real files, so each one gets a folder of its own
// that is removed with its contents afterwards.
class PlatformFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto base = std::filesystem::temp_directory_path();
        std::random_device rd;
        const auto p = base / ("vornek-elevate-" + std::to_string(rd()));
        // create_directory returns false for a folder that is already there, so a clash of random
        // names stops the test instead of mixing two runs.
        ASSERT_TRUE(std::filesystem::create_directory(p));
        dir = p.string();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::string dir;
};

TEST_F(PlatformFiles, SaveFileTruncatesAndReportsTheSystemsText) {
    const std::string path = platform::join_path(dir, "setup.exe");
    EXPECT_EQ(path, dir + "/setup.exe");
    // The long file has to be written first. If the second save did not cut it down, 98 of the 100
    // letters would still follow "MZ".
    const Bytes longer(100, 'a');
    ASSERT_TRUE(platform::save_file(path, longer).ok());
    const Bytes shorter = {'M', 'Z'};
    ASSERT_TRUE(platform::save_file(path, shorter).ok());
    EXPECT_EQ(read(path), "MZ");

    // A folder cannot be opened for writing as a file. The wording belongs to the system, so the
    // test asks only for some text.
    auto into_folder = platform::save_file(dir, shorter);
    ASSERT_FALSE(into_folder.ok());
    EXPECT_FALSE(into_folder.error().empty());

    // A link planted under the name is not followed.
    const std::string target = dir + "/elsewhere";
    const std::string link = dir + "/planted.exe";
    // The target does not exist, so the link points nowhere. A save that followed it would create
    // the target, which is what the last check rules out.
    std::filesystem::create_symlink(target, link);
    EXPECT_FALSE(platform::save_file(link, shorter).ok());
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(PlatformFiles, WithoutAShellToElevateNothingStarts) {
    // Starts from the real seams and replaces two: the download, so that no server is needed, and
    // the folder, so that the file lands in dir. Saving and the elevated start remain the
    // platform's own.
    InstallerSeams seams = system_installer_seams();
    const Bytes body = {'M', 'Z'};
    seams.download = [&body](const std::string&, std::string_view, const ProgressFn&) {
        return Result<Bytes>(body);
    };
    seams.temp_dir = [this] { return dir; };
    const InstallerRelease r{"9.9.9", "http://127.0.0.1:9/s", sha256_hex(body), ""};
    EXPECT_EQ(install_release(
                  r, [](float) {}, seams),
              "Windows could not start the installer (error 50)");
    // The verified file was saved before the start was refused, and stays.
    EXPECT_EQ(read(dir + "/VORNEK-J2534-Setup-9.9.9.exe"), "MZ");
}

}  // namespace
}  // namespace vornek::update
