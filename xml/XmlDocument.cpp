#include "xml/XmlDocument.h"

#include <string>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>

#include "platform/File.h"
#include "platform/Paths.h"
#include "xml/BoundedParser.h"
#include "xml/XmlException.h"

namespace ovra {

namespace xc = XERCES_CPP_NAMESPACE;

namespace {

// The configuration files declare no entities of their own. A thousand
// expansions is far more than a hand-written file needs and far less than an
// expansion bomb needs to exhaust memory.
constexpr XMLSize_t kEntityExpansionLimit = 1000;

// A configuration file is a few lines; a file larger than this is refused
// before the parser reads it.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;

// Reads the file the way every configuration file is read: only a regular
// file, never through a link at its last component, never waiting in the
// open, and no larger than the limit. Failures read like the parser's own
// failure to open a document.
std::string readDocumentBytes(const std::u16string& path) {
    const platform::FileContent content = platform::readRegularFile(platform::toUtf8(path), kMaxFileBytes);
    if (content.outcome != platform::FileContent::eRead) {
        const std::u16string message = u"unable to read document '" + path + u"': " + platform::toUtf16(content.reason);
        throw xc::SAXException(message.c_str());
    }
    return content.bytes;
}

// Stops the parse at the first fatal error (a file that is not well-formed or
// cannot be opened), so that load throws instead of handing out a partial tree.
// Validity errors are expected: under the always-validate scheme a file without
// a DTD or schema reports one for every element, and they must not stop the load.
class FatalErrorsOnly : public xc::ErrorHandler {
public:
    void warning(const xc::SAXParseException&) override {}
    void error(const xc::SAXParseException&) override {}
    void fatalError(const xc::SAXParseException& failure) override { throw failure; }
    void resetErrors() override {}
};

// A configuration file must not make the worker open another file or a URL:
// every external DTD, external entity or schema it names reads as empty.
// Besides keeping the parser off the network, this keeps it out of the
// external-DTD scanning code, which has known memory-safety faults.
class NothingExternal : public xc::XMLEntityResolver {
public:
    xc::InputSource* resolveEntity(xc::XMLResourceIdentifier* resource) override {
        static const XMLByte kNothing[1] = {0};
        return new xc::MemBufInputSource(kNothing, 0, resource->getSystemId(), false);
    }
};

}  // namespace

struct Lumo_XmlDocument::ParserGuards {
    FatalErrorsOnly errors;
    NothingExternal resolver;
    xc::SecurityManager limits;

    explicit ParserGuards(xc::XercesDOMParser& parser) {
        limits.setEntityExpansionLimit(kEntityExpansionLimit);
        parser.setErrorHandler(&errors);
        parser.setXMLEntityResolver(&resolver);
        // Should the resolver ever give nothing back, the parser still must
        // not go and fetch the resource itself.
        parser.setDisableDefaultEntityResolution(true);
        parser.setSecurityManager(&limits);
    }
};

Lumo_XmlDocument::Lumo_XmlDocument()
    : Lumo_XmlNode(nullptr), m_Document(nullptr), m_Parser(nullptr), m_UsesLibrary(false) {}

Lumo_XmlDocument::Lumo_XmlDocument(xc::DOMDocument* borrowed)
    : Lumo_XmlNode(borrowed), m_Document(borrowed), m_Parser(nullptr), m_UsesLibrary(false) {}

Lumo_XmlDocument::~Lumo_XmlDocument() {
    if (!m_UsesLibrary) {
        return;
    }
    // The parser still owns the parsed document and frees it with itself.
    delete m_Parser;
    m_Parser = nullptr;
    m_Document = nullptr;
    m_Node = nullptr;
    m_Guards.reset();
    // The library counts its initialisations: other documents stay usable.
    xc::XMLPlatformUtils::Terminate();
}

void Lumo_XmlDocument::load(const std::u16string& path) {
    if (m_UsesLibrary || m_Node != nullptr) {
        throw Lumo_XmlException();
    }
    try {
        xc::XMLPlatformUtils::Initialize();
        m_UsesLibrary = true;

        m_Parser = new xmldetail::BoundedDomParser();
        m_Parser->setValidationScheme(xc::AbstractDOMParser::Val_Always);
        m_Parser->setDoNamespaces(true);
        m_Guards = std::make_unique<ParserGuards>(*m_Parser);

        const std::string bytes = readDocumentBytes(path);
        const xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(),
                                           path.c_str());
        m_Parser->parse(source);

        if (xc::DOMDocument* parsed = m_Parser->getDocument()) {
            m_Document = parsed;
            m_Node = parsed;
        }
    } catch (const xc::DOMException& failure) {
        throw Lumo_XmlException(failure);
    } catch (const xc::SAXException& failure) {
        throw Lumo_XmlException(failure);
    } catch (const xc::XMLException& failure) {
        throw Lumo_XmlException(failure);
    } catch (...) {
        throw Lumo_XmlException();
    }
}

}  // namespace ovra
