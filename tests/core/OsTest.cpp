// The system calls behind every file the product opens, on the system the test runs on: Linux
// natively, Windows under Wine. Names that need more than one code page must reach the disk as
// written (the test checks them through std::filesystem, independently of the code under test),
// bytes must pass untranslated, and a rename must replace what is there.
#include "Os.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

namespace fs = std::filesystem;
using namespace velmora;

namespace
{

class OsFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::random_device entropy;
        folder = fs::temp_directory_path() / ("velmora-os-" + std::to_string(entropy()));
        ASSERT_TRUE(fs::create_directory(folder));
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    // The UTF-8 path the product would be given.
    std::string path(const std::string& name) const { return (folder / fs::u8path(name)).u8string(); }
    bool existsOnDisk(const std::string& name) const { return fs::exists(folder / fs::u8path(name)); }

    void write(const std::string& name, const std::string& bytes) const
    {
        std::FILE* file = os::openFile(path(name), "wb");
        ASSERT_NE(file, nullptr) << name;
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        ASSERT_EQ(std::fclose(file), 0);
    }
    std::string read(const std::string& name) const
    {
        os::ReadableFile file;
        std::string reason;
        if (!file.open(path(name), reason))
            return "(refused: " + reason + ")";
        std::string bytes(size_t(file.size()), '\0');
        bytes.resize(file.readAt(0, bytes.data(), bytes.size()));
        return bytes;
    }

    fs::path folder;
};

// Line ends and a zero byte: the sort of bytes a text-mode file would change.
const std::string kBytes = std::string("RIFF\r\n\n\x1a", 8) + std::string(1, '\0') + "end";

const char* const kNames[] = {
    "plain.wav",
    "with spaces.wav",
    "mezcla ñandú.wav",      // in the Western code page
    "λέξη 音 ж.wav",         // in none of the single-byte ones
};

} // namespace

TEST_F(OsFiles, NamesReachTheDiskAsWrittenAndBytesPassUntranslated)
{
    for (const char* name : kNames)
    {
        SCOPED_TRACE(name);
        write(name, kBytes);
        EXPECT_TRUE(existsOnDisk(name));
        EXPECT_EQ(read(name), kBytes);

        os::ReadableFile file;
        std::string reason;
        ASSERT_TRUE(file.open(path(name), reason)) << reason;
        EXPECT_EQ(file.size(), kBytes.size());
        char middle[4] = {};
        EXPECT_EQ(file.readAt(4, middle, 4), 4u);
        EXPECT_EQ(std::string(middle, 4), kBytes.substr(4, 4));
        // Past the end: what is there, then nothing.
        char tail[8] = {};
        EXPECT_EQ(file.readAt(kBytes.size() - 3, tail, sizeof tail), 3u);
        EXPECT_EQ(file.readAt(kBytes.size() + 10, tail, sizeof tail), 0u);
    }
}

TEST_F(OsFiles, ReplaceTakesTheNameOverAnExistingFileOrCreatesIt)
{
    write("new λ.wav", "new");
    write("old 音.wav", "old contents");
    std::string reason;
    ASSERT_TRUE(os::replaceFile(path("new λ.wav"), path("old 音.wav"), reason)) << reason;
    EXPECT_EQ(read("old 音.wav"), "new");
    EXPECT_FALSE(existsOnDisk("new λ.wav"));

    ASSERT_TRUE(os::replaceFile(path("old 音.wav"), path("moved ñ.wav"), reason)) << reason;
    EXPECT_EQ(read("moved ñ.wav"), "new");
    EXPECT_FALSE(os::replaceFile(path("old 音.wav"), path("again.wav"), reason));
    EXPECT_EQ(reason, "No such file or directory");

    EXPECT_TRUE(os::removeFile(path("moved ñ.wav")));
    EXPECT_FALSE(existsOnDisk("moved ñ.wav"));
    EXPECT_FALSE(os::removeFile(path("moved ñ.wav")));
}

TEST_F(OsFiles, RefusesWhatIsNotARegularFileWithTheReason)
{
    fs::create_directory(folder / fs::u8path("carpeta ñ"));
    struct Case
    {
        const char* name;
        const char* reason;
    };
    const Case cases[] = {
        {"carpeta ñ", "is a directory, not a file"},
        {"missing λ.wav", "No such file or directory"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        os::ReadableFile file;
        std::string reason;
        EXPECT_FALSE(file.open(path(c.name), reason));
        EXPECT_EQ(reason, c.reason);
    }
}

TEST_F(OsFiles, FactsTellFilesApartAndNewFilesAreNeverOverwritten)
{
    write("a ñ.wav", "a");
    write("b 音.wav", "b");
    std::string reason;
    EXPECT_TRUE(os::createNewFile(path("c λ.wav"), reason)) << reason;
    EXPECT_TRUE(existsOnDisk("c λ.wav"));
    EXPECT_EQ(read("c λ.wav"), "");
    EXPECT_FALSE(os::createNewFile(path("a ñ.wav"), reason));
    EXPECT_EQ(reason, "File exists");
    EXPECT_EQ(read("a ñ.wav"), "a");
    EXPECT_TRUE(os::flushFile(path("a ñ.wav"), reason)) << reason;

    const os::PathFacts a = os::pathFacts(path("a ñ.wav"));
    const os::PathFacts again = os::pathFacts(path("a ñ.wav"));
    const os::PathFacts b = os::pathFacts(path("b 音.wav"));
    EXPECT_TRUE(a.exists && a.regular && !a.directory && !a.readOnly);
    EXPECT_TRUE(a.volume == again.volume && a.index == again.index);
    EXPECT_FALSE(a.volume == b.volume && a.index == b.index);
    EXPECT_FALSE(os::pathFacts(path("missing.wav")).exists);
    const os::PathFacts directory = os::pathFacts(folder.u8string());
    EXPECT_TRUE(directory.exists && directory.directory && !directory.regular);

    fs::permissions(folder / fs::u8path("b 音.wav"),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_TRUE(os::pathFacts(path("b 音.wav")).readOnly);
    // Windows refuses to delete a read-only file, and the folder goes after the test.
    fs::permissions(folder / fs::u8path("b 音.wav"), fs::perms::owner_write, fs::perm_options::add);
}
