// Loading files: what loads, what throws, the library's use count, and that a
// file can make the parser open nothing else.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>
#include <type_traits>

#include <xercesc/dom/DOMException.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/ArrayIndexOutOfBoundsException.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include "tests/xml/XmlTestFiles.h"
#include "xml/XmlException.h"

namespace ovra::test {
namespace {

namespace xc = XERCES_CPP_NAMESPACE;

// A throw of this type passes a catch of std::exception by, so code that must handle XML failures
// has to name the type itself. Giving it that base would stop the build here.
static_assert(!std::is_base_of_v<std::exception, Lumo_XmlException>,
              "the worker's standard-exception handler must not catch XML failures");

// The library's global memory manager is set by the first Initialize and reset to null by the
// Terminate that matches it, so the pointer tells whether any use is still open. A use left open
// by an earlier test would show here too.
bool libraryInUse() { return xc::XMLPlatformUtils::fgMemoryManager != nullptr; }

using XmlDocumentTest = XmlFileTest;

// A count of zero gives an empty string.
std::string repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) {
        all += text;
    }
    return all;
}

TEST_F(XmlDocumentTest, FileWithoutGrammarLoadsAndShowsItsRootElement) {
    // Under the always-validate scheme every element here is a validity error.
    auto document = load("<?xml version=\"1.0\"?>\n<!-- settings -->\n<?app hint?>\n"
                         "<Calder><OvraConv><General IsDebug=\"true\"/></OvraConv></Calder>\n");
    auto root = element(*document, u"Calder");
    auto section = element(*root, u"OvraConv");
    auto general = element(*section, u"General");
    EXPECT_EQ(std::u16string(general->getAttribute(u"IsDebug")), u"true");
    // OvraConv exists, but as a child of Calder, so the lookup on the document must look at the
    // root element only and not search deeper. The unique_ptr takes over the returned pointer, so
    // that a wrong non-null result is still freed.
    EXPECT_EQ(std::unique_ptr<Lumo_XmlElement>(document->getChildElement(u"OvraConv")), nullptr);
}

TEST_F(XmlDocumentTest, LoadsByPathWithCharactersBeyondAscii) {
    // The name holds a two-byte, a three-byte and a four-byte UTF-8 sequence; the last one becomes
    // a surrogate pair in UTF-16.
    const std::u16string path = writeXml("Einstellungen \xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80.xml", "<BlkList/>");
    // Finding the euro sign as one UTF-16 unit shows that the name was decoded as UTF-8. Had each
    // byte become its own character, the load below would test some other path.
    ASSERT_NE(path.find(u'\u20AC'), std::u16string::npos);
    Lumo_XmlDocument document;
    document.load(path);
    EXPECT_NE(std::unique_ptr<Lumo_XmlElement>(document.getChildElement(u"BlkList")), nullptr);
}

// A set directory flag wins over content. An empty string and nullptr are different cases: the
// first writes a file of no bytes, the second writes none.
struct UnloadableCase {
    const char* name;
    const char* content;  // nullptr: no file at all
    bool directory;       // the path names a folder
};

// GoogleTest finds this overload through the parameter's type and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const UnloadableCase& c, std::ostream* out) { *out << c.name; }

// The file fixture supplies the folder and the load helpers, the second base the parameter that
// GetParam returns.
class UnloadableFileTest : public XmlFileTest, public ::testing::WithParamInterface<UnloadableCase> {};

TEST_P(UnloadableFileTest, LoadThrowsTheParsersMessage) {
    const UnloadableCase& c = GetParam();
    const std::filesystem::path path = m_Dir.path() / "file.xml";
    if (c.directory) {
        std::filesystem::create_directory(path);
    } else if (c.content != nullptr) {
        writeFile(path, c.content);
    }
    {
        // The block ends the document's life before the last check of the test: a document whose
        // load failed still holds its use of the library and gives it back only in its destructor.
        Lumo_XmlDocument document;
        try {
            document.load(path.u16string());
            FAIL() << "load returned";
        } catch (const Lumo_XmlException& failure) {
            // Which of the two kinds arrives depends on where the load fails, so both are
            // accepted; a DOM failure or an unexpected one is not.
            EXPECT_TRUE(failure.m_Kind == Lumo_XmlException::eSaxFailure ||
                        failure.m_Kind == Lumo_XmlException::eXmlFailure)
                << failure.m_Kind;
            EXPECT_FALSE(failure.m_Message.empty());
            // This is the text of a default-constructed exception (see
            // TranslatesEachLibraryFailure), so meeting it here would mean that the parser's own
            // message was lost.
            EXPECT_NE(failure.m_Message, u"Unexpected Error.");
        }
        // After the failure the document must still answer a lookup, with null, even for
        // UnclosedElement and BadAttributeSyntax, whose text does begin a Calder element.
        EXPECT_EQ(std::unique_ptr<Lumo_XmlElement>(document.getChildElement(u"Calder")), nullptr);
        EXPECT_TRUE(libraryInUse());
    }
    EXPECT_FALSE(libraryInUse()) << "the failed document must end its use of the library";
}

