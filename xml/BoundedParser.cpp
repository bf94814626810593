/*
 * Counts what the scanner reports while it builds a DOM tree, and breaks off the parse once a
 * running total passes its limit in DocumentLimits. The scanner events overridden here charge
 * their cost first and only then go on to the Xerces base class, so the item that exceeds a limit
 * is never added. Nodes, attributes and characters are totals for the whole parse and nothing
 * resets them, so a parser object serves one document.
 */
#include "xml/BoundedParser.h"

#include <xercesc/framework/XMLAttr.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/validators/DTD/DTDAttDef.hpp>
#include <xercesc/validators/DTD/DTDElementDecl.hpp>

#include <string>

namespace ovra::xmldetail {

namespace xc = XERCES_CPP_NAMESPACE;

BoundedDomParser::BoundedDomParser() : xc::XercesDOMParser(nullptr, xc::XMLPlatformUtils::fgMemoryManager, nullptr) {}

void BoundedDomParser::startElement(const xc::XMLElementDecl& decl, const unsigned int urlId, const XMLCh* const prefix,
                                    const xc::RefVectorOf<xc::XMLAttr>& attributes, const XMLSize_t attributeCount,
                                    const bool isEmpty, const bool isRoot) {
    if (++m_Depth > DocumentLimits::kNesting) {
        refuse(u"elements nest deeper than 64 levels");
    }
    countNode();
    // Checked before the element joins the tree.
    m_Attributes += attributeCount;
    if (m_Attributes > DocumentLimits::kAttributes) {
        refuse(u"the document has more than 65536 attributes");
    }
    // Squares are summed per element: one element with 1024 attributes gives 1048576, exactly the
    // limit, and passes; 1025 give 1050625 and are refused, though far below the plain attribute
    // limit.
    m_AttributePairs += attributeCount * attributeCount;
    if (m_AttributePairs > DocumentLimits::kAttributePairs) {
        refuse(u"the document's elements have too many attributes each");
    }
    // Attribute values share one character budget with text, so a long value cannot escape the
    // limit by sitting in an attribute.
    for (XMLSize_t i = 0; i < attributeCount; ++i) {
        countCharacters(xc::XMLString::stringLen(attributes.elementAt(i)->getValue()));
    }
    xc::XercesDOMParser::startElement(decl, urlId, prefix, attributes, attributeCount, isEmpty, isRoot);
    if (isEmpty) {
        --m_Depth;  // no end event follows
    }
}

void BoundedDomParser::endElement(const xc::XMLElementDecl& decl, const unsigned int urlId, const bool isRoot,
                                  const XMLCh* const prefix) {
    xc::XercesDOMParser::endElement(decl, urlId, isRoot, prefix);
    --m_Depth;
}

void BoundedDomParser::docCharacters(const XMLCh* const chars, const XMLSize_t length, const bool cdataSection) {
    // Plain text is charged by length only, since it may arrive in several pieces. A CDATA section
    // also costs a node, so many empty ones still reach a limit.
    if (cdataSection) {
        countNode();
    }
    // Expanded entity text is charged at each use: 1000 characters referenced five times cost
    // 5000.
    countCharacters(length);
    xc::XercesDOMParser::docCharacters(chars, length, cdataSection);
}

void BoundedDomParser::ignorableWhitespace(const XMLCh* const chars, const XMLSize_t length, const bool cdataSection) {
    countCharacters(length);
    xc::XercesDOMParser::ignorableWhitespace(chars, length, cdataSection);
}

void BoundedDomParser::docComment(const XMLCh* const comment) {
    countNode();
    countCharacters(xc::XMLString::stringLen(comment));
    xc::XercesDOMParser::docComment(comment);
}

void BoundedDomParser::docPI(const XMLCh* const target, const XMLCh* const data) {
    countNode();
    // The target's length is not charged; an instruction without data costs just its node.
    countCharacters(xc::XMLString::stringLen(data));
    xc::XercesDOMParser::docPI(target, data);
}

void BoundedDomParser::startEntityReference(const xc::XMLEntityDecl& entity) {
    // The reference itself costs a node, even if its entity expands to nothing.
    countNode();
    xc::XercesDOMParser::startEntityReference(entity);
}

// Defaults declared in the document's own DTD are given to every element
// they name, and declaring many costs the parser time that grows with the
// square of their number.
void BoundedDomParser::attDef(const xc::DTDElementDecl& element, const xc::DTDAttDef& definition, const bool ignoring) {
    // Counts each declaration reported, whatever `ignoring` says; the 256th passes and the 257th
    // is refused.
    if (++m_DeclaredAttributes > DocumentLimits::kDeclaredAttributes) {
        refuse(u"the document declares more than 256 attributes");
    }
    xc::XercesDOMParser::attDef(element, definition, ignoring);
}

void BoundedDomParser::countNode() {
    if (++m_Nodes > DocumentLimits::kNodes) {
        refuse(u"the document has more than 16384 nodes");
    }
}

void BoundedDomParser::countCharacters(XMLSize_t count) {
    m_Characters += count;
    if (m_Characters > DocumentLimits::kCharacters) {
        refuse(u"the document holds more than 4 Mi characters of text");
    }
}

void BoundedDomParser::refuse(const char16_t* what) {
    // Thrown directly, without the error handler, as the type a fatal error carries, so load's
    // SAXException handler catches it. The locator adds the position reached in the document.
    throw xc::SAXParseException(what, *getScanner()->getLocator());
}

}  // namespace ovra::xmldetail
