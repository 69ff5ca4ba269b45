#pragma once

#include <QString>

#include <gumbo.h>

// The name of a parsed element as markup writes it: SVG names in their camel case,
// unknown tags lower-cased from the source.
QString gumboElementName(const GumboElement& element);
// An attribute name with the prefix of its foreign namespace ("xlink:href").
QString gumboAttributeName(const GumboAttribute& attribute);

// Options for parsing untrusted markup. Gumbo records every parse error with a copy of
// the open elements, so broken markup that leaves many elements open costs memory in the
// square of its length; nothing here reads the errors, so none are recorded.
GumboOptions gumboParseOptions();