// The lambda makes each case's name the end of its test name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    XmlDocument, UnloadableFileTest,
    ::testing::Values(UnloadableCase{"UnclosedElement", "<Calder><OvraConv></Calder>", false},
                      UnloadableCase{"TextOnly", "not xml at all", false},
                      UnloadableCase{"EmptyFile", "", false},
                      UnloadableCase{"TwoRoots", "<Calder/><Calder/>", false},
                      UnloadableCase{"BadAttributeSyntax", "<Calder IsDebug=true/>", false},
                      UnloadableCase{"UndeclaredEntity", "<Calder>&nothing;</Calder>", false},
                      UnloadableCase{"MissingFile", nullptr, false},
                      UnloadableCase{"Folder", nullptr, true}),
    [](const auto& info) { return std::string(info.param.name); });

// `text` for i = 0 to count - 1, with each % replaced by i.
std::string numbered(const std::string& text, int count) {
    std::string all;
    for (int i = 0; i < count; ++i) {
        std::string one = text;
        // The search goes on from the place just replaced, and digits never contain a %, so each
        // pass removes one % and the loop ends. With a count of 2, " x%" gives " x0 x1".
        for (std::size_t at = one.find('%'); at != std::string::npos; at = one.find('%', at)) {
            one.replace(at, 1, std::to_string(i));
        }
        all += one;
    }
    return all;
}

// The innermost element holds `inside`: a depth of 2 with "x" gives <a><a>x</a></a>. The depth
// counts the root element.
std::string nestedElements(int depth, const std::string& inside = "") {
    return repeated("<a>", depth) + inside + repeated("</a>", depth);
}

