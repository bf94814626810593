#pragma once
// The parent's settings file: the worker reads only its debug flag.

#include <string>

namespace ovra {

// Sets g_IsDebug when Calder/OvraConv/General has IsDebug exactly "true".
// A file that exists but cannot be loaded throws Lumo_XmlException.
void readDebugFlag(std::u16string path);

}  // namespace ovra
