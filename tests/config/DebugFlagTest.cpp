// The debug flag: Calder/OvraConv/General, attribute IsDebug exactly "true".

#include <gtest/gtest.h>

#include "config/ConfigPaths.h"
#include "config/InstallDir.h"
#include "config/Settings.h"
#include "diagnostics/Log.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "tests/config/ConfigFileTest.h"
#include "xml/XmlException.h"

namespace ovra::test {
namespace {

// Clears the process-wide flag around each test. readDebugFlag can turn it on but not off, so a
// value left by one test would otherwise decide the next, or start logging in unrelated tests.
class DebugFlagTest : public ConfigFileTest {
protected:
    void SetUp() override { g_IsDebug = false; }
    void TearDown() override { g_IsDebug = false; }
};

// Puts an XML declaration naming UTF-8 before the markup. The inner text is not escaped, so a case
// can pass any markup, a DOCTYPE included.
std::string settings(const std::string& inner) { return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + inner + "\n"; }

// The same text as UTF-16, little-endian with a byte order mark (ASCII text only).
std::string utf16(const std::string& ascii) {
    // The byte order mark comes first; the text built here has no XML declaration, so the mark is
    // what tells the parser the encoding.
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) {
        bytes += c;
        // The zero is the high byte of each unit: 'C' becomes 43 00. It is appended as a
        // character, because appending the literal "\0" would add nothing.
        bytes += '\0';
    }
    return bytes;
}

// Builds a complete settings file around one IsDebug value. The sibling elements and the second
// attribute make the reader step over content that is not its own. The value goes in unescaped, so
// "&#116;rue" reaches the parser as a character reference and is compared only after it has become
// "true".
std::string withIsDebug(const std::string& value) {
    return settings("<Calder><Other/><OvraConv><Log Level=\"3\"/><General IsDebug=\"" + value +
                    "\" Other=\"1\"/></OvraConv></Calder>");
}

// Each row is a whole file and the flag expected after reading it from a cleared state. The first
// rows vary the value, the next ones the place of the element, and the last ones the namespaces,
// the document type and the encoding. The search does not go back: with an empty first OvraConv, a
// second one holding IsDebug="true" is not looked at, and the same goes for a second General.
TEST_F(DebugFlagTest, OnlyTheExactTextTrueInTheRightPlaceTurnsLoggingOn) {
    const struct {
        const char* what;
        std::string content;
        bool on;
    } cases[] = {
        {"true", withIsDebug("true"), true},
        {"True", withIsDebug("True"), false},
        {"TRUE", withIsDebug("TRUE"), false},
        {"false", withIsDebug("false"), false},
        {"1", withIsDebug("1"), false},
        {"yes", withIsDebug("yes"), false},
        {"empty", withIsDebug(""), false},
        {"leading blank", withIsDebug(" true"), false},
        {"trailing blank", withIsDebug("true "), false},
        {"longer", withIsDebug("truely"), false},
        {"character reference spelling", withIsDebug("&#116;rue"), true},
        {"no IsDebug", settings("<Calder><OvraConv><General isdebug=\"true\"/></OvraConv></Calder>"), false},
        {"General directly under the root", settings("<Calder><General IsDebug=\"true\"/></Calder>"), false},
        {"General below another element of OvraConv",
         settings("<Calder><OvraConv><Group><General IsDebug=\"true\"/></Group></OvraConv></Calder>"), false},
        {"only the first OvraConv is searched",
         settings("<Calder><OvraConv/><OvraConv><General IsDebug=\"true\"/></OvraConv></Calder>"), false},
        {"only the first General is examined",
         settings("<Calder><OvraConv><General/><General IsDebug=\"true\"/></OvraConv></Calder>"), false},
        {"root of another name", settings("<Settings><OvraConv><General IsDebug=\"true\"/></OvraConv></Settings>"),
         false},
        {"root name in other case", settings("<calder><OvraConv><General IsDebug=\"true\"/></OvraConv></calder>"),
         false},
        {"prefixed root", settings("<c:Calder xmlns:c=\"urn:c\"><OvraConv><General IsDebug=\"true\"/></OvraConv></c:Calder>"),
         false},
        {"default namespace leaves the names as they are",
         settings("<Calder xmlns=\"urn:calder\"><OvraConv><General IsDebug=\"true\"/></OvraConv></Calder>"), true},
        {"DOCTYPE and schema references are ignored",
         settings("<!DOCTYPE Calder SYSTEM \"CDR_Setting.dtd\">\n"
                  "<Calder xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                  "xsi:noNamespaceSchemaLocation=\"CDR_Setting.xsd\">"
                  "<OvraConv><General IsDebug=\"true\"/></OvraConv></Calder>"),
         true},
        {"UTF-16 file", utf16("<Calder><OvraConv><General IsDebug=\"true\"/></OvraConv></Calder>"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a row that turns the flag on would leave it on for the rows after it, and
        // those expecting false would fail.
        g_IsDebug = false;
        readDebugFlag(writeConfig(c.content));
        EXPECT_EQ(g_IsDebug, c.on);
    }
}

// Starts with the flag on, as if something else had set it: neither a file saying "false" nor a
// missing file may clear it.
TEST_F(DebugFlagTest, NeverTurnsLoggingOff) {
    g_IsDebug = true;
    readDebugFlag(writeConfig(withIsDebug("false")));
    EXPECT_TRUE(g_IsDebug);
    readDebugFlag(missingFile());
    EXPECT_TRUE(g_IsDebug);
}

// An absent file is an ordinary case and leaves the flag alone, while a malformed one is reported
// by an exception.
TEST_F(DebugFlagTest, MissingFileIsSkippedAndBrokenFileThrows) {
    EXPECT_NO_THROW(readDebugFlag(missingFile()));
    EXPECT_FALSE(g_IsDebug);
    // General is opened but not closed, so the end tag of OvraConv does not match. The flag must
    // stay off although IsDebug="true" stands before the error: a broken file has no partial
    // effect.
    EXPECT_THROW(readDebugFlag(writeConfig("<Calder><OvraConv><General IsDebug=\"true\"></OvraConv></Calder>")),
                 Lumo_XmlException);
    EXPECT_FALSE(g_IsDebug);
}

// The way start-up finds the file: registry, install directory, settings path.
TEST_F(DebugFlagTest, SettingsFileBelowTheInstallDirectoryFromTheRegistry) {
    // The folder name holds a two-byte and a three-byte UTF-8 sequence, so the path must survive
    // every conversion between narrow and wide text. u8path reads the bytes as UTF-8 whatever the
    // system's narrow encoding is.
    const std::filesystem::path install = m_Dir.path() / "Programme" / std::filesystem::u8path("Calder \xC3\x9C\xE2\x82\xAC");
    writeFile(install / "Setting" / "CDR_Setting.xml", withIsDebug("true"));
    // Set before the key is created, so that the write below and the later read by getInstallDir
    // see the same registry root.
    ScopedEnv registry("OVRACONV_REGISTRY_ROOT", (m_Dir.path() / "registry").string());
    auto key = platform::RegistryKey::createForWriting("HKEY_LOCAL_MACHINE", "SOFTWARE\\Calder");
    // The remaining checks depend on the stored value, so the test stops here if the key cannot be
    // made.
    ASSERT_TRUE(key) << key.reason();
    ASSERT_TRUE(key->setText("InstallDir", install.u16string()));

    const std::u16string installDir = getInstallDir();
    EXPECT_EQ(installDir, install.u16string());
    const std::u16string path = settingsFilePath(installDir);
    const std::u16string separator(1, static_cast<char16_t>(platform::kPathSeparator));
    // Two separators are expected after the install directory: the settings path is joined as
    // plain text, not normalised. The file was written through a path with one separator, and the
    // read below shows that the doubled form reaches the same file.
    EXPECT_EQ(path, install.u16string() + separator + separator + u"Setting" + separator + u"CDR_Setting.xml");
    readDebugFlag(path);
    EXPECT_TRUE(g_IsDebug);
}

}  // namespace
}  // namespace ovra::test
