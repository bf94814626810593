/*
 * Turns failures raised by Xerces into a single exception type that owns its message text. Each
 * converting constructor copies the text while the library's exception is still alive and sets the
 * kind, so a handler can tell the sources apart after the original is gone.
 */
#include "xml/XmlException.h"

#include <xercesc/dom/DOMException.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/util/XMLException.hpp>

namespace ovra {

namespace {

// The library's message text lives only as long as its exception; copy it out.
std::u16string copyMessage(const XMLCh* message) { return message != nullptr ? std::u16string(message) : std::u16string(); }

}  // namespace

// No library exception is at hand here, so the text is fixed.
Lumo_XmlException::Lumo_XmlException() : m_Message(u"Unexpected Error."), m_Kind(eUnexpectedFailure) {}

Lumo_XmlException::Lumo_XmlException(const XERCES_CPP_NAMESPACE::DOMException& failure)
    : m_Message(copyMessage(failure.getMessage())), m_Kind(eDomFailure) {}

Lumo_XmlException::Lumo_XmlException(const XERCES_CPP_NAMESPACE::SAXException& failure)
    : m_Message(copyMessage(failure.getMessage())), m_Kind(eSaxFailure) {}

Lumo_XmlException::Lumo_XmlException(const XERCES_CPP_NAMESPACE::XMLException& failure)
    : m_Message(copyMessage(failure.getMessage())), m_Kind(eXmlFailure) {}

Lumo_XmlException::~Lumo_XmlException() = default;

}  // namespace ovra
