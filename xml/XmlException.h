#pragma once
// The one exception type of the XML layer: every failure of the parser or of
// the DOM that escapes a layer operation is translated into it.

#include <cstdint>
#include <string>

#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMException;
class SAXException;
class XMLException;
XERCES_CPP_NAMESPACE_END

namespace ovra {

// Deliberately not derived from std::exception, so that a handler for standard
// exceptions does not catch it. Thrown by value; owns its copy of the message.
class Lumo_XmlException {
public:
    enum EXmlFailureKind : std::int32_t {
        eDomFailure = 0,         // a DOM operation was refused
        eSaxFailure = 1,         // SAX and parse exceptions: malformed or unreadable files
        eXmlFailure = 2,         // parser and platform failures
        eUnexpectedFailure = 3,  // anything else (out of memory, say)
    };

    // Kind 3, message "Unexpected Error.".
    Lumo_XmlException();
    explicit Lumo_XmlException(const XERCES_CPP_NAMESPACE::DOMException& failure);
    explicit Lumo_XmlException(const XERCES_CPP_NAMESPACE::SAXException& failure);
    explicit Lumo_XmlException(const XERCES_CPP_NAMESPACE::XMLException& failure);
    Lumo_XmlException(const Lumo_XmlException&) = default;
    Lumo_XmlException& operator=(const Lumo_XmlException&) = default;
    virtual ~Lumo_XmlException();

    std::u16string m_Message;  // the library's message text; empty when it had none
    std::int32_t m_Kind;       // an EXmlFailureKind
};

}  // namespace ovra
