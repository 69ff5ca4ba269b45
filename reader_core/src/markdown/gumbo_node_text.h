#pragma once

#include <QString>

struct GumboInternalNode;

// The text content of a gumbo node: its text, white-space and CDATA descendants in
// document order (comments and the rest add nothing). Walks without recursion.
QString gumboNodeText(const GumboInternalNode* node);
