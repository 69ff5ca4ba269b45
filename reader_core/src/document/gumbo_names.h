#pragma once

#include <QString>

#include <gumbo.h>

// The name of a parsed element as markup writes it: SVG names in their camel case,
// unknown tags lower-cased from the source.
QString gumboElementName(const GumboElement& element);
// An attribute name with the prefix of its foreign namespace ("xlink:href").
QString gumboAttributeName(const GumboAttribute& attribute);
