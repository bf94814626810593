#pragma once
// The DOM parser with a budget: a configuration file is a few lines of a few
// levels, and a file built to make the parser spend time or memory out of
// proportion to its size (deep nesting, masses of attributes or nodes, one
// small entity expanded into megabytes) is stopped as soon as it goes past
// what any such file needs, as a fatal error would stop it.

#include <xercesc/parsers/XercesDOMParser.hpp>

namespace ovra::xmldetail {

struct DocumentLimits {
    static constexpr int kNesting = 64;                        // levels of elements
    static constexpr XMLSize_t kNodes = 16384;  // elements, comments, instructions, CDATA sections, entity references
    static constexpr XMLSize_t kAttributes = 65536;  // given and defaulted, in the whole document
    // An element joins the tree at a cost that grows with the square of
    // its attributes: the sum of those squares over the document (so at
    // most 1024 attributes to one element, or 16 to each of 4096).
    static constexpr XMLSize_t kAttributePairs = 1024 * 1024;
    static constexpr XMLSize_t kDeclaredAttributes = 256;      // in the document's own DTD
    static constexpr XMLSize_t kCharacters = 4 * 1024 * 1024;  // of text and attribute values, after expansion
};

class BoundedDomParser : public XERCES_CPP_NAMESPACE::XercesDOMParser {
public:
    BoundedDomParser();

    void startElement(const XERCES_CPP_NAMESPACE::XMLElementDecl& decl, const unsigned int urlId,
                      const XMLCh* const prefix, const XERCES_CPP_NAMESPACE::RefVectorOf<XERCES_CPP_NAMESPACE::XMLAttr>& attributes,
                      const XMLSize_t attributeCount, const bool isEmpty, const bool isRoot) override;
    void endElement(const XERCES_CPP_NAMESPACE::XMLElementDecl& decl, const unsigned int urlId, const bool isRoot,
                    const XMLCh* const prefix) override;
    void docCharacters(const XMLCh* const chars, const XMLSize_t length, const bool cdataSection) override;
    void ignorableWhitespace(const XMLCh* const chars, const XMLSize_t length, const bool cdataSection) override;
    void docComment(const XMLCh* const comment) override;
    void docPI(const XMLCh* const target, const XMLCh* const data) override;
    void startEntityReference(const XERCES_CPP_NAMESPACE::XMLEntityDecl& entity) override;
    void attDef(const XERCES_CPP_NAMESPACE::DTDElementDecl& element, const XERCES_CPP_NAMESPACE::DTDAttDef& definition,
                const bool ignoring) override;

private:
    void countNode();
    void countCharacters(XMLSize_t count);
    [[noreturn]] void refuse(const char16_t* what);

    int m_Depth = 0;
    XMLSize_t m_Nodes = 0;
    XMLSize_t m_Attributes = 0;
    XMLSize_t m_AttributePairs = 0;
    XMLSize_t m_DeclaredAttributes = 0;
    XMLSize_t m_Characters = 0;
};

}  // namespace ovra::xmldetail
