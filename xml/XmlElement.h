#pragma once
// An element wrapper: a node wrapper with attribute access.

#include <cstdint>
#include <string>

#include "xml/XmlNode.h"

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

namespace ovra {

class Lumo_XmlElement : public Lumo_XmlNode {
public:
    explicit Lumo_XmlElement(XERCES_CPP_NAMESPACE::DOMElement* element);

    // The setters and removers throw Lumo_XmlException (kind 0 with the DOM's
    // message) when the DOM refuses, e.g. for an invalid attribute name.
    virtual void setAttributeNS(const std::u16string& namespaceUri, const std::u16string& qualifiedName,
                                const std::u16string& value);
    virtual void setAttribute(const std::u16string& name, const std::u16string& value);
    // Same as setAttribute.
    virtual void setAttributeText(const std::u16string& name, const std::u16string& value);
    // Plain decimal text: a minus sign for negative values, no leading zeros.
    virtual void setAttributeInt(const std::u16string& name, std::int32_t value);

    // The value, owned by the DOM and valid until the attribute changes or the
    // document goes; empty text for an absent attribute; null for an empty wrapper.
    virtual const char16_t* getAttribute(const std::u16string& name) const;
    // The value read as a decimal integer: leading white space, an optional
    // sign, the digits up to the first non-digit; no digits read as 0, values
    // beyond 32 bits as the nearest limit. An absent attribute gives fallback.
    virtual std::int32_t getAttributeInt(const std::u16string& name, std::int32_t fallback) const;
    // The same for a decimal floating-point number (digits, optional decimal
    // point and exponent); no number reads as 0.0.
    virtual double getAttributeDouble(const std::u16string& name, double fallback) const;
    virtual bool hasAttributes() const;
    virtual bool hasAttribute(const std::u16string& name) const;
    // An absent name changes nothing.
    virtual void removeAttribute(const std::u16string& name);
    virtual void removeAllAttributes();

protected:
    XERCES_CPP_NAMESPACE::DOMElement* m_Element;
};

}  // namespace ovra