// Files far larger, deeper or richer in attributes than a configuration
// file are refused before the parser spends long on them; the limits count
// what the parser sees.
TEST_F(XmlDocumentTest, FilesBeyondTheLimitsOfAConfigurationFileAreRefused) {
    // `refusal` is a part of the expected message, not the whole of it.
    struct Case {
        const char* what;
        std::string content;
        const char16_t* refusal;  // null: the file loads
    };
    // The markup around the x's takes 7 characters on each side, hence the 14. One long comment
    // fills the file with only two nodes, so that no limit but the one on size is near.
    const std::string filler = "<a><!--" + std::string(1024 * 1024 - 14, 'x') + "--></a>";
    // Most limits are tried at the last value that loads and at the first that is refused. The
    // attribute total is 13107 * 5 = 65535 on the b elements plus one or two on the root. Entities
    // and declared defaults count as if written out: 25 + 40 levels make 65, and 825 + 200
    // attributes make 1025. 4 Mi characters are 512 * 8192, so 513 references are the first to
    // pass them. When a limit changes, both sides of its pair have to move.
    const Case cases[] = {
        {"64 levels", nestedElements(64), nullptr},
        {"65 levels", nestedElements(65), u"nest deeper than 64 levels"},
        {"65 levels through an entity",
         "<!DOCTYPE a [<!ENTITY deep \"" + nestedElements(40) + "\">]>" + nestedElements(25, "&deep;"),
         u"nest deeper than 64 levels"},
        {"16384 nodes", "<a>" + repeated("<b/>", 16382) + "<!--c-->" + "</a>", nullptr},
        {"16385 nodes", "<a>" + repeated("<b/>", 16382) + "<!--c--><?p?>" + "</a>", u"more than 16384 nodes"},
        {"16384 nodes, one a CDATA section", "<a><![CDATA[x]]>" + repeated("<b/>", 16382) + "</a>", nullptr},
        {"16385 nodes, two CDATA sections", "<a><![CDATA[x]]>" + repeated("<b/>", 16382) + "<![CDATA[y]]></a>",
         u"more than 16384 nodes"},
        {"65536 attributes, five to an element", "<a z=\"1\">" + repeated("<b v=\"1\" w=\"1\" x=\"1\" y=\"1\" z=\"1\"/>", 13107) + "</a>",
         nullptr},
        {"65537 attributes, five to an element",
         "<a y=\"1\" z=\"1\">" + repeated("<b v=\"1\" w=\"1\" x=\"1\" y=\"1\" z=\"1\"/>", 13107) + "</a>",
         u"more than 65536 attributes"},
        {"1024 attributes on one element", "<a" + numbered(" x%=\"1\"", 1024) + "/>", nullptr},
        {"1025 attributes on one element", "<a" + numbered(" x%=\"1\"", 1025) + "/>",
         u"too many attributes each"},
        {"1025 attributes, 200 of them declared defaults",
         "<!DOCTYPE a [<!ATTLIST a" + numbered(" d% CDATA \"1\"", 200) + ">]><a" + numbered(" x%=\"1\"", 825) +
             "/>",
         u"too many attributes each"},
        {"257 declared attributes", "<!DOCTYPE a [" + numbered("<!ATTLIST e% d CDATA \"1\">", 257) + "]><a/>",
         u"declares more than 256 attributes"},
        {"a small entity expanded past 4 Mi characters",
         "<!DOCTYPE a [<!ENTITY t \"" + std::string(8192, 't') + "\">]><a>" + repeated("&t;", 513) + "</a>",
         u"more than 4 Mi characters"},
        {"1 MiB", filler, nullptr},
        {"1 MiB and one byte", filler + " ", u"larger than 1048576 bytes"},
    };
    // Guards the sum above: if the filler were a byte off, the last two cases would no longer
    // stand on either side of the limit.
    ASSERT_EQ(filler.size(), 1024u * 1024u);
    for (const Case& c : cases) {
        // All cases share one loop, so the trace is what names the failing one in the output.
        SCOPED_TRACE(c.what);
        if (c.refusal == nullptr) {
            EXPECT_NE(load(c.content), nullptr);
            continue;
        }
        try {
            load(c.content);
            // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would return from
            // the test.
            ADD_FAILURE() << "load returned";
        } catch (const Lumo_XmlException& failure) {
            EXPECT_EQ(failure.m_Kind, Lumo_XmlException::eSaxFailure);
            EXPECT_NE(failure.m_Message.find(c.refusal), std::u16string::npos);
        }
    }
}

// A FIFO in place of the file would keep a plain open waiting for a writer.
TEST_F(XmlDocumentTest, AFifoInPlaceOfTheFileFailsWithoutWaiting) {
    const std::filesystem::path path = m_Dir.path() / "fifo.xml";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    Lumo_XmlDocument document;
    // There is no timer here: a load that waited for a writer would hang the test instead of
    // failing it.
    EXPECT_THROW(document.load(path.u16string()), Lumo_XmlException);
}

TEST_F(XmlDocumentTest, DocumentsCountTheirUseOfTheLibrary) {
    // The checks below read a global state, so they mean something only if no use is open at the
    // start.
    ASSERT_FALSE(libraryInUse());
    auto first = load("<a><b/></a>");
    auto second = std::make_unique<Lumo_XmlDocument>();
    second->load(writeXml("second.xml", "<c><d/></c>"));
    {
        // A failed document among live ones must give back exactly its own use. One too many would
        // shut the library down under the two others.
        Lumo_XmlDocument failed;
        EXPECT_THROW(failed.load(writeXml("bad.xml", "<a>")), Lumo_XmlException);
    }
    // Ends the use that was opened first while a later one goes on, so the library's life cannot
    // hang on the first document alone.
    first.reset();
    // The survivor still reads and changes its tree, which allocates from the library.
    auto root = element(*second, u"c");
    root->setAttributeInt(u"n", 7);
    EXPECT_EQ(root->getAttributeInt(u"n", 0), 7);
    EXPECT_EQ(childNames(*root), std::vector<std::u16string>{u"d"});
    // The element goes before its document, so nothing refers to the tree when the last use of the
    // library ends.
    root.reset();
    EXPECT_TRUE(libraryInUse());
    second.reset();
    EXPECT_FALSE(libraryInUse());
}

