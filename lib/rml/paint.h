#pragma once
// Drawing a laid-out document and finding the element at a point; the hit
// test walks the boxes in the reverse of the drawing order.
#include "lib/rml/types.h"

namespace Rml {

class Element;
class ElementDocument;
class RenderInterface;

void paint_document(ElementDocument& document, RenderInterface& render);
// The topmost visible element under the point, or nullptr; text hits give
// the element the text belongs to.
Element* hit_document(ElementDocument& document, Vector2f point);

} // namespace Rml
