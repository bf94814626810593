#pragma once
// Internal to the XML layer: how node and element operations translate the
// failures of the DOM calls they make.

#include <xercesc/dom/DOMException.hpp>

#include "xml/XmlException.h"

namespace ovra::xmldetail {

// Runs body; a DOMException becomes kind 0, anything else kind 3.
template <class Body>
decltype(auto) translateDomFailures(Body&& body) {
    try {
        return body();
    } catch (const XERCES_CPP_NAMESPACE::DOMException& failure) {
        throw Lumo_XmlException(failure);
    } catch (...) {
        throw Lumo_XmlException();
    }
}

}  // namespace ovra::xmldetail