TEST_F(XmlDocumentTest, SecondLoadIsRefusedAndKeepsTheFirstTree) {
    auto document = load("<a/>");
    try {
        // The second file is well formed, so the refusal can come only from the document being
        // loaded already.
        document->load(writeXml("other.xml", "<b/>"));
        FAIL() << "second load accepted";
    } catch (const Lumo_XmlException& failure) {
        // The kind is neither a parser's nor a DOM one: the refusal does not stem from anything in
        // the file.
        EXPECT_EQ(failure.m_Kind, Lumo_XmlException::eUnexpectedFailure);
    }
    EXPECT_NE(std::unique_ptr<Lumo_XmlElement>(document->getChildElement(u"a")), nullptr);
}

TEST_F(XmlDocumentTest, OwnerDocumentViewOwnsNothing) {
    auto document = load("<a><b/></a>");
    auto root = element(*document, u"a");
    auto child = element(*root, u"b");
    {
        // The caller owns the returned object but not the tree behind it; deleting the view at the
        // end of this block must leave the tree alone.
        std::unique_ptr<Lumo_XmlDocument> view(child->getOwnerDocument());
        ASSERT_NE(view, nullptr);
        EXPECT_NE(std::unique_ptr<Lumo_XmlElement>(view->getChildElement(u"a")), nullptr);
        // A document has no owner document of its own, so asking the view for one gives null.
        EXPECT_EQ(std::unique_ptr<Lumo_XmlDocument>(view->getOwnerDocument()), nullptr);
    }
    // Read after the view is gone, through the root, the child and the first document: had the
    // view freed the tree, these would be reading released memory.
    EXPECT_EQ(childNames(*root), std::vector<std::u16string>{u"b"});
    EXPECT_EQ(child->getLocalName(), u"b");
    EXPECT_EQ(childNames(*document), std::vector<std::u16string>{u"a"});
}

// Each library exception becomes its kind with a copy of its message, which
// outlives the library exception.
TEST(XmlException, TranslatesEachLibraryFailure) {
    // No document is alive in this test to start the library, and the exceptions below need its
    // memory manager and message texts. Terminate at the end is the other half of the pair.
    xc::XMLPlatformUtils::Initialize();
    struct Translated {
        Lumo_XmlException exception;
        std::u16string libraryMessage;
        std::int32_t kind;
    };
    // Declared outside the block, so the translated exceptions are still there when the library's
    // own have been destroyed at its end.
    std::vector<Translated> cases;
    {
        xc::DOMException dom(xc::DOMException::NOT_FOUND_ERR, 0, xc::XMLPlatformUtils::fgMemoryManager);
        cases.push_back({Lumo_XmlException(dom), dom.getMessage(), Lumo_XmlException::eDomFailure});
        const XMLCh text[] = u"expected end of tag 'b'";
        // The 3 and 7 are the line and column. The expected message is the bare text, without the
        // position or the file name.
        xc::SAXParseException sax(text, u"", u"file.xml", 3, 7);
        cases.push_back({Lumo_XmlException(sax), text, Lumo_XmlException::eSaxFailure});
        xc::ArrayIndexOutOfBoundsException xml(__FILE__, __LINE__, xc::XMLExcepts::Vector_BadIndex);
        cases.push_back({Lumo_XmlException(xml), xml.getMessage(), Lumo_XmlException::eXmlFailure});
        cases.push_back({Lumo_XmlException(), u"Unexpected Error.", Lumo_XmlException::eUnexpectedFailure});
    }
    for (const Translated& c : cases) {
        SCOPED_TRACE(c.kind);
        // A copy must carry the message as well, and the check of c.exception below shows that
        // copying left the source as it was.
        const Lumo_XmlException copy(c.exception);
        EXPECT_EQ(copy.m_Kind, c.kind);
        EXPECT_EQ(copy.m_Message, c.libraryMessage);
        EXPECT_EQ(c.exception.m_Message, c.libraryMessage);
        // Two empty strings would compare equal above and prove nothing, so the library must
        // really have supplied a text.
        if (c.kind != Lumo_XmlException::eUnexpectedFailure) {
            EXPECT_FALSE(c.libraryMessage.empty());
        }
    }
    // Whatever the exceptions hold is released while the library is still running, so this has to
    // stay ahead of Terminate.
    cases.clear();
    xc::XMLPlatformUtils::Terminate();
}

// --- Nothing outside the file is opened -------------------------------------

// What an external DTD would change if it were read: a default for IsDebug
// and an entity the document does not otherwise have.
constexpr const char* kExternalDtd =
    "<!ELEMENT Calder ANY>\n<!ATTLIST General IsDebug CDATA \"true\">\n<!ENTITY word \"FROMDTD\">\n";

