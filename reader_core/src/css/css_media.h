#pragma once

#include "reader_core/src/css/css_environment.h"
#include "reader_core/src/css_syntax/css_syntax_tree.h"

// Whether a media query list holds in the environment. An empty list always does.
bool cssMediaMatches(const CssMediaQueryList& list, const CssEnvironment& environment);
