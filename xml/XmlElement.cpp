/*
 * Reads and writes the attributes of one DOM element as text or numbers. A wrapper may hold a null
 * element: writes and removals then do nothing, and reads report no attribute or give the caller's
 * fallback. The changing operations run inside translateDomFailures, so their failures reach
 * callers as Lumo_XmlException, while the reading ones call the DOM directly.
 */
#include "xml/XmlElement.h"

#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>

#include <vector>

#include "text/DecimalText.h"
#include "xml/DomFailures.h"

namespace ovra {

using xmldetail::translateDomFailures;

Lumo_XmlElement::Lumo_XmlElement(XERCES_CPP_NAMESPACE::DOMElement* element)
    : Lumo_XmlNode(element), m_Element(element) {}

void Lumo_XmlElement::setAttributeNS(const std::u16string& namespaceUri, const std::u16string& qualifiedName,
                                     const std::u16string& value) {
    // A DOM refusal, such as a malformed qualified name, leaves here as kind 0; anything else
    // thrown inside becomes kind 3.
    translateDomFailures([&] {
        if (m_Element != nullptr) {
            m_Element->setAttributeNS(namespaceUri.c_str(), qualifiedName.c_str(), value.c_str());
        }
    });
}

void Lumo_XmlElement::setAttribute(const std::u16string& name, const std::u16string& value) {
    translateDomFailures([&] {
        if (m_Element != nullptr) {
            m_Element->setAttribute(name.c_str(), value.c_str());
        }
    });
}

void Lumo_XmlElement::setAttributeText(const std::u16string& name, const std::u16string& value) {
    translateDomFailures([&] {
        if (m_Element != nullptr) {
            // The same DOM call as in setAttribute, so a change to how text is stored belongs in
            // both.
            m_Element->setAttribute(name.c_str(), value.c_str());
        }
    });
}

void Lumo_XmlElement::setAttributeInt(const std::u16string& name, std::int32_t value) {
    translateDomFailures([&] {
        if (m_Element != nullptr) {
            m_Element->setAttribute(name.c_str(), text::writeDecimalInt32(value).c_str());
        }
    });
}

// The DOM returns an empty string for an absent attribute, so null means only that there is no
// element. Use hasAttribute to tell absent from empty. The text belongs to the DOM and must not be
// freed.
const char16_t* Lumo_XmlElement::getAttribute(const std::u16string& name) const {
    return m_Element != nullptr ? m_Element->getAttribute(name.c_str()) : nullptr;
}

std::int32_t Lumo_XmlElement::getAttributeInt(const std::u16string& name, std::int32_t fallback) const {
    // Asked first because an absent attribute would otherwise read as empty text and reach the
    // number conversion. The fallback stands for absence, not for bad text: with fallback 7 a
    // missing attribute gives 7, but a present, empty one is converted.
    if (!hasAttribute(name)) {
        return fallback;
    }
    const char16_t* text = getAttribute(name);
    return text != nullptr ? text::readDecimalInt32(text) : fallback;
}

double Lumo_XmlElement::getAttributeDouble(const std::u16string& name, double fallback) const {
    if (!hasAttribute(name)) {
        return fallback;
    }
    const char16_t* text = getAttribute(name);
    return text != nullptr ? text::readDecimalDouble(text) : fallback;
}

bool Lumo_XmlElement::hasAttributes() const { return m_Element != nullptr && m_Element->hasAttributes(); }

// An attribute supplied by a DTD default counts as present.
bool Lumo_XmlElement::hasAttribute(const std::u16string& name) const {
    return m_Element != nullptr && m_Element->hasAttribute(name.c_str());
}

void Lumo_XmlElement::removeAttribute(const std::u16string& name) {
    translateDomFailures([&] {
        if (m_Element != nullptr) {
            m_Element->removeAttribute(name.c_str());
        }
    });
}

void Lumo_XmlElement::removeAllAttributes() {
    translateDomFailures([&] {
        if (m_Element == nullptr) {
            return;
        }
        // The map is live and shrinks with every removal. Each name present at
        // the start is removed once: an attribute with a DTD default comes back
        // as its default, and removing it again would never end.
        XERCES_CPP_NAMESPACE::DOMNamedNodeMap* attributes = m_Element->getAttributes();
        // Names are copied before anything is removed. Removing by index from a, b, c would take
        // a, shift b to 0, then take c at 1 and leave b behind.
        std::vector<std::u16string> names;
        for (XMLSize_t i = 0; i < attributes->getLength(); ++i) {
            names.emplace_back(attributes->item(i)->getNodeName());
        }
        for (const std::u16string& name : names) {
            m_Element->removeAttribute(name.c_str());
        }
    });
}

}  // namespace ovra
