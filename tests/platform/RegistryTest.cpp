// The registry as a folder tree below OVRACONV_REGISTRY_ROOT.

#include "platform/Registry.h"
#include "platform/posix/Registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/TestEnvironment.h"

namespace ovra::platform {
namespace {

namespace fs = std::filesystem;

// Keys are folders and values are files below a root folder, with one folder per hive. The tests
// mostly write those files directly and read them through RegistryKey; one writes through
// RegistryKey as well. The fixture gives each test a temporary root through the environment
// variable, which has to be set before a key is opened. A key that cannot be opened tests as
// false, and a value that cannot be read is nullopt.
constexpr const char* kHive = "HKEY_LOCAL_MACHINE";

class RegistryTest : public ::testing::Test {
protected:
    // The path is written with forward slashes and must be relative: "SOFTWARE/Calder" gives the
    // root, then HKEY_LOCAL_MACHINE/SOFTWARE/Calder. With a leading slash, the path operator would
    // drop the root and the hive.
    fs::path keyFolder(const fs::path& relative) const { return m_Root.path() / kHive / relative; }
    // Goes past RegistryKey, so reading is tested against files it did not write itself. The data
    // is passed on as given; a final line feed has to be part of it.
    void writeValue(const fs::path& key, const std::string& name, const std::string& data) {
        test::writeFile(keyFolder(key) / name, data);
    }

    // Must stay declared before m_RootVar: members are initialised in this order, and m_RootVar
    // takes its value from m_Root.str().
    test::TempDir m_Root;
    test::ScopedEnv m_RootVar{"OVRACONV_REGISTRY_ROOT", m_Root.str()};
};

TEST(RegistryRootTest, IsTheVariableWhenSetAndNotEmpty) {
    {
        // The block ends this setting before the next one starts, so the two do not nest.
        test::ScopedEnv root("OVRACONV_REGISTRY_ROOT", "/srv/registry");
        EXPECT_EQ(posix::registryRoot(), "/srv/registry");
    }
    // An empty variable counts as an unset one; both lead to the default folder.
    test::ScopedEnv root("OVRACONV_REGISTRY_ROOT", "");
    EXPECT_EQ(posix::registryRoot(), "/etc/ovraconv/registry");
    ::unsetenv("OVRACONV_REGISTRY_ROOT");
    EXPECT_EQ(posix::registryRoot(), "/etc/ovraconv/registry");
}

TEST_F(RegistryTest, EachBackslashOfTheKeyPathIsOneFolderLevel) {
    writeValue("SOFTWARE/Calder", "InstallDir", "/opt/calder\n");
    writeValue("A/B/C", "V", "deep");
    // A single folder whose name holds the backslash is not that key.
    writeValue("X\\Y", "V", "flat");

    auto calder = RegistryKey::openForReading(kHive, "SOFTWARE\\Calder");
    ASSERT_TRUE(calder);
    EXPECT_EQ(calder->queryText("InstallDir"), u"/opt/calder");
    auto deep = RegistryKey::openForReading(kHive, "A\\B\\C");
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->queryText("V"), u"deep");
    // A holds no value of its own here, only the folder B.
    EXPECT_TRUE(RegistryKey::openForReading(kHive, "A")) << "a key with sub-keys is a key too";
    // The key path asks for a folder Y inside a folder X, and neither exists; the backslash is an
    // ordinary character in a Linux file name.
    EXPECT_FALSE(RegistryKey::openForReading(kHive, "X\\Y"));
}

// One file content and the UTF-16 text expected from it. The name becomes part of the test's name,
// so it must be made of letters and digits and be unique in the list.
struct ValueCase {
    const char* name;
    std::string data;
    std::u16string text;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.name; }

class RegistryValueTest : public RegistryTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(RegistryValueTest, IsTheFilesUtf8TextWithoutOneFinalLineFeed) {
    writeValue("SOFTWARE/Calder", "InstallDir", GetParam().data);
    auto key = RegistryKey::openForReading(kHive, "SOFTWARE\\Calder");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->queryText("InstallDir"), GetParam().text);
}

