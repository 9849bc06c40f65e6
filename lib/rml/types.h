#pragma once
// Plain value types of the document layer: vectors, rectangles, colours and
// the vertex the render interface draws.
#include <cstdint>

namespace Rml {

struct Vector2f {
    float x = 0;
    float y = 0;
};

struct Vector2i {
    int x = 0;
    int y = 0;
    bool operator==(const Vector2i&) const = default;
};

// Left, top, width, height in whole output pixels.
struct Rectanglei {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A colour with straight (not premultiplied) alpha, 0-255 each.
struct Colourb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t alpha = 0;
    bool operator==(const Colourb&) const = default;
};

// One corner of a triangle: position in output pixels, colour premultiplied
// by its alpha, texture coordinate 0-1.
struct Vertex {
    Vector2f position;
    Colourb colour;
    Vector2f tex_coord;
};

using TextureHandle = uintptr_t;  // 0 = no texture

enum class BoxArea { Margin, Border, Padding, Content };
enum class ScrollAlignment { Start, Center, End, Nearest };
enum class ScrollBehavior { Auto, Smooth, Instant };

struct ScrollIntoViewOptions {
    ScrollAlignment vertical = ScrollAlignment::Start;
    ScrollAlignment horizontal = ScrollAlignment::Nearest;
    ScrollBehavior behavior = ScrollBehavior::Instant;
};

enum class ModalFlag { None, Modal, Keep };
enum class FocusFlag { None, Document, Keep, Auto };
enum class ScrollFlag { None, Auto };

} // namespace Rml
