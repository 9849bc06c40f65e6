#pragma once
// Style and layout of a document: computed styles from its sheets, block
// flow, wrapped inline text, absolute boxes and scroll containers.
#include "lib/rml/types.h"

namespace Rml {

class ElementDocument;

void layout_document(ElementDocument& document, Vector2i size, float dp_ratio);

} // namespace Rml
