// The configuration folder an agent or survey takes when none is named: QUORVANE_HOME; else
// /etc/quorvane for an executable in an installed bin folder (the install prefix's or the
// package's, links resolved); else the executable's own folder (a build tree, or a copy in a
// store's folder). And the problems of a folder, in words.

#include "app/ConfigFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using qv::app::configFolder;

// QUORVANE_HOME unset for the life of the object, then as it was.
class WithoutHome {
public:
    WithoutHome()
    {
        if (const char* home = std::getenv("QUORVANE_HOME"))
            saved_ = home;
        ::unsetenv("QUORVANE_HOME");
    }
    ~WithoutHome()
    {
        if (saved_)
            ::setenv("QUORVANE_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("QUORVANE_HOME");
    }
    WithoutHome(const WithoutHome&) = delete;
    WithoutHome& operator=(const WithoutHome&) = delete;

private:
    std::optional<std::string> saved_;
};

// A scratch folder; the executable's path is a link to where the "executable" stands, as
// /proc/self/exe is.
class ConfigFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("qv-config-folder-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "usr/bin");
        fs::create_directories(root / "build/tools");
        fs::create_directory_symlink(root / "usr/bin", root / "bin"); // a merged /usr
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path exe(const fs::path& at)
    {
        const fs::path link = root / ("exe-" + std::to_string(++links));
        fs::create_symlink(at, link);
        return link;
    }

    fs::path root;
    int links = 0;
    WithoutHome withoutHome;
};

TEST_F(ConfigFolder, AnInstalledProgramReadsEtcQuorvane)
{
    EXPECT_EQ(configFolder(exe(root / "usr/bin/quorvane"), {root / "usr/local/bin", root / "usr/bin"}),
              fs::path("/etc/quorvane"));
    // Links resolved on both sides: the installed folder named through /bin.
    EXPECT_EQ(configFolder(exe(root / "usr/bin/quorvane-survey"), {root / "bin"}), fs::path("/etc/quorvane"));
}

TEST_F(ConfigFolder, ABuildOrACopyReadsItsOwnFolder)
{
    const std::vector<fs::path> installed = {root / "usr/bin"};
    EXPECT_EQ(configFolder(exe(root / "build/tools/quorvane-survey"), installed), root / "build/tools");
    // A folder beside or below the installed one is not it.
    EXPECT_EQ(configFolder(exe(root / "usr/bin/sub/quorvane"), installed), root / "usr/bin/sub");
    EXPECT_EQ(configFolder(exe(root / "usr/bin2/quorvane"), installed), root / "usr/bin2");
}

TEST_F(ConfigFolder, QuorvaneHomeComesFirst)
{
    ::setenv("QUORVANE_HOME", "/opt/store", 1);
    EXPECT_EQ(configFolder(exe(root / "usr/bin/quorvane"), {root / "usr/bin"}), fs::path("/opt/store"));
    ::setenv("QUORVANE_HOME", "", 1); // empty counts as unset
    EXPECT_EQ(configFolder(exe(root / "usr/bin/quorvane"), {root / "usr/bin"}), fs::path("/etc/quorvane"));
}

TEST_F(ConfigFolder, ThePackagesBinFolderIsAnInstalledOne)
{
    const std::vector<fs::path> installed = qv::app::installedBinFolders();
    EXPECT_NE(std::find(installed.begin(), installed.end(), fs::path("/usr/bin")), installed.end());
}

TEST_F(ConfigFolder, AFolderProblemIsOneLineOfWords)
{
    EXPECT_EQ(qv::app::folderProblem(root / "build"), std::nullopt);
    EXPECT_EQ(qv::app::folderProblem(root / "missing"),
              "the configuration folder " + (root / "missing").string() + " does not exist");
    std::ofstream(root / "file") << "x\n";
    EXPECT_EQ(qv::app::folderProblem(root / "file"),
              "the configuration folder " + (root / "file").string() + " is not a folder");
    EXPECT_EQ(qv::app::folderProblem(root / "file/below"),
              "the configuration folder " + (root / "file/below").string() + " cannot be read: Not a directory");
}

} // namespace