// Only one line feed at the very end goes: "a\nb\n" keeps its inner one, and "a\r\n" keeps the
// carriage return. The last character of the Utf8 case takes four bytes in UTF-8 and two units in
// UTF-16, D834 and DD1E, so a conversion that maps each character to one unit fails there.
INSTANTIATE_TEST_SUITE_P(
    Values, RegistryValueTest,
    ::testing::Values(ValueCase{"Plain", "/opt/calder", u"/opt/calder"},
                      ValueCase{"FinalLineFeed", "/opt/calder\n", u"/opt/calder"},
                      ValueCase{"OnlyOneLineFeedGoes", "/opt/calder\n\n", u"/opt/calder\n"},
                      ValueCase{"InnerLineFeedStays", "a\nb\n", u"a\nb"},
                      ValueCase{"CarriageReturnStays", "a\r\n", u"a\r"},
                      ValueCase{"Empty", "", u""},
                      ValueCase{"OnlyALineFeed", "\n", u""},
                      ValueCase{"Backslashes", "C:\\Calder\\\n", u"C:\\Calder\\"},
                      ValueCase{"Utf8", "/home/j\xC3\xBCrgen/\xE6\x97\xA5/\xF0\x9D\x84\x9E\n",
                                u"/home/j\u00FCrgen/\u65E5/\U0001D11E"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, AMissingKeyOrValueGivesNothing) {
    writeValue("SOFTWARE/Calder", "InstallDir", "/opt/calder");
    fs::create_directories(keyFolder("SOFTWARE/Calder/Folder"));
    writeValue("SOFTWARE", "File", "x");

    EXPECT_FALSE(RegistryKey::openForReading(kHive, "SOFTWARE\\Missing"));
    EXPECT_FALSE(RegistryKey::openForReading(kHive, "SOFTWARE\\File")) << "a value is no key";
    // The key exists only below the other hive, so this fails if the hive name is ignored.
    EXPECT_FALSE(RegistryKey::openForReading("HKEY_CURRENT_USER", "SOFTWARE\\Calder"));

    auto key = RegistryKey::openForReading(kHive, "SOFTWARE\\Calder");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->queryText("Missing"), std::nullopt);
    EXPECT_EQ(key->queryText("Folder"), std::nullopt) << "a sub-key is no value";
    // Names are matched by case: the file is called InstallDir.
    EXPECT_EQ(key->queryText("installdir"), std::nullopt);
}

TEST_F(RegistryTest, NamesThatWouldLeaveTheirLevelAreRefused) {
    // Every one of these paths leads to an existing folder or file when it is
    // handed to the file system as it stands.
    writeValue("SOFTWARE/Calder", "InstallDir", "/opt/calder");
    writeValue("SOFTWARE/Other", "V", "other");
    // In the last path, the parts between backslashes are SOFTWARE, Calder/.. and Calder. Joined
    // as folders they lead back to SOFTWARE/Calder, which exists, so the refusal must come from
    // the names and not from a missing folder.
    for (const char* keyPath : {"SOFTWARE\\..\\SOFTWARE\\Calder", "SOFTWARE/Calder", "SOFTWARE\\.\\Calder",
                                "..\\HKEY_LOCAL_MACHINE\\SOFTWARE\\Calder", "SOFTWARE\\Calder/..\\Calder"}) {
        EXPECT_FALSE(RegistryKey::openForReading(kHive, keyPath)) << keyPath;
    }

    auto other = RegistryKey::openForReading(kHive, "SOFTWARE\\Other");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->queryText("V"), u"other");
    // Appending an absolute path to a folder replaces the folder, so this name would reach an
    // existing file if it were simply joined on.
    const std::string absolute = (keyFolder("SOFTWARE/Other") / "V").string();
    for (const std::string& valueName : {std::string("../Calder/InstallDir"), std::string(".."), absolute}) {
        EXPECT_EQ(other->queryText(valueName), std::nullopt) << valueName;
    }
}

// What an installer writes, the worker reads; a value written again
// replaces the old one whole, and a removed value is gone.
TEST_F(RegistryTest, AWrittenValueReadsBackAndCanBeRemoved) {
    {
        auto key = RegistryKey::createForWriting(kHive, "SOFTWARE\\Calder\\Deep");
        ASSERT_TRUE(key) << key.reason();
        // The first text is longer than the second, so overwriting without cutting the file would
        // leave the tail of the old text to be read back.
        EXPECT_TRUE(key->setText("InstallDir", u"/opt/calder \u00E4 first, and longer"));
        EXPECT_TRUE(key->setText("InstallDir", u"/opt/calder \u00E4"));
    }
    auto key = RegistryKey::openForReading(kHive, "SOFTWARE\\Calder\\Deep");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->queryText("InstallDir"), u"/opt/calder \u00E4");
    auto writable = RegistryKey::createForWriting(kHive, "SOFTWARE\\Calder\\Deep");
    ASSERT_TRUE(writable) << "an existing key opens for writing";
    EXPECT_TRUE(writable->removeValue("InstallDir"));
    EXPECT_TRUE(writable->removeValue("InstallDir")) << "a missing value is gone already";
    // This key was opened, and had read the value, before the removal; it must look again instead
    // of answering from an earlier read.
    EXPECT_EQ(key->queryText("InstallDir"), std::nullopt);
    EXPECT_FALSE(RegistryKey::createForWriting(kHive, "SOFTWARE\\..\\Calder"));
    EXPECT_FALSE(writable->setText("../Escape", u"x"));
}

}  // namespace
}  // namespace ovra::platform
