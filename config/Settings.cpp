#include "config/Settings.h"

#include <memory>
#include <string_view>

#include "config/ConfigFile.h"
#include "diagnostics/Log.h"
#include "xml/XmlDocument.h"
#include "xml/XmlElement.h"

namespace ovra {

void readDebugFlag(std::u16string path) {
    if (!isConfigFileToRead(path)) {
        return;
    }
    // Declared first, so every wrapper below is deleted before the document.
    Lumo_XmlDocument document;
    document.load(path);

    // Only the first child of each name is examined: a later OvraConv is not
    // searched when the first one has no General.
    const std::unique_ptr<Lumo_XmlElement> root(document.getChildElement(u"Calder"));
    if (root == nullptr) {
        return;
    }
    const std::unique_ptr<Lumo_XmlElement> section(root->getChildElement(u"OvraConv"));
    if (section == nullptr) {
        return;
    }
    const std::unique_ptr<Lumo_XmlElement> general(section->getChildElement(u"General"));
    if (general == nullptr || !general->hasAttribute(u"IsDebug")) {
        return;
    }
    // Exactly "true": no other spelling, no blanks. The flag is never cleared here.
    const char16_t* value = general->getAttribute(u"IsDebug");
    if (value != nullptr && std::u16string_view(value) == u"true") {
        g_IsDebug = true;
    }
}

}  // namespace ovra