struct ExternalCase {
    const char* name;
    std::string prolog;  // "DIR" stands for the test folder
};

void PrintTo(const ExternalCase& c, std::ostream* out) { *out << c.name; }

class ExternalReferenceTest : public XmlFileTest, public ::testing::WithParamInterface<ExternalCase> {};

TEST_P(ExternalReferenceTest, IsReadAsEmpty) {
    writeFile(m_Dir.path() / "ext.dtd", kExternalDtd);
    writeFile(m_Dir.path() / "secret.txt", "SECRET");
    std::string prolog = GetParam().prolog;
    for (std::size_t at; (at = prolog.find("DIR")) != std::string::npos;) {
        prolog.replace(at, 3, m_Dir.str());
    }
    auto document = load(prolog + "\n<Calder><General/></Calder>\n");
    auto root = element(*document, u"Calder");
    auto general = element(*root, u"General");
    // General is written without the attribute, so it could come only from the default declared in
    // ext.dtd. That the load succeeded shows that the reference is skipped and not treated as an
    // error.
    EXPECT_FALSE(general->hasAttribute(u"IsDebug"));
}

// Each case reaches the same ext.dtd by another route: four as the external subset under different
// identifiers, the last as a parameter entity used inside the internal subset.
INSTANTIATE_TEST_SUITE_P(
    XmlDocument, ExternalReferenceTest,
    ::testing::Values(
        ExternalCase{"RelativeSystemId", "<!DOCTYPE Calder SYSTEM \"ext.dtd\">"},
        ExternalCase{"AbsoluteSystemId", "<!DOCTYPE Calder SYSTEM \"DIR/ext.dtd\">"},
        ExternalCase{"FileUrl", "<!DOCTYPE Calder SYSTEM \"file://DIR/ext.dtd\">"},
        ExternalCase{"PublicId", "<!DOCTYPE Calder PUBLIC \"-//Calder//Settings//EN\" \"ext.dtd\">"},
        ExternalCase{"ParameterEntity", "<!DOCTYPE Calder [<!ENTITY % ext SYSTEM \"ext.dtd\"> %ext;]>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(XmlDocumentTest, ExternalGeneralEntityIsReadAsEmpty) {
    writeFile(m_Dir.path() / "secret.txt", "SECRET");
    auto document = load("<!DOCTYPE Calder [<!ENTITY secret SYSTEM \"secret.txt\">]>\n"
                         "<Calder><General>[&secret;]</General></Calder>\n");
    auto general = element(*element(*document, u"Calder"), u"General");
    // The brackets show that the text around the reference survives while the entity adds nothing;
    // had the file been read, this would be "[SECRET]".
    EXPECT_EQ(std::u16string(domNodeOf(*general)->getTextContent()), u"[]");
}

// Proves the DTD is never even opened: a FIFO can be opened for writing without
// blocking only while someone holds it open for reading.
TEST_F(XmlDocumentTest, ExternalDtdIsNeverOpened) {
    const std::string fifo = (m_Dir.path() / "ext.dtd").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Both flags are shared between the probe thread and the test, hence atomic.
    std::atomic<bool> stop{false};
    std::atomic<bool> opened{false};
    std::thread probe([&] {
        while (!stop) {
            // With O_NONBLOCK, opening a FIFO for writing fails at once while nobody reads it. If
            // the parser did open it, this open would succeed and release the parser from its
            // wait, so the test would fail and not hang.
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                opened = true;
                ::close(fd);  // the reader sees an empty file and goes on
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The exception is kept until the probe has been joined: leaving the test with a running
    // std::thread object would terminate the whole program.
    std::exception_ptr failure;
    try {
        load("<!DOCTYPE Calder SYSTEM \"ext.dtd\">\n<Calder/>\n");
    } catch (...) {
        failure = std::current_exception();
    }
    stop = true;
    probe.join();
    EXPECT_FALSE(opened);
    EXPECT_EQ(failure, nullptr);
}

// A listening socket that counts the connections made to it.
class LocalListener {
public:
    // Non-blocking, so that the accept in wasConnected returns at once when no connection is
    // waiting.
    LocalListener() : m_Fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port stays 0, which makes the kernel pick a free one; getsockname then writes the
        // real address, and with it the port, back into the same struct.
        socklen_t length = sizeof address;
        if (m_Fd < 0 || ::bind(m_Fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_Fd, 8) != 0 || ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            // FAIL contains a return statement that a constructor cannot use, so the failure is
            // only recorded here.
            ADD_FAILURE() << "cannot listen on the loopback interface";
        }
        m_Port = ntohs(address.sin_port);
    }
    ~LocalListener() { ::close(m_Fd); }
    std::string url(const char* file) const { return "http://127.0.0.1:" + std::to_string(m_Port) + "/" + file; }
    // The kernel completes a connection before anyone accepts it.
    bool wasConnected() const {
        // Takes one waiting connection off the queue, so a second call reports the next one and
        // not the same again.
        const int peer = ::accept4(m_Fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer >= 0) {
            ::close(peer);
        }
        return peer >= 0;
    }

private:
    int m_Fd;
    unsigned short m_Port = 0;
};

TEST_F(XmlDocumentTest, UrlsInTheFileAreNeverFetched) {
    // Nothing accepts during the load; a connection made by the parser would stay in the
    // listener's queue until the check at the end.
    LocalListener server;
    // Five ways to name a remote file in one document: the external subset, a parameter entity, a
    // general entity, a schema location and an XInclude element.
    auto document = load("<!DOCTYPE Calder SYSTEM \"" + server.url("settings.dtd") + "\" [\n" +
                         "  <!ENTITY % more SYSTEM \"" + server.url("more.dtd") + "\"> %more;\n" +
                         "  <!ENTITY remote SYSTEM \"" + server.url("remote.txt") + "\">\n]>\n" +
                         "<Calder xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
                         "        xsi:noNamespaceSchemaLocation=\"" + server.url("settings.xsd") + "\">\n"
                         "  <General>&remote;</General>\n"
                         "  <xi:include xmlns:xi=\"http://www.w3.org/2001/XInclude\" href=\"" +
                         server.url("part.xml") + "\"/>\n</Calder>\n");
    EXPECT_NE(std::unique_ptr<Lumo_XmlElement>(document->getChildElement(u"Calder")), nullptr);
    EXPECT_FALSE(server.wasConnected());
}

struct EntityCase {
    const char* name;
    std::string content;
    bool loads;
};

// Ten levels of ten references each: 10^10 expansions if nothing stops it.
std::string expansionBomb() {
    // The text stays under 1 KB, so the limit on the file's size does not catch it. lol1 stands
    // for 10 times "lol", lol2 for 100 times, and lol10 for 10^10 times, about 3 * 10^10
    // characters.
    std::string dtd = "<!DOCTYPE lolz [\n<!ENTITY lol0 \"lol\">\n";
    for (int level = 1; level <= 10; ++level) {
        dtd += "<!ENTITY lol" + std::to_string(level) + " \"" + repeated("&lol" + std::to_string(level - 1) + ";", 10) +
               "\">\n";
    }
    return dtd + "]>\n<lolz>&lol10;</lolz>\n";
}

void PrintTo(const EntityCase& c, std::ostream* out) { *out << c.name; }

class EntityExpansionTest : public XmlFileTest, public ::testing::WithParamInterface<EntityCase> {};

TEST_P(EntityExpansionTest, IsLimited) {
    const EntityCase& c = GetParam();
    if (c.loads) {
        EXPECT_NE(load(c.content), nullptr);
        return;
    }
    try {
        load(c.content);
        FAIL() << "load returned";
    } catch (const Lumo_XmlException& failure) {
        EXPECT_EQ(failure.m_Kind, Lumo_XmlException::eSaxFailure);
        // Other limits are refused with the same kind, so only the message shows that it was the
        // count of expansions that stopped the file.
        EXPECT_NE(failure.m_Message.find(u"entity expansions"), std::u16string::npos);
    }
}

// The second case has 9000 references in the attribute and 5000 in the text, all predefined
// entities or character references, and must load: only entities that the file declares count. The
// third shows that a modest use of those is still allowed.
INSTANTIATE_TEST_SUITE_P(
    XmlDocument, EntityExpansionTest,
    ::testing::Values(EntityCase{"ExpansionBomb", expansionBomb(), false},
                      EntityCase{"PredefinedEntitiesDoNotCount",
                                 "<a b=\"" + repeated("&amp;&lt;&#65;", 3000) + "\">" + repeated("&gt;", 5000) + "</a>",
                                 true},
                      EntityCase{"FewInternalEntities",
                                 "<!DOCTYPE a [<!ENTITY e \"x\">]><a>" + repeated("&e;", 50) + "</a>", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ovra::test
